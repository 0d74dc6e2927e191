// GET /api/events on the real program over loopback: the first event, every later change of the
// account's items, Last-Event-ID, keepalives (and what they bring of another process's writes),
// the end of a stream with its session, with its client, at the account's cap and at the
// service's stop; and, on one real PostgreSQL, changes
// written through one instance reaching the streams of another, also after its listening
// connection was cut and after the database restarted.
#include <httplib.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

#include "domain/events.h"
#include "http/server.h"
#include "event_client.h"
#include "postgres_server.h"
#include "service_fixture.h"
#include "service_process.h"
#include "shared_database.h"

namespace vetrio::service::testing {
namespace {

std::string Change(int64_t version) { return Events::ChangeEvent(version); }

// The next event that is not a keepalive, passing at most ten keepalives.
std::string NextChange(EventClient& stream) {
  std::string next = stream.NextEvent();
  for (int i = 0; i < 10 && next == Events::kKeepalive; ++i) next = stream.NextEvent();
  return next;
}

std::string Register(httplib::Client& client, const std::string& name) {
  auto r = client.Post("/api/auth/register", json{{"username", name}, {"password", "secret1"}}.dump(),
                       "application/json");
  if (!r || r->status != 200) return "";
  return json::parse(r->body)["token"];
}

std::string Login(httplib::Client& client, const std::string& name, const std::string& password = "secret1") {
  auto r = client.Post("/api/auth/login", json{{"username", name}, {"password", password}}.dump(),
                       "application/json");
  if (!r || r->status != 200) return "";
  return json::parse(r->body)["token"];
}

// Creates an item; its id, or "" when refused.
std::string Create(httplib::Client& client, const std::string& token, const std::string& content) {
  client.set_bearer_token_auth(token);
  auto r = client.Post("/api/todos", json{{"content", content}}.dump(), "application/json");
  if (!r || r->status != 200) return "";
  return json::parse(r->body)["todo"]["id"];
}

class EventsTest : public ::testing::Test {
 protected:
  // Starts the service on SQLite with a metrics listener and `more` flags.
  void Start(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--data", Data(), "--metrics-listen", "127.0.0.1:0"};
    args.insert(args.end(), more.begin(), more.end());
    service_ = std::make_unique<ServiceProcess>(args, Log());
    metrics_port_ = service_->WaitForNumber(R"(metrics on http://127\.0\.0\.1:(\d+)/metrics)");
    port_ = service_->WaitForPort();
    ASSERT_GT(port_, 0) << ReadFile(Log());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  }
  std::string Data() const { return dir_.path() + "/data"; }
  std::string Log() const { return dir_.path() + "/service.log"; }

  // The open streams the service counts, once it counts `want` (or what it counts when it
  // does not come to that).
  int StreamsOnceThey(int want) {
    httplib::Client metrics("127.0.0.1", metrics_port_);
    const std::regex gauge(R"(\nvetrio_event_streams (\d+)\n)");
    int seen = -1;
    for (int i = 0; i < 500 && seen != want; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      auto r = metrics.Get("/metrics");
      std::smatch m;
      if (r && std::regex_search(r->body, m, gauge)) seen = std::stoi(m[1]);
    }
    return seen;
  }

