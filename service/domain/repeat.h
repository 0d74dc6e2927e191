// Repeating items: the rules they repeat by, RFC 5545 RRULE values read and checked with
// libical, and their next occurrence.
//
// The rules the product keeps:
// - FREQ=DAILY;
// - FREQ=WEEKLY, with BYDAY of plain weekdays ("MO,TH") or without (the first occurrence's day);
// - FREQ=MONTHLY by one BYMONTHDAY (1..31, or -1 for the last day), by one nth weekday
//   (BYDAY=2TU, BYDAY=-1FR for the last Friday), or by neither (the first occurrence's day);
// - FREQ=YEARLY, with one BYMONTH and one BYMONTHDAY together (a day some year has), or neither;
// - INTERVAL 1..99, and at most one of UNTIL and COUNT (1..1000); WKST is kept.
// A month without the day a rule names is skipped (the 31st, 29 February), as RFC 5545 says.
//
// Pure functions of their arguments: safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"
#include "util/time_zone.h"

namespace vetrio::service {

// The most days, weeks, months or years between two occurrences, and the most occurrences a
// rule with COUNT may have.
inline constexpr int kMaxRepeatInterval = 99;
inline constexpr int kMaxRepeatCount = 1000;

// The rule `text` (an RRULE value; "RRULE:" before it, any case and spaces around it allowed)
// in its normal form, libical's: "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH",
// "FREQ=YEARLY;BYMONTHDAY=8;BYMONTH=3". A daily rule on some weekdays becomes the weekly one it
// is ("FREQ=DAILY;BYDAY=MO,TU" -> "FREQ=WEEKLY;BYDAY=MO,TU"). A kInvalid Failure, with a Chinese
// message, for text that is no rule ("重复规则无法识别") or a rule the product does not keep.
Result<std::string> CheckRepeat(std::string_view text);

// The first occurrence of `rule` strictly after `after_millis`, for an item whose first
// occurrence is `first_millis` (itself the answer when it is after `after_millis`). Occurrences
// keep the first one's wall-clock time in `zone` across summer-time changes: one whose wall time
// does not exist that day moves forward by the gap (02:30 -> 03:30), one that exists twice is the
// earlier instant. nullopt when the rule has ended (UNTIL, COUNT) before then. A kInvalid
// Failure when `rule` fails CheckRepeat or `zone` is empty.
Result<std::optional<int64_t>> NextOccurrence(std::string_view rule, int64_t first_millis, int64_t after_millis,
                                              const TimeZone& zone);

}  // namespace vetrio::service
