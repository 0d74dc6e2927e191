#include "recognition/offline/holidays.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace vetrio::service::offline {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int64_t kUnixEpochJulian = 719163;  // 1970-01-01 as a GDate Julian day
constexpr double kUnixEpochJd = 2440587.5;    // 1970-01-01T00:00Z as an astronomical Julian day

GDate FromJulian(int64_t julian) {
  GDate d;
  g_date_clear(&d, 1);
  g_date_set_julian(&d, static_cast<guint32>(julian));
  return d;
}

GDate Dmy(int y, int m, int d) {
  GDate date;
  g_date_clear(&date, 1);
  g_date_set_dmy(&date, static_cast<GDateDay>(d), static_cast<GDateMonth>(m), static_cast<GDateYear>(y));
  return date;
}

// The sun's apparent ecliptic longitude in degrees at Julian day `jd` (low-precision solar
// coordinates, good to about 0.01°, a quarter of an hour of the sun's motion).
double SunLongitude(double jd) {
  double t = (jd - 2451545.0) / 36525.0;
  double l0 = 280.46646 + 36000.76983 * t + 0.0003032 * t * t;
  double m = (357.52911 + 35999.05029 * t - 0.0001537 * t * t) * kPi / 180;
  double c = (1.914602 - 0.004817 * t - 0.000014 * t * t) * std::sin(m) + (0.019993 - 0.000101 * t) * std::sin(2 * m) +
             0.000289 * std::sin(3 * m);
  double omega = (125.04 - 1934.136 * t) * kPi / 180;
  double lambda = l0 + c - 0.00569 - 0.00478 * std::sin(omega);
  return std::fmod(std::fmod(lambda, 360.0) + 360.0, 360.0);
}

// 清明: the day (in UTC+8) the sun's longitude reaches 15°, near 5 April.
std::optional<GDate> Qingming(int year) {
  GDate start = Dmy(year, 4, 4);
  double jd = static_cast<double>(static_cast<int64_t>(g_date_get_julian(&start)) - kUnixEpochJulian) + kUnixEpochJd;
  for (int k = 0; k < 8; ++k) {
    double diff = 15.0 - SunLongitude(jd);
    diff = std::fmod(diff + 540.0, 360.0) - 180.0;
    jd += diff / 0.98564736;
    if (std::fabs(diff) < 1e-6) break;
  }
  double beijing_days = jd - kUnixEpochJd + 8.0 / 24.0;
  return FromJulian(static_cast<int64_t>(std::floor(beijing_days)) + kUnixEpochJulian);
}

// A lunar month and day of the Chinese year that starts in Gregorian `year`, as ICU gives it.
std::optional<GDate> IcuLunar(int year, int month, int day) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone("Asia/Shanghai"));
  std::unique_ptr<icu::Calendar> gregorian(icu::Calendar::createInstance(*zone, icu::Locale("en_US"), status));
  std::unique_ptr<icu::Calendar> chinese(
      icu::Calendar::createInstance(*zone, icu::Locale("zh_CN@calendar=chinese"), status));
  if (U_FAILURE(status)) return std::nullopt;
  // Midsummer lies in the lunar year that began in the same Gregorian year.
  gregorian->clear();
  gregorian->set(year, UCAL_JUNE, 1, 12, 0, 0);
  chinese->setTime(gregorian->getTime(status), status);
  int lunar_year = chinese->get(UCAL_EXTENDED_YEAR, status);
  chinese->clear();
  chinese->set(UCAL_EXTENDED_YEAR, lunar_year);
  chinese->set(UCAL_MONTH, month - 1);
  chinese->set(UCAL_IS_LEAP_MONTH, 0);
  chinese->set(UCAL_DATE, day);
  chinese->set(UCAL_HOUR_OF_DAY, 12);
  gregorian->setTime(chinese->getTime(status), status);
  if (U_FAILURE(status)) return std::nullopt;
  return Dmy(gregorian->get(UCAL_YEAR, status), gregorian->get(UCAL_MONTH, status) + 1,
             gregorian->get(UCAL_DATE, status));
}

