// Capture with a model: what the service sends to a chat completions interface, what it makes
// of every kind of answer (good, fenced, broken, refused, slow, failing), and that a sentence
// or a picture is never lost on the way. The model is a stand-in on loopback.
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "config.h"
#include "recognition/model/model_client.h"
#include "model_stand_in.h"
#include "parser_cases.h"
#include "recognition/recognition.h"
#include "service_fixture.h"

namespace vetrio::service::testing {
namespace {

using namespace std::chrono_literals;

const char kSentence[] = "明天下午三点给王总回电话；周五前必须交季度报告";
// The fixture's clock, 2027-01-15 08:00 UTC, is Friday 16:00 in Shanghai.
constexpr int64_t kTomorrow3pm = 1'800'082'800'000;  // 2027-01-16 15:00 +08:00
constexpr int64_t kNextFriday6pm = 1'800'612'000'000;  // 2027-01-22 18:00 +08:00

int64_t Local(const std::string& iso, const std::string& zone) { return parser_cases::LocalMillis(iso, zone); }

json Item(const std::string& content, json time_local = nullptr, json time_text = nullptr) {
  return {{"content", content},     {"timeLocal", time_local}, {"timeMillis", nullptr},
          {"timeText", time_text},  {"location", nullptr},     {"importance", "medium"},
          {"necessity", "should"},  {"note", nullptr},         {"images", json::array()}};
}

json TwoItems() {
  json call = Item("给王总回电话", "2027-01-16T15:00", "明天下午三点");
  json report = Item("交季度报告", "2027-01-22T18:00", "周五前");
  report["necessity"] = "must";
  return {{"items", {call, report}}};
}

class ModelTest : public ServiceTest {
 protected:
  ServiceOptions Options() override {
    ServiceOptions o;
    o.attempts_per_minute = 1000;
    o.default_model = {model_.BaseUrl(), "grok-test", "sk-default"};
    o.time_zone = "Asia/Shanghai";
    o.model_limits.connect_ms = 1000;
    o.model_limits.attempt_ms = 1000;
    o.model_limits.total_ms = 5000;
    o.model_limits.backoff_ms = 50;
    o.model_limits.max_retry_after_ms = 200;
    o.model_limits.allow_private = allow_private_;
    return o;
  }

  std::vector<std::string> OfflineContents(const std::string& text) {
    std::vector<std::string> contents;
    for (const RecognizedItem& item : ParseOffline(text, RecognitionClock{now_.load(), "Asia/Shanghai"})) {
      contents.push_back(item.content);
    }
    return contents;
  }

