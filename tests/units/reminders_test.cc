// The reminder list's reader and the schedule, on a clock the tests set.
#include "reminders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vetrio {
namespace {

constexpr std::int64_t kMinute = 60'000;
// 2026-03-29T00:30:00Z, half an hour before Central Europe moves its clocks forward.
constexpr std::int64_t kT0 = 1'774'744'200'000;

std::vector<Reminder> Parsed(const std::string& json) {
  auto result = ParseReminders(json);
  if (const auto* fault = std::get_if<std::string>(&result)) ADD_FAILURE() << *fault << " for " << json;
  return std::get_if<std::vector<Reminder>>(&result) ? std::get<std::vector<Reminder>>(result)
                                                       : std::vector<Reminder>{};
}

TEST(ParseReminders, ReadsAWellFormedList) {
  const auto list = Parsed(R"({"reminders":[{"id":"a1","at":1774744200000,"title":"交房租","body":"今天 08:30"},)"
                           R"({"body":"","title":"x\ty","at":946684800000,"id":"b"}]})");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (Reminder{"a1", kT0, "交房租", "今天 08:30"}));
  EXPECT_EQ(list[1].at, kEarliestReminder);
  EXPECT_TRUE(Parsed(R"({"reminders":[]})").empty());
}

TEST(ParseReminders, RefusesEachFaultWithItsReason) {
  const std::string long_id(kMaxReminderIdBytes + 1, 'i');
  const std::string long_title(kMaxReminderTitleBytes + 1, 't');
  const std::string long_body(kMaxReminderBodyBytes + 1, 'b');
  const struct {
    std::string json;
    std::string reason;
  } cases[] = {
      {"not json", "not JSON"},
      {"[]", "not {\"reminders\""},
      {R"({"reminders":[],"more":1})", "not {\"reminders\""},
      {R"({"reminders":{}})", "not an array"},
      {R"({"reminders":[1]})", "reminder 0: is not an object"},
      {R"({"reminders":[{"id":"a","at":946684800000,"title":"t","body":"","x":1}]})", "unknown member x"},
      {R"({"reminders":[{"at":946684800000,"title":"t","body":""}]})", "id is not a string"},
      {R"({"reminders":[{"id":"","at":946684800000,"title":"t","body":""}]})", "id is empty"},
      {R"({"reminders":[{"id":")" + long_id + R"(","at":946684800000,"title":"t","body":""}]})", "id is longer"},
      {R"({"reminders":[{"id":"a","at":"1","title":"t","body":""}]})", "at is not an integer"},
      {R"({"reminders":[{"id":"a","at":9.5e11,"title":"t","body":""}]})", "at is not an integer"},
      {R"({"reminders":[{"id":"a","at":946684799999,"title":"t","body":""}]})", "at is out of range"},
      {R"({"reminders":[{"id":"a","at":7258118400001,"title":"t","body":""}]})", "at is out of range"},
      {R"({"reminders":[{"id":"a","at":-5,"title":"t","body":""}]})", "at is out of range"},
      {R"({"reminders":[{"id":"a","at":18446744073709551615,"title":"t","body":""}]})", "at is out of range"},
      {R"({"reminders":[{"id":"a","at":946684800000,"title":"","body":""}]})", "title is empty"},
      {R"({"reminders":[{"id":"a","at":946684800000,"title":")" + long_title + R"(","body":""}]})", "title is longer"},
      {R"({"reminders":[{"id":"a","at":946684800000,"title":"t","body":")" + long_body + R"("}]})", "body is longer"},
      {R"({"reminders":[{"id":"a","at":946684800000,"title":"t\u0007","body":""}]})", "control character"},
      {R"({"reminders":[{"id":"a","at":946684800000,"title":"t"}]})", "body is not a string"},
      {"{\"reminders\":[{\"id\":\"a\",\"at\":946684800000,\"title\":\"\xff\",\"body\":\"\"}]}", "not JSON"},
      {R"({"reminders":[{"id":"a","at":946684800000,"title":"t","body":""},)"
       R"({"id":"a","at":946684800001,"title":"u","body":""}]})", "reminder 1: id listed twice"},
  };
  for (const auto& c : cases) {
    const auto result = ParseReminders(c.json);
    const auto* fault = std::get_if<std::string>(&result);
    ASSERT_NE(fault, nullptr) << c.json;
    EXPECT_NE(fault->find(c.reason), std::string::npos) << *fault << " for " << c.json;
  }
}

