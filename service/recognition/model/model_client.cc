/*
 * Turns a sentence and pictures into to-do items by asking a chat-completions model.
 * RecognizeWithModel drives it: ModelRequestBody builds one JSON body around the prompt and the
 * answer schema, Post sends it, and ReadModelAnswer passes each returned entry through ReadItem,
 * which bounds or drops what the model wrote. During a transfer the curl callbacks share one
 * Transfer record, which tells NetworkReason why curl stopped. Failures travel as short reason
 * strings that ModelFailureNotice matches literally to pick the user's wording, so a reason must
 * be changed in both places together.
 */
#include "recognition/model/model_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <glib.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "domain/repeat.h"
#include "recognition/offline/holidays.h"
#include "util/text.h"
#include "util/time_zone.h"

namespace vetrio::service {
namespace {

using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

// OnBody compares against this before appending, so an answer of exactly 4 MiB still fits and one
// byte more ends the transfer.
constexpr size_t kMaxAnswerBytes = 4 * 1024 * 1024;
constexpr size_t kMaxItems = 50;
constexpr size_t kMaxPicturesPerItem = 4;
constexpr size_t kMaxContent = 2000;
constexpr size_t kMaxShortText = 500;
constexpr size_t kMaxNote = 20000;
constexpr int64_t kDayMs = 24LL * 3600 * 1000;
// A time the model gives is believed only within this window around now: a day back (an item
// for "this morning" captured in the afternoon), five years ahead.
constexpr int64_t kWindowBeforeMs = kDayMs;
// Counting 366 days a year gives 1830 days, so five calendar years fit whichever of them are leap
// years.
constexpr int64_t kWindowAfterMs = 5 * 366 * kDayMs;

// Times through GLib, which reads the system's zone database.
struct DateTime {
  // Takes over the caller's reference and drops it in the destructor. Copying is deleted because
  // two owners would unref the same value twice. A null value is accepted here, but Format needs a
  // real one, so check dt first where the GLib call can fail.
  explicit DateTime(GDateTime* value) : dt(value) {}
  ~DateTime() {
    if (dt) g_date_time_unref(dt);
  }
  DateTime(const DateTime&) = delete;
  DateTime& operator=(const DateTime&) = delete;
  std::string Format(const char* format) const {
    gchar* text = g_date_time_format(dt, format);
    // g_date_time_format returns null on failure, which would be undefined behaviour in a
    // std::string constructor; g_free accepts null.
    std::string out = text ? text : "";
    g_free(text);
    return out;
  }
  GDateTime* dt;
};

constexpr const char* kDateOnlyTime = "T23:59";  // a date without a time is due by its end

// ISO 8601 "YYYY-MM-DDTHH:MM[:SS][offset]" (a space for the T allowed), in `zone` when it has
// no offset of its own, as milliseconds; a date alone ("YYYY-MM-DD") is read at 23:59.
// nullopt when malformed or no such day.
std::optional<int64_t> LocalTimeMillis(std::string text, const TimeZone& zone) {
  // The length checks come before the indexing below: after the 16-character minimum, positions 10
  // and 13 exist, and position 16 is read only when the text is longer than that.
  if (!zone || text.size() > 40) return std::nullopt;
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') text += kDateOnlyTime;
  if (text.size() < 16) return std::nullopt;
  if (text[10] == ' ') text[10] = 'T';
  // GLib's parser wants seconds, so they are added when the minutes are not followed by a colon.
  // "2025-03-04 15:30+08:00" has by now a T at position 10; position 16 is '+', so it becomes
  // "2025-03-04T15:30:00+08:00". An offset in the text wins over `zone`.
  if (text[13] == ':' && (text.size() == 16 || text[16] != ':')) text.insert(16, ":00");
  DateTime dt(g_date_time_new_from_iso8601(text.c_str(), zone.get()));
  if (!dt.dt) return std::nullopt;
  return g_date_time_to_unix(dt.dt) * 1000;
}

// Indexed by GLib's day of the week, which runs from 1 for Monday to 7 for Sunday; slot 0 only
// fills the gap.
const char* const kWeekdays[] = {"", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六", "星期日"};
const char* const kWeekdaysEn[] = {"", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// China's public holidays from a month before `now` to three months after it, one line, or
// "" when none fall there.
std::string HolidayLines(GDateTime* now) {
  GDate from;
  // A GDate on the stack starts with garbage and must be cleared before GLib may work on it.
  g_date_clear(&from, 1);
  g_date_set_dmy(&from, static_cast<GDateDay>(g_date_time_get_day_of_month(now)),
                 static_cast<GDateMonth>(g_date_time_get_month(now)), static_cast<GDateYear>(g_date_time_get_year(now)));
  // The end is counted from the shifted start, so 15 May gives 15 April to 15 August, 122 days.
  // GLib clamps to the month's length: 31 March goes back to 28 February in a common year, and the
  // end is then 28 June.
  g_date_subtract_months(&from, 1);
  GDate to = from;
  g_date_add_months(&to, 4);
  int days = static_cast<int>(g_date_days_between(&from, &to));
  std::vector<std::string> holidays = offline::HolidaysBetween(from, days);
  if (holidays.empty()) return "";
  std::string line = "近几个月的节日（“五一”“国庆”“中秋”等按这些日期）：";
  for (size_t i = 0; i < holidays.size(); ++i) line += (i ? "，" : "") + holidays[i];
  return line + "。\n";
}

// Builds the system message with the current moment written out in the user's zone, since the
// model has no clock to resolve "tomorrow" with. The field names and formats asked for here must
// agree with AnswerSchema and with what ReadItem looks up.
std::string SystemPrompt(const RecognitionClock& clock) {
  TimeZone zone = TimeZone::Named(clock.time_zone);
  // A zone that cannot be loaded falls back to UTC, because the conversion below needs a valid
  // one.
  if (!zone) zone = TimeZone::Utc();
  DateTime utc(g_date_time_new_from_unix_utc(clock.now_millis / 1000));
  DateTime now(g_date_time_to_timezone(utc.dt, zone.get()));
  int weekday = g_date_time_get_day_of_week(now.dt);
  std::string name = clock.time_zone;
  if (name.empty()) {
    const char* id = g_time_zone_get_identifier(zone.get());
    name = id ? id : "";
  }
  std::string when = now.Format("%Y-%m-%d") + " " + kWeekdays[weekday] + "（" + kWeekdaysEn[weekday] + "）" +
                     now.Format("%H:%M") + "，时区 " + name + "（UTC" + now.Format("%:z") + "）";
  return "你把用户的一句话或图片整理成待办事项。\n"
         "现在是 " + when + "。“明天”“周五前”“下午三点”“in 2 hours”这类说法都按这个时间和时区换算。\n" +
         HolidayLines(now.dt) +
         "只说了日期、没说几点的（“周五”“五一前”“by Friday”），timeLocal 只写日期 YYYY-MM-DD，"
         "按当天 23:59 到期；已经过去的时刻不要给，改给下一次（周四晚上说“周四下午两点”是下周四）。\n"
         "一句话里有几件事就给几项；图片（白板、聊天截图、通知、便条）里的每件事也各成一项。\n"
         "每项的字段：\n"
         "- content：要做的事，去掉表示时间的词，保持原文的语言；\n"
         "- timeLocal：到期的本地时间，格式 YYYY-MM-DDTHH:MM（上述时区），或只有日期 YYYY-MM-DD；没有时间则为 null；\n"
         "- timeMillis：同一时刻的 Unix 毫秒数（UTC），或 null；\n"
         "- timeText：原文里表示时间的词，原样照抄，或 null；\n"
         "- location：地点，或 null；\n"
         "- importance：high（重要、紧急）、medium 或 low（说了不急、不重要）；\n"
         "- necessity：must（说了非做不可或有硬性截止）、should（一般的事），"
         "或 optional（原文说明这件事做不做都行）；\n"
         "- repeat：会重复的事（“每周一”“每月15号”“every weekday”）的重复规则，写成 RFC 5545 的 RRULE 值，"
         "如 FREQ=WEEKLY;BYDAY=MO，只用 FREQ（DAILY、WEEKLY、MONTHLY、YEARLY）、INTERVAL、BYDAY、BYMONTHDAY、"
         "BYMONTH、COUNT、UNTIL，timeLocal 写它的第一次；不重复则为 null；\n"
         "- note：其余细节，或 null；\n"
         "- images：这一项来自哪几张图片的编号（图片 1 是 1），不来自图片则为 []。\n"
         "只回答一个 JSON 对象 {\"items\": [...]}，不要别的文字；没有待办时回答 {\"items\": []}。";
}

// Strict schema output expects every property to be listed as required and extra ones to be
// forbidden. A field that may be absent is therefore typed as "string or null" instead of being
// left out of the required list. A new field has to be added to both lists here, and to the prompt
// and ReadItem.
json AnswerSchema() {
  json nullable_text = {{"type", json::array({"string", "null"})}};
  json item = {
      {"type", "object"},
      {"properties",
       {{"content", {{"type", "string"}}},
        {"timeLocal", nullable_text},
        {"timeMillis", {{"type", json::array({"integer", "null"})}}},
        {"timeText", nullable_text},
        {"location", nullable_text},
        {"importance", {{"type", "string"}, {"enum", {"high", "medium", "low"}}}},
        {"necessity", {{"type", "string"}, {"enum", {"must", "should", "optional"}}}},
        {"repeat", nullable_text},
        {"note", nullable_text},
        {"images", {{"type", "array"}, {"items", {{"type", "integer"}}}}}}},
      {"required",
       {"content", "timeLocal", "timeMillis", "timeText", "location", "importance", "necessity", "repeat", "note",
        "images"}},
      {"additionalProperties", false},
  };
  return {{"type", "object"},
          {"properties", {{"items", {{"type", "array"}, {"items", item}}}}},
          {"required", {"items"}},
          {"additionalProperties", false}};
}

// A text field of the model's answer, made safe to store: control characters become spaces,
// the ends are trimmed, the length is cut. nullopt when it is not text or nothing is left.
std::optional<std::string> CleanText(const json& value, size_t max, bool allow_breaks) {
  if (!value.is_string()) return std::nullopt;
  const std::string& raw = value.get_ref<const std::string&>();
  // Invalid UTF-8 rejects the whole field. The byte tests below depend on this: in valid text 0xC2
  // can only be a lead byte, so looking at the byte after it is enough.
  if (!ValidUtf8(raw)) return std::nullopt;
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    bool is_break = c == '\n' || c == '\t';
    if ((c < 0x20 && !(allow_breaks && is_break)) || c == 0x7f) {
      out += ' ';
    } else if (c == 0xC2 && i + 1 < raw.size() && static_cast<unsigned char>(raw[i + 1]) < 0xA0) {
      out += ' ';  // C1 controls, U+0080 to U+009F
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  // Trimming follows the replacement so that controls at either end, now spaces, go too; a string
  // of nothing but controls ends up empty and yields nullopt.
  out = Trim(out);
  if (out.empty()) return std::nullopt;
  return CutCodePoints(out, max);
}

// Converts one entry of the model's list. Only a missing or unusable content drops the entry; a
// bad value in another field costs just that field. Picture numbers are checked against
// picture_count, the number of pictures sent.
std::optional<RecognizedItem> ReadItem(const json& value, size_t picture_count, const RecognitionClock& clock,
                                       const TimeZone& zone) {
  if (!value.is_object()) return std::nullopt;
  RecognizedItem item;
  // A missing key reads as JSON null, which lets the checks below treat "absent" and "null" alike.
  // It returns a reference into `value` or to the static null, so nothing is copied.
  auto field = [&](const char* name) -> const json& {
    static const json kNull;
    auto it = value.find(name);
    return it == value.end() ? kNull : *it;
  };
  auto content = CleanText(field("content"), kMaxContent, true);
  if (!content) return std::nullopt;
  item.content = *content;
  item.time_text = CleanText(field("timeText"), kMaxShortText, false);
  item.location = CleanText(field("location"), kMaxShortText, false);
  item.note = CleanText(field("note"), kMaxNote, true);
  // The value is matched against a fixed list, and anything else, including a non-string, leaves
  // the item's default in place.
  for (const char* choice : {"high", "medium", "low"}) {
    if (field("importance") == choice) item.importance = choice;
  }
  for (const char* choice : {"must", "should", "optional"}) {
    if (field("necessity") == choice) item.necessity = choice;
  }

  // The time: the local form first (the service does the arithmetic), else milliseconds.
  std::optional<int64_t> when;
  auto local = CleanText(field("timeLocal"), kMaxShortText, false);
  if (local) when = LocalTimeMillis(*local, zone);
  const json& millis = field("timeMillis");
  // Ten characters is the length of YYYY-MM-DD. When such a text fails to parse, the milliseconds
  // are not tried either, so a bare date never picks up a time of day the model made up.
  bool date_only = local && local->size() == 10;  // read by the 23:59 rule, or not at all
  if (!when && !date_only && millis.is_number_integer()) {
    when = millis.get<int64_t>();
  } else if (!when && !date_only && millis.is_number_float() && std::isfinite(millis.get<double>()) &&
             std::fabs(millis.get<double>()) < 1e17) {
    // The 1e17 bound in the condition keeps the rounded value well inside int64_t, whose limit is
    // about 9.2e18; llround has no defined result beyond its range.
    when = static_cast<int64_t>(std::llround(millis.get<double>()));
  }
  // Both ends of the window are inclusive. With the clock at noon today, noon yesterday is kept
  // and a minute earlier is not.
  if (when && *when >= clock.now_millis - kWindowBeforeMs && *when <= clock.now_millis + kWindowAfterMs) {
    item.time_millis = when;
  } else if (!item.time_text && local) {
    // For example, a timeLocal years in the past with a null timeText leaves time_millis unset and
    // shows that date as the time text. If the model did quote the user's words, those stay
    // instead.
    item.time_text = local;  // a time we do not believe stays as the model's words
  }
  // A rule is kept in its normal form when it is one the service keeps and has a first
  // occurrence to start from; any other is dropped.
  if (auto repeat = CleanText(field("repeat"), kMaxShortText, false); repeat && item.time_millis) {
    // This has to follow the time check above, because a time rejected there also takes the repeat
    // rule with it.
    if (Result<std::string> rule = CheckRepeat(*repeat)) item.repeat = std::move(*rule);
  }

  const json& images = field("images");
  if (images.is_array()) {
    for (const json& number : images) {
      if (!number.is_number_integer()) continue;
      int64_t n = number.get<int64_t>();
      if (n < 1 || n > static_cast<int64_t>(picture_count)) continue;
      // The model counts pictures from 1, as ModelRequestBody labels them, while item.pictures
      // holds indexes from 0. With three pictures sent, [2, 2, 0, 5, 1] becomes {1, 0}: the repeat
      // and the two numbers out of range are skipped, and the model's order is kept.
      size_t index = static_cast<size_t>(n - 1);
      if (std::find(item.pictures.begin(), item.pictures.end(), index) != item.pictures.end()) continue;
      if (item.pictures.size() < kMaxPicturesPerItem) item.pictures.push_back(index);
    }
  }
  return item;
}

// The JSON inside the model's text: the text itself, or the body of a ``` fence around it.
std::string Unfence(std::string text) {
  text = Trim(text);
  size_t open = text.find("```");
  if (open == std::string::npos) return text;
  text = text.substr(open);  // words before the fence are not the answer
  // The rest of the opening fence's line, such as a "json" tag, is skipped by starting after its
  // newline.
  size_t line = text.find('\n');
  if (line == std::string::npos) return text;
  size_t close = text.rfind("```");
  // The last fence found is then the opening one itself, as in an answer cut short; everything
  // after the first line is returned and the JSON parser decides.
  if (close <= line) return text.substr(line + 1);
  return Trim(std::string_view(text).substr(line + 1, close - line - 1));
}

// Shared by the whole process: libcurl's global setup must run before the handles are used, and
// just once even when several threads recognise at the same time.
std::once_flag curl_once;

// What the curl callbacks learn during one request. allow_private is set before the transfer
// starts; the other fields are filled in while it runs. Each attempt gets a fresh one, so a
// Retry-After or a partial body does not carry over into the next.
struct Transfer {
  std::string body;
  bool too_large = false;
  std::optional<int64_t> retry_after_ms;
  bool blocked = false;
  bool allow_private = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->body.size() + n > kMaxAnswerBytes) {
    t->too_large = true;
    // Returning fewer bytes than were delivered makes curl abort with a write error; too_large
    // records the real cause for NetworkReason.
    return 0;
  }
  t->body.append(data, n);
  return n;
}

// curl calls this once per header line and the data is not NUL-terminated, hence the copy with an
// explicit length. It returns the full size even for lines it ignores, since a short count would
// abort the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string line(data, n);
  constexpr std::string_view kName = "retry-after:";
  if (line.size() > kName.size()) {
    std::string head = line.substr(0, kName.size());
    // Header names are case-insensitive, so the name is lowered before the comparison.
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    if (head == kName) {
      std::string value = Trim(std::string_view(line).substr(kName.size()));
      char* end = nullptr;
      double seconds = std::strtod(value.c_str(), &end);
      // The whole value has to be one finite, non-negative number. "1.5" gives 1500 ms; the date
      // form of Retry-After stops strtod early and is ignored, leaving the caller on its own
      // backoff.
      if (end && *end == '\0' && !value.empty() && std::isfinite(seconds) && seconds >= 0) {
        // Capping at an hour before multiplying keeps the conversion to int64_t in range for a
        // huge value.
        t->retry_after_ms = static_cast<int64_t>(std::min(seconds, 3600.0) * 1000);
      }
    }
  }
  return n;
}

// Every connection the transfer opens passes here, after the name was resolved: the address
// actually reached is checked, so a name that resolves to a private address is caught too.
curl_socket_t OnOpenSocket(void* user, curlsocktype, struct curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  char text[INET6_ADDRSTRLEN] = "";
  if (address->family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address->addr)->sin_addr, text, sizeof text);
  } else if (address->family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address->addr)->sin6_addr, text, sizeof text);
  } else {
    // An address family that cannot be checked is refused, even when allow_private is set.
    t->blocked = true;
    return CURL_SOCKET_BAD;
  }
  if (!t->allow_private && PrivateAddress(text)) {
    t->blocked = true;
    // curl reports this only as a failed connection, so the flag is what lets NetworkReason name
    // the cause.
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

struct Attempt {
  CURLcode code = CURLE_OK;
  long status = 0;
  Transfer transfer;
};

// Sends one request and waits for it, with no retry of its own. The status stays 0 when no
// response arrived, so callers look at the code first. A 4xx or 5xx still comes back as CURLE_OK,
// because curl is not told to fail on them.
Attempt Post(const std::string& url, const std::string& key, const std::string& body, int64_t connect_ms,
             int64_t limit_ms, bool allow_private) {
  Attempt a;
  a.transfer.allow_private = allow_private;
  CURL* curl = curl_easy_init();
  if (!curl) {
    a.code = CURLE_OUT_OF_MEMORY;
    return a;
  }
  std::string auth = "Authorization: Bearer " + key;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: application/json");
  // An empty value removes the header: curl would otherwise send "Expect: 100-continue" with
  // larger bodies and might wait for a server that does not answer it.
  headers = curl_slist_append(headers, "Expect:");
  headers = curl_slist_append(headers, auth.c_str());
  // The header list holds its own copy, so the local string can be wiped before the request runs.
  sodium_memzero(auth.data(), auth.size());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is not followed, so the body and the key go only to the configured endpoint; a 3xx
  // then reaches RecognizeWithModel as a failure that is not retried.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Without this curl may use signals for name lookup timeouts, which does not work in a program
  // with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // curl keeps only the pointer, so `body` has to stay alive and unchanged until curl_easy_perform
  // returns.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // Zero has a special meaning in both timeouts: curl's long default for connecting and no limit
  // at all for the whole transfer. The floor of 1 ms keeps a spent budget from turning into an
  // open-ended one.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, connect_ms)));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, limit_ms)));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "vetrio-service");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &a.transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &a.transfer);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &a.transfer);
  a.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
  curl_slist_free_all(headers);  // curl_slist_append copied the header; wipe our copy's memory too
  curl_easy_cleanup(curl);
  return a;
}

// The flags go first because the codes they cause are vague: a blocked address would come out as
// "unreachable" and an oversized answer as "network".
std::string NetworkReason(const Attempt& a) {
  if (a.transfer.blocked) return "private address";
  if (a.transfer.too_large) return "answer too large";
  switch (a.code) {
    case CURLE_OPERATION_TIMEDOUT:
      return "timeout";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return "unreachable";
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "bad endpoint";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return "tls";
    default:
      return "network";
  }
}

}  // namespace