  ModelStandIn model_;
  bool allow_private_ = true;
};

std::vector<std::string> Contents(const json& todos) {
  std::vector<std::string> out;
  for (const json& t : todos) out.push_back(t["content"]);
  return out;
}

TEST_F(ModelTest, EveryKindOfAnswerEndsInItemsAndNoSentenceIsLost) {
  struct Case {
    const char* name;
    std::vector<ModelReply> replies;
    std::string fallback;  // empty: the model's items are stored
    size_t requests;       // the stand-in saw
    std::function<void(const json& todos)> check = nullptr;
    std::chrono::milliseconds at_least = 0ms;  // waits the call must have made
  };
  auto two_items = [](const json& todos) {
    ASSERT_EQ(Contents(todos), (std::vector<std::string>{"给王总回电话", "交季度报告"}));
    EXPECT_EQ(todos[0]["timeMillis"], kTomorrow3pm);
    EXPECT_EQ(todos[0]["timeText"], "明天下午三点");
    EXPECT_EQ(todos[0]["necessity"], "should");
    EXPECT_EQ(todos[1]["timeMillis"], kNextFriday6pm);
    EXPECT_EQ(todos[1]["necessity"], "must");
    EXPECT_EQ(todos[1]["sourceText"], kSentence);
  };
  json extra = TwoItems();
  extra["model"] = "grok";
  extra["items"][0]["priority"] = 5;
  extra["items"][1]["links"] = {{"a", 1}};
  json bad_fields = {{"items",
                      {{{"content", "  交\u0007报告  "},
                        {"timeLocal", "next week"},
                        {"timeText", "下周"},
                        {"location", 42},
                        {"importance", "urgent"},
                        {"necessity", true},
                        {"note", {{"x", 1}}},
                        {"images", {9, "1", -1}}},
                       {{"content", ""}, {"timeLocal", "2027-01-16T15:00"}},
                       {{"timeText", "明天"}},
                       "just text"}}};
  json out_of_window = {{"items",
                         {Item("给王总回电话", "1999-12-31T15:00", "上世纪末"),
                          {{"content", "交季度报告"}, {"timeMillis", 9e15}},
                          {{"content", "遛狗"}, {"timeLocal", "2039-02-30T09:00"}},
                          {{"content", "续签"}, {"timeMillis", kTomorrow3pm}},
                          {{"content", "体检"}, {"timeLocal", "2027-01-16 07:00:00Z"}},
                          {{"content", "开会"}, {"timeLocal", "2027-01-16T15:00"}, {"timeMillis", 1}}}}};
  json refusal = {{"choices", {{{"message", {{"role", "assistant"}, {"content", nullptr},
                                             {"refusal", "I can't help with that."}}},
                                {"finish_reason", "stop"}}}}};

  const Case cases[] = {
      {"valid JSON", {{200, Completion(TwoItems().dump())}}, "", 1, two_items},
      {"JSON in a code fence", {{200, Completion("```json\n" + TwoItems().dump(2) + "\n```")}}, "", 1, two_items},
      {"a fence after words",
       {{200, Completion("Here are the items:\n```\n" + TwoItems().dump() + "\n```\nAnything else?")}},
       "",
       1,
       two_items},
      {"a bare list", {{200, Completion(TwoItems()["items"].dump())}}, "", 1, two_items},
      {"extra fields", {{200, Completion(extra.dump())}}, "", 1, two_items},
      {"malformed JSON", {{200, Completion("{\"items\": [{\"content\": \"给王总")}}, "malformed answer", 1},
      {"prose, no JSON", {{200, Completion("Sure! Here are your items: call Wang.")}}, "malformed answer", 1},
      {"not a completion", {{200, "<html>proxy error</html>"}}, "malformed answer", 1},
      {"no items", {{200, Completion(R"({"items": []})")}}, "no items", 1},
      {"a refusal", {{200, refusal.dump()}}, "refused", 1},
      {"429 then success",
       {{429, R"({"error":"slow down"})", {{"Retry-After", "30"}}}, {200, Completion(TwoItems().dump())}}, "", 2,
       two_items, 200ms},  // Retry-After honoured up to its cap
      {"500 every time", {{500, R"({"error":"boom"})"}}, "http 500", 3},
      {"503 then success", {{503, ""}, {200, Completion(TwoItems().dump())}}, "", 2, two_items},
      {"401, not retried", {{401, R"({"error":"bad key"})"}}, "http 401", 1},
      {"400, not retried", {{400, R"({"error":"response_format"})"}}, "http 400", 1},
      {"a hang", {{200, Completion(TwoItems().dump()), {}, 10000}}, "timeout", 1},
      {"bad fields dropped, items kept",
       {{200, Completion(bad_fields.dump())}},
       "",
       1,
       [](const json& todos) {
         ASSERT_EQ(todos.size(), 1u);
         EXPECT_EQ(todos[0]["content"], "交 报告");
         EXPECT_EQ(todos[0]["timeMillis"], nullptr);
         EXPECT_EQ(todos[0]["timeText"], "下周");
         EXPECT_EQ(todos[0]["location"], nullptr);
         EXPECT_EQ(todos[0]["note"], nullptr);
         EXPECT_EQ(todos[0]["importance"], "medium");
         EXPECT_EQ(todos[0]["necessity"], "should");
         EXPECT_EQ(todos[0]["imageUrls"], json::array());
       }},
      {"times outside the window kept as words",
       {{200, Completion(out_of_window.dump())}},
       "",
       1,
       [](const json& todos) {
         ASSERT_EQ(todos.size(), 6u);
         EXPECT_EQ(todos[0]["timeMillis"], nullptr);
         EXPECT_EQ(todos[0]["timeText"], "上世纪末");
         EXPECT_EQ(todos[1]["timeMillis"], nullptr);
         EXPECT_EQ(todos[2]["timeMillis"], nullptr);  // 30 February is no day
         EXPECT_EQ(todos[2]["timeText"], "2039-02-30T09:00");
         EXPECT_EQ(todos[3]["timeMillis"], kTomorrow3pm);
         EXPECT_EQ(todos[4]["timeMillis"], kTomorrow3pm);  // an offset of its own wins over the zone
         EXPECT_EQ(todos[5]["timeMillis"], kTomorrow3pm);  // the local form wins over milliseconds
       }},
  };

  std::string token = Register("amy");
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model_.Script(c.replies);
    auto started = std::chrono::steady_clock::now();
    Answer a = Call("POST", "/api/ingest", json{{"text", kSentence}}, token);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_LT(took, 5s);  // the 10 s hang is cut at the 1 s limit, the 429's 30 s wait at its cap
    EXPECT_GE(took, c.at_least);

    json all = Todos(token);
    json added = json::array();
    for (size_t i = before; i < all.size(); ++i) added.push_back(all[i]);
    before = all.size();
    EXPECT_EQ(a.body["count"], added.size());

    if (c.fallback.empty()) {
      EXPECT_EQ(a.body["recognizer"], "model");
      EXPECT_FALSE(a.body.contains("fallback"));
      EXPECT_EQ(a.raw.log_note, "");
      if (c.check) c.check(added);
    } else {
      // The sentence is kept by the offline parser, and the answer and the log say so.
      EXPECT_EQ(a.body["recognizer"], "offline");
      EXPECT_EQ(a.body["fallback"], c.fallback);
      EXPECT_TRUE(a.body["notice"].get<std::string>().ends_with("已用离线识别记下"));
      EXPECT_EQ(a.raw.log_note, "model failed (" + c.fallback + "), offline parser used");
      EXPECT_EQ(Contents(added), OfflineContents(kSentence));
    }

    std::vector<ReceivedRequest> seen = model_.Received();
    ASSERT_EQ(seen.size(), c.requests);
    const ReceivedRequest& r = seen[0];
    EXPECT_EQ(r.path, "/v1/chat/completions");
    EXPECT_EQ(r.authorization, "Bearer sk-default");
    ASSERT_TRUE(r.body.is_object());
    EXPECT_EQ(r.body["model"], "grok-test");
    EXPECT_EQ(r.body["response_format"]["type"], "json_schema");
    std::string prompt = r.body["messages"][0]["content"];
    for (const char* expected : {"2027-01-15", "星期五", "Friday", "16:00", "Asia/Shanghai", "+08:00"}) {
      EXPECT_NE(prompt.find(expected), std::string::npos) << expected << " not in the prompt";
    }
    EXPECT_EQ(r.body["messages"][1]["content"], std::string("文字：") + kSentence);
  }
}

TEST_F(ModelTest, PicturesGoAsImagePartsAndStayWithTheItemsTheyMade) {
  std::string token = Register("amy");
  json whiteboard = Item("周会改到周一十点", "2027-01-18T10:00", "周一十点");
  whiteboard["images"] = {2};
  json both = Item("把截图发给王总");
  both["images"] = {2, 3, 2};
  json text_only = Item("买牛奶");
  model_.Script({{200, Completion(json{{"items", {whiteboard, both, text_only}}}.dump())}});

  Answer a = Call("POST", "/api/ingest", json{{"text", "买牛奶"}, {"images", {kPngBase64, kGifBase64, kPngBase64}}},
                  token);
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["recognizer"], "model");
  json todos = Todos(token);
  // Picture 1 was claimed by no item: it keeps one of its own.
  std::vector<std::string> contents = Contents(todos);
  ASSERT_EQ(contents.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(contents.begin(), contents.begin() + 3),
            (std::vector<std::string>{"周会改到周一十点", "把截图发给王总", "买牛奶"}));
  EXPECT_TRUE(contents[3].starts_with("图片待办 · ")) << contents[3];
  EXPECT_EQ(todos[0]["imageUrls"].size(), 1u);
  EXPECT_EQ(Call("GET", todos[0]["imageUrls"][0], nullptr, token).raw.content_type, "image/gif");
  ASSERT_EQ(todos[1]["imageUrls"].size(), 2u);
  EXPECT_EQ(Call("GET", todos[1]["imageUrls"][1], nullptr, token).raw.content_type, "image/png");
  EXPECT_EQ(todos[2]["imageUrls"], json::array());
  EXPECT_EQ(todos[3]["imageUrls"].size(), 1u);

