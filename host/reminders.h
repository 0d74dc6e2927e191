// Reminders the page hands the host: the strict reader of their list and the
// schedule that decides, by the wall clock, which of them are due. No platform
// code; times are UTC milliseconds since the Unix epoch throughout, so summer
// time and time-zone changes never move a reminder.
#ifndef VETRIO_SRC_REMINDERS_H_
#define VETRIO_SRC_REMINDERS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vetrio {

struct Reminder {
  std::string id;     // the item's id
  std::int64_t at = 0;  // when to remind, UTC ms
  std::string title;  // the item's content
  std::string body;   // its time as the page words it
  bool operator==(const Reminder&) const = default;
};

// Bounds of one list: what a page can ask the host to hold.
inline constexpr std::size_t kMaxReminders = 2000;
inline constexpr std::size_t kMaxReminderIdBytes = 64;
inline constexpr std::size_t kMaxReminderTitleBytes = 1000;
inline constexpr std::size_t kMaxReminderBodyBytes = 200;
inline constexpr std::int64_t kEarliestReminder = 946'684'800'000;   // 2000-01-01T00:00:00Z
inline constexpr std::int64_t kLatestReminder = 7'258'118'400'000;   // 2200-01-01T00:00:00Z

// Reads the arguments of set_reminders: {"reminders": [{"id", "at", "title", "body"}, ...]},
// every member present and of its type and nothing else in either object; ids non-empty, at
// most kMaxReminderIdBytes and each listed once; `at` an integer between kEarliestReminder and
// kLatestReminder; title non-empty; texts within their bounds and free of control characters
// other than tab and line break; at most kMaxReminders entries. Returns the list or a message
// naming the first fault (with the entry's index).
std::variant<std::vector<Reminder>, std::string> ParseReminders(std::string_view args_json);

// Which reminders are due, when, and which have been shown. Not thread-safe: one owner, one thread.
class ReminderSchedule {
 public:
  // Reminders at or before `floor` count as dealt with (the last time a host looked at the clock;
  // pass the start time when none did). Reminders between `floor` and `started` fell due while no
  // host ran: TakeDue gives those as missed.
  ReminderSchedule(std::int64_t floor, std::int64_t started) : floor_(floor), started_(started) {}

  // Replaces the list. A reminder already shown stays shown as long as its id and time are
  // unchanged, and so does a snooze; a moved reminder is armed again at its new time.
  void Set(std::vector<Reminder> list);

  struct Due {
    std::vector<Reminder> missed;  // fell due while no host ran: shown together, once
    std::vector<Reminder> now;     // fell due since: one notification each
  };
  // The reminders due at `now` that were not yet taken, each then marked as shown. A clock
  // that went back shows nothing twice; one that jumped ahead gives everything it passed.
  Due TakeDue(std::int64_t now);

  // Shows `id` again at `until` (a snooze), or returns false when no such reminder is listed.
  bool Snooze(std::string_view id, std::int64_t until);

  // Forgets `id` until the next Set (the item was completed from its notification).
  void Drop(std::string_view id);

  // The earliest time a reminder not yet shown falls due, or nothing.
  std::optional<std::int64_t> NextDue() const;

  const Reminder* Find(std::string_view id) const;
  std::size_t size() const { return list_.size(); }

 private:
  std::int64_t DueAt(const Reminder& reminder) const;
  bool Shown(const Reminder& reminder) const;

  std::int64_t floor_;
  std::int64_t started_;
  std::vector<Reminder> list_;
  std::set<std::pair<std::string, std::int64_t>, std::less<>> shown_;  // (id, time it fell due)
  std::map<std::string, std::pair<std::int64_t, std::int64_t>, std::less<>> snoozed_;  // id -> (at, until)
};

// The word for a missed batch: "错过的提醒 3 条".
std::string MissedSummary(std::size_t count);

// One notification to show: a reminder (its item's id set), or the summary of a missed batch (no id,
// so no actions).
struct ReminderNotice {
  std::string title;
  std::string body;
  std::string id;
};

// How many titles a missed batch's summary lists before "……".
inline constexpr std::size_t kMissedTitles = 5;

// What `due` shows, in order: one missed reminder as itself, several as one summary (MissedSummary,
// and up to kMissedTitles of their titles, a line each), then those due now.
std::vector<ReminderNotice> NoticesOf(ReminderSchedule::Due due);

// The time a host last looked at the clock as its "seen" file holds it (decimal UTC ms), or
// `fallback` when the text holds no such time within the reminders' range.
std::int64_t ParseSeen(std::string_view text, std::int64_t fallback);

}  // namespace vetrio

#endif  // VETRIO_SRC_REMINDERS_H_
