// Taking items out and back in: the export file, the calendar, the import's refusals, and the
// operator's export and import commands of the real program.
#include <libical/ical.h>
#include <sodium.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <tuple>

#include "service_fixture.h"
#include "service_process.h"

namespace vetrio::service::testing {
namespace {

// Drives the service's HTTP routes, and in places its store and its command line, to check that
// items taken out come back whole and that a refused import leaves nothing behind. AddItems builds
// a known list that the tests address by position, Contents reduces an account to what must
// survive a round trip, and Export fetches the file while checking its headers. Most round trips
// compare Contents or single fields before and after an import. The two derived fixtures change
// only the service's options, its zone or its quotas. The service stamps times from now_, which
// stands still until a test moves it, so times can be compared exactly.
constexpr int64_t kHour = 3600 * 1000;

class ExportTest : public ServiceTest {
 protected:
  // Three items: one with every field and two pictures, one done with a time, one bare.
  void AddItems(const std::string& token) {
    // The quotes, comma, semicolon and line break matter to the calendar test, since iCalendar
    // text needs some of them escaped. A failed ASSERT here leaves only AddItems; the calling test
    // runs on.
    ASSERT_EQ(Call("POST", "/api/todos",
                   json{{"content", "交报告, \"第二版\"; 含逗号"},
                        {"timeMillis", now_ + 2 * kHour},
                        {"timeText", "明天下午"},
                        {"location", "三号会议室"},
                        {"note", "第一行\n第二行"},
                        {"importance", "high"},
                        {"necessity", "must"},
                        {"sourceText", "明天下午在三号会议室交报告"},
                        {"imagesBase64", {PaddedBase64(900, 1), kGifBase64}}},
                   token)
                  .status,
              200);
    // Gives the next item a write time of its own. Its timeMillis lies about three hours before
    // the first item's, yet the tests expect it at index 1, so the list's order is not that of
    // timeMillis.
    now_ += 1000;
    ASSERT_EQ(Call("POST", "/api/todos",
                   json{{"content", "买牛奶"}, {"timeMillis", now_ - kHour}, {"completedAt", now_ - 5}}, token)
                  .status,
              200);
    now_ += 1000;
    ASSERT_EQ(Call("POST", "/api/todos", json{{"content", "读书"}, {"importance", "low"}}, token).status, 200);
  }

  static std::string PaddedBase64(size_t size, int seed) {
    std::string bytes = PaddedPng(size, seed);
    // The length libsodium reports includes a closing NUL: 900 bytes give 1200 characters, so
    // 1201. The string must have room for it, and pop_back below drops it again so that it does
    // not end up in the JSON.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
  }

  // Every item of the account with its pictures' bytes in place of their addresses, and
  // without what an import renews (ids, the time of the last write).
  json Contents(const std::string& token) {
    json items = Todos(token);
    for (json& item : items) {
      json bytes = json::array();
      // On an item without imageUrls, operator[] adds a null, which iterates as empty; the item
      // then gets an empty pictures array, and the added key is erased below.
      for (const json& url : item["imageUrls"]) {
        Answer picture = Call("GET", url.get<std::string>(), nullptr, token);
        EXPECT_EQ(picture.status, 200);
        bytes.push_back({{"type", picture.raw.content_type}, {"bytes", picture.raw.body}});
      }
      item["pictures"] = bytes;
      // Erasing a key that is absent does nothing, so items need not carry all of these. Whatever
      // else the list returns stays in and has to match after an import.
      for (const char* renewed : {"id", "updatedAt", "version", "imageUrls", "imageUrl"}) item.erase(renewed);
    }
    return items;
  }