  json parts = model_.Received().at(0).body["messages"][1]["content"];
  ASSERT_TRUE(parts.is_array());
  std::vector<std::string> kinds;
  for (const json& part : parts) kinds.push_back(part["type"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"text", "text", "image_url", "text", "image_url", "text", "image_url"}));
  EXPECT_EQ(parts[0]["text"], "文字：买牛奶");
  EXPECT_EQ(parts[3]["text"], "图片 2：");
  EXPECT_EQ(parts[2]["image_url"]["url"], std::string("data:image/png;base64,") + kPngBase64);
  EXPECT_EQ(parts[4]["image_url"]["url"], std::string("data:image/gif;base64,") + kGifBase64);
}

TEST_F(ModelTest, PicturesAloneAreKeptWhenTheModelFails) {
  std::string token = Register("amy");
  for (const auto& [reply, reason] : {std::pair<ModelReply, std::string>{{500, "{}"}, "http 500"},
                                      {{200, Completion(R"({"items": []})")}, "no items"}}) {
    model_.Script({reply});
    size_t before = Todos(token).size();
    Answer a = Call("POST", "/api/ingest", json{{"images", {kPngBase64, kGifBase64}}}, token);
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["count"], 2);
    EXPECT_EQ(a.body["recognizer"], "offline");
    EXPECT_EQ(a.body["fallback"], reason);
    json todos = Todos(token);
    ASSERT_EQ(todos.size(), before + 2);
    EXPECT_TRUE(todos[before]["content"].get<std::string>().starts_with("图片待办 · ")) << todos[before];
    EXPECT_EQ(todos[before + 1]["imageUrls"].size(), 1u);
  }
}

