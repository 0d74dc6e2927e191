// The layers under the interface on their own: the plans and refusals the transport is given,
// the gate in front of slow work, a handler whose hashing gate a test holds, capture behind a
// full model gate, and the bound of the list cache.
#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>

#include "domain/capture.h"
#include "domain/gate.h"
#include "domain/list_cache.h"
#include "handlers/handlers.h"
#include "service_fixture.h"

namespace vetrio::service::testing {
namespace {

TEST_F(ServiceTest, PlansFollowTheRoutes) {
  struct Case {
    const char* method;
    const char* path;
    size_t body_limit;
    bool blocking;
  };
  const Case cases[] = {
      {"GET", "/api/health", 0, false},
      {"HEAD", "/api/health", 0, false},
      {"POST", "/api/health", 0, false},  // answered 405 at once
      {"GET", "/api/ready", 0, true},     // touches the store
      {"OPTIONS", "/api/todos", 0, false},
      {"OPTIONS", "/nope", 0, false},
      {"POST", "/api/todos", kMaxBodyBytes, true},
      {"PATCH", "/api/todos/12", kMaxBodyBytes, true},
      {"POST", "/api/ingest", kMaxBodyBytes, true},
      {"GET", "/api/todos", kMaxJsonBodyBytes, true},
      {"DELETE", "/api/todos/12", kMaxJsonBodyBytes, true},
      {"GET", "/api/ingest", kMaxJsonBodyBytes, true},  // no pictures on a method the route refuses
      {"POST", "/api/auth/login", kMaxJsonBodyBytes, true},
      {"GET", "/api/images/ab", kMaxJsonBodyBytes, true},
      {"PATCH", "/api/todos/", kMaxJsonBodyBytes, true},
      {"GET", "/nope", kMaxJsonBodyBytes, true},
  };
  for (const Case& c : cases) {
    RoutePlan plan = api_->Plan(c.method, c.path);
    EXPECT_EQ(plan.body_limit, c.body_limit) << c.method << " " << c.path;
    EXPECT_EQ(plan.blocking, c.blocking) << c.method << " " << c.path;
  }
}

TEST_F(ServiceTest, RefusalsOfTheTransportCarryTheServicesBodyAndCors) {
  const std::pair<int, const char*> cases[] = {
      {400, "请求格式不对"}, {408, "请求超时"}, {413, "请求体太大"}, {431, "请求头太大"}, {503, "服务繁忙，请稍后再试"}};
  for (const auto& [status, message] : cases) {
    HttpRequest request;
    request.origin = "vetrio://localhost";
    HttpResponse refusal = api_->Refusal(status, request);
    EXPECT_EQ(refusal.status, status);
    EXPECT_EQ(json::parse(refusal.body), (json{{"error", message}}));
    std::map<std::string, std::string> headers(refusal.headers.begin(), refusal.headers.end());
    EXPECT_EQ(headers["Access-Control-Allow-Origin"], "vetrio://localhost") << status;
    EXPECT_EQ(headers["X-Content-Type-Options"], "nosniff");
    request.origin = "https://evil.example";
    HttpResponse foreign = api_->Refusal(status, request);
    headers = std::map<std::string, std::string>(foreign.headers.begin(), foreign.headers.end());
    EXPECT_EQ(headers.count("Access-Control-Allow-Origin"), 0u) << status;
  }
}

TEST(GateTest, SoManyInsideSoManyWaitingAndTheRestTurnedAwayAtOnce) {
  Gate gate(2, 1);
  std::optional<Result<Gate::Pass>> first(gate.Enter());
  std::optional<Result<Gate::Pass>> second(gate.Enter());
  ASSERT_TRUE(first->ok() && second->ok());
  std::atomic<bool> third_in{false};
  std::thread third([&] {
    auto pass = gate.Enter();
    third_in = pass.ok();
  });
  while (gate.Waiting() == 0) std::this_thread::yield();
  auto fourth = gate.Enter();  // two inside, one waiting: no more room
  ASSERT_FALSE(fourth.ok());
  EXPECT_EQ(fourth.failure().kind, FailureKind::kBusy);
  EXPECT_EQ(fourth.failure().message, "服务繁忙，请稍后再试");
  EXPECT_FALSE(third_in.load());

  first.reset();  // the waiting caller takes the place given back
  third.join();
  EXPECT_TRUE(third_in.load());
  EXPECT_EQ(gate.Inside(), 1u);
  EXPECT_EQ(gate.Waiting(), 0u);

  // A pass is given back however its holder leaves.
  for (int i = 0; i < 3; ++i) {
    try {
      auto pass = gate.Enter();
      ASSERT_TRUE(pass.ok());
      throw std::runtime_error("hashing failed");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_EQ(gate.Inside(), 1u);
  second.reset();
  auto a = gate.Enter();
  auto b = gate.Enter();
  EXPECT_TRUE(a.ok() && b.ok());
}

// The handlers on a router of their own, with gates the test holds.
class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddAuthRoutes(router_, deps_);
    AddIngestRoutes(router_, deps_);
  }

  Result<HttpResponse> Run(const std::string& method, const std::string& path, const json& body,
                           const Caller& caller = {}) {
    HttpRequest request;
    request.method = method;
    request.path = path;
    request.body = body.dump();
    request.remote_address = "192.0.2.1";
    Router::Match match = router_.Find(method, path);
    EXPECT_NE(match.route, nullptr) << method << " " << path;
    return match.route->handler(RouteCall{request, caller, match.params});
  }

  bool crypto_ = InitCrypto();
  TempDir dir_;
  SqliteStore store_{dir_.path() + "/vetrio.db"};
  SealingKey key_ = SealingKey::FromBytes(std::string(32, 'k'));
  std::atomic<int64_t> now_{1'800'000'000'000};
  std::function<int64_t()> clock_ = [this] { return now_.load(); };
  AttemptLimiter by_name_{10, 60'000};
  AttemptLimiter by_address_{10, 60'000};
  AttemptLimiter registrations_{10, 60'000};
  Gate hashing_{1, 0};
  Gate model_calls_{1, 0};
  Passwords passwords_{hashing_};
  ListCache lists_;
  Capture capture_{store_, key_, CaptureOptions{}, model_calls_, clock_};
  Sessions sessions_{store_, 30LL * 24 * 3600 * 1000};
  SignInThrottle sign_ins_;
  Events events_{EventsOptions{}};
  Deps deps_{store_,      sessions_,  key_,     clock_,  true,    false,   by_name_, by_address_,
             registrations_, sign_ins_, passwords_, lists_, capture_, events_};
  Router router_{kJsonPlan};
};

TEST_F(HandlerTest, SignInsTurnedAwayBusyAnswerAtOnceAndUseUpNoAttempts) {
  ASSERT_TRUE(Run("POST", "/api/auth/register", json{{"username", "amy"}, {"password", "secret1"}}).ok());
  {
    auto held = hashing_.Enter();  // a sign-in hashing elsewhere, with nobody allowed to wait
    ASSERT_TRUE(held.ok());
    for (int i = 0; i < 12; ++i) {
      auto login = Run("POST", "/api/auth/login", json{{"username", "amy"}, {"password", "wrong!"}});
      ASSERT_FALSE(login.ok());
      EXPECT_EQ(login.failure().kind, FailureKind::kBusy) << i;
      EXPECT_EQ(login.failure().message, "服务繁忙，请稍后再试");
    }
    auto registration = Run("POST", "/api/auth/register", json{{"username", "bob"}, {"password", "secret1"}});
    ASSERT_FALSE(registration.ok());
    EXPECT_EQ(registration.failure().kind, FailureKind::kBusy);
    EXPECT_FALSE(store_.AccountByKey("bob"));
  }
  // None of the busy answers counted as a failed attempt.
  for (int i = 0; i < 10; ++i) {
    auto wrong = Run("POST", "/api/auth/login", json{{"username", "amy"}, {"password", "wrong!"}});
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.failure().kind, FailureKind::kUnauthorized) << i;
  }
  auto limited = Run("POST", "/api/auth/login", json{{"username", "amy"}, {"password", "secret1"}});
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.failure().kind, FailureKind::kTooMany);
  EXPECT_TRUE(Run("POST", "/api/auth/register", json{{"username", "bob"}, {"password", "secret1"}}).ok());
}

TEST_F(HandlerTest, ACaptureThatNeedsAModelIsTurnedAwayWhileTheModelGateIsFull) {
  auto registered = Run("POST", "/api/auth/register", json{{"username", "amy"}, {"password", "secret1"}});
  ASSERT_TRUE(registered.ok());
  int64_t amy = std::stoll(json::parse(registered->body)["user"]["id"].get<std::string>());
  // Never reached: the gate turns the capture away first.
  CaptureOptions with_model;
  with_model.default_model = {"http://127.0.0.1:9/v1/", "m-1", "sk-x"};
  Capture modelled(store_, key_, with_model, model_calls_, clock_);
  auto held = model_calls_.Enter();
  ASSERT_TRUE(held.ok());
  auto busy = modelled.Run(amy, "买牛奶", {});
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.failure().kind, FailureKind::kBusy);
  EXPECT_EQ(store_.Todos(amy).size(), 0u);
  // The offline parser needs no place at the gate.
  auto offline = Run("POST", "/api/ingest", json{{"text", "买牛奶；取快递"}}, Caller{amy, ""});
  ASSERT_TRUE(offline.ok());
  EXPECT_EQ(json::parse(offline->body), (json{{"count", 2}, {"recognizer", "offline"}}));
}

TEST(ListCacheTest, KeepsTheNewestListOfEachAccountWithinItsBytes) {
  ListCache cache(10);
  auto found = [&cache](int64_t account, int64_t version) -> std::optional<std::string> {
    ListCache::Body body = cache.Find(account, version);
    return body ? std::optional<std::string>(*body) : std::nullopt;
  };
  EXPECT_EQ(*cache.Keep(1, 1, "aaaaaa"), "aaaaaa");
  EXPECT_EQ(found(1, 1), "aaaaaa");
  EXPECT_EQ(found(1, 2), std::nullopt);       // the list moved on
  EXPECT_EQ(*cache.Keep(1, 0, "old"), "old");  // a slower reader's older list: served, not kept
  EXPECT_EQ(found(1, 1), "aaaaaa");
  cache.Keep(1, 2, "aa");  // replaced: 2 bytes kept, not 8
  cache.Keep(2, 1, "bbbbbbbb");
  EXPECT_EQ(found(1, 2), "aa");
  EXPECT_EQ(found(2, 1), "bbbbbbbb");
  cache.Keep(3, 1, "c");  // past the bound: everything else is forgotten
  EXPECT_EQ(found(1, 2), std::nullopt);
  EXPECT_EQ(found(2, 1), std::nullopt);
  EXPECT_EQ(found(3, 1), "c");
}

TEST(ListCacheTest, TheCompressedFormIsMadeOncePerVersionAndCountsInTheBound) {
  ListCache cache(20);
  int made = 0;
  auto shorten = [&made](std::string_view body) {
    ++made;
    return std::string(body.substr(0, 2));
  };
  EXPECT_EQ(cache.Compressed(1, 1, shorten), nullptr);  // no list of that version kept
  cache.Keep(1, 1, "aaaaaaaa");
  EXPECT_EQ(*cache.Compressed(1, 1, shorten), "aa");
  EXPECT_EQ(*cache.Compressed(1, 1, shorten), "aa");
  EXPECT_EQ(made, 1);
  EXPECT_EQ(cache.Compressed(1, 2, shorten), nullptr);
  cache.Keep(1, 2, "bbbbbbbb");  // both forms of version 1 go
  EXPECT_EQ(*cache.Compressed(1, 2, shorten), "bb");
  EXPECT_EQ(made, 2);
  // 10 bytes kept with the compressed form: 11 more pass the bound, and everything is forgotten.
  cache.Keep(2, 1, "ccccccccccc");
  EXPECT_EQ(cache.Find(1, 2), nullptr);
  EXPECT_EQ(*cache.Find(2, 1), "ccccccccccc");
}

}  // namespace
}  // namespace vetrio::service::testing
