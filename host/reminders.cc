// The reminder list's reader and the schedule.
#include "reminders.h"

#include <charconv>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace vetrio {
namespace {

using Json = nlohmann::json;

// Tab and line break are text; every other control character is not.
bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would count as
    // below 0x20; the cast keeps such text allowed.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7F;
  });
}

// Returns the fault, or nullopt when the text is good. The member must be present even when not
// required: that flag only allows an empty string. The limit counts bytes, so a Chinese character
// usually uses 3. On a late fault *out already holds the refused text.
std::optional<std::string> CheckText(const Json& entry, const char* name, std::size_t limit, bool required,
                                     std::string* out) {
  const auto member = entry.find(name);
  if (member == entry.end() || !member->is_string()) return std::string(name) + " is not a string";
  *out = member->get<std::string>();
  if (required && out->empty()) return std::string(name) + " is empty";
  if (out->size() > limit) return std::string(name) + " is longer than " + std::to_string(limit) + " bytes";
  if (HasControl(*out)) return std::string(name) + " holds a control character";
  return std::nullopt;
}

// The fault texts are written to follow the "reminder N: " prefix that ParseReminders adds.
std::optional<std::string> ReadEntry(const Json& entry, Reminder* out) {
  if (!entry.is_object()) return "is not an object";
  for (const auto& [key, value] : entry.items()) {
    if (key != "id" && key != "at" && key != "title" && key != "body") return "has an unknown member " + key;
  }
  if (auto fault = CheckText(entry, "id", kMaxReminderIdBytes, true, &out->id)) return fault;
  const auto at = entry.find("at");
  if (at == entry.end() || !(at->is_number_integer() || at->is_number_unsigned())) return "at is not an integer";
  // Compared while still unsigned, because a value above the int64 range would wrap in the
  // conversion below: 18446744073709551615 would read as -1.
  if (at->is_number_unsigned() && at->get<std::uint64_t>() > static_cast<std::uint64_t>(kLatestReminder)) {
    return "at is out of range";
  }
  out->at = at->get<std::int64_t>();
  if (out->at < kEarliestReminder || out->at > kLatestReminder) return "at is out of range";
  if (auto fault = CheckText(entry, "title", kMaxReminderTitleBytes, true, &out->title)) return fault;
  if (auto fault = CheckText(entry, "body", kMaxReminderBodyBytes, false, &out->body)) return fault;
  return std::nullopt;
}

}  // namespace

std::variant<std::vector<Reminder>, std::string> ParseReminders(std::string_view args_json) {
  // The last argument turns exceptions off, so bad JSON comes back as a discarded value.
  const Json args = Json::parse(args_json.begin(), args_json.end(), nullptr, false);
  if (args.is_discarded()) return std::string("the arguments are not JSON");
  if (!args.is_object() || args.size() != 1 || !args.contains("reminders")) {
    return std::string("the arguments are not {\"reminders\": [...]}");
  }
  const Json& list = args["reminders"];
  if (!list.is_array()) return std::string("reminders is not an array");
  if (list.size() > kMaxReminders) {
    return "more than " + std::to_string(kMaxReminders) + " reminders";
  }
  std::vector<Reminder> reminders(list.size());
  std::set<std::string, std::less<>> ids;
  // The first fault refuses the whole list, so a caller never gets part of it. Positions in the
  // messages count from 0.
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (auto fault = ReadEntry(list[i], &reminders[i])) return "reminder " + std::to_string(i) + ": " + *fault;
    if (!ids.insert(reminders[i].id).second) return "reminder " + std::to_string(i) + ": id listed twice";
  }
  return reminders;
}

// Replaces the list but keeps what is still true of it. A snooze survives only if the reminder's
// own time is unchanged: one at 100 snoozed to 400 stays at 400 when listed again at 100, and
// loses the snooze when listed at 200.
void ReminderSchedule::Set(std::vector<Reminder> list) {
  list_ = std::move(list);
  std::map<std::string, std::pair<std::int64_t, std::int64_t>, std::less<>> snoozed;
  for (const Reminder& reminder : list_) {
    const auto snooze = snoozed_.find(reminder.id);
    if (snooze != snoozed_.end() && snooze->second.first == reminder.at) snoozed.insert(*snooze);
  }
  snoozed_ = std::move(snoozed);
  std::set<std::pair<std::string, std::int64_t>, std::less<>> shown;
  for (const Reminder& reminder : list_) {
    // DueAt reads snoozed_, so the snoozes must be replaced before this. Keys no longer matching a
    // listed reminder are let go, which keeps shown_ from growing.
    const auto key = std::make_pair(reminder.id, DueAt(reminder));
    if (shown_.contains(key)) shown.insert(key);
  }
  shown_ = std::move(shown);
}