std::string Base64(std::string_view bytes) {
  // The encoded length from libsodium counts the closing NUL, so three bytes ask for five
  // characters and four remain after the resize. The variant is the standard alphabet with
  // padding, as data URLs expect.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string ModelFailureNotice(const std::string& reason) {
  // The generic wording stays for a reason matched by none of the tests below, such as "http 400".
  std::string why = "模型调用失败";
  if (reason == "timeout") why = "模型没有在时限内回答";
  if (reason == "unreachable" || reason == "network" || reason == "tls") why = "连不上模型接口";
  if (reason == "http 401" || reason == "http 403") why = "模型接口不认这个 API Key";
  if (reason == "http 404") why = "模型接口地址或模型名不对";
  if (reason == "http 429") why = "模型接口请求太频繁";
  if (reason.starts_with("http 5")) why = "模型接口出错";
  if (reason == "refused") why = "模型拒绝了这次识别";
  if (reason == "private address") why = "模型地址在内网，本服务不允许账号使用内网地址";
  if (reason == "bad endpoint") why = "模型接口地址不对";
  if (reason == "malformed answer" || reason == "empty answer" || reason == "answer too large") {
    why = "模型的回答无法读取";
  }
  if (reason == "no items") why = "模型没有认出待办";
  return why + "，已用离线识别记下";
}

