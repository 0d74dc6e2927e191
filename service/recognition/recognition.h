// What recognition makes of a capture: the items a sentence or a set of pictures
// stands for, with their times, before they are stored.
//
// Two recognisers produce them: the account's (or the service's) model, and the
// offline parser, which needs nothing but the text and the clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vetrio::service {

// One recognised item. Fields follow the stored item; absent means "not said".
struct RecognizedItem {
  std::string content;                  // the task, without the words that gave its time
  std::optional<int64_t> time_millis;   // when it is due, milliseconds since the epoch (UTC)
  std::optional<std::string> time_text; // the words that gave the time, as written
  // How the item repeats, as an RFC 5545 RRULE value ("FREQ=WEEKLY;BYDAY=MO") in the form
  // CheckRepeat (domain/repeat.h) gives; `time_millis` is then its first occurrence.
  std::optional<std::string> repeat;
  std::optional<std::string> location;
  std::optional<std::string> note;
  std::string importance = "medium";    // high | medium | low
  std::string necessity = "should";     // must | should | optional
  std::string source_text;              // the sentence (or clause) this item came from
  std::vector<size_t> pictures;         // indexes of the capture's pictures this item keeps
};

// The moment and the place a capture is read at: relative words ("明天", "in 2 hours")
// are resolved against `now_millis` in `time_zone`.
struct RecognitionClock {
  int64_t now_millis = 0;
  std::string time_zone;  // an IANA name such as "Asia/Shanghai"; empty: the machine's own
};

// The offline parser: splits `text` into items and reads their times, places,
// necessity and importance. Never drops words it cannot read: they stay in `content`.
std::vector<RecognizedItem> ParseOffline(std::string_view text, const RecognitionClock& clock);

}  // namespace vetrio::service