  json Export(const std::string& token) {
    Answer a = Call("GET", "/api/me/export", nullptr, token);
    // ASSERT macros return without a value and so compile only in void functions; with EXPECT the
    // body is returned even after a failure.
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.Header("Content-Disposition"), "attachment; filename=\"vetrio-export.json\"");
    EXPECT_EQ(a.Header("Cache-Control"), "no-store");
    EXPECT_TRUE(a.raw.content_type.starts_with("application/json"));
    return a.body;
  }
};

TEST_F(ExportTest, AnExportImportedIntoANewAccountGivesBackEveryFieldAndPictureByte) {
  std::string amy = Register("amy");
  AddItems(amy);
  // Has to be read while the account still exists: the pictures are fetched with its token.
  json before = Contents(amy);
  json file = Export(amy);
  EXPECT_EQ(file["format"], "vetrio-export");
  EXPECT_EQ(file["version"], 1);
  EXPECT_EQ(file["exportedAt"], now_.load());
  // The extra parentheses are needed because the preprocessor splits macro arguments at commas
  // inside braces; the same holds for the other json and vector literals in these checks.
  EXPECT_EQ(file["user"], (json{{"username", "amy"}, {"displayName", ""}}));
  ASSERT_EQ(file["todos"].size(), 3u);
  ASSERT_EQ(file["todos"][0]["pictures"].size(), 2u);
  EXPECT_EQ(file["todos"][0]["pictures"][1], (json{{"mime", "image/gif"}, {"base64", kGifBase64}}));
  EXPECT_EQ(file["todos"][2]["pictures"], json::array());
  EXPECT_FALSE(file["todos"][0].contains("imageUrls"));

  // The account goes, as the operator's delete does it; a new one takes the file in.
  ASSERT_TRUE(store_->DeleteAccount(store_->AccountByKey("amy")->id));
  // Without this step the third item's old updatedAt would equal the import's time, and the check
  // in the loop below could not tell a renewed time from a kept one.
  now_ += kHour;
  std::string again = Register("amy2");
  Answer imported = Call("POST", "/api/me/import", file, again);
  ASSERT_EQ(imported.status, 200) << imported.body.dump();
  EXPECT_EQ(imported.body, (json{{"ok", true}, {"count", 3}}));
  EXPECT_EQ(Contents(again), before);
  json items = Todos(again);
  // The import keeps the file's order, so item i of the new account can be held against entry i of
  // the file.
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_NE(items[i]["id"], file["todos"][i]["id"]);
    EXPECT_EQ(items[i]["updatedAt"], now_.load());
    EXPECT_EQ(items[i]["imageUrls"].size(), file["todos"][i]["pictures"].size());
  }
  // Importing adds; it never overwrites: a second import doubles the list.
  ASSERT_EQ(Call("POST", "/api/me/import", file, again).status, 200);
  EXPECT_EQ(Todos(again).size(), 6u);
  EXPECT_EQ(Call("GET", "/api/me/export").status, 401);
}

TEST_F(ExportTest, WhatACalendarAppGaveAnItemMovesWithItAndIsNeverDoubledInOneAccount) {
  std::string amy = Register("amy");
  ASSERT_EQ(Call("POST", "/api/todos", json{{"content", "订机票"}}, amy).status, 200);
  const int64_t account = store_->AccountByKey("amy")->id;
  const std::string kept = "BEGIN:VCALENDAR\r\nX-APPLE-SORT-ORDER:7\r\nEND:VCALENDAR\r\n";
  // Sets the three calendar fields straight in the store, through the callback UpdateTodo runs on
  // the item, so the test needs no calendar app.
  ASSERT_TRUE(store_->UpdateTodo(account, Todos(amy)[0]["id"].get<std::string>(), [&](Todo& t) {
    t.caldav_uid = "C0FFEE-1";
    t.caldav_name = "C0FFEE-1.ics";
    t.caldav_extra = kept;
  }, std::nullopt, now_));
  json file = Export(amy);
  EXPECT_EQ(file["todos"][0]["caldav"], (json{{"uid", "C0FFEE-1"}, {"name", "C0FFEE-1.ics"}, {"extra", kept}}));

  // Reads the store rather than the HTTP list, and keeps empty optionals distinct from empty
  // strings, which the last check of this test relies on.
  auto calendar_fields = [&](const std::string& name) {
    std::vector<std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>> out;
    for (const Todo& t : store_->Todos(store_->AccountByKey(name)->id)) out.emplace_back(t.caldav_uid, t.caldav_name, t.caldav_extra);
    return out;
  };
  std::string bea = Register("bea");
  ASSERT_EQ(Call("POST", "/api/me/import", file, bea).status, 200);
  // decltype names the long vector type without running the call. The outer braces are the vector,
  // the inner ones its single tuple.
  EXPECT_EQ(calendar_fields("bea"), (decltype(calendar_fields("bea")){{"C0FFEE-1", "C0FFEE-1.ics", kept}}));
  // Beside the item it came from, the copy is a task of its own: the app's UID and name stay with
  // the first, the rest of what it kept goes with both.
  ASSERT_EQ(Call("POST", "/api/me/import", file, amy).status, 200);
  EXPECT_EQ(calendar_fields("amy"),
            (decltype(calendar_fields("amy")){{"C0FFEE-1", "C0FFEE-1.ics", kept}, {std::nullopt, std::nullopt, kept}}));
}

