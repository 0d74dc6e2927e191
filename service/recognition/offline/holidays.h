// China's public holidays and festivals: their days in a given year. The fixed ones (元旦,
// 五一, 国庆) are Gregorian dates; 春节, 元宵, 端午 and 中秋 are lunar dates, read from ICU's
// Chinese calendar with each month's first day checked against the new moon's instant; 清明
// is the day the sun's apparent longitude reaches 15°, computed here.
// Days are those of China (UTC+8), whatever zone a capture is read in.
//
// Results are kept once computed; safe on any thread.
#pragma once

#include <glib.h>

#include <optional>
#include <string>
#include <vector>

namespace vetrio::service::offline {

enum Holiday { kNewYear, kSpringFestival, kLantern, kQingming, kLabourDay, kDragonBoat, kMidAutumn, kNationalDay };
inline constexpr int kHolidayCount = 8;

// The holiday's (first) day in Gregorian `year` (2000..2200); nullopt when it cannot be computed.
std::optional<GDate> HolidayDate(Holiday h, int year);

// The holiday's name in Chinese ("春节").
const char* HolidayName(Holiday h);

// The first day of `h` plus `offset` days that is `today` or after; nullopt when none can be computed.
std::optional<GDate> NextHoliday(Holiday h, int offset, const GDate& today);

// The holidays whose day falls within [from, from + days), in order of date, as "YYYY-MM-DD 名称".
std::vector<std::string> HolidaysBetween(const GDate& from, int days);

}  // namespace vetrio::service::offline
