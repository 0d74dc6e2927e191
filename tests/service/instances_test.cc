// Several vetrio-service processes on one real PostgreSQL: what one instance writes the
// other serves, the limits and session ends hold whichever instance a caller reaches, and a
// PostgreSQL restart under load costs at most a few clear 503s and no acknowledged item.
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "postgres_server.h"
#include "service_fixture.h"
#include "service_process.h"
#include "shared_database.h"

namespace vetrio::service::testing {
namespace {

class InstancesTest : public SharedDatabaseTest {
 protected:
  // Every instance seals model keys with the same key: the second gets a copy of the first's.
  void ShareKey(const std::string& from, const std::string& to) {
    std::filesystem::create_directories(dir_.path() + "/" + to);
    chmod((dir_.path() + "/" + to).c_str(), 0700);
    std::filesystem::copy_file(dir_.path() + "/" + from + "/service.key", dir_.path() + "/" + to + "/service.key");
  }

  static httplib::Result Post(httplib::Client& c, const std::string& path, const json& body) {
    return c.Post(path, body.dump(), "application/json");
  }

  static std::set<std::string> Contents(httplib::Client& c, const std::string& token) {
    c.set_bearer_token_auth(token);
    auto r = c.Get("/api/todos");
    std::set<std::string> contents;
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    if (!r || r->status != 200) return contents;
    const json listed = json::parse(r->body);
    for (const json& t : listed["todos"]) contents.insert(t["content"]);
    return contents;
  }
};

TEST_F(InstancesTest, TwoInstancesServeOneSetOfAccounts) {
  ServiceProcess a(Args("a"), Log("a"));
  int port_a = a.WaitForPort();
  ASSERT_GT(port_a, 0) << ReadFile(Log("a"));
  ShareKey("a", "b");
  ServiceProcess b(Args("b"), Log("b"));
  int port_b = b.WaitForPort();
  ASSERT_GT(port_b, 0) << ReadFile(Log("b"));
  httplib::Client via_a("127.0.0.1", port_a);
  httplib::Client via_b("127.0.0.1", port_b);

  // Registered and written through A, with a picture and model settings.
  auto reg = Post(via_a, "/api/auth/register", {{"username", "amy"}, {"password", "secret1"}});
  ASSERT_TRUE(reg && reg->status == 200);
  std::string token = json::parse(reg->body)["token"];
  via_a.set_bearer_token_auth(token);
  auto created = Post(via_a, "/api/todos", {{"content", "from A"}, {"imageBase64", kPngBase64}});
  ASSERT_TRUE(created && created->status == 200) << (created ? created->body : "");
  auto me = via_a.Patch("/api/me", json{{"ai", {{"baseUrl", "https://m.example.org"}, {"model", "m"},
                                                {"apiKey", "sk-secret"}}}}.dump(),
                        "application/json");
  ASSERT_TRUE(me && me->status == 200);
  EXPECT_EQ(Contents(via_a, token), std::set<std::string>{"from A"});  // A has the list in its cache now

  // Read, signed in and deleted through B.
  auto dup = Post(via_b, "/api/auth/register", {{"username", "AMY"}, {"password", "secret1"}});
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->status, 409);
  via_b.set_bearer_token_auth(token);
  auto listed = via_b.Get("/api/todos");
  ASSERT_TRUE(listed && listed->status == 200);
  json item = json::parse(listed->body)["todos"][0];
  EXPECT_EQ(item["content"], "from A");
  ASSERT_TRUE(item.contains("imageUrls") && !item["imageUrls"].empty()) << item.dump();
  auto picture = via_b.Get(item["imageUrls"][0].get<std::string>());
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->status, 200);
  EXPECT_EQ(picture->get_header_value("Content-Type"), "image/png");
  auto login_b = Post(via_b, "/api/auth/login", {{"username", "amy"}, {"password", "secret1"}});
  ASSERT_TRUE(login_b && login_b->status == 200);
  json user_b = json::parse(login_b->body)["user"];
  EXPECT_EQ(user_b["ai"]["apiKey"], "sk-secret");  // B opens what A sealed
  std::string token_b = json::parse(login_b->body)["token"];
  auto deleted = via_b.Delete("/api/todos/" + item["id"].get<std::string>());
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->status, 200);
  auto second = Post(via_b, "/api/todos", {{"content", "from B"}});
  ASSERT_TRUE(second && second->status == 200);
  // A's cached list is not served again: the list version moved in the database.
  EXPECT_EQ(Contents(via_a, token), std::set<std::string>{"from B"});

  // A password change through A ends B's other session at once.
  EXPECT_EQ(Contents(via_b, token_b), std::set<std::string>{"from B"});
  via_a.set_bearer_token_auth(token);
  auto changed = Post(via_a, "/api/auth/password", {{"oldPassword", "secret1"}, {"newPassword", "secret2"}});
  ASSERT_TRUE(changed && changed->status == 200);
  via_b.set_bearer_token_auth(token_b);
  auto ended = via_b.Get("/api/todos");
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 401);
  EXPECT_EQ(Contents(via_b, token), std::set<std::string>{"from B"});  // the one that changed it stays

  // Wrong passwords spread over both instances count towards one limit of ten a minute.
  std::vector<int> statuses;
  for (int i = 0; i < 12; ++i) {
    httplib::Client& c = i % 2 ? via_b : via_a;
    auto r = Post(c, "/api/auth/login", {{"username", "amy"}, {"password", "wrong-" + std::to_string(i)}});
    ASSERT_TRUE(r);
    statuses.push_back(r->status);
  }
  EXPECT_EQ(std::vector<int>(statuses.begin(), statuses.begin() + 10), std::vector<int>(10, 401));
  EXPECT_EQ(statuses[10], 429);
  EXPECT_EQ(statuses[11], 429);
  auto right = Post(via_a, "/api/auth/login", {{"username", "amy"}, {"password", "secret2"}});
  ASSERT_TRUE(right);
  EXPECT_EQ(right->status, 429);  // even the right password waits out the minute

  // The URL's password never reaches the log.
  EXPECT_NE(ReadFile(Log("a")).find("database " + url_), std::string::npos) << ReadFile(Log("a"));
}

