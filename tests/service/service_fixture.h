// A service in a temporary data folder with a clock the test moves, called in process.
#pragma once

#include <cstring>
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/service.h"
#include "padded_png.h"
#include "util/crypto.h"
#include "store/sqlite_store.h"

namespace vetrio::service::testing {

using nlohmann::json;

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vetrio-service-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Answer {
  int status;
  json body;  // null when the body is not JSON
  HttpResponse raw;
  std::string Header(const std::string& name) const {
    for (const auto& [key, value] : raw.headers) {
      if (key == name) return value;
    }
    return "";
  }
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitCrypto();
    store_ = std::make_unique<SqliteStore>(dir_.path() + "/vetrio.db");
    api_ = std::make_unique<Service>(*store_, key_, Options(), [this] { return now_.load(); });
  }

  virtual ServiceOptions Options() { return ServiceOptions{}; }

  Answer CallRaw(const std::string& method, const std::string& path, const std::string& body,
                 const std::string& token = "", const std::string& address = "192.0.2.1") {
    HttpRequest request;
    request.method = method;
    request.path = path;
    request.body = body;
    if (!token.empty()) request.authorization = "Bearer " + token;
    request.origin = origin_;
    request.remote_address = address;
    HttpResponse response = api_->Handle(request);
    Answer answer{response.status, json::parse(response.Body(), nullptr, false), response};
    if (answer.body.is_discarded()) answer.body = nullptr;
    return answer;
  }
  // With request headers (names in lower case) and a query.
  Answer CallWith(const std::string& method, const std::string& path, const std::string& body, const std::string& token,
                  std::vector<std::pair<std::string, std::string>> headers, const std::string& query = "") {
    HttpRequest request;
    request.method = method;
    request.path = path;
    request.query = query;
    request.body = body;
    if (!token.empty()) request.authorization = "Bearer " + token;
    request.origin = origin_;
    request.remote_address = "192.0.2.1";
    for (const auto& [name, value] : headers) {
      if (name == "if-none-match") request.if_none_match = value;
    }
    request.headers = std::move(headers);
    HttpResponse response = api_->Handle(request);
    Answer answer{response.status, json::parse(response.Body(), nullptr, false), response};
    if (answer.body.is_discarded()) answer.body = nullptr;
    return answer;
  }
  // A JSON body; null sends none.
  Answer Call(const std::string& method, const std::string& path, const json& body = nullptr,
              const std::string& token = "") {
    return CallRaw(method, path, body.is_null() ? std::string() : body.dump(), token);
  }

  // Registers `name` and returns its token.
  std::string Register(const std::string& name, const std::string& password = "secret1") {
    Answer a = Call("POST", "/api/auth/register", json{{"username", name}, {"password", password}});
    EXPECT_EQ(a.status, 200) << a.body.dump();
    return a.body.value("token", "");
  }

  json Todos(const std::string& token) {
    Answer a = Call("GET", "/api/todos", nullptr, token);
    EXPECT_EQ(a.status, 200) << a.body.dump();
    return a.body["todos"];
  }

  TempDir dir_;
  SealingKey key_ = SealingKey::FromBytes(std::string(32, 'k'));
  std::unique_ptr<SqliteStore> store_;
  std::unique_ptr<Service> api_;
  std::atomic<int64_t> now_{1'800'000'000'000};
  std::string origin_ = "vetrio://localhost";
};

// Smallest files of each kind the service accepts, as base64.
inline const char kPngBase64[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAX+XDSwAAAABJRU5ErkJggg==";
inline const char kGifBase64[] = "R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUwAOw==";

// A real 1×1 PNG of `size` bytes (at least 82), different for each `seed`.
inline std::string PaddedPng(size_t size, int seed) {
  return vetrio::testing::PaddedPng(size, static_cast<uint32_t>(seed));
}

// The same picture in base64, as write bodies carry pictures.
inline std::string PictureBase64(size_t size, int seed) {
  std::string bytes = PaddedPng(size, seed);
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

}  // namespace vetrio::service::testing
