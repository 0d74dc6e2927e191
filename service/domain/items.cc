#include "domain/items.h"

#include "util/text.h"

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
