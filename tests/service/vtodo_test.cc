// Items as VTODOs: the fields both ways, and what a calendar client sent that the service does not
// map, given back unchanged.
#include "domain/vtodo.h"

#include <gtest/gtest.h>

#include <string>

namespace vetrio::service {
namespace {

const TimeZone kShanghai = TimeZone::Named("Asia/Shanghai");

std::string Calendar(const std::string& todo_lines) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//phone//EN\r\nBEGIN:VTODO\r\n" + todo_lines +
         "END:VTODO\r\nEND:VCALENDAR\r\n";
}

Todo Read(const std::string& text) {
  auto read = ReadVtodo(text, kShanghai);
  EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.failure().message);
  return read.ok() ? *read : Todo{};
}

TEST(VtodoTest, ItemFieldsGoOutAndComeBack) {
  Todo t;
  t.id = "42";
  t.content = "交电费";
  t.time_millis = 1'767'261'600'000;  // 2026-01-01T10:00:00Z
  t.note = "线上，\n不超过 200 元";
  t.location = "家";
  t.importance = "high";
  t.necessity = "must";
  t.created_at = 1'767'000'000'000;
  t.updated_at = 1'767'100'000'000;
  t.repeat = "FREQ=WEEKLY;BYDAY=MO";
  t.image_ids = {"abc"};
  std::string text = VtodoCalendar(t, "https://todo.example/dav/calendars/amy/pictures/");
  EXPECT_NE(text.find("UID:vetrio-42"), std::string::npos) << text;
  EXPECT_NE(text.find("DUE:20260101T100000Z"), std::string::npos) << text;
  EXPECT_NE(text.find("PRIORITY:1"), std::string::npos) << text;
  EXPECT_NE(text.find("CATEGORIES:必须"), std::string::npos) << text;
  EXPECT_NE(text.find("RRULE:FREQ=WEEKLY;BYDAY=MO"), std::string::npos) << text;
  EXPECT_NE(text.find("ATTACH:https://todo.example/dav/calendars/amy/pictures/abc"), std::string::npos) << text;
  EXPECT_NE(text.find("BEGIN:VALARM"), std::string::npos) << text;

  Todo back = Read(text);
  EXPECT_EQ(back.caldav_uid, "vetrio-42");
  EXPECT_EQ(back.content, t.content);
  EXPECT_EQ(back.time_millis, t.time_millis);
  EXPECT_EQ(back.note, t.note);
  EXPECT_EQ(back.location, t.location);
  EXPECT_EQ(back.importance, "high");
  EXPECT_EQ(back.necessity, "must");
  EXPECT_EQ(back.created_at, t.created_at);
  EXPECT_EQ(back.repeat, t.repeat);
  EXPECT_FALSE(back.completed_at);

  // Written again from what came back (the item's fields and the text as extra), nothing doubles.
  Todo again = t;
  again.caldav_uid = back.caldav_uid;
  again.caldav_extra = back.caldav_extra;
  std::string twice = VtodoCalendar(again, "https://todo.example/dav/calendars/amy/pictures/");
  for (const char* once : {"BEGIN:VALARM", "ATTACH:", "CATEGORIES:", "RRULE:", "PRIORITY:"}) {
    size_t first = twice.find(once);
    ASSERT_NE(first, std::string::npos) << once;
    EXPECT_EQ(twice.find(once, first + 1), std::string::npos) << once << " twice in\n" << twice;
  }
}

TEST(VtodoTest, PrioritiesReadByRanges) {
  struct Case {
    const char* line;
    const char* importance;
  } cases[] = {{"", "medium"},           {"PRIORITY:0\r\n", "medium"}, {"PRIORITY:1\r\n", "high"},
               {"PRIORITY:4\r\n", "high"}, {"PRIORITY:5\r\n", "medium"}, {"PRIORITY:6\r\n", "low"},
               {"PRIORITY:9\r\n", "low"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Read(Calendar(std::string("UID:p\r\nSUMMARY:x\r\n") + c.line)).importance, c.importance) << c.line;
  }
  Todo low;
  low.id = "1";
  low.importance = "low";
  EXPECT_NE(VtodoCalendar(low, "/").find("PRIORITY:9"), std::string::npos);
}