TEST_F(ModelTest, TheAccountsOwnModelWinsOverTheServicesDefault) {
  std::string amy = Register("amy");
  std::string bob = Register("bob");
  ModelStandIn own;
  own.Script({{200, Completion(TwoItems().dump())}});
  model_.Script({{200, Completion(R"({"items":[{"content":"默认模型"}]})")}});
  json ai = {{"baseUrl", own.BaseUrl()}, {"model", "amy-model"}, {"apiKey", "sk-amy"}};
  ASSERT_EQ(Call("PATCH", "/api/me", json{{"ai", ai}}, amy).status, 200);

  EXPECT_EQ(Call("POST", "/api/ingest", json{{"text", kSentence}}, amy).body["recognizer"], "model");
  ASSERT_EQ(own.Received().size(), 1u);
  EXPECT_EQ(own.Received()[0].authorization, "Bearer sk-amy");
  EXPECT_EQ(own.Received()[0].body["model"], "amy-model");
  EXPECT_EQ(Todos(amy).size(), 2u);

  // Bob has no setting of his own; an incomplete one (no key) counts as none.
  ASSERT_EQ(Call("PATCH", "/api/me", json{{"ai", {{"baseUrl", own.BaseUrl()}, {"model", "m"}, {"apiKey", ""}}}}, bob)
                .status,
            200);
  EXPECT_EQ(Call("POST", "/api/ingest", json{{"text", "随便"}}, bob).body["recognizer"], "model");
  EXPECT_EQ(Contents(Todos(bob)), (std::vector<std::string>{"默认模型"}));
  EXPECT_EQ(model_.Received().at(0).authorization, "Bearer sk-default");
  EXPECT_EQ(own.Received().size(), 1u);

  EXPECT_EQ(Call("GET", "/api/health").body["modelConfigured"], true);
}