bool KnownTimeZone(const std::string& zone) {
  // An empty name is accepted without a lookup.
  if (zone.empty()) return true;
  return static_cast<bool>(TimeZone::Named(zone));
}

// Takes a literal address, not a host name, and answers true for anything it cannot parse.
// OnOpenSocket hands it the textual form of the resolved address.
bool PrivateAddress(const std::string& address) {
  unsigned char v4[4];
  unsigned char v6[16];
  if (inet_pton(AF_INET, address.c_str(), v4) != 1) {
    if (inet_pton(AF_INET6, address.c_str(), v6) != 1) return true;  // not an address: refuse
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    static const unsigned char kNat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
    // These IPv6 forms carry an IPv4 address in their last four bytes, so that address is taken
    // out and judged by the IPv4 rules below; otherwise an internal IPv4 host could be reached
    // under an IPv6 spelling.
    if (std::equal(kMapped, kMapped + 12, v6) || std::equal(kNat64, kNat64 + 12, v6)) {
      std::copy(v6 + 12, v6 + 16, v4);
    } else {
      bool zero_head = std::all_of(v6, v6 + 15, [](unsigned char b) { return b == 0; });
      if (zero_head && (v6[15] == 0 || v6[15] == 1)) return true;  // :: and ::1
      if ((v6[0] & 0xfe) == 0xfc) return true;                     // fc00::/7 unique local
      if (v6[0] == 0xfe && (v6[1] & 0xc0) == 0x80) return true;    // fe80::/10 link-local
      if (v6[0] == 0xfe && (v6[1] & 0xc0) == 0xc0) return true;    // fec0::/10 site-local
      if (v6[0] == 0xff) return true;                              // multicast
      return false;
    }
  }
  unsigned a = v4[0], b = v4[1];
  // The masks test ranges within the second octet: for 172, an octet of 20 gives 20 & 0xf0 = 16
  // and matches, while 32 gives 32 and does not. In the same way 100 covers 64 to 127, and 198
  // covers 18 and 19. From 224 up lie multicast and the reserved block.
  return a == 0 || a == 10 || a == 127 || (a == 100 && (b & 0xc0) == 64) || (a == 169 && b == 254) ||
         (a == 172 && (b & 0xf0) == 16) || (a == 192 && b == 168) || (a == 192 && b == 0 && v4[2] == 0) ||
         (a == 198 && (b & 0xfe) == 18) || a >= 224;
}