TEST(VtodoTest, DueDatesAndTimes) {
  struct Case {
    const char* due;
    int64_t millis;
  } cases[] = {
      {"DUE;VALUE=DATE:20260315\r\n", 1'773'590'340'000},  // 23:59 in Shanghai = 15:59Z
      {"DUE:20260315T080000Z\r\n", 1'773'561'600'000},
      {"DUE:20260315T160000\r\n", 1'773'561'600'000},  // floating: the service's zone
      {"DUE;TZID=Europe/Berlin:20260315T090000\r\n", 1'773'561'600'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(Calendar(std::string("UID:d\r\nSUMMARY:x\r\n") + c.due)).time_millis, c.millis) << c.due;
  }
}

TEST(VtodoTest, CompletionAndNecessity) {
  Todo done = Read(Calendar(
      "UID:c\r\nSUMMARY:x\r\nSTATUS:COMPLETED\r\nCOMPLETED:20260101T000000Z\r\nCATEGORIES:可选,工作\r\n"));
  EXPECT_EQ(done.completed_at, 1'767'225'600'000);
  EXPECT_EQ(done.necessity, "optional");
  Todo open = Read(Calendar("UID:c\r\nSUMMARY:x\r\nSTATUS:NEEDS-ACTION\r\n"));
  EXPECT_FALSE(open.completed_at);
  EXPECT_EQ(open.necessity, "should");

  // The user makes it "should" on the service: the marker goes, the client's own category stays.
  done.id = "7";
  done.content = "x";
  done.necessity = "should";
  done.completed_at.reset();
  std::string text = VtodoCalendar(done, "/");
  EXPECT_EQ(text.find("可选"), std::string::npos) << text;
  EXPECT_NE(text.find("工作"), std::string::npos) << text;
  EXPECT_NE(text.find("STATUS:NEEDS-ACTION"), std::string::npos) << text;
  EXPECT_EQ(text.find("COMPLETED:"), std::string::npos) << text;
}

TEST(VtodoTest, WhatTheServiceDoesNotMapComesBackUnchanged) {
  std::string sent =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//phone//EN\r\n"
      "BEGIN:VTIMEZONE\r\nTZID:Phone/Zone\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
      "TZOFFSETFROM:+0800\r\nTZOFFSETTO:+0800\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
      "BEGIN:VTODO\r\nUID:phone-1@example\r\nSUMMARY;LANGUAGE=zh:买菜\r\n"
      "DTSTART;TZID=Phone/Zone:20260315T090000\r\nX-APPLE-SORT-ORDER:12345\r\n"
      "URL:https://example.com/list\r\nCATEGORIES:家务\r\n"
      "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER:-PT15M\r\nX-WR-ALARMUID:A1\r\nEND:VALARM\r\n"
      "END:VTODO\r\nEND:VCALENDAR\r\n";
  Todo t = Read(sent);
  EXPECT_EQ(t.content, "买菜");
  t.id = "9";
  std::string back = VtodoCalendar(t, "/");
  for (const char* kept : {"UID:phone-1@example", "SUMMARY;LANGUAGE=zh:买菜", "DTSTART;TZID=Phone/Zone:20260315T090000",
                           "X-APPLE-SORT-ORDER:12345", "URL:https://example.com/list", "CATEGORIES:家务",
                           "TRIGGER:-PT15M", "X-WR-ALARMUID:A1", "TZID:Phone/Zone"}) {
    EXPECT_NE(back.find(kept), std::string::npos) << kept << " lost in\n" << back;
  }
  // An edited title goes out as edited; the client's parameters of the old one go with it.
  t.content = "买水果";
  std::string edited = VtodoCalendar(t, "/");
  EXPECT_NE(edited.find("SUMMARY:买水果"), std::string::npos) << edited;
  EXPECT_EQ(edited.find("买菜"), std::string::npos) << edited;
}

TEST(VtodoTest, RefusesWhatIsNoTodo) {
  for (const char* bad : {"", "hello", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:e\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                          "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nSUMMARY:no uid\r\nEND:VTODO\r\nEND:VCALENDAR\r\n"}) {
    auto read = ReadVtodo(bad, kShanghai);
    EXPECT_FALSE(read.ok()) << bad;
    if (!read.ok()) {
      EXPECT_FALSE(read.failure().message.empty());
    }
  }
}

}  // namespace
}  // namespace vetrio::service