class PrivateEndpointTest : public ModelTest {
 protected:
  void SetUp() override {
    allow_private_ = false;
    ModelTest::SetUp();
  }
};

TEST_F(PrivateEndpointTest, AnAccountCannotPointTheServiceAtThisNetwork) {
  std::string amy = Register("amy");
  model_.Script({{200, Completion(TwoItems().dump())}});
  for (std::string url : {model_.BaseUrl(), "http://localhost:" + std::to_string(model_.port()) + "/v1",
                          "http://[::ffff:127.0.0.1]:" + std::to_string(model_.port())}) {
    SCOPED_TRACE(url);
    ASSERT_EQ(Call("PATCH", "/api/me", json{{"ai", {{"baseUrl", url}, {"model", "m"}, {"apiKey", "k"}}}}, amy).status,
              200);
    Answer a = Call("POST", "/api/ingest", json{{"text", kSentence}}, amy);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body["fallback"], "private address");
    EXPECT_EQ(a.body["notice"], "模型地址在内网，本服务不允许账号使用内网地址，已用离线识别记下");
  }
  EXPECT_TRUE(model_.Received().empty());
  EXPECT_EQ(Todos(amy).size(), 3 * OfflineContents(kSentence).size());

  // The operator's own default may be on loopback.
  std::string bob = Register("bob");
  EXPECT_EQ(Call("POST", "/api/ingest", json{{"text", kSentence}}, bob).body["recognizer"], "model");
}

TEST_F(ModelTest, AHangingModelHoldsUpNothingElse) {
  std::string token = Register("amy");
  model_.Script({{200, Completion(TwoItems().dump()), {}, 3000}});
  std::atomic<bool> capture_done{false};
  std::thread capture([&] {
    Call("POST", "/api/ingest", json{{"text", kSentence}}, token);
    capture_done = true;
  });
  while (model_.Received().empty()) std::this_thread::sleep_for(5ms);
  // Written and read back while the capture still waits for the model (1 s limit).
  EXPECT_EQ(Call("POST", "/api/todos", json{{"content", "写入不被挡住"}}, token).status, 200);
  EXPECT_EQ(Todos(token).size(), 1u);
  EXPECT_FALSE(capture_done.load());
  capture.join();
  EXPECT_EQ(Todos(token).size(), 1 + OfflineContents(kSentence).size());
}

class BusyModelTest : public ModelTest {
 protected:
  ServiceOptions Options() override {
    ServiceOptions o = ModelTest::Options();
    o.model_calls_at_once = 1;
    o.model_calls_waiting = 0;
    o.model_limits.attempt_ms = 60'000;  // the held call ends when the test releases it
    o.model_limits.total_ms = 60'000;
    return o;
  }
};

TEST_F(BusyModelTest, CapturesBeyondTheModelCallsAllowedAreAnsweredBusyAtOnce) {
  std::string token = Register("amy");
  ModelReply held(200, Completion(TwoItems().dump()));
  held.held = true;
  model_.Script({held, {200, Completion(TwoItems().dump())}});
  Answer first{};
  std::thread capture([&] { first = Call("POST", "/api/ingest", json{{"text", kSentence}}, token); });
  while (model_.Received().empty()) std::this_thread::sleep_for(5ms);

  Answer busy = Call("POST", "/api/ingest", json{{"text", "买牛奶"}}, token);
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body["error"], "服务繁忙，请稍后再试");
  EXPECT_EQ(model_.Received().size(), 1u);  // turned away before any call

  model_.Release();
  capture.join();
  EXPECT_EQ(first.status, 200) << first.body.dump();
  EXPECT_EQ(first.body["recognizer"], "model");
  // The place is given back: the next capture reaches the model.
  Answer after = Call("POST", "/api/ingest", json{{"text", kSentence}}, token);
  EXPECT_EQ(after.body["recognizer"], "model");
  EXPECT_EQ(Contents(Todos(token)), (std::vector<std::string>{"给王总回电话", "交季度报告", "给王总回电话", "交季度报告"}));
}