std::int64_t ReminderSchedule::DueAt(const Reminder& reminder) const {
  const auto snooze = snoozed_.find(reminder.id);
  // The pair holds the reminder's own time first and the snoozed-until time second.
  return snooze != snoozed_.end() ? snooze->second.second : reminder.at;
}

bool ReminderSchedule::Shown(const Reminder& reminder) const {
  const std::int64_t at = DueAt(reminder);
  // Times up to and including floor_ count as shown without an entry in shown_.
  return at <= floor_ || shown_.contains(std::make_pair(reminder.id, at));
}

ReminderSchedule::Due ReminderSchedule::TakeDue(std::int64_t now) {
  Due due;
  for (const Reminder& reminder : list_) {
    const std::int64_t at = DueAt(reminder);
    if (at > now || Shown(reminder)) continue;
    // The key includes the time, so a second call does not return the reminder again, while a
    // later snooze to a new time does bring it back.
    shown_.emplace(reminder.id, at);
    // With started_ at 1000, a reminder at 900 is missed and one at 1000 is not. A snoozed one
    // goes to due.now in either case.
    const bool missed = at < started_ && !snoozed_.contains(reminder.id);
    (missed ? due.missed : due.now).push_back(reminder);
  }
  const auto by_time = [](const Reminder& a, const Reminder& b) { return a.at < b.at; };
  std::stable_sort(due.missed.begin(), due.missed.end(), by_time);
  std::stable_sort(due.now.begin(), due.now.end(), by_time);
  return due;
}

bool ReminderSchedule::Snooze(std::string_view id, std::int64_t until) {
  const Reminder* reminder = Find(id);
  if (reminder == nullptr) return false;
  // Keeps the present time beside the new one so that Set can tell whether the reminder was moved.
  // A second snooze replaces the first.
  snoozed_.insert_or_assign(reminder->id, std::make_pair(reminder->at, until));
  return true;
}

// Leaves shown_ alone: if the next Set lists the same id and time again, a reminder already shown
// stays quiet.
void ReminderSchedule::Drop(std::string_view id) {
  std::erase_if(list_, [id](const Reminder& reminder) { return reminder.id == id; });
  if (const auto snooze = snoozed_.find(id); snooze != snoozed_.end()) snoozed_.erase(snooze);
}

// The result may lie in the past, when a reminder is due but not yet taken; nullopt means nothing
// is left to wait for.
std::optional<std::int64_t> ReminderSchedule::NextDue() const {
  std::optional<std::int64_t> next;
  for (const Reminder& reminder : list_) {
    if (Shown(reminder)) continue;
    const std::int64_t at = DueAt(reminder);
    if (!next || at < *next) next = at;
  }
  return next;
}

// The pointer goes into list_ and is good only until the next Set or Drop.
const Reminder* ReminderSchedule::Find(std::string_view id) const {
  const auto found = std::find_if(list_.begin(), list_.end(), [id](const Reminder& r) { return r.id == id; });
  return found != list_.end() ? &*found : nullptr;
}

std::string MissedSummary(std::size_t count) { return "错过的提醒 " + std::to_string(count) + " 条"; }

std::vector<ReminderNotice> NoticesOf(ReminderSchedule::Due due) {
  std::vector<ReminderNotice> notices;
  // A single missed reminder becomes an ordinary notice, ahead of those due now. Two or more are
  // folded into one notice with the full count and at most kMissedTitles titles.
  if (due.missed.size() == 1) {
    due.now.insert(due.now.begin(), std::move(due.missed.front()));
  } else if (!due.missed.empty()) {
    std::string titles;
    for (std::size_t i = 0; i < due.missed.size() && i < kMissedTitles; ++i) {
      titles += (i > 0 ? "\n" : "") + due.missed[i].title;
    }
    if (due.missed.size() > kMissedTitles) titles += "\n……";
    notices.push_back({MissedSummary(due.missed.size()), std::move(titles), ""});
  }
  for (Reminder& reminder : due.now) {
    notices.push_back({std::move(reminder.title), std::move(reminder.body), std::move(reminder.id)});
  }
  return notices;
}

std::int64_t ParseSeen(std::string_view text, std::int64_t fallback) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  std::int64_t value = 0;
  // from_chars stops at the first character that is no digit, so "12x" reads as 12. No digits at
  // all, or a number too large for 64 bits, gives the fallback, as does a value outside the
  // reminder range.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return fallback;
  return value >= kEarliestReminder && value <= kLatestReminder ? value : fallback;
}

}  // namespace vetrio