// The instant of the new moon nearest Julian day `jd`, as a Julian day in UT: Meeus's
// series (Astronomical Algorithms, ch. 49), good to well under a minute in these centuries,
// with ΔT (TT - UT) from Espenak and Meeus's polynomials.
double NewMoonNear(double jd) {
  double k = std::round((jd - 2451550.09766) / 29.530588861);
  double t = k / 1236.85;
  double jde = 2451550.09766 + 29.530588861 * k + 0.00015437 * t * t - 0.000000150 * t * t * t +
               0.00000000073 * t * t * t * t;
  auto rad = [](double deg) { return std::fmod(deg, 360.0) * kPi / 180; };
  double e = 1 - 0.002516 * t - 0.0000074 * t * t;
  double m = rad(2.5534 + 29.10535670 * k - 0.0000014 * t * t - 0.00000011 * t * t * t);
  double mp = rad(201.5643 + 385.81693528 * k + 0.0107582 * t * t + 0.00001238 * t * t * t -
                  0.000000058 * t * t * t * t);
  double f = rad(160.7108 + 390.67050284 * k - 0.0016118 * t * t - 0.00000227 * t * t * t +
                 0.000000011 * t * t * t * t);
  double om = rad(124.7746 - 1.56375588 * k + 0.0020672 * t * t + 0.00000215 * t * t * t);
  jde += -0.40720 * std::sin(mp) + 0.17241 * e * std::sin(m) + 0.01608 * std::sin(2 * mp) + 0.01039 * std::sin(2 * f) +
         0.00739 * e * std::sin(mp - m) - 0.00514 * e * std::sin(mp + m) + 0.00208 * e * e * std::sin(2 * m) -
         0.00111 * std::sin(mp - 2 * f) - 0.00057 * std::sin(mp + 2 * f) + 0.00056 * e * std::sin(2 * mp + m) -
         0.00042 * std::sin(3 * mp) + 0.00042 * e * std::sin(m + 2 * f) + 0.00038 * e * std::sin(m - 2 * f) -
         0.00024 * e * std::sin(2 * mp - m) - 0.00017 * std::sin(om) - 0.00007 * std::sin(mp + 2 * m) +
         0.00004 * std::sin(2 * mp - 2 * f) + 0.00004 * std::sin(3 * m) + 0.00003 * std::sin(mp + m - 2 * f) +
         0.00003 * std::sin(2 * mp + 2 * f) - 0.00003 * std::sin(mp + m + 2 * f) + 0.00003 * std::sin(mp - m + 2 * f) -
         0.00002 * std::sin(mp - m - 2 * f) - 0.00002 * std::sin(3 * mp + m) + 0.00002 * std::sin(4 * mp);
  // The planetary arguments.
  static constexpr double kA[14][3] = {
      {299.77, 0.107408, 0.000325}, {251.88, 0.016321, 0.000165}, {251.83, 26.651886, 0.000164},
      {349.42, 36.412478, 0.000126}, {84.66, 18.206239, 0.000110},  {141.74, 53.303771, 0.000062},
      {207.14, 2.453732, 0.000060},  {154.84, 7.306860, 0.000056},  {34.52, 27.261239, 0.000047},
      {207.19, 0.121824, 0.000042},  {291.34, 1.844379, 0.000040},  {161.72, 24.198154, 0.000037},
      {239.56, 25.513099, 0.000035}, {331.55, 3.592518, 0.000023}};
  for (int a = 0; a < 14; ++a) {
    double arg = kA[a][0] + kA[a][1] * k - (a == 0 ? 0.009173 * t * t : 0);
    jde += kA[a][2] * std::sin(rad(arg));
  }
  double year = 2000 + (jde - 2451545.0) / 365.25;
  double y = year - 2000, u = (year - 1820) / 100;
  double delta_t = year < 2050   ? 62.92 + 0.32217 * y + 0.005589 * y * y
                   : year < 2150 ? -20 + 32 * u * u - 0.5628 * (2150 - year)
                                 : -20 + 32 * u * u;
  return jde - delta_t / 86400;
}

