// vetrio-service as a program on loopback: durability under kill -9, a clean stop on SIGTERM,
// its flags, its log and the limits of its transport: hostile requests, held connections, a full
// queue and the body memory cap.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "model_stand_in.h"
#include "service_fixture.h"
#include "service_process.h"

namespace vetrio::service::testing {
namespace {

using namespace std::chrono_literals;

// A raw connection to the service, for bytes an HTTP client library would never send.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool ok() const { return fd_ >= 0; }

  // False once the service has closed its end.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Everything the service sends until it closes the connection; `closed` says whether it did
  // within `limit` (a safety net for a service that never closes, not a time being measured).
  std::string ReadUntilClosed(bool* closed, std::chrono::seconds limit = 60s) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + limit;
    *closed = false;
    char chunk[16384];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        *closed = true;
        break;
      }
      text.append(chunk, static_cast<size_t>(n));
    }
    return text;
  }

  // One answer with its Content-Length body, the connection left open; "" when it closed first.
  std::string ReadAnswer(std::chrono::seconds limit = 60s) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + limit;
    char chunk[16384];
    while (std::chrono::steady_clock::now() < deadline) {
      size_t end = text.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::smatch m;
        std::string head = text.substr(0, end);
        size_t length = std::regex_search(head, m, std::regex("Content-Length: (\\d+)")) ? std::stoul(m[1]) : 0;
        if (text.size() >= end + 4 + length) return text;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return "";
      text.append(chunk, static_cast<size_t>(n));
    }
    return "";
  }

 private:
  int fd_ = -1;
};

// The status of the first answer in `text`, or 0.
int StatusOf(const std::string& text) {
  std::smatch m;
  return std::regex_search(text, m, std::regex("^HTTP/1\\.1 (\\d{3}) ")) ? std::stoi(m[1]) : 0;
}

// Raises this process's open-file limit (its children inherit it) to at least `wanted`, if the
// hard limit allows; the limit now in force.
rlim_t RaiseFileLimit(rlim_t wanted) {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < wanted) {
    files.rlim_cur = std::min(wanted, files.rlim_max);
    setrlimit(RLIMIT_NOFILE, &files);
    getrlimit(RLIMIT_NOFILE, &files);
  }
  return files.rlim_cur;
}

// The resident memory of process `pid` in KiB.
long ResidentKib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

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
      {{"--model-endpoint", "https://m.example/v1", "--model", "m", "--model-key-file", "/nonexistent/key"},
       "--model-key-file: cannot read '/nonexistent/key'"},
      {{"--time-zone", "Mars/Olympus"}, "--time-zone: 'Mars/Olympus' is not a time zone"},
      {{"--queue", "0"}, "--queue: expected a number from 1 to 100000, got '0'"},
      {{"--header-timeout=10s"}, "--header-timeout: expected a number from 1 to 3600, got '10s'"},
      {{"--body-memory"}, "--body-memory needs a value"},
      {{"--trusted-proxy", "10.0.0.0/33"}, "--trusted-proxy: '10.0.0.0/33' is not an address or a range"},
      {{"--session-idle-days", "400", "--session-max-days", "300"},
       "--session-idle-days cannot be longer than --session-max-days"},
      {{"--max-items", "0"}, "--max-items: expected a number from 1 to 100000000, got '0'"},
      {{"user"}, "user needs a command"},
      {{"user", "disable"}, "user disable needs a user name"},
      {{"user", "promote", "amy"}, "user: unknown command 'promote'"},
      {{"import", "--user", "amy"}, "import needs --user NAME and a file name, or -"},
      {{"export", "amy", "out.json"}, "export needs --user NAME and a file name, or -"},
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

// One run of `vetrio-service ARGS` to its end: its exit status and what it wrote to stdout
// (stderr follows stdout when `with_errors`).
std::pair<int, std::string> RunCommand(const std::vector<std::string>& args, bool with_errors = false) {
  std::string command = VETRIO_SERVICE_BINARY;
  for (const std::string& a : args) command += " '" + a + "'";
  command += with_errors ? " 2>&1" : " 2>/dev/null";
  return RunShell(command);
}

