// vetrio-service as a program on loopback: durability under kill -9, a clean stop on SIGTERM,
// its flags, its log and the limits of its transport.
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "service_fixture.h"
#include "service_process.h"

namespace vetrio::service::testing {
namespace {

using namespace std::chrono_literals;

class ProcessTest : public ::testing::Test {
 protected:
  std::vector<std::string> Args() const { return {"--listen", "127.0.0.1:0", "--data", dir_.path() + "/data"}; }
  std::string LogPath() const { return dir_.path() + "/service.log"; }

  static std::string Register(httplib::Client& client, const std::string& name, const std::string& password) {
    auto r = client.Post("/api/auth/register", json{{"username", name}, {"password", password}}.dump(),
                         "application/json");
    if (!r || r->status != 200) return "";
    return json::parse(r->body)["token"];
  }

  TempDir dir_;
};

TEST_F(ProcessTest, EveryAcknowledgedWriteSurvivesKill9) {
  std::set<std::string> acknowledged;
  std::string token;
  {
    ServiceProcess service(Args(), LogPath());
    int port = service.WaitForPort();
    ASSERT_GT(port, 0) << ReadFile(LogPath());
    httplib::Client client("127.0.0.1", port);
    token = Register(client, "amy", "secret1");
    ASSERT_FALSE(token.empty());

    std::mutex mutex;
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
      writers.emplace_back([&, w] {
        httplib::Client c("127.0.0.1", port);
        c.set_bearer_token_auth(token);
        for (int i = 0; !stop; ++i) {
          std::string content = "w" + std::to_string(w) + "-" + std::to_string(i);
          auto r = c.Post("/api/todos", json{{"content", content}}.dump(), "application/json");
          if (!r) break;  // the service is gone
          if (r->status == 200) {
            std::lock_guard lock(mutex);
            acknowledged.insert(content);
          }
        }
      });
    }
    // Kill it in the middle of the burst, without warning.
    for (int i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(20ms);
      std::lock_guard lock(mutex);
      if (acknowledged.size() >= 150) break;
    }
    service.Signal(SIGKILL);
    EXPECT_EQ(service.Wait(), -SIGKILL);
    stop = true;
    for (auto& t : writers) t.join();
  }
  ASSERT_GE(acknowledged.size(), 20u);

  ServiceProcess again(Args(), LogPath());
  int port = again.WaitForPort();
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  client.set_bearer_token_auth(token);  // the session survived too
  auto r = client.Get("/api/todos");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  std::set<std::string> stored;
  const json listed = json::parse(r->body);
  for (const json& t : listed["todos"]) stored.insert(t["content"]);
  for (const std::string& content : acknowledged) EXPECT_TRUE(stored.count(content)) << content << " was lost";
}

TEST_F(ProcessTest, TheDataFolderIsForItsOwnerOnly) {
  {
    ServiceProcess service(Args(), LogPath());
    ASSERT_GT(service.WaitForPort(), 0);
    service.Signal(SIGTERM);
    ASSERT_EQ(service.Wait(), 0);
  }
  for (const char* name : {"", "/vetrio.db", "/service.key"}) {
    struct stat info {};
    ASSERT_EQ(stat((dir_.path() + "/data" + name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 077, 0u) << name << " is open to others";
  }
}

TEST_F(ProcessTest, SigtermAnswersWhatIsInFlightAndExitsZero) {
  ServiceProcess service(Args(), LogPath());
  int port = service.WaitForPort();
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  std::string token = Register(client, "amy", "secret1");
  std::atomic<int> answered{0};
  std::atomic<int> bad{0};
  std::vector<std::thread> callers;
  for (int w = 0; w < 4; ++w) {
    callers.emplace_back([&] {
      httplib::Client c("127.0.0.1", port);
      c.set_bearer_token_auth(token);
      for (;;) {
        auto r = c.Post("/api/ingest", R"({"text":"一；二；三"})", "application/json");
        if (!r) break;  // refused after the stop: fine, nothing was half-answered
        if (r->status == 200) {
          ++answered;
        } else {
          ++bad;
        }
      }
    });
  }
  std::this_thread::sleep_for(500ms);
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(), 0);
  for (auto& t : callers) t.join();
  EXPECT_GT(answered.load(), 0);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_NE(ReadFile(LogPath()).find("vetrio-service: stopped"), std::string::npos);
}

TEST_F(ProcessTest, FlagMistakesExitTwoWithAMessage) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--listen", "nowhere"}, "--listen: expected HOST:PORT, got 'nowhere'"},
      {{"--registration", "maybe"}, "--registration: expected open or closed"},
      {{"--bogus"}, "unknown option '--bogus'"},
  };
  for (const auto& [args, message] : cases) {
    std::string log = dir_.path() + "/flags.log";
    std::remove(log.c_str());
    ServiceProcess service(args, log);
    EXPECT_EQ(service.Wait(), 2) << args[0];
    EXPECT_NE(ReadFile(log).find("vetrio-service: " + message), std::string::npos) << ReadFile(log);
  }
  ServiceProcess help({"--help"}, dir_.path() + "/help.log");
  EXPECT_EQ(help.Wait(), 0);
}

TEST_F(ProcessTest, TheLogSaysWhatWasAskedAndNoSecret) {
  ServiceProcess service(Args(), LogPath());
  int port = service.WaitForPort();
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  std::string token = Register(client, "secret-name", "pass-word-123");
  client.set_bearer_token_auth(token);
  client.Patch("/api/me", R"({"ai":{"baseUrl":"https://m.example","model":"m","apiKey":"sk-LOG-CHECK"}})",
               "application/json");
  client.Post("/api/todos", R"({"content":"private content"})", "application/json");
  auto listed = client.Get("/api/todos");
  ASSERT_TRUE(listed);
  std::string id = json::parse(listed->body)["todos"][0]["id"];
  client.Patch("/api/todos/" + id, R"({"completedAt":1})", "application/json");
  client.Get("/api/todos/../../etc/passwd?token=sk-query");
  service.Signal(SIGTERM);
  ASSERT_EQ(service.Wait(), 0);

  std::string log = ReadFile(LogPath());
  for (const char* line : {" POST /api/auth/register 200 ", " PATCH /api/me 200 ", " POST /api/todos 200 ",
                           " GET /api/todos 200 ", " PATCH /api/todos/:id 200 "}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << " missing from\n" << log;
  }
  for (const std::string& secret : {std::string("secret-name"), std::string("pass-word-123"), token,
                                    std::string("sk-LOG-CHECK"), std::string("private content"),
                                    std::string("sk-query"), std::string("passwd")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " leaked into\n" << log;
  }
}

TEST_F(ProcessTest, TheTransportAnswersOversizedBodiesLikeTheService) {
  ServiceProcess service(Args(), LogPath());
  int port = service.WaitForPort();
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  httplib::Headers headers = {{"Origin", "vetrio://localhost"}};
  auto r = client.Post("/api/todos", headers, std::string(kMaxBodyBytes + 1, 'x'), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(json::parse(r->body)["error"], "请求体太大");
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "vetrio://localhost");
  // And it still serves.
  auto health = client.Get("/api/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

}  // namespace
}  // namespace vetrio::service::testing
