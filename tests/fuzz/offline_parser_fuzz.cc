// The service's offline parser on any bytes, at a clock and zone taken from the
// input's first bytes: no crash, no hang, at most 100 items, each with valid UTF-8,
// non-empty content no longer than the input can make, ratings from their sets, and a
// repetition only with its first occurrence.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <glib.h>

#include "fuzz_check.h"
#include "recognition/recognition.h"

namespace {

bool Utf8(const std::string& s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kZones[] = {"Asia/Shanghai", "Europe/Berlin", "America/New_York", "", "No/Such_Zone"};
  if (size < 3) return 0;
  const std::string zone = kZones[data[0] % 5];
  // A clock between 1990 and 2100, to the minute, from two bytes.
  const std::int64_t minutes = (static_cast<std::int64_t>(data[1]) << 8 | data[2]) * 907;
  const std::int64_t now = (631152000 + minutes * 60) * 1000;
  const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);
  const auto items = vetrio::service::ParseOffline(text, vetrio::service::RecognitionClock{now, zone});
  FUZZ_CHECK(items.size() <= 100);
  FUZZ_CHECK(items.size() <= text.size());
  std::size_t total = 0;
  for (const auto& item : items) {
    FUZZ_CHECK(!item.content.empty());
    FUZZ_CHECK(Utf8(item.content) && Utf8(item.source_text));
    FUZZ_CHECK(!item.time_text || (Utf8(*item.time_text) && item.time_text->size() <= text.size() * 3));
    FUZZ_CHECK(!item.location || Utf8(*item.location));
    FUZZ_CHECK(item.necessity == "must" || item.necessity == "should" || item.necessity == "optional");
    FUZZ_CHECK(item.importance == "high" || item.importance == "medium" || item.importance == "low");
    // A rule always comes with its first occurrence, and is a short RRULE value.
    FUZZ_CHECK(!item.repeat || (item.time_millis && item.repeat->rfind("FREQ=", 0) == 0 && item.repeat->size() < 80));
    total += item.content.size();
  }
  // Invalid bytes become U+FFFD (3 bytes): content never outgrows that.
  FUZZ_CHECK(total <= text.size() * 3);
  return 0;
}
