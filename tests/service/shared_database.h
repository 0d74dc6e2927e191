// A test of several service programs on one PostgreSQL database: the database (made afresh for
// each test, on the one server the tests share; the test is skipped when none can start), a folder
// for each program's data and log, and the arguments that start one.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "postgres_server.h"
#include "service_fixture.h"

namespace vetrio::service::testing {

class SharedDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = PostgresServer::Shared(&why);
    if (!server_) GTEST_SKIP() << why;
    url_ = server_->NewDatabase();
  }

  // The arguments of the program called `name`: its own data folder, the shared database.
  std::vector<std::string> Args(const std::string& name) const {
    return {"--listen", "127.0.0.1:0", "--data", dir_.path() + "/" + name, "--database", url_};
  }
  std::string Log(const std::string& name) const { return dir_.path() + "/" + name + ".log"; }

  TempDir dir_;
  PostgresServer* server_ = nullptr;
  std::string url_;
};

}  // namespace vetrio::service::testing