TEST_F(ExportTest, TheCalendarHasOneEventPerTimedItemAndParses) {
  std::string amy = Register("amy");
  AddItems(amy);
  // Events are matched to items by index below. That works only because the one item without a
  // time is last, so leaving it out shifts nothing.
  json items = Todos(amy);
  Answer a = Call("GET", "/api/me/export.ics", nullptr, amy);
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.raw.content_type, "text/calendar; charset=utf-8");
  EXPECT_EQ(a.Header("Content-Disposition"), "attachment; filename=\"vetrio.ics\"");
  EXPECT_EQ(a.Header("Cache-Control"), "no-store");

  icalcomponent* calendar = icalparser_parse_string(a.raw.body.c_str());
  ASSERT_NE(calendar, nullptr) << a.raw.body;
  // A non-null result is not enough: libical keeps going past lines it cannot parse and marks them
  // with error properties, which this counts.
  EXPECT_EQ(icalcomponent_count_errors(calendar), 0) << a.raw.body;
  std::vector<icalcomponent*> events;
  // The position of this walk is kept inside the calendar itself. The events collected are not
  // copies; they belong to the calendar and are valid until it is freed at the end.
  for (icalcomponent* e = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); e;
       e = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
    events.push_back(e);
  }
  ASSERT_EQ(events.size(), 2u);  // the bare item has no time
  for (size_t i = 0; i < events.size(); ++i) {
    const json& item = items[i];
    icalcomponent* e = events[i];
    EXPECT_EQ(std::string(icalcomponent_get_uid(e)), item["id"].get<std::string>() + "@vetrio");
    icaltimetype start = icalcomponent_get_dtstart(e);
    EXPECT_TRUE(icaltime_is_utc(start));
    // iCalendar times have whole seconds. The comparison is exact because AddItems' times differ
    // from the starting clock by whole seconds.
    EXPECT_EQ(icaltime_as_timet(start) * 1000, item["timeMillis"].get<int64_t>());
    EXPECT_EQ(icaldurationtype_as_int(icalcomponent_get_duration(e)), 30 * 60);
  }
  // libical undoes the text escaping, so equality with the original content shows that the
  // escaping was right in both directions.
  EXPECT_EQ(std::string(icalcomponent_get_summary(events[0])), items[0]["content"].get<std::string>());
  EXPECT_EQ(std::string(icalcomponent_get_location(events[0])), "三号会议室");
  EXPECT_EQ(std::string(icalcomponent_get_description(events[0])), "第一行\n第二行");
  EXPECT_EQ(std::string(icalcomponent_get_summary(events[1])), "✓ 买牛奶");  // done
  icalcomponent_free(calendar);
}