std::string ModelRequestBody(const std::string& model, std::string_view text,
                             const std::vector<ModelPicture>& pictures, const RecognitionClock& clock) {
  json user;
  // Without pictures the content is a plain string; with them it has to be an array of typed
  // parts.
  if (pictures.empty()) {
    user = "文字：" + std::string(text);
  } else {
    user = json::array();
    if (!text.empty()) user.push_back({{"type", "text"}, {"text", "文字：" + std::string(text)}});
    for (size_t i = 0; i < pictures.size(); ++i) {
      // Each picture is preceded by its number, counted from 1, so that the model can name it in
      // "images" and ReadItem can map it back.
      user.push_back({{"type", "text"}, {"text", "图片 " + std::to_string(i + 1) + "："}});
      std::string url = "data:" + std::string(pictures[i].mime) + ";base64," + Base64(pictures[i].bytes);
      user.push_back({{"type", "image_url"}, {"image_url", {{"url", std::move(url)}}}});
    }
  }
  json request = {
      {"model", model},
      {"temperature", 0},
      {"messages", json::array({{{"role", "system"}, {"content", SystemPrompt(clock)}},
                                {{"role", "user"}, {"content", std::move(user)}}})},
      {"response_format",
       {{"type", "json_schema"},
        {"json_schema", {{"name", "todo_items"}, {"strict", true}, {"schema", AnswerSchema()}}}}},
  };
  // The replace handler swaps invalid UTF-8 in the input for U+FFFD; the default handler would
  // throw here.
  return request.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Unwraps the chat envelope and then the JSON the model wrote inside it. Parsing runs without
// exceptions, and each nullopt return sets *reason first, so `reason` must not be null. On success
// it is left untouched and the list has at least one item.
std::optional<std::vector<RecognizedItem>> ReadModelAnswer(std::string_view body, std::string_view text,
                                                           size_t picture_count, const RecognitionClock& clock,
                                                           std::string* reason) {
  json answer = json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) {
    *reason = "malformed answer";
    return std::nullopt;
  }
  auto choices = answer.find("choices");
  if (choices == answer.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) {
    *reason = "malformed answer";
    return std::nullopt;
  }
  const json& choice = (*choices)[0];
  const json message = choice.value("message", json::object());
  if (!message.is_object()) {
    *reason = "malformed answer";
    return std::nullopt;
  }
  auto refusal = message.find("refusal");
  // A refusal is looked for before the content, since such an answer may have no content and would
  // otherwise be reported as "empty answer".
  if ((refusal != message.end() && refusal->is_string() && !refusal->get_ref<const std::string&>().empty()) ||
      choice.value("finish_reason", json()) == "content_filter") {
    *reason = "refused";
    return std::nullopt;
  }
  std::string content;
  auto found = message.find("content");
  if (found != message.end() && found->is_string()) {
    content = found->get<std::string>();
  } else if (found != message.end() && found->is_array()) {
    // The content may also come as an array of parts; their texts are joined in order and parts
    // without text are skipped.
    for (const json& part : *found) {
      if (part.is_object() && part.value("text", json()).is_string()) content += part["text"].get<std::string>();
    }
  }
  json data = json::parse(content, nullptr, false);
  if (data.is_discarded()) data = json::parse(Unfence(content), nullptr, false);
  if (data.is_discarded()) {
    *reason = content.empty() ? "empty answer" : "malformed answer";
    return std::nullopt;
  }
  const json* list = nullptr;
  // A bare array is accepted as well as the {"items": [...]} object the schema asks for.
  if (data.is_array()) {
    list = &data;
  } else if (data.is_object() && data.contains("items") && data["items"].is_array()) {
    list = &data["items"];
  }
  if (!list) {
    *reason = "malformed answer";
    return std::nullopt;
  }
  TimeZone zone = TimeZone::Named(clock.time_zone);
  std::vector<RecognizedItem> items;
  for (const json& value : *list) {
    // The limit counts accepted items, so entries that ReadItem drops do not use it up.
    if (items.size() >= kMaxItems) break;
    auto item = ReadItem(value, picture_count, clock, zone);
    if (!item) continue;
    item->source_text = std::string(text);
    items.push_back(std::move(*item));
  }
  // An empty list counts as a failure, whether the model sent none or ReadItem dropped them all,
  // so the caller does not mistake it for a result.
  if (items.empty()) {
    *reason = "no items";
    return std::nullopt;
  }
  return items;
}