  TempDir dir_;
  std::unique_ptr<ServiceProcess> service_;
  int port_ = 0;
  int metrics_port_ = 0;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(EventsTest, EveryWriteReachesTheStreamsOfItsAccountOnly) {
  Start();
  std::string amy = Register(*client_, "amy");
  std::string bob = Register(*client_, "bob");
  for (int i = 0; i < 5; ++i) ASSERT_NE(Create(*client_, bob, "bob's " + std::to_string(i)), "");

  EventClient amy_stream(port_, amy);
  ASSERT_EQ(amy_stream.Status(), 200);
  EXPECT_EQ(amy_stream.Header("content-type"), "text/event-stream");
  EXPECT_EQ(amy_stream.Header("cache-control"), "no-store");
  EXPECT_EQ(amy_stream.Header("x-accel-buffering"), "no");
  EXPECT_EQ(amy_stream.NextEvent(), Change(0));  // at once, the version the account has
  EventClient bob_stream(port_, bob);
  EXPECT_EQ(bob_stream.NextEvent(), Change(5));

  // Creating, editing and deleting: each is one change of amy's, and none of bob's.
  std::string id = Create(*client_, amy, "amy's");
  ASSERT_NE(id, "");
  EXPECT_EQ(amy_stream.NextEvent(), Change(1));
  client_->set_bearer_token_auth(amy);
  auto edited = client_->Patch("/api/todos/" + id, json{{"note", "n"}}.dump(), "application/json");
  ASSERT_TRUE(edited && edited->status == 200);
  EXPECT_EQ(amy_stream.NextEvent(), Change(2));
  auto deleted = client_->Delete("/api/todos/" + id);
  ASSERT_TRUE(deleted && deleted->status == 200);
  EXPECT_EQ(amy_stream.NextEvent(), Change(3));
  // A write that changes nothing (no such item) tells nothing: bob's next change comes next.
  EXPECT_EQ(client_->Delete("/api/todos/" + id)->status, 404);
  ASSERT_NE(Create(*client_, bob, "bob's last"), "");
  EXPECT_EQ(bob_stream.NextEvent(), Change(6));  // amy's changes never came here
  ASSERT_NE(Create(*client_, amy, "amy's again"), "");
  EXPECT_EQ(amy_stream.NextEvent(), Change(4));
}

TEST_F(EventsTest, LastEventIdSkipsOnlyTheVersionTheClientHas) {
  Start();
  std::string amy = Register(*client_, "amy");
  ASSERT_NE(Create(*client_, amy, "one"), "");
  ASSERT_NE(Create(*client_, amy, "two"), "");
  const std::pair<const char*, const char*> cases[] = {
      {"1", "an older version: the current one at once"},
      {"9", "a version from elsewhere (a restored database): the current one at once"},
      {"x", "not a version: the current one at once"},
  };
  for (const auto& [last, why] : cases) {
    EventClient stream(port_, amy, last);
    EXPECT_EQ(stream.NextEvent(), Change(2)) << why;
  }
  // With the current version nothing comes until the next change.
  EventClient current(port_, amy, "2");
  ASSERT_EQ(current.Status(), 200);
  ASSERT_NE(Create(*client_, amy, "three"), "");
  EXPECT_EQ(current.NextEvent(), Change(3));
}

TEST_F(EventsTest, AQuietStreamGetsKeepalives) {
  Start({"--events-keepalive", "1"});
  std::string amy = Register(*client_, "amy");
  EventClient stream(port_, amy);
  EXPECT_EQ(stream.NextEvent(), Change(0));
  EXPECT_EQ(stream.NextEvent(), ": keepalive\n\n");
  EXPECT_EQ(stream.NextEvent(), ": keepalive\n\n");
  ASSERT_NE(Create(*client_, amy, "one"), "");
  // Changes still come between keepalives.
  EXPECT_EQ(NextChange(stream), Change(1));
}

// The operator's import runs in another process on the same SQLite file, which tells this one
// nothing: the quiet stream learns of it at its keepalive.
TEST_F(EventsTest, AWriteByAnotherProcessReachesQuietStreamsAtTheirKeepalive) {
  Start({"--events-keepalive", "1"});
  std::string amy = Register(*client_, "amy");
  ASSERT_NE(Create(*client_, amy, "one"), "");
  EventClient stream(port_, amy);
  ASSERT_EQ(stream.NextEvent(), Change(1));
  std::string file = dir_.path() + "/amy.json";
  auto exported = RunShell(std::string(VETRIO_SERVICE_BINARY) + " export --user amy " + file + " --data " + Data() +
                           " 2>&1");
  ASSERT_EQ(exported.first, 0) << exported.second;
  auto imported = RunShell(std::string(VETRIO_SERVICE_BINARY) + " import --user amy " + file + " --data " + Data() +
                           " 2>&1");
  ASSERT_EQ(imported.first, 0) << imported.second;
  EXPECT_EQ(NextChange(stream), Change(2));
}

// Sign-out and the ends of other sessions close their streams at once: the keepalive (and the
// look at the session it brings) is 25 s away, past the client's patience.
TEST_F(EventsTest, AStreamEndsWithItsSession) {
  Start();
  std::string first = Register(*client_, "amy");
  std::string second = Login(*client_, "amy");
  std::string third = Login(*client_, "amy");
  EventClient first_stream(port_, first);
  EventClient second_stream(port_, second);
  EventClient third_stream(port_, third);
  for (EventClient* s : {&first_stream, &second_stream, &third_stream}) ASSERT_EQ(s->NextEvent(), Change(0));

  client_->set_bearer_token_auth(second);
  auto signed_out = client_->Post("/api/auth/logout", "", "application/json");
  ASSERT_TRUE(signed_out && signed_out->status == 200);
  EXPECT_TRUE(second_stream.WaitForEnd());
  EventClient again(port_, second);
  EXPECT_EQ(again.Status(), 401);

  // A password change ends every other session and their streams; the changer's stays.
  client_->set_bearer_token_auth(first);
  auto changed = client_->Post("/api/auth/password", json{{"oldPassword", "secret1"}, {"newPassword", "secret2"}}.dump(),
                               "application/json");
  ASSERT_TRUE(changed && changed->status == 200);
  EXPECT_TRUE(third_stream.WaitForEnd());
  EXPECT_EQ(EventClient(port_, third).Status(), 401);
  ASSERT_NE(Create(*client_, first, "still here"), "");
  EXPECT_EQ(first_stream.NextEvent(), Change(1));

  // Signing out everywhere else does the same.
  std::string fourth = Login(*client_, "amy", "secret2");
  EventClient fourth_stream(port_, fourth);
  ASSERT_EQ(fourth_stream.NextEvent(), Change(1));
  client_->set_bearer_token_auth(first);
  auto others = client_->Post("/api/me/sessions/others/logout", "", "application/json");
  ASSERT_TRUE(others && others->status == 200);
  EXPECT_TRUE(fourth_stream.WaitForEnd());
  ASSERT_NE(Create(*client_, first, "and here"), "");
  EXPECT_EQ(first_stream.NextEvent(), Change(2));
}

// The operator's commands run in another process: the stream ends at its next keepalive.
TEST_F(EventsTest, AStreamOfADisabledAccountEndsAtItsNextKeepalive) {
  Start({"--events-keepalive", "1"});
  std::string amy = Register(*client_, "amy");
  EventClient stream(port_, amy);
  ASSERT_EQ(stream.NextEvent(), Change(0));
  auto [code, out] = RunShell(std::string(VETRIO_SERVICE_BINARY) + " user disable amy --data " + Data() + " 2>&1");
  ASSERT_EQ(code, 0) << out;
  EXPECT_TRUE(stream.WaitForEnd());
  EXPECT_EQ(EventClient(port_, amy).Status(), 401);
}

TEST_F(EventsTest, AClientThatLeavesFreesItsStream) {
  Start();
  std::string amy = Register(*client_, "amy");
  auto leaving = std::make_unique<EventClient>(port_, amy);
  EventClient staying(port_, amy);
  ASSERT_EQ(leaving->NextEvent(), Change(0));
  ASSERT_EQ(staying.NextEvent(), Change(0));
  ASSERT_EQ(StreamsOnceThey(2), 2);
  leaving.reset();
  EXPECT_EQ(StreamsOnceThey(1), 1);
  ASSERT_NE(Create(*client_, amy, "one"), "");
  EXPECT_EQ(staying.NextEvent(), Change(1));
}

TEST_F(EventsTest, TheSeventeenthStreamOfAnAccountEndsItsOldest) {
  Start();
  std::string amy = Register(*client_, "amy");
  std::string bob = Register(*client_, "bob");
  EventClient bobs(port_, bob);
  ASSERT_EQ(bobs.NextEvent(), Change(0));
  std::vector<std::unique_ptr<EventClient>> streams;
  for (int i = 0; i < 17; ++i) {
    streams.push_back(std::make_unique<EventClient>(port_, amy));
    ASSERT_EQ(streams.back()->NextEvent(), Change(0)) << i;  // in the hub, in this order
  }
  EXPECT_TRUE(streams[0]->WaitForEnd());
  EXPECT_EQ(StreamsOnceThey(17), 17);  // sixteen of amy's, and bob's
  ASSERT_NE(Create(*client_, amy, "one"), "");
  for (size_t i = 1; i < streams.size(); ++i) EXPECT_EQ(streams[i]->NextEvent(), Change(1)) << i;
}

TEST_F(EventsTest, StoppingTheServiceEndsOpenStreamsAtOnce) {
  Start();
  std::string amy = Register(*client_, "amy");
  std::string bob = Register(*client_, "bob");
  EventClient first(port_, amy);
  EventClient second(port_, amy);
  EventClient third(port_, bob);
  for (EventClient* s : {&first, &second, &third}) ASSERT_EQ(s->NextEvent(), Change(0));
  auto asked = std::chrono::steady_clock::now();
  service_->Signal(SIGTERM);
  for (EventClient* s : {&first, &second, &third}) EXPECT_TRUE(s->WaitForEnd());
  EXPECT_EQ(service_->Wait(), 0);
  // Well within the grace the service gives answers under way, which open streams do not hold up.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(HttpServer::kStopGraceSeconds / 2));
  EXPECT_NE(ReadFile(Log()).find("vetrio-service: stopped"), std::string::npos);
}

class SharedEventsTest : public SharedDatabaseTest {
 protected:
  // Runs `sql` on the test's own connection to the database; "" or the error.
  std::string Sql(const std::string& sql) {
    PGconn* conn = PQconnectdb(url_.c_str());
    PGresult* r = PQexec(conn, sql.c_str());
    ExecStatusType status = PQresultStatus(r);
    std::string error = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ? "" : PQerrorMessage(conn);
    PQclear(r);
    PQfinish(conn);
    return error;
  }
};

TEST_F(SharedEventsTest, ChangesThroughEitherInstanceReachTheStreamsOfBoth) {
  ServiceProcess a(Args("a"), Log("a"));
  int port_a = a.WaitForPort();
  ASSERT_GT(port_a, 0) << ReadFile(Log("a"));
  std::filesystem::create_directories(dir_.path() + "/b");
  chmod((dir_.path() + "/b").c_str(), 0700);
  std::filesystem::copy_file(dir_.path() + "/a/service.key", dir_.path() + "/b/service.key");
  ServiceProcess b(Args("b"), Log("b"));
  int port_b = b.WaitForPort();
  ASSERT_GT(port_b, 0) << ReadFile(Log("b"));
  httplib::Client via_a("127.0.0.1", port_a);
  httplib::Client via_b("127.0.0.1", port_b);
  std::string amy = Register(via_a, "amy");
  ASSERT_NE(amy, "");

  EventClient on_a(port_a, amy);
  EventClient on_b(port_b, amy);
  ASSERT_EQ(on_a.NextEvent(), Change(0));
  ASSERT_EQ(on_b.NextEvent(), Change(0));
  ASSERT_NE(Create(via_a, amy, "through A"), "");
  EXPECT_EQ(on_b.NextEvent(), Change(1));
  EXPECT_EQ(on_a.NextEvent(), Change(1));  // its own, the same way
  std::string id = Create(via_b, amy, "through B");
  ASSERT_NE(id, "");
  EXPECT_EQ(on_a.NextEvent(), Change(2));
  EXPECT_EQ(on_b.NextEvent(), Change(2));
  // A write rolled back tells nothing: the delete of an item that is gone.
  via_a.set_bearer_token_auth(amy);
  ASSERT_EQ(via_a.Delete("/api/todos/" + id)->status, 200);
  EXPECT_EQ(on_a.NextEvent(), Change(3));
  EXPECT_EQ(on_b.NextEvent(), Change(3));
  ASSERT_EQ(via_a.Delete("/api/todos/" + id)->status, 404);
  ASSERT_NE(Create(via_a, amy, "after"), "");
  EXPECT_EQ(on_a.NextEvent(), Change(4));
  EXPECT_EQ(on_b.NextEvent(), Change(4));

  // A change no instance heard (written while their listening connections are cut) is found
  // when they are back: each looks at the versions of the accounts it streams.
  ASSERT_EQ(Sql("UPDATE accounts SET todos_version = todos_version + 1"), "");
  ASSERT_EQ(Sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
                "AND query LIKE 'LISTEN%'"),
            "");
  EXPECT_EQ(on_a.NextEvent(), Change(5));
  EXPECT_EQ(on_b.NextEvent(), Change(5));
  ASSERT_NE(Create(via_b, amy, "heard again"), "");
  EXPECT_EQ(on_a.NextEvent(), Change(6));
  EXPECT_EQ(on_b.NextEvent(), Change(6));

  // The database restarts: the streams stay open, and the instances listen again.
  ASSERT_TRUE(server_->Restart());
  std::string after;
  for (int i = 0; i < 3 && after.empty(); ++i) after = Create(via_a, amy, "after the restart");  // a 503 or two
  ASSERT_NE(after, "");
  EXPECT_EQ(on_a.NextEvent(), Change(7));
  EXPECT_EQ(on_b.NextEvent(), Change(7));
}

}  // namespace
}  // namespace vetrio::service::testing