// A weekly item of three occurrences, completed once: two are left.
TEST_F(ExportTest, ARepeatingItemKeepsItsRuleAndItsCountThroughTheFileAndTheCalendar) {
  std::string amy = Register("amy");
  const int64_t first = now_ + 3 * 24 * kHour;
  const int64_t week = 7 * 24 * kHour;
  Answer made = Call("POST", "/api/todos",
                     json{{"content", "周会"}, {"timeMillis", first}, {"repeat", "FREQ=WEEKLY;COUNT=3"}}, amy);
  ASSERT_EQ(made.status, 200) << made.body.dump();
  const std::string id = made.body["todo"]["id"];
  // Completing a repeating item does not mark it done while occurrences remain: its time moves on
  // to the next one, here from first to first plus a week.
  ASSERT_EQ(Call("PATCH", "/api/todos/" + id, json{{"completedAt", now_.load()}}, amy).body["todo"]["timeMillis"],
            first + week);

  Answer ics = Call("GET", "/api/me/export.ics", nullptr, amy);
  icalcomponent* calendar = icalparser_parse_string(ics.raw.body.c_str());
  ASSERT_NE(calendar, nullptr) << ics.raw.body;
  EXPECT_EQ(icalcomponent_count_errors(calendar), 0) << ics.raw.body;
  icalcomponent* event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(icaltime_as_timet(icalcomponent_get_dtstart(event)) * 1000, first + week);
  icalproperty* rule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
  ASSERT_NE(rule, nullptr) << ics.raw.body;
  icalrecurrencetype recurrence = icalproperty_get_rrule(rule);
  EXPECT_EQ(recurrence.freq, ICAL_WEEKLY_RECURRENCE);
  // The event starts at the second of three occurrences, so COUNT has to be 3 - 1 = 2; a 3 here
  // would add a week that the item does not have.
  EXPECT_EQ(recurrence.count, 2) << "the occurrences left, from the event's start";
  icalcomponent_free(calendar);

  json file = Export(amy);
  ASSERT_EQ(file["todos"].size(), 1u);
  // Unlike the calendar, the file keeps the original rule and adds repeatFrom, the start it counts
  // from. With timeMillis at first + week, an import can tell that one of the three is used up.
  EXPECT_EQ(file["todos"][0]["repeat"], "FREQ=WEEKLY;COUNT=3");
  EXPECT_EQ(file["todos"][0]["repeatFrom"], first);
  EXPECT_FALSE(file["todos"][0].contains("lastCompletedAt"));
  std::string bob = Register("bob");
  ASSERT_EQ(Call("POST", "/api/me/import", file, bob).status, 200);
  json item = Todos(bob).at(0);
  EXPECT_EQ(item["repeat"], "FREQ=WEEKLY;COUNT=3");
  EXPECT_EQ(item["timeMillis"], first + week);
  // The count goes on from where it was: one more occurrence, then done.
  const std::string path = "/api/todos/" + item["id"].get<std::string>();
  EXPECT_EQ(Call("PATCH", path, json{{"completedAt", now_.load()}}, bob).body["todo"]["timeMillis"], first + 2 * week);
  // This completes the third and last occurrence, so completedAt is set at last and the answer has
  // no advancedFrom.
  Answer last = Call("PATCH", path, json{{"completedAt", now_.load()}}, bob);
  EXPECT_EQ(last.body["todo"]["completedAt"], now_.load());
  EXPECT_FALSE(last.body.contains("advancedFrom"));
  // A file whose rule the service does not keep is refused, naming the item.
  file["todos"][0]["repeat"] = "FREQ=SECONDLY";
  // The rest of the file was accepted a moment ago, so the changed rule is the only ground for
  // refusal.
  Answer refused = Call("POST", "/api/me/import", file, bob);
  EXPECT_EQ(refused.status, 400);
  // rfind with position 0 can match only at the start, so 0 means the message begins with the
  // prefix. Items are numbered from 1: index 0 is 第 1 条.
  EXPECT_EQ(refused.body["error"].get<std::string>().rfind("第 1 条：", 0), 0u) << refused.body.dump();
}

// A rule holds in the service's zone: 07:00 on Mondays in Shanghai is Sunday in UTC, so the
// calendar's event starts at the local time there, with the zone's definition.
class ShanghaiExportTest : public ExportTest {
  ServiceOptions Options() override {
    ServiceOptions options;
    options.time_zone = "Asia/Shanghai";
    return options;
  }
};