TEST_F(InstancesTest, AnInstanceWithAnotherSealingKeyRefusesToStart) {
  ServiceProcess a(Args("a"), Log("a"));
  ASSERT_GT(a.WaitForPort(), 0) << ReadFile(Log("a"));
  ServiceProcess other(Args("other"), Log("other"));  // makes a key of its own
  EXPECT_EQ(other.Wait(), 1);
  EXPECT_NE(ReadFile(Log("other")).find("service.key differs"), std::string::npos) << ReadFile(Log("other"));
}

TEST_F(InstancesTest, ThePasswordOfTheUrlIsMaskedInTheLog) {
  std::string with_password = url_;
  with_password.replace(with_password.find("vetrio@"), 7, "vetrio:hunter2-secret@");  // trust: any password goes
  std::vector<std::string> args = Args("a");
  args.back() = with_password;
  ServiceProcess a(args, Log("a"));
  ASSERT_GT(a.WaitForPort(), 0) << ReadFile(Log("a"));
  std::string log = ReadFile(Log("a"));
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
  EXPECT_NE(log.find("vetrio:***@"), std::string::npos) << log;

  // A password file that cannot be read stops the start with its name, not with a connection error.
  args.push_back("--database-password-file=" + dir_.path() + "/missing");
  ServiceProcess b(args, Log("b"));
  EXPECT_EQ(b.Wait(), 1);
  EXPECT_NE(ReadFile(Log("b")).find("--database-password-file: cannot read " + dir_.path() + "/missing"),
            std::string::npos)
      << ReadFile(Log("b"));
}