// Requests that try to outlast a sign-out or to pass for another address, against the real
// program behind a trusted proxy and without one.
TEST_F(ProcessTest, SignOutAndForwardedAddressesHoldAgainstTheRealProgram) {
  for (bool behind_proxy : {false, true}) {
    std::vector<std::string> args = Args();
    if (behind_proxy) args.insert(args.end(), {"--trusted-proxy", "127.0.0.1/32"});
    std::string log = dir_.path() + (behind_proxy ? "/proxied.log" : "/direct.log");
    ServiceProcess service(args, log);
    int port = service.WaitForPort();
    ASSERT_GT(port, 0) << ReadFile(log);
    httplib::Client client("127.0.0.1", port);
    std::string name = behind_proxy ? "proxied" : "direct";
    std::string token = Register(client, name, "pass-word-123");
    ASSERT_FALSE(token.empty());
    httplib::Headers bearer = {{"Authorization", "Bearer " + token}};
    httplib::Headers spoofed = {{"X-Forwarded-For", "203.0.113.66"}};
    auto signed_in = client.Post("/api/auth/login", spoofed,
                                 json{{"username", name}, {"password", "pass-word-123"}}.dump(), "application/json");
    ASSERT_TRUE(signed_in && signed_in->status == 200);
    std::string second = json::parse(signed_in->body)["token"];

    struct Case {
      std::string name;
      std::function<httplib::Result()> send;
      int status;
      std::string cache_control;
    };
    const Case cases[] = {
        {"list kept by the browser only, asked again each time", [&] { return client.Get("/api/todos", bearer); },
         200, "no-store"},
        {"sessions with no-store", [&] { return client.Get("/api/me/sessions", bearer); }, 200, "no-store"},
        {"sign-out", [&] { return client.Post("/api/auth/logout", bearer, "", "application/json"); }, 200,
         "no-store"},
        {"the token after sign-out", [&] { return client.Get("/api/todos", bearer); }, 401, "no-store"},
        {"sign-out again", [&] { return client.Post("/api/auth/logout", bearer, "", "application/json"); }, 401,
         "no-store"},
        {"health keeps its caching", [&] { return client.Get("/api/health"); }, 200, ""},
    };
    for (const Case& c : cases) {
      auto r = c.send();
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(r->status, c.status) << c.name;
      EXPECT_EQ(r->get_header_value("Cache-Control"), c.cache_control) << c.name;
    }
    // The session signed in with the forwarded header shows the address the service believed;
    // its last use, without the header, came from the proxy itself.
    auto sessions = client.Get("/api/me/sessions", {{"Authorization", "Bearer " + second}});
    ASSERT_TRUE(sessions && sessions->status == 200);
    json listed = json::parse(sessions->body)["sessions"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["signedInFrom"], behind_proxy ? "203.0.113.66" : "127.0.0.1");
    EXPECT_EQ(listed[0]["address"], "127.0.0.1");
    EXPECT_EQ(listed[0]["kind"], "other");

    service.Signal(SIGTERM);
    ASSERT_EQ(service.Wait(), 0);
    std::string written = ReadFile(log);
    std::regex login_line(behind_proxy ? R"( POST /api/auth/login 200 \S+ 203\.0\.113\.66)"
                                       : R"( POST /api/auth/login 200 \S+ 127\.0\.0\.1)");
    EXPECT_TRUE(std::regex_search(written, login_line)) << written;
    if (!behind_proxy) {
      EXPECT_EQ(written.find("203.0.113.66"), std::string::npos) << written;
    }
    EXPECT_EQ(written.find(token), std::string::npos);
    EXPECT_EQ(written.find(name + " "), std::string::npos);
  }
}