TEST_F(ShanghaiExportTest, TheCalendarRepeatsARuleByTheServicesWallClock) {
  std::string amy = Register("amy");
  // The clock starts at Friday 16:00 in Shanghai; 63 hours later it is Monday 07:00 there, but
  // Sunday 23:00 in UTC. BYDAY=MO read in UTC would therefore name the wrong day.
  const int64_t monday_7am = now_ + 2 * 24 * kHour + 15 * kHour;  // 2027-01-18 07:00 in Shanghai
  Answer made = Call("POST", "/api/todos",
                     json{{"content", "晨会"}, {"timeMillis", monday_7am}, {"repeat", "FREQ=WEEKLY;BYDAY=MO"}}, amy);
  ASSERT_EQ(made.status, 200) << made.body.dump();
  ASSERT_EQ(Call("POST", "/api/todos", json{{"content", "一次"}, {"timeMillis", monday_7am}}, amy).status, 200);
  Answer ics = Call("GET", "/api/me/export.ics", nullptr, amy);
  icalcomponent* calendar = icalparser_parse_string(ics.raw.body.c_str());
  ASSERT_NE(calendar, nullptr) << ics.raw.body;
  EXPECT_EQ(icalcomponent_count_errors(calendar), 0) << ics.raw.body;
  // Looked up in libical's own zone data, independent of the zone definition in the export.
  // libical owns it, so it is not freed here.
  icaltimezone* shanghai = icaltimezone_get_builtin_timezone("Asia/Shanghai");
  ASSERT_NE(shanghai, nullptr);
  icalcomponent* event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
  ASSERT_NE(event, nullptr);
  icalproperty* start = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
  icalparameter* tzid = icalproperty_get_first_parameter(start, ICAL_TZID_PARAMETER);
  ASSERT_NE(tzid, nullptr) << ics.raw.body;
  // Only the ending is compared, which leaves room for a prefix before the zone's name.
  EXPECT_TRUE(std::string(icalparameter_get_tzid(tzid)).ends_with("Asia/Shanghai")) << ics.raw.body;
  icaltimetype first = icalproperty_get_dtstart(start);
  EXPECT_EQ(first.hour, 7);
  EXPECT_EQ(icaltime_as_timet_with_zone(first, shanghai) * 1000, monday_7am);
  // The rule read back gives the occurrences the service moves the item to.
  icalrecurrencetype rule = icalproperty_get_rrule(icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY));
  // Starting from the event's local start, the iterator gives that start itself as the first
  // occurrence, then the following Mondays.
  icalrecur_iterator* occurrences = icalrecur_iterator_new(rule, first);
  ASSERT_NE(occurrences, nullptr);
  std::vector<int64_t> times;
  for (int i = 0; i < 3; ++i) times.push_back(icaltime_as_timet_with_zone(icalrecur_iterator_next(occurrences), shanghai) * 1000);
  icalrecur_iterator_free(occurrences);
  // Steps of exactly 7 * 24 hours are right only because Shanghai has no daylight saving time; in
  // a zone that has it, a week across a change is an hour longer or shorter.
  EXPECT_EQ(times, (std::vector<int64_t>{monday_7am, monday_7am + 7 * 24 * kHour, monday_7am + 14 * 24 * kHour}));
  // An item that does not repeat stays in UTC.
  icalcomponent* once = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT);
  ASSERT_NE(once, nullptr);
  EXPECT_TRUE(icaltime_is_utc(icalcomponent_get_dtstart(once)));
  EXPECT_EQ(icalcomponent_get_first_property(once, ICAL_RRULE_PROPERTY), nullptr) << ics.raw.body;
  // This search moves the calendar's component position, so it comes after the last step through
  // the events.
  EXPECT_NE(icalcomponent_get_first_component(calendar, ICAL_VTIMEZONE_COMPONENT), nullptr) << ics.raw.body;
  icalcomponent_free(calendar);
}

TEST_F(ExportTest, ARefusedFileAddsNothingAndNamesTheItem) {
  std::string amy = Register("amy");
  AddItems(amy);
  json file = Export(amy);
  std::string bob = Register("bob");
  // Changes one field in a fresh copy of the good file, so each case has a single fault. The index
  // counts from 0, the expected message from 1.
  auto with = [&](size_t index, const char* field, const json& value) {
    json changed = file;
    changed["todos"][index][field] = value;
    return changed.dump();
  };
  // The label says PNG and the case below still expects a refusal, so the mime field alone does
  // not decide what is accepted.
  json not_a_picture = {{{"mime", "image/png"}, {"base64", "bm90IGEgcGljdHVyZQ=="}}};
  struct Case {
    std::string body;
    std::string error;  // the start of the message
  };
  // Bodies are strings because the first case is cut-off JSON, which a json value could not hold.
  // The cases that fail at the third item matter most: two good items come before it and must not
  // be stored either.
  const Case cases[] = {
      {"{\"format\":\"vetrio-export\",", "请求体不是有效的 JSON"},
      {json{{"format", "other"}, {"version", 1}, {"todos", json::array()}}.dump(), "不是理迅的导出文件"},
      {json{{"format", "vetrio-export"}, {"version", 2}, {"todos", json::array()}}.dump(), "导出文件的版本不受支持"},
      {with(1, "importance", "urgent"), "第 2 条："},
      {with(2, "content", "  "), "第 3 条："},
      {with(0, "timeMillis", "tomorrow"), "第 1 条：字段 timeMillis"},
      {with(2, "pictures", not_a_picture), "第 3 条：只支持 PNG"},
      {with(2, "createdAt", "yesterday"), "第 3 条：字段 createdAt"},
  };
  for (const Case& c : cases) {
    Answer a = CallRaw("POST", "/api/me/import", c.body, bob);
    EXPECT_EQ(a.status, 400) << c.error;
    EXPECT_TRUE(a.body.value("error", "").starts_with(c.error)) << a.body.dump() << " for " << c.error;
  }
  // Checked once after all the cases: a single item stored by any of them would show here.
  EXPECT_EQ(Todos(bob).size(), 0u);
}

