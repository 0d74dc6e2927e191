#include "domain/items.h"

#include <algorithm>

#include "domain/repeat.h"
#include "util/text.h"
#include "util/time_zone.h"

namespace vetrio::service {

void TodoChange::ApplyTo(Todo& todo) const {
  if (content) todo.content = *content;
  if (time_millis) {
    todo.time_millis = *time_millis;
  } else if (time_in_words && time_text && *time_text != todo.time_text) {
    todo.time_millis = *time_in_words;
  }
  if (time_text) todo.time_text = *time_text;
  if (location) todo.location = *location;
  if (note) todo.note = *note;
  if (importance) todo.importance = *importance;
  if (necessity) todo.necessity = *necessity;
  if (completed_at) todo.completed_at = *completed_at;
  if (source_text) todo.source_text = *source_text;
  if (repeat) todo.repeat = *repeat;
}

namespace {

TimeZone ZoneOf(const RecognitionClock& clock) {
  TimeZone zone = TimeZone::Named(clock.time_zone);
  return zone ? zone : TimeZone::Utc();
}

// True when `millis` is an occurrence of `rule` counted from `first`.
bool IsOccurrence(const std::string& rule, int64_t first, int64_t millis, const TimeZone& zone) {
  auto next = NextOccurrence(rule, first, millis - 1, zone);
  return next.ok() && *next == millis;
}

}  // namespace

Result<void> StartRepeat(Todo& todo) {
  if (!todo.repeat) {
    todo.repeat_from.reset();
    return {};
  }
  if (!todo.time_millis) return Fail(FailureKind::kInvalid, kRepeatNeedsTime);
  if (!todo.repeat_from) todo.repeat_from = todo.time_millis;
  return {};
}

Result<std::optional<int64_t>> EditTodo(const TodoChange& change, Todo& todo, const RecognitionClock& clock) {
  const Todo before = todo;
  change.ApplyTo(todo);
  if (!todo.repeat) {
    todo.repeat_from.reset();
    return std::optional<int64_t>();
  }
  if (!todo.time_millis) return Fail(FailureKind::kInvalid, kRepeatNeedsTime);
  TimeZone zone = ZoneOf(clock);
  if (!before.repeat || todo.repeat != before.repeat || !todo.repeat_from) {
    todo.repeat_from = todo.time_millis;
  } else if (todo.time_millis != before.time_millis &&
             !IsOccurrence(*todo.repeat, *todo.repeat_from, *todo.time_millis, zone)) {
    todo.repeat_from = todo.time_millis;
  }
  if (!change.completed_at || !*change.completed_at) return std::optional<int64_t>();
  if (change.completes_due && change.completes_due != before.time_millis) {
    todo.completed_at = before.completed_at;
    bool moved_past = before.time_millis && *before.time_millis > *change.completes_due;
    return moved_past ? change.completes_due : std::optional<int64_t>();
  }
  int64_t due = *todo.time_millis;
  todo.last_completed_at = todo.completed_at;
  todo.new_completion = Completion{due, *todo.completed_at};
  auto next = NextOccurrence(*todo.repeat, *todo.repeat_from, std::max(due, clock.now_millis), zone);
  if (!next.ok() || !*next) return std::optional<int64_t>();  // the rule has ended: completed for good
  todo.completed_at.reset();
  todo.time_millis = **next;
  return std::optional<int64_t>(due);
}

void ReadTimeInWords(TodoChange& change, const RecognitionClock& clock) {
  change.time_in_words.reset();
  if (change.time_millis || !change.time_text || !*change.time_text) return;
  const std::string& words = **change.time_text;
  if (Trim(words).empty()) return;
  for (const RecognizedItem& item : ParseOffline(words, clock)) {
    if (item.time_millis) {
      change.time_in_words = item.time_millis;
      return;
    }
  }
}

Result<void> CheckContent(const std::optional<std::string>& content, bool creating) {
  if ((creating || content) && Trim(content.value_or("")).empty()) {
    return Fail(FailureKind::kInvalid, "内容不能为空");
  }
  return {};
}

}  // namespace vetrio::service