TEST_F(ProcessTest, TheOperatorsUserCommandsWorkBesideTheRunningService) {
  ServiceProcess service(Args(), LogPath());
  int port = service.WaitForPort();
  ASSERT_GT(port, 0) << ReadFile(LogPath());
  httplib::Client client("127.0.0.1", port);
  std::string amy = Register(client, "amy", "pass-word-123");
  std::string bob = Register(client, "bob", "pass-word-456");
  ASSERT_FALSE(amy.empty());
  ASSERT_FALSE(bob.empty());
  ASSERT_EQ(client.Post("/api/todos", {{"Authorization", "Bearer " + amy}}, R"({"content":"x"})", "application/json")
                ->status,
            200);
  auto login = [&](const std::string& name, const std::string& password) {
    auto r = client.Post("/api/auth/login", json{{"username", name}, {"password", password}}.dump(),
                         "application/json");
    return r ? r->status : 0;
  };
  auto use = [&](const std::string& token) {
    auto r = client.Get("/api/todos", {{"Authorization", "Bearer " + token}});
    return r ? r->status : 0;
  };
  const std::string data = dir_.path() + "/data";

  auto [listed, table] = RunCommand({"user", "list", "--data", data});
  EXPECT_EQ(listed, 0);
  std::regex amy_row(R"(amy\s+\s1\s+0\s+1\s+no)");
  EXPECT_TRUE(std::regex_search(table, amy_row)) << table;
  EXPECT_NE(table.find("bob"), std::string::npos);

  EXPECT_EQ(RunCommand({"user", "disable", "amy", "--data", data}).first, 0);
  EXPECT_EQ(use(amy), 401);
  auto refused = client.Post("/api/auth/login", json{{"username", "amy"}, {"password", "pass-word-123"}}.dump(),
                             "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(json::parse(refused->body)["error"], "账号已停用，请联系管理员");
  EXPECT_TRUE(std::regex_search(RunCommand({"user", "list", "--data", data}).second, std::regex(R"(amy.*yes)")));
  EXPECT_EQ(RunCommand({"user", "enable", "amy", "--data", data}).first, 0);
  EXPECT_EQ(login("amy", "pass-word-123"), 200);

  auto [reset, printed] = RunCommand({"user", "reset-password", "AMY", "--data", data});
  EXPECT_EQ(reset, 0);
  std::string password = printed.substr(0, printed.find('\n'));
  EXPECT_EQ(password.size(), 20u) << printed;
  EXPECT_EQ(login("amy", "pass-word-123"), 401);
  EXPECT_EQ(login("amy", password), 200);

  auto [deleted, said] = RunCommand({"user", "delete", "bob", "--data", data});
  EXPECT_EQ(deleted, 0);
  EXPECT_NE(said.find("deleted bob"), std::string::npos) << said;
  EXPECT_EQ(use(bob), 401);
  EXPECT_EQ(login("bob", "pass-word-456"), 401);

  for (const char* action : {"disable", "enable", "delete", "reset-password"}) {
    auto [status, message] = RunCommand({"user", action, "nobody", "--data", data}, true);
    EXPECT_EQ(status, 2) << action;
    EXPECT_NE(message.find("no account named 'nobody'"), std::string::npos) << message;
  }
  EXPECT_EQ(use(amy), 401);  // the reset ended amy's sessions
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(), 0);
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

// Each hostile request against small limits: its exact answer, and the connection closed after
// it; the service serves on. The slow ones trickle a byte every 100 ms until the service closes.
TEST_F(ProcessTest, TheTransportRefusesHostileRequestsWithAnExactAnswer) {
  std::vector<std::string> args = Args();
  for (const char* a : {"--header-timeout", "1", "--body-grace", "1", "--body-min-rate", "1", "--max-header-bytes",
                        "4096", "--max-header-lines", "20"}) {
    args.push_back(a);
  }
  ServiceProcess service(args, LogPath());
  int port = service.WaitForPort();
  ASSERT_GT(port, 0) << ReadFile(LogPath());

  const std::string health = "GET /api/health HTTP/1.1\r\nHost: x\r\n";
  std::string chunked_past_limit =
      "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nOrigin: vetrio://localhost\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 20; ++i) chunked_past_limit += "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
  chunked_past_limit += "0\r\n\r\n";
  struct Case {
    const char* name;
    std::string sent;
    std::string trickle;  // sent a byte at a time after `sent`, until the service closes
    int status;
  };
  const Case cases[] = {
      {"header over the byte limit", health + "X-Long: " + std::string(5000, 'a') + "\r\n\r\n", "", 431},
      {"header bytes without end", health + "X-Long: " + std::string(5000, 'a'), "", 431},
      {"too many header lines", health + [] {
         std::string lines;
         for (int i = 0; i < 30; ++i) lines += "X-Line-" + std::to_string(i) + ": 1\r\n";
         return lines;
       }() + "\r\n", "", 431},
      {"slowloris headers", health, std::string(200, 'a'), 408},
      {"obs-fold", health + "X-Folded: one\r\n two\r\n\r\n", "", 400},
      {"bare CR in a header", health + "X-Bad: one\rtwo\r\n\r\n", "", 400},
      {"bare LF line ends", "GET /api/health HTTP/1.1\nHost: x\n\n", "", 400},
      {"Content-Length then chunked",
       "POST /api/todos HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "",
       400},
      {"chunked then Content-Length",
       "POST /api/todos HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", "",
       400},
      {"another coding with Content-Length",
       "POST /api/todos HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: 5\r\n\r\nhello", "", 400},
      {"POST without a length", "POST /api/todos HTTP/1.1\r\nHost: x\r\n\r\n{\"content\":\"x\"}", "", 411},
      // Headers only: the answer comes before a byte of the body.
      {"declared body over the route's limit",
       "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kMaxJsonBodyBytes + 1) +
           "\r\n\r\n",
       "", 413},
      {"chunked body past the route's limit", chunked_past_limit, "", 413},
      {"slow body", "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n{",
       std::string(200, ' '), 408},
  };
  for (const Case& c : cases) {
    RawConnection connection(port);
    ASSERT_TRUE(connection.ok());
    ASSERT_TRUE(connection.Send(c.sent)) << c.name;
    std::atomic<bool> done{false};
    std::thread trickle([&] {
      for (char byte : c.trickle) {
        if (done || !connection.Send(std::string_view(&byte, 1))) break;
        std::this_thread::sleep_for(100ms);
      }
    });
    bool closed = false;
    std::string answer = connection.ReadUntilClosed(&closed);
    done = true;
    trickle.join();
    EXPECT_EQ(StatusOf(answer), c.status) << c.name << ":\n" << answer.substr(0, 300);
    EXPECT_TRUE(closed) << c.name;
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << c.name;
    EXPECT_NE(answer.find("{\"error\":"), std::string::npos) << c.name;
    if (c.sent.find("Origin: vetrio://localhost") != std::string::npos) {
      EXPECT_NE(answer.find("Access-Control-Allow-Origin: vetrio://localhost"), std::string::npos) << c.name;
    }
  }
  httplib::Client client("127.0.0.1", port);
  auto r = client.Get("/api/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(ProcessTest, ConnectionsBeyondTheLimitAreAnsweredBusyAndClosed) {
  std::vector<std::string> args = Args();
  args.insert(args.end(), {"--max-connections", "16"});
  ServiceProcess service(args, LogPath());
  int port = service.WaitForPort();
  ASSERT_GT(port, 0) << ReadFile(LogPath());
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 16; ++i) {
    held.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(held.back()->ok());
  }
  // Accepted in the order they were made: this one is the seventeenth.
  RawConnection extra(port);
  ASSERT_TRUE(extra.ok());
  bool closed = false;
  std::string answer = extra.ReadUntilClosed(&closed);
  EXPECT_EQ(StatusOf(answer), 503) << answer;
  EXPECT_NE(answer.find("\r\nRetry-After: "), std::string::npos) << answer;
  EXPECT_NE(answer.find("服务繁忙，请稍后再试"), std::string::npos) << answer;
  EXPECT_TRUE(closed);
  // The held ones are served.
  ASSERT_TRUE(held[0]->Send("GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(StatusOf(held[0]->ReadAnswer()), 200);
  // Once they go, new connections are served again (each close is noticed by the service in
  // its own time: try until one is).
  held.clear();
  int status = 0;
  for (int attempt = 0; attempt < 100 && status != 200; ++attempt) {
    RawConnection again(port);
    ASSERT_TRUE(again.Send("GET /api/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    bool ended = false;
    status = StatusOf(again.ReadUntilClosed(&ended));
  }
  EXPECT_EQ(status, 200);
}

// Workers held by slow model calls: the queue fills, and what comes beyond it is answered 503
// at once; everything taken is answered in full.
TEST_F(ProcessTest, AFullWorkerQueueAnswersBusyAtOnce) {
  auto model = std::make_unique<ModelStandIn>();
  std::string key_file = dir_.path() + "/model.key";
  std::ofstream(key_file) << "sk-QUEUE\n";
  chmod(key_file.c_str(), 0600);
  std::vector<std::string> args = Args();
  args.insert(args.end(), {"--threads", "4", "--queue", "4", "--model", "m", "--model-endpoint", model->BaseUrl(),
                           "--model-key-file", key_file});
  ServiceProcess service(args, LogPath());
  int port = service.WaitForPort();
  ASSERT_GT(port, 0) << ReadFile(LogPath());
  httplib::Client client("127.0.0.1", port);
  std::string token = Register(client, "amy", "secret1");
  ASSERT_FALSE(token.empty());
  std::string answer = Completion(json{{"items", {{{"content", "买牛奶"}}}}}.dump());
  // The first four calls hold their workers until the stand-in ends; the rest are quick.
  std::vector<ModelReply> script(4, ModelReply(200, answer, {}, 120'000));
  script.emplace_back(200, answer);
  model->Script(script);

  std::mutex mutex;
  std::map<int, int> statuses;
  std::vector<std::string> retry_after;
  auto ingest = [&] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(180, 0);
    c.set_bearer_token_auth(token);
    auto r = c.Post("/api/ingest", R"({"text":"买牛奶"})", "application/json");
    std::lock_guard lock(mutex);
    ++statuses[r ? r->status : -1];
    if (r && r->status == 503) retry_after.push_back(r->get_header_value("Retry-After"));
  };
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) callers.emplace_back(ingest);
  for (int i = 0; i < 600 && model->Received().size() < 4; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(model->Received().size(), 4u) << "the workers were not all taken";
  // Four wait in the queue; eight more are answered busy, without waiting for a worker.
  for (int i = 0; i < 12; ++i) callers.emplace_back(ingest);
  for (int i = 0; i < 600; ++i) {
    {
      std::lock_guard lock(mutex);
      if (statuses[503] >= 8) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(statuses[503], 8);
    EXPECT_EQ(statuses[200], 0) << "a request was answered while every worker was held";
    for (const std::string& value : retry_after) EXPECT_FALSE(value.empty());
  }
  // The stand-in ends its held calls (the service falls back to the offline parser): all eight
  // taken requests are answered.
  model.reset();
  for (auto& t : callers) t.join();
  EXPECT_EQ(statuses[200], 8);
  EXPECT_EQ(statuses[503], 8);
}

// Many connections held idle or half-sent cost no thread: a new client is served at once.
TEST_F(ProcessTest, ANewClientIsServedWhileManyConnectionsAreHeld) {
  constexpr int kHeld = 500;
  if (RaiseFileLimit(kHeld * 2 + 200) < kHeld * 2 + 200) GTEST_SKIP() << "the open-file limit is too low (ulimit -n)";
  std::vector<std::string> args = Args();
  args.insert(args.end(), {"--threads", "4", "--header-timeout", "120"});
  ServiceProcess service(args, LogPath());
  int port = service.WaitForPort();
  ASSERT_GT(port, 0) << ReadFile(LogPath());
  {
    httplib::Client warm("127.0.0.1", port);
    ASSERT_TRUE(warm.Get("/api/health"));
  }
  long before = ResidentKib(service.pid());
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < kHeld; ++i) {
    held.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(held.back()->ok()) << i;
    // Half of them send part of a request and stop: slowloris, and a body that never comes.
    if (i % 4 == 1) {
      ASSERT_TRUE(held.back()->Send("GET /api/health HTTP/1.1\r\nHost: x\r\n"));
    } else if (i % 4 == 3) {
      ASSERT_TRUE(held.back()->Send("POST /api/auth/login HTTP/1.1\r\nContent-Length: 100\r\n\r\n{"));
    }
  }
  // Accepted after all of them (the backlog is served in order), so they are all held now.
  httplib::Client client("127.0.0.1", port);
  auto r = client.Get("/api/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  long after = ResidentKib(service.pid());
  EXPECT_FALSE(Register(client, "amy", "secret1").empty());
  std::printf("[ figures  ] %d held connections: %ld KiB resident more, %.1f KiB each (target under 32)\n", kHeld,
              after - before, static_cast<double>(after - before) / kHeld);
}

// With room for about one body at a time, concurrent large bodies wait for it: each is read
// and answered in full, none refused.
TEST_F(ProcessTest, TheBodyMemoryCapHoldsBodiesBackWithoutLosingAny) {
  std::vector<std::string> args = Args();
  args.insert(args.end(), {"--body-memory", "1"});
  ServiceProcess service(args, LogPath());
  int port = service.WaitForPort();
  ASSERT_GT(port, 0) << ReadFile(LogPath());
  httplib::Client client("127.0.0.1", port);
  std::string token = Register(client, "amy", "secret1");
  ASSERT_FALSE(token.empty());
  constexpr int kBodies = 8;
  std::atomic<int> answered{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < kBodies; ++i) {
    senders.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", port);
      c.set_bearer_token_auth(token);
      std::string body = json{{"content", "picture " + std::to_string(i)},
                              {"imageBase64", PictureBase64(600 * 1024, i)}}.dump();
      auto r = c.Post("/api/todos", body, "application/json");
      if (r && r->status == 200) ++answered;
    });
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(answered.load(), kBodies);
  client.set_bearer_token_auth(token);
  auto listed = client.Get("/api/todos");
  ASSERT_TRUE(listed);
  EXPECT_EQ(json::parse(listed->body)["todos"].size(), static_cast<size_t>(kBodies));
}

// What HTTP/1.1 clients rely on: answers in order on one kept-alive connection, HEAD with the
// length and no body, 100-continue before a body, and an idle connection closed, unanswered.
TEST_F(ProcessTest, KeptAliveConnectionsFollowHttp11) {
  std::vector<std::string> args = Args();
  args.insert(args.end(), {"--idle-timeout", "1"});
  ServiceProcess service(args, LogPath());
  int port = service.WaitForPort();
  ASSERT_GT(port, 0) << ReadFile(LogPath());

  RawConnection pipelined(port);
  ASSERT_TRUE(pipelined.Send("GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n"
                             "HEAD /api/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  bool closed = false;
  std::string both = pipelined.ReadUntilClosed(&closed);
  EXPECT_TRUE(closed);
  size_t second = both.find("HTTP/1.1 ", 1);
  ASSERT_NE(second, std::string::npos) << both;
  std::string get = both.substr(0, second);
  std::string head = both.substr(second);
  EXPECT_EQ(StatusOf(get), 200);
  EXPECT_EQ(StatusOf(head), 200);
  std::smatch length;
  ASSERT_TRUE(std::regex_search(get, length, std::regex("Content-Length: (\\d+)")));
  EXPECT_NE(head.find("Content-Length: " + length[1].str() + "\r\n"), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << "HEAD carried a body:\n" << head;

  RawConnection expecting(port);
  std::string body = R"({"username":"nobody","password":"wrong-one"})";
  ASSERT_TRUE(expecting.Send("POST /api/auth/login HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n"));
  EXPECT_EQ(StatusOf(expecting.ReadAnswer()), 100);
  ASSERT_TRUE(expecting.Send(body));
  std::string answer = expecting.ReadAnswer();
  EXPECT_EQ(StatusOf(answer), 401) << answer;
  // Kept alive, then closed once idle past --idle-timeout, without another answer.
  EXPECT_EQ(answer.find("Connection: close"), std::string::npos);
  std::string after = expecting.ReadUntilClosed(&closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(after, "");
}

TEST_F(ProcessTest, TheDefaultModelByFlagsRecognisesAndNeverReachesTheLog) {
  ModelStandIn model;
  json items = {{"items",
                 {{{"content", "给王总回电话"}, {"timeLocal", "2031-01-16T15:00"}, {"timeText", "明天下午三点"}},
                  {{"content", "交季度报告"}, {"necessity", "must"}, {"timeText", "周五前"}}}}};
  model.Script({{200, Completion(items.dump())}});
  std::string key_file = dir_.path() + "/model.key";
  std::ofstream(key_file) << "sk-PROCESS-KEY\n";
  chmod(key_file.c_str(), 0600);
  std::vector<std::string> args = Args();
  for (const char* a : {"--model", "grok-test", "--time-zone", "Asia/Shanghai"}) args.push_back(a);
  args.insert(args.end(), {"--model-endpoint", model.BaseUrl(), "--model-key-file", key_file});
  ServiceProcess service(args, LogPath());
  int port = service.WaitForPort();
  ASSERT_GT(port, 0) << ReadFile(LogPath());
  httplib::Client client("127.0.0.1", port);
  auto health = client.Get("/api/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(json::parse(health->body)["modelConfigured"], true);

  std::string token = Register(client, "amy", "secret1");
  client.set_bearer_token_auth(token);
  auto r = client.Post("/api/ingest", json{{"text", "明天下午三点给王总回电话；周五前必须交季度报告"}}.dump(),
                       "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(json::parse(r->body)["recognizer"], "model");
  ASSERT_EQ(model.Received().size(), 1u);
  EXPECT_EQ(model.Received()[0].authorization, "Bearer sk-PROCESS-KEY");
  EXPECT_EQ(model.Received()[0].body["model"], "grok-test");
  EXPECT_NE(model.Received()[0].body["messages"][0]["content"].get<std::string>().find("Asia/Shanghai"),
            std::string::npos);
  auto listed = client.Get("/api/todos");
  ASSERT_TRUE(listed);
  json todos = json::parse(listed->body)["todos"];
  ASSERT_EQ(todos.size(), 2u);
  EXPECT_EQ(todos[0]["timeMillis"], 1926313200000);  // 2031-01-16 15:00 in Shanghai
  EXPECT_EQ(todos[1]["necessity"], "must");

  // The model fails: the sentence is kept all the same, and the log says why, without it.
  model.Script({{503, "{}"}});
  r = client.Post("/api/ingest", json{{"text", "买牛奶"}}.dump(), "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(json::parse(r->body)["fallback"], "http 503");
  service.Signal(SIGTERM);
  ASSERT_EQ(service.Wait(), 0);
  std::string log = ReadFile(LogPath());
  EXPECT_NE(log.find("POST /api/ingest 200"), std::string::npos) << log;
  EXPECT_NE(log.find("model failed (http 503), offline parser used"), std::string::npos) << log;
  EXPECT_NE(log.find("default model grok-test"), std::string::npos) << log;
  for (const char* secret : {"sk-PROCESS-KEY", "王总", "买牛奶"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " leaked into\n" << log;
  }
}

}  // namespace
}  // namespace vetrio::service::testing