class QuotaExportTest : public ExportTest {
 protected:
  ServiceOptions Options() override {
    ServiceOptions o;
    // The first number is the item limit: 4 has room for the three items of AddItems but not for
    // three more, so the import would have to stop halfway if it were not refused as a whole.
    o.quotas = Quotas{4, 0};
    return o;
  }
};

TEST_F(QuotaExportTest, AnImportPastTheQuotaAddsNothing) {
  std::string amy = Register("amy");
  AddItems(amy);
  json file = Export(amy);
  Answer a = Call("POST", "/api/me/import", file, amy);  // 3 + 3 > 4
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.body["error"], "待办数量已达上限（4 条）");
  EXPECT_EQ(Todos(amy).size(), 3u);
}

// `vetrio-service ARGS` run to its end on the test's data folder: its status and stdout.
std::pair<int, std::string> RunProgram(const std::string& args) {
  // The arguments go through a shell, so callers quote their paths and may put a redirection such
  // as < 'file' among them. Messages on stderr are dropped; only the status and stdout can be
  // checked.
  return RunShell(std::string(VETRIO_SERVICE_BINARY) + " " + args + " 2>/dev/null");
}

TEST_F(ExportTest, TheOperatorsExportAndImportCarryAnAccountsItemsToAnother) {
  std::string amy = Register("amy");
  AddItems(amy);
  std::string bob = Register("bob");
  std::string data = " --data '" + dir_.path() + "'";
  std::string file = dir_.path() + "/amy.json";
  // The name is given in capitals on purpose: the command has to find amy all the same.
  ASSERT_EQ(RunProgram("export --user AMY '" + file + "'" + data).first, 0);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(json::parse(text.str())["todos"], Export(amy)["todos"]);

  // The lone dash makes the program read the file from stdin, which the redirection supplies; for
  // the export below it means stdout.
  auto [status, said] = RunProgram("import --user bob - < '" + file + "'" + data);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(said, "imported 3 items into bob\n");
  json carried = Contents(bob);
  json original = Contents(amy);
  for (json& item : carried) item.erase("updatedAt");
  for (json& item : original) item.erase("updatedAt");
  EXPECT_EQ(carried, original);

  // Stdout too; a broken file or an unknown name adds nothing and says why in its status.
  auto [printed, out] = RunProgram("export --user bob -" + data);
  EXPECT_EQ(printed, 0);
  EXPECT_EQ(json::parse(out)["todos"].size(), 3u);
  // The temporary stream is closed at the end of this statement, so the file is complete on disk
  // before the next line runs the program on it.
  std::ofstream(dir_.path() + "/broken.json") << "{\"format\":";
  EXPECT_EQ(RunProgram("import --user bob '" + dir_.path() + "/broken.json'" + data).first, 2);
  EXPECT_EQ(RunProgram("import --user nobody '" + file + "'" + data).first, 2);
  // Here the file argument itself is missing, which ends with the same status 2 as a broken file
  // or an unknown user.
  EXPECT_EQ(RunProgram("import --user bob" + data).first, 2);
  EXPECT_EQ(Todos(bob).size(), 3u);
}

}  // namespace
}  // namespace vetrio::service::testing