TEST(ParseReminders, HoldsAtMostTheLimit) {
  const auto list_of = [](std::size_t count) {
    std::string json = R"({"reminders":[)";
    for (std::size_t i = 0; i < count; ++i) {
      json += (i ? "," : "") + std::string(R"({"id":"i)") + std::to_string(i) + R"(","at":946684800000,"title":"t","body":""})";
    }
    return json + "]}";
  };
  EXPECT_EQ(Parsed(list_of(kMaxReminders)).size(), kMaxReminders);
  const auto over = ParseReminders(list_of(kMaxReminders + 1));
  ASSERT_TRUE(std::holds_alternative<std::string>(over));
  EXPECT_NE(std::get<std::string>(over).find("more than 2000"), std::string::npos);
}

std::vector<std::string> Ids(const std::vector<Reminder>& list) {
  std::vector<std::string> ids;
  for (const Reminder& r : list) ids.push_back(r.id);
  return ids;
}

using Ids_ = std::vector<std::string>;

TEST(ReminderSchedule, ShowsEachOnceByTheWallClockWhateverItDoes) {
  ReminderSchedule schedule(kT0, kT0);
  schedule.Set({{"a", kT0 + 10 * kMinute, "a", ""}, {"b", kT0 + 20 * kMinute, "b", ""},
                {"c", kT0 + 90 * kMinute, "c", ""}});
  EXPECT_EQ(schedule.NextDue(), kT0 + 10 * kMinute);
  EXPECT_TRUE(schedule.TakeDue(kT0 + 10 * kMinute - 1).now.empty());
  EXPECT_EQ(Ids(schedule.TakeDue(kT0 + 10 * kMinute).now), Ids_{"a"});
  // The clock goes back an hour (a correction): nothing is shown twice, nothing early.
  EXPECT_TRUE(schedule.TakeDue(kT0 - 50 * kMinute).now.empty());
  EXPECT_EQ(schedule.NextDue(), kT0 + 20 * kMinute);
  // A suspend or a jump ahead passes b and c: both come at the first look after it, in order.
  const auto due = schedule.TakeDue(kT0 + 120 * kMinute);
  EXPECT_EQ(Ids(due.now), (Ids_{"b", "c"}));
  EXPECT_TRUE(due.missed.empty());
  EXPECT_EQ(schedule.NextDue(), std::nullopt);
  EXPECT_TRUE(schedule.TakeDue(kT0 + 200 * kMinute).now.empty());
}

TEST(ReminderSchedule, SummerTimeMovesNothing) {
  // At 01:00Z Central European clocks go from 02:00 to 03:00; a reminder for 03:30 local
  // summer time is 01:30Z, 60 minutes after kT0, and fires then, not an hour off.
  ReminderSchedule schedule(kT0, kT0);
  schedule.Set({{"a", kT0 + 60 * kMinute, "a", ""}});
  EXPECT_TRUE(schedule.TakeDue(kT0 + 60 * kMinute - 1).now.empty());
  EXPECT_EQ(Ids(schedule.TakeDue(kT0 + 60 * kMinute).now), Ids_{"a"});
}

TEST(ReminderSchedule, AMovedReminderIsArmedAgainAndAShownOneStaysShown) {
  ReminderSchedule schedule(kT0, kT0);
  schedule.Set({{"a", kT0 + kMinute, "a", ""}, {"b", kT0 + kMinute, "b", ""}});
  EXPECT_EQ(Ids(schedule.TakeDue(kT0 + kMinute).now), (Ids_{"a", "b"}));
  // Re-fed: a unchanged (another item changed), b moved an hour later by another client.
  schedule.Set({{"a", kT0 + kMinute, "a 改了", ""}, {"b", kT0 + 61 * kMinute, "b", ""}});
  EXPECT_EQ(schedule.NextDue(), kT0 + 61 * kMinute);
  EXPECT_TRUE(schedule.TakeDue(kT0 + 2 * kMinute).now.empty());
  EXPECT_EQ(Ids(schedule.TakeDue(kT0 + 61 * kMinute).now), Ids_{"b"});
  // Removed from the list (completed or deleted elsewhere): never shown.
  schedule.Set({{"c", kT0 + 70 * kMinute, "c", ""}});
  schedule.Set({});
  EXPECT_TRUE(schedule.TakeDue(kT0 + 80 * kMinute).now.empty());
}

TEST(ReminderSchedule, SnoozeShowsAgainLaterUntilTheItemMoves) {
  ReminderSchedule schedule(kT0, kT0);
  schedule.Set({{"a", kT0 + kMinute, "a", ""}});
  EXPECT_EQ(Ids(schedule.TakeDue(kT0 + kMinute).now), Ids_{"a"});
  EXPECT_TRUE(schedule.Snooze("a", kT0 + 11 * kMinute));
  EXPECT_FALSE(schedule.Snooze("gone", kT0 + 11 * kMinute));
  schedule.Set({{"a", kT0 + kMinute, "a", ""}});  // a re-feed keeps the snooze
  EXPECT_EQ(schedule.NextDue(), kT0 + 11 * kMinute);
  EXPECT_EQ(Ids(schedule.TakeDue(kT0 + 11 * kMinute).now), Ids_{"a"});
  EXPECT_TRUE(schedule.Snooze("a", kT0 + 21 * kMinute));
  schedule.Set({{"a", kT0 + 30 * kMinute, "a", ""}});  // moved: its own new time counts
  EXPECT_EQ(schedule.NextDue(), kT0 + 30 * kMinute);
  schedule.Drop("a");
  EXPECT_EQ(schedule.NextDue(), std::nullopt);
  EXPECT_EQ(schedule.Find("a"), nullptr);
}

TEST(ReminderSchedule, ThoseDueWhileNoHostRanComeOnceAsMissed) {
  // The last host looked at the clock at kT0; this one started 3 hours later.
  const std::int64_t started = kT0 + 180 * kMinute;
  ReminderSchedule schedule(kT0, started);
  schedule.Set({{"old", kT0 - kMinute, "old", ""}, {"m2", kT0 + 60 * kMinute, "m2", ""},
                {"m1", kT0 + 30 * kMinute, "m1", ""}, {"soon", started + kMinute, "soon", ""}});
  auto due = schedule.TakeDue(started);
  EXPECT_EQ(Ids(due.missed), (Ids_{"m1", "m2"}));
  EXPECT_TRUE(due.now.empty());
  schedule.Set({{"m1", kT0 + 30 * kMinute, "m1", ""}, {"soon", started + kMinute, "soon", ""}});
  due = schedule.TakeDue(started + kMinute);
  EXPECT_TRUE(due.missed.empty());
  EXPECT_EQ(Ids(due.now), Ids_{"soon"});
  EXPECT_EQ(MissedSummary(3), "错过的提醒 3 条");
}

TEST(ReminderNotices, OneMissedShowsAsItselfSeveralAsOneSummaryThenThoseDueNow) {
  auto titles = [](const std::vector<ReminderNotice>& notices) {
    std::vector<std::string> out;
    for (const ReminderNotice& n : notices) out.push_back(n.title + "|" + n.body + "|" + n.id);
    return out;
  };
  ReminderSchedule::Due one{{{"m", kT0, "交电费", "昨天 09:00"}}, {{"n", kT0, "开会", "10:00"}}};
  EXPECT_EQ(titles(NoticesOf(one)), (std::vector<std::string>{"交电费|昨天 09:00|m", "开会|10:00|n"}));
  ReminderSchedule::Due many;
  for (int i = 1; i <= 6; ++i) many.missed.push_back({"m" + std::to_string(i), kT0, "第" + std::to_string(i) + "件", ""});
  EXPECT_EQ(titles(NoticesOf(many)),
            (std::vector<std::string>{"错过的提醒 6 条|第1件\n第2件\n第3件\n第4件\n第5件\n……|"}));
  EXPECT_TRUE(NoticesOf({}).empty());
}

TEST(ReminderNotices, TheSeenFileGivesATimeInRangeOrTheFallback) {
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::int64_t>>{
           {std::to_string(kT0) + "\n", kT0}, {" " + std::to_string(kT0), kT0}, {"", 7}, {"soon", 7}, {"12", 7},
           {"99999999999999999999", 7}}) {
    EXPECT_EQ(ParseSeen(text, 7), want) << text;
  }
}

}  // namespace
}  // namespace vetrio