// The prompt: the rule for a date without a time, the holidays of the months around the clock
// (from the offline parser's calendar), and no words that by themselves make a task optional.
TEST(ModelPromptTest, StatesTheDateRuleAndTheHolidaysAround) {
  struct Case {
    const char* now;  // local, Asia/Shanghai
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"2026-04-30T21:30", {"2026-05-01 劳动节", "2026-06-19 端午节", "2026-04-05 清明节"}, {"中秋节", "春节"}},
      {"2026-12-31T20:15", {"2027-01-01 元旦", "春节", "元宵节"}, {"国庆节", "劳动节"}},
  };
  for (const Case& c : cases) {
    int64_t now = Local(c.now, "Asia/Shanghai");
    json body = json::parse(ModelRequestBody("m", "五一前交报告", {}, RecognitionClock{now, "Asia/Shanghai"}));
    std::string prompt = body["messages"][0]["content"];
    EXPECT_NE(prompt.find("23:59"), std::string::npos) << prompt;
    for (const std::string& p : c.present) EXPECT_NE(prompt.find(p), std::string::npos) << c.now << ": " << p;
    for (const std::string& a : c.absent) EXPECT_EQ(prompt.find(a), std::string::npos) << c.now << ": " << a;
    for (const char* word : {"可以", "顺便"}) EXPECT_EQ(prompt.find(word), std::string::npos) << word;
  }
}

// A date without a time from the model is due at 23:59 that day, whatever milliseconds came
// with it; a full local time still wins over milliseconds, and a malformed date gives none.
TEST(ModelPromptTest, ADateAloneIsReadByTheDateRule) {
  RecognitionClock clock{Local("2026-04-30T21:30", "Asia/Shanghai"), "Asia/Shanghai"};
  json date_only = Item("交报告", "2026-05-01", "五一前");
  date_only["timeMillis"] = Local("2026-05-01T00:00", "Asia/Shanghai");
  json date_alone = Item("体检", "2026-05-06", "5/6");
  json full = Item("开会", "2026-05-01T15:00", "明天下午三点");
  full["timeMillis"] = Local("2026-05-01T08:00", "Asia/Shanghai");
  json bad = Item("还书", "2026-02-30", "2月30日");
  bad["timeMillis"] = Local("2026-05-02T08:00", "Asia/Shanghai");
  std::string reason;
  auto items = ReadModelAnswer(Completion(json{{"items", {date_only, date_alone, full, bad}}}.dump()), "text", 0,
                               clock, &reason);
  ASSERT_TRUE(items) << reason;
  ASSERT_EQ(items->size(), 4u);
  EXPECT_EQ((*items)[0].time_millis, Local("2026-05-01T23:59", "Asia/Shanghai"));
  EXPECT_EQ((*items)[1].time_millis, Local("2026-05-06T23:59", "Asia/Shanghai"));
  EXPECT_EQ((*items)[2].time_millis, Local("2026-05-01T15:00", "Asia/Shanghai"));
  EXPECT_EQ((*items)[3].time_millis, std::nullopt);
}