TEST_F(InstancesTest, APostgresRestartUnderLoadLosesNoAcknowledgedItem) {
  ServiceProcess a(Args("a"), Log("a"));
  int port_a = a.WaitForPort();
  ASSERT_GT(port_a, 0) << ReadFile(Log("a"));
  ShareKey("a", "b");
  ServiceProcess b(Args("b"), Log("b"));
  int port_b = b.WaitForPort();
  ASSERT_GT(port_b, 0) << ReadFile(Log("b"));
  httplib::Client first("127.0.0.1", port_a);
  auto reg = Post(first, "/api/auth/register", {{"username", "amy"}, {"password", "secret1"}});
  ASSERT_TRUE(reg && reg->status == 200);
  std::string token = json::parse(reg->body)["token"];

  std::mutex mutex;
  std::set<std::string> acknowledged;
  std::map<int, int> statuses;
  std::set<std::string> refusals;  // the error texts of the answers that were not 200
  int no_answer = 0;
  std::atomic<bool> restarted{false};
  std::atomic<int> after_restart{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      httplib::Client c("127.0.0.1", w % 2 ? port_b : port_a);
      c.set_bearer_token_auth(token);
      c.set_read_timeout(30, 0);
      for (int i = 0; !stop; ++i) {
        std::string content = "w" + std::to_string(w) + "-" + std::to_string(i);
        auto r = c.Post("/api/todos", json{{"content", content}}.dump(), "application/json");
        std::lock_guard lock(mutex);
        if (!r) {
          ++no_answer;
          continue;
        }
        ++statuses[r->status];
        if (r->status == 200) {
          acknowledged.insert(content);
          if (restarted) ++after_restart;
        } else {
          json body = json::parse(r->body, nullptr, false);
          refusals.insert(body.is_object() ? body.value("error", r->body) : r->body);
        }
      }
    });
  }
  auto wait_for = [&](auto condition) {
    for (int i = 0; i < 1500 && !condition(); ++i) std::this_thread::sleep_for(20ms);
  };
  wait_for([&] {
    std::lock_guard lock(mutex);
    return acknowledged.size() >= 40;
  });
  ASSERT_TRUE(server_->Restart()) << ReadFile(server_->log_path());
  restarted = true;
  // The instances reconnect by themselves: writes are acknowledged again.
  wait_for([&] { return after_restart >= 40; });
  stop = true;
  for (auto& t : writers) t.join();

  EXPECT_GE(after_restart, 40) << "the service did not come back after the restart";
  EXPECT_EQ(no_answer, 0);
  for (const auto& [status, count] : statuses) {
    EXPECT_TRUE(status == 200 || status == 503) << count << " answers with status " << status;
  }
  for (const std::string& text : refusals) EXPECT_EQ(text, "服务暂时不可用，请稍后再试");
  std::set<std::string> stored = Contents(first, token);
  httplib::Client second("127.0.0.1", port_b);
  EXPECT_EQ(Contents(second, token), stored);
  for (const std::string& content : acknowledged) EXPECT_TRUE(stored.count(content)) << content << " was lost";
  std::printf("restart under load: %zu acknowledged, %d answered 503\n", acknowledged.size(), statuses[503]);
}

}  // namespace
}  // namespace vetrio::service::testing

namespace vetrio::service::testing {
namespace {

// A database that stops answering (every server process SIGSTOPped: connections are accepted,
// nothing comes back) costs a signed-in request its database time limit and then a clear 503,
// never a hang; /api/health, which needs no store, is answered all along, and /api/ready says
// what a load balancer needs to know. Once the database goes on, so does the service.
TEST_F(InstancesTest, AFrozenDatabaseGivesClear503sWhileHealthAnswersAndReadyTellsIt) {
  std::vector<std::string> args = Args("a");
  args.insert(args.end(), {"--database-timeout", "1"});
  ServiceProcess a(args, Log("a"));
  int port = a.WaitForPort();
  ASSERT_GT(port, 0) << ReadFile(Log("a"));
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(60, 0);  // far past the database's limit: an answer at all is the point
  auto reg = Post(c, "/api/auth/register", {{"username", "amy"}, {"password", "secret1"}});
  ASSERT_TRUE(reg && reg->status == 200);
  c.set_bearer_token_auth(json::parse(reg->body)["token"].get<std::string>());
  auto ready = c.Get("/api/ready");
  ASSERT_TRUE(ready && ready->status == 200) << (ready ? ready->body : "no answer");
  EXPECT_EQ(json::parse(ready->body)["ok"], true);

  ASSERT_TRUE(server_->Freeze());
  for (const char* path : {"/api/todos", "/api/ready"}) {
    auto r = c.Get(path);
    ASSERT_TRUE(r) << path << ": no answer";
    EXPECT_EQ(r->status, 503) << path << ": " << r->body;
    EXPECT_EQ(json::parse(r->body)["error"], "服务暂时不可用，请稍后再试") << path;
  }
  auto write = Post(c, "/api/todos", {{"content", "买牛奶"}});
  ASSERT_TRUE(write);
  EXPECT_EQ(write->status, 503) << write->body;
  httplib::Client fresh("127.0.0.1", port);
  auto health = fresh.Get("/api/health");
  ASSERT_TRUE(health && health->status == 200);
  ASSERT_TRUE(server_->Thaw());

  // The store's pooled connections were closed at the deadline; the next calls connect again.
  int status = 0;
  for (int i = 0; i < 50 && status != 200; ++i) {
    auto r = c.Get("/api/ready");
    status = r ? r->status : 0;
  }
  EXPECT_EQ(status, 200);
  auto again = Post(c, "/api/todos", {{"content", "买牛奶"}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200) << again->body;
}

}  // namespace
}  // namespace vetrio::service::testing