namespace {

// A model call that failed for `reason`: the reason for the log, the notice for the user.
Failure ModelFailure(std::string reason) {
  std::string notice = ModelFailureNotice(reason);
  return Fail(FailureKind::kUnavailable, std::move(notice), std::move(reason));
}

}  // namespace

Result<std::vector<RecognizedItem>> RecognizeWithModel(const ModelEndpoint& endpoint, std::string_view text,
                                                       const std::vector<ModelPicture>& pictures,
                                                       const RecognitionClock& clock, const ModelLimits& limits) {
  // Trailing slashes are removed so that appending "/chat/completions" gives one slash: a base
  // ending in "/v1//" becomes "/v1/chat/completions".
  std::string base = endpoint.base_url;
  while (base.ends_with('/')) base.pop_back();
  if (!base.starts_with("http://") && !base.starts_with("https://")) return ModelFailure("bad endpoint");
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // Built once and reused by every attempt, so retries carry the same "now" in the prompt even
  // after a wait.
  std::string body = ModelRequestBody(endpoint.model, text, pictures, clock);
  // Taking the larger limit gives the first attempt its full time even when total_ms is set below
  // attempt_ms. A steady clock keeps the deadline unaffected by changes to the system time.
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(std::max(limits.total_ms, limits.attempt_ms));
  int64_t backoff = limits.backoff_ms;
  for (int attempt = 0;; ++attempt) {
    int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) return ModelFailure("timeout");
    // Both limits are cut to what is left, so a late retry cannot run past the overall deadline.
    Attempt a = Post(base + "/chat/completions", endpoint.key, body, std::min(limits.connect_ms, left),
                     std::min(limits.attempt_ms, left), limits.allow_private);
    // Transport failures, timeouts included, end the call at once; only HTTP statuses are retried.
    if (a.code != CURLE_OK) return ModelFailure(NetworkReason(a));
    if (a.status >= 200 && a.status < 300) {
      std::string reason;
      auto items = ReadModelAnswer(a.transfer.body, text, pictures.size(), clock, &reason);
      if (!items) return ModelFailure(std::move(reason));
      return std::move(*items);
    }
    std::string reason = "http " + std::to_string(a.status);
    bool retry = a.status == 429 || a.status >= 500;
    // Attempts count from 0, so retries = 2 allows three requests in all. Other statuses, such as
    // 401 or 404, would fail the same way again and return immediately.
    if (!retry || attempt >= limits.retries) return ModelFailure(std::move(reason));
    int64_t wait = backoff;
    // The server's own delay replaces the backoff for a 429 only, up to the configured maximum.
    if (a.status == 429 && a.transfer.retry_after_ms) wait = std::min(*a.transfer.retry_after_ms, limits.max_retry_after_ms);
    // Doubles even when Retry-After set this wait. With backoff_ms = 500, two 503 answers in a row
    // wait 500 ms and then 1000 ms.
    backoff *= 2;
    left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    // Giving up before the sleep returns the HTTP reason right away; sleeping first would use up
    // the budget and report "timeout" instead.
    if (wait >= left) return ModelFailure(std::move(reason));  // no time left for another attempt after the wait
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  }
}

}  // namespace vetrio::service