// A repetition from the model is kept in its normal form when the service keeps such a rule and
// the item has a first occurrence; garbage, a rule the service does not keep, one that is no text
// and one without a time are dropped, and the item stays.
TEST(ModelPromptTest, ARepeatIsCheckedAndKeptOrDropped) {
  RecognitionClock clock{Local("2026-12-16T10:00", "Asia/Shanghai"), "Asia/Shanghai"};
  json weekly = Item("交周报", "2026-12-21T09:00", "每周一上午九点");
  weekly["repeat"] = "rrule:freq=weekly;byday=mo";
  json monthly = Item("对账", "2026-12-31", "每月最后一天");
  monthly["repeat"] = "FREQ=MONTHLY;BYMONTHDAY=-1";
  json secondly = Item("喝水", "2026-12-16T11:00", "每秒");
  secondly["repeat"] = "FREQ=SECONDLY";
  json garbage = Item("跑步", "2026-12-17", "每天");
  garbage["repeat"] = "every day";
  json number = Item("浇花", "2026-12-17", "每天");
  number["repeat"] = 7;
  json no_time = Item("体检", nullptr, "每年");
  no_time["repeat"] = "FREQ=YEARLY";
  std::string reason;
  auto items = ReadModelAnswer(
      Completion(json{{"items", {weekly, monthly, secondly, garbage, number, no_time}}}.dump()), "text", 0, clock,
      &reason);
  ASSERT_TRUE(items) << reason;
  ASSERT_EQ(items->size(), 6u);
  EXPECT_EQ((*items)[0].repeat, "FREQ=WEEKLY;BYDAY=MO");
  EXPECT_EQ((*items)[1].repeat, "FREQ=MONTHLY;BYMONTHDAY=-1");
  for (size_t i = 2; i < 6; ++i) {
    EXPECT_EQ((*items)[i].repeat, std::nullopt) << i;
    EXPECT_FALSE((*items)[i].content.empty()) << i;
  }
  // The model is asked for the field.
  json body = json::parse(ModelRequestBody("m", "每周一交周报", {}, clock));
  json schema = body["response_format"]["json_schema"]["schema"]["properties"]["items"]["items"];
  EXPECT_TRUE(schema["properties"].contains("repeat"));
  EXPECT_NE(std::find(schema["required"].begin(), schema["required"].end(), "repeat"), schema["required"].end());
  EXPECT_NE(body["messages"][0]["content"].get<std::string>().find("RRULE"), std::string::npos);
}

// --model-timeout (VETRIO_MODEL_TIMEOUT) sets one attempt's limit, 30 s unless said.
TEST(ModelPromptTest, TheAttemptLimitIsAFlag) {
  auto parse = [](std::vector<std::string> args, std::map<std::string, std::string> env, Config* config) {
    env["HOME"] = "/home/amy";
    std::string error;
    bool ok = ParseConfig(
        args, [&env](const char* name) { return env.count(name) ? env.at(name).c_str() : nullptr; }, config, &error);
    return ok ? std::string() : error;
  };
  Config defaults, flag, from_env, both, bad;
  EXPECT_EQ(parse({}, {}, &defaults), "");
  EXPECT_EQ(defaults.model_timeout, 30);
  EXPECT_EQ(parse({"--model-timeout", "5"}, {}, &flag), "");
  EXPECT_EQ(flag.model_timeout, 5);
  EXPECT_EQ(parse({}, {{"VETRIO_MODEL_TIMEOUT", "75"}}, &from_env), "");
  EXPECT_EQ(from_env.model_timeout, 75);
  EXPECT_EQ(parse({"--model-timeout=12"}, {{"VETRIO_MODEL_TIMEOUT", "75"}}, &both), "");
  EXPECT_EQ(both.model_timeout, 12);
  EXPECT_EQ(parse({"--model-timeout", "0"}, {}, &bad), "--model-timeout: expected a number from 1 to 600, got '0'");
  EXPECT_NE(std::string(kUsage).find("--model-timeout"), std::string::npos);
}

TEST(ModelAddressTest, PrivateRangesAreKnown) {
  for (const char* address : {"127.0.0.1", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1", "169.254.169.254",
                              "100.64.0.1", "0.0.0.0", "224.0.0.1", "::1", "::", "fd00::1", "fe80::1",
                              "::ffff:192.168.0.1", "64:ff9b::a00:1", "not an address"}) {
    EXPECT_TRUE(PrivateAddress(address)) << address;
  }
  for (const char* address : {"8.8.8.8", "172.32.0.1", "100.128.0.1", "192.169.0.1", "2606:4700::1111",
                              "::ffff:1.1.1.1"}) {
    EXPECT_FALSE(PrivateAddress(address)) << address;
  }
}

}  // namespace
}  // namespace vetrio::service::testing