// The Gregorian day (in UTC+8) of the new moon nearest `day`.
GDate NewMoonDay(const GDate& day) {
  double jd = static_cast<double>(static_cast<int64_t>(g_date_get_julian(&day)) - kUnixEpochJulian) + kUnixEpochJd;
  double beijing_days = NewMoonNear(jd + 0.5) - kUnixEpochJd + 8.0 / 24.0;
  return FromJulian(static_cast<int64_t>(std::floor(beijing_days)) + kUnixEpochJulian);
}

// A lunar month and day of the Chinese year that starts in Gregorian `year`. The months are
// ICU's; their first days are checked against the new moon's instant in Beijing time, which
// ICU's coarser moon puts on the wrong side of midnight when it falls within minutes of it
// (2027: 23:56 on 6 February, which ICU 72 reads as the 7th).
std::optional<GDate> Lunar(int year, int month, int day) {
  std::optional<GDate> first = IcuLunar(year, month, 1);
  if (!first) return std::nullopt;
  GDate moon = NewMoonDay(*first);
  int64_t shift = static_cast<int64_t>(g_date_get_julian(&moon)) - static_cast<int64_t>(g_date_get_julian(&*first));
  if (shift < -1 || shift > 1) shift = 0;  // not the same month: keep ICU's
  return FromJulian(static_cast<int64_t>(g_date_get_julian(&*first)) + shift + day - 1);
}

std::optional<GDate> Compute(Holiday h, int year) {
  switch (h) {
    case kNewYear: return Dmy(year, 1, 1);
    case kLabourDay: return Dmy(year, 5, 1);
    case kNationalDay: return Dmy(year, 10, 1);
    case kQingming: return Qingming(year);
    case kSpringFestival: return Lunar(year, 1, 1);
    case kLantern: return Lunar(year, 1, 15);
    case kDragonBoat: return Lunar(year, 5, 5);
    case kMidAutumn: return Lunar(year, 8, 15);
  }
  return std::nullopt;
}

}  // namespace

std::optional<GDate> HolidayDate(Holiday h, int year) {
  if (year < 2000 || year > 2200) return std::nullopt;
  static std::mutex mutex;
  static auto* known = new std::map<std::pair<int, int>, std::optional<GDate>>;
  std::lock_guard<std::mutex> lock(mutex);
  auto key = std::make_pair(static_cast<int>(h), year);
  auto it = known->find(key);
  if (it != known->end()) return it->second;
  std::optional<GDate> date = Compute(h, year);
  if (known->size() < 4096) known->emplace(key, date);
  return date;
}

const char* HolidayName(Holiday h) {
  static const char* const kNames[] = {"元旦", "春节", "元宵节", "清明节", "劳动节", "端午节", "中秋节", "国庆节"};
  return kNames[h];
}

std::optional<GDate> NextHoliday(Holiday h, int offset, const GDate& today) {
  int year = g_date_get_year(&today);
  for (int y = year - 1; y <= year + 1; ++y) {
    std::optional<GDate> d = HolidayDate(h, y);
    if (!d) continue;
    if (offset >= 0) g_date_add_days(&*d, static_cast<guint>(offset));
    else g_date_subtract_days(&*d, static_cast<guint>(-offset));
    if (g_date_compare(&*d, &today) >= 0) return d;
  }
  return std::nullopt;
}

std::vector<std::string> HolidaysBetween(const GDate& from, int days) {
  GDate end = from;
  g_date_add_days(&end, static_cast<guint>(std::max(days, 0)));
  std::vector<std::pair<guint32, std::string>> found;
  for (int y = g_date_get_year(&from); y <= g_date_get_year(&end); ++y) {
    for (int h = 0; h < kHolidayCount; ++h) {
      std::optional<GDate> d = HolidayDate(static_cast<Holiday>(h), y);
      if (!d || g_date_compare(&*d, &from) < 0 || g_date_compare(&*d, &end) >= 0) continue;
      char text[16];
      g_date_strftime(text, sizeof text, "%Y-%m-%d", &*d);
      found.emplace_back(g_date_get_julian(&*d), std::string(text) + " " + HolidayName(static_cast<Holiday>(h)));
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& [julian, text] : found) out.push_back(std::move(text));
  return out;
}

}  // namespace vetrio::service::offline
