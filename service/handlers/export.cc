// Taking the account's items out and back in: GET /api/me/export (a JSON file with the pictures),
// GET /api/me/export.ics (the timed items for calendar apps, repeating ones with their rule) and POST
// /api/me/import.
#include <libical/ical.h>
#include <sodium.h>

#include <algorithm>
#include <memory>
#include <set>

#include "domain/repeat.h"
#include "handlers/handlers.h"
#include "http/body.h"
#include "http/filters.h"
#include "util/time_zone.h"

namespace vetrio::service {

using nlohmann::json;

namespace {

constexpr const char* kFormat = "vetrio-export";
constexpr int kVersion = 1;
constexpr int kEventSeconds = 30 * 60;

// Appends `bytes` to `out` in standard base64, written in place.
void AppendBase64(std::string& out, std::string_view bytes) {
  size_t at = out.size();
  size_t room = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(at + room);
  sodium_bin2base64(out.data() + at, room, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(at + room - 1);  // without the terminating zero
}

// The failure of the file's item `index`, prefixed with its 1-based place in the file.
Failure AtItem(size_t index, const Failure& failure) {
  return Fail(failure.kind, "第 " + std::to_string(index + 1) + " 条：" + failure.message, failure.log_note);
}

Result<NewTodo> ReadItem(const json& item) {
  if (!item.is_object()) return Fail(FailureKind::kInvalid, "条目必须是 JSON 对象");
  auto change = ReadTodoChange(item, true);
  if (!change) return change.failure();
  NewTodo out;
  change->ApplyTo(out.todo);
  auto repeat_from = ReadTime(item, "repeatFrom");
  if (!repeat_from) return repeat_from.failure();
  if (out.todo.repeat) out.todo.repeat_from = repeat_from->value;
  if (auto started = StartRepeat(out.todo); !started) return started.failure();
  auto created = ReadTime(item, "createdAt");
  if (!created) return created.failure();
  if (created->value && *created->value > 0) out.todo.created_at = *created->value;
  // What a calendar app gave the item (its UID, its file's name, the parts of its VTODO the
  // service does not map), so that an account moved by export and import loses none of it.
  if (auto calendar = item.find("caldav"); calendar != item.end() && !calendar->is_null()) {
    if (!calendar->is_object()) return WrongKind("caldav");
    struct Field {
      const char* name;
      size_t max;
      std::optional<std::string>* into;
    };
    for (const Field& f : {Field{"uid", kMaxShortText, &out.todo.caldav_uid}, Field{"name", kMaxShortText, &out.todo.caldav_name},
                           Field{"extra", kMaxCalendarExtra, &out.todo.caldav_extra}}) {
      auto value = ReadText(*calendar, f.name, f.max, true);
      if (!value) return value.failure();
      if (auto change = value->Change(); change && *change) *f.into = **change;
    }
    if (out.todo.caldav_name && !out.todo.caldav_name->ends_with(".ics")) out.todo.caldav_name.reset();
  }
  auto pictures = item.find("pictures");
  if (pictures == item.end() || pictures->is_null()) return out;
  if (!pictures->is_array()) return WrongKind("pictures");
  if (pictures->size() > kMaxPicturesPerItem) {
    return Fail(FailureKind::kInvalid, "每个待办最多 " + std::to_string(kMaxPicturesPerItem) + " 张图片");
  }
  for (const json& picture : *pictures) {
    if (!picture.is_object()) return WrongKind("pictures");
    auto base64 = picture.find("base64");
    if (base64 == picture.end()) return Fail(FailureKind::kInvalid, "图片缺少 base64 字段");
    auto decoded = ReadPicture(*base64);
    if (!decoded) return decoded.failure();
    out.images.push_back(std::move(*decoded));
  }
  return out;
}

struct IcalFree {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};

// A repeating item's rule as the event's RRULE. The event starts at the item's next
// occurrence, and a COUNT counts from the rule's first one, so that the calendar shows only the
// occurrences left: the count is what remains. A rule libical cannot read is left out.
void AddRule(icalcomponent* event, const std::string& rule, std::optional<int64_t> time,
             std::optional<int64_t> first, const TimeZone& zone) {
  icalrecurrencetype recurrence = icalrecurrencetype_from_string(rule.c_str());
  if (recurrence.freq == ICAL_NO_RECURRENCE) return;
  if (recurrence.count > 0 && time && first && *first < *time) {
    // The occurrences from the first to the item's time, the item's own left for the event.
    int passed = 0;
    for (int64_t at = *first; at < *time && passed < recurrence.count; ++passed) {
      auto next = NextOccurrence(rule, *first, at, zone);
      if (!next.ok() || !*next) break;
      at = **next;
    }
    recurrence.count = std::max(1, recurrence.count - passed);
  }
  icalcomponent_add_property(event, icalproperty_new_rrule(recurrence));
}

// libical's zone of `time_zone` ("": the machine's), for the local times of rules; null when
// libical does not know it.
icaltimezone* CalendarZone(const std::string& time_zone) {
  std::string name = time_zone;
  if (name.empty()) {
    TimeZone local = TimeZone::Local();
    const char* id = local ? g_time_zone_get_identifier(local.get()) : nullptr;
    name = id ? id : "";
  }
  return name.empty() ? nullptr : icaltimezone_get_builtin_timezone(name.c_str());
}

Result<HttpResponse> Attachment(std::string body, const char* type, const char* filename) {
  HttpResponse r;
  r.body = std::move(body);
  r.content_type = type;
  r.headers.emplace_back("Content-Disposition", std::string("attachment; filename=\"") + filename + "\"");
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

Result<HttpResponse> Export(const Deps& deps, const Caller& caller, bool calendar) {
  std::optional<Account> account = deps.store.AccountById(caller.account_id);
  if (!account) return SessionExpired();
  if (calendar) {
    return Attachment(ExportCalendar(deps.store, *account, deps.clock(), deps.capture.ReadingClock().time_zone),
                      "text/calendar; charset=utf-8", "vetrio.ics");
  }
  return Attachment(ExportFile(deps.store, *account, deps.clock()), "application/json; charset=utf-8",
                    "vetrio-export.json");
}

Result<HttpResponse> Import(const Deps& deps, const Caller& caller, const HttpRequest& request) {
  auto body = ParseBody(request, kMaxBodyBytes);
  if (!body) return body.failure();
  auto count = ImportFile(deps.store, caller.account_id, std::move(*body), deps.clock());
  if (!count) return count.failure();
  return Json(200, json{{"ok", true}, {"count", *count}});
}

}  // namespace

std::string ExportFile(Store& store, const Account& account, int64_t now) {
  json head = {{"format", kFormat},
               {"version", kVersion},
               {"exportedAt", now},
               {"user", {{"username", account.username}, {"displayName", account.display_name}}}};
  std::string out = head.dump();
  out.pop_back();  // the closing brace: the items follow, one at a time
  out += ",\"todos\":[";
  std::vector<Todo> todos = store.Todos(account.id);
  for (size_t i = 0; i < todos.size(); ++i) {
    json item = TodoJson(todos[i]);
    item.erase("imageUrls");
    item.erase("imageUrl");
    item.erase("version");  // of this account's list; an import writes its items anew
    item.erase("lastCompletedAt");  // the completions stay with the account that made them
    if (todos[i].repeat) item["repeatFrom"] = todos[i].repeat_from ? json(*todos[i].repeat_from) : json(nullptr);
    if (todos[i].caldav_uid || todos[i].caldav_name || todos[i].caldav_extra) {
      auto text = [](const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); };
      item["caldav"] = {{"uid", text(todos[i].caldav_uid)}, {"name", text(todos[i].caldav_name)},
                        {"extra", text(todos[i].caldav_extra)}};
    }
    std::string text = item.dump();
    text.pop_back();
    if (i) out += ',';
    out += text;
    out += ",\"pictures\":[";
    bool first = true;
    for (const std::string& image_id : todos[i].image_ids) {
      std::optional<Picture> picture = store.Image(account.id, image_id);
      if (!picture) continue;  // deleted since the list was read
      if (!first) out += ',';
      first = false;
      out += json{{"mime", picture->mime}}.dump();
      out.pop_back();
      out += ",\"base64\":\"";
      AppendBase64(out, picture->bytes);
      out += "\"}";
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

std::string ExportCalendar(Store& store, const Account& account, int64_t now, const std::string& time_zone) {
  std::unique_ptr<icalcomponent, IcalFree> calendar(
      icalcomponent_vanew(ICAL_VCALENDAR_COMPONENT, icalproperty_new_version("2.0"),
                          icalproperty_new_prodid("-//vetrio//vetrio-service//ZH"),
                          icalproperty_new_calscale("GREGORIAN"), static_cast<void*>(nullptr)));
  icaltimezone* utc = icaltimezone_get_utc_timezone();
  icaltimetype stamp = icaltime_from_timet_with_zone(static_cast<time_t>(now / 1000), 0, utc);
  std::vector<Todo> todos = store.Todos(account.id);
  // Rules repeat by the wall clock of the service's zone, as completions move items on.
  TimeZone rule_zone = TimeZone::Named(time_zone);
  if (!rule_zone) rule_zone = TimeZone::Utc();
  icaltimezone* local = nullptr;
  if (std::any_of(todos.begin(), todos.end(), [](const Todo& t) { return t.time_millis && t.repeat; })) {
    local = CalendarZone(time_zone);
    icalcomponent* definition = local ? icaltimezone_get_component(local) : nullptr;
    if (definition) {
      icalcomponent_add_component(calendar.get(), icalcomponent_new_clone(definition));
    } else {
      local = nullptr;
    }
  }
  for (const Todo& t : todos) {
    if (!t.time_millis) continue;
    // Seconds, floored also before 1970.
    int64_t seconds = *t.time_millis / 1000 - (*t.time_millis % 1000 < 0 ? 1 : 0);
    icalcomponent* event = icalcomponent_new_vevent();
    icalcomponent_add_property(event, icalproperty_new_uid((t.id + "@vetrio").c_str()));
    icalcomponent_add_property(event, icalproperty_new_dtstamp(stamp));
    if (t.repeat && local) {
      icalproperty* start =
          icalproperty_new_dtstart(icaltime_from_timet_with_zone(static_cast<time_t>(seconds), 0, local));
      icalproperty_add_parameter(start, icalparameter_new_tzid(icaltimezone_get_tzid(local)));
      icalcomponent_add_property(event, start);
    } else {
      icalcomponent_add_property(
          event, icalproperty_new_dtstart(icaltime_from_timet_with_zone(static_cast<time_t>(seconds), 0, utc)));
    }
    icalcomponent_add_property(event, icalproperty_new_duration(icaldurationtype_from_int(kEventSeconds)));
    if (t.repeat) AddRule(event, *t.repeat, t.time_millis, t.repeat_from, rule_zone);
    std::string summary = t.completed_at ? "✓ " + t.content : t.content;
    icalcomponent_add_property(event, icalproperty_new_summary(summary.c_str()));
    if (t.location && !t.location->empty()) {
      icalcomponent_add_property(event, icalproperty_new_location(t.location->c_str()));
    }
    if (t.note && !t.note->empty()) {
      icalcomponent_add_property(event, icalproperty_new_description(t.note->c_str()));
    }
    icalcomponent_add_component(calendar.get(), event);
  }
  char* text = icalcomponent_as_ical_string_r(calendar.get());
  std::string out = text ? text : "";
  free(text);
  return out;
}

Result<size_t> ImportFile(Store& store, int64_t account_id, json file, int64_t now) {
  if (!file.is_object() || file.value("format", "") != kFormat) {
    return Fail(FailureKind::kInvalid, "不是理迅的导出文件（format 应为 vetrio-export）");
  }
  auto version = file.find("version");
  if (version == file.end() || !version->is_number_integer() || version->get<int64_t>() != kVersion) {
    return Fail(FailureKind::kInvalid, "导出文件的版本不受支持（应为 1）");
  }
  auto todos = file.find("todos");
  if (todos == file.end() || !todos->is_array()) return WrongKind("todos");
  std::vector<NewTodo> items;
  items.reserve(todos->size());
  for (size_t i = 0; i < todos->size(); ++i) {
    auto item = ReadItem((*todos)[i]);
    if (!item) return AtItem(i, item.failure());
    items.push_back(std::move(*item));
  }
  file = json();  // the pictures' base64 texts, no longer needed while the store writes
  // An item imported beside the one it was exported from (the same account) would give a calendar
  // app two tasks of one UID or file name: the copy goes without them and gets the service's own.
  std::set<std::string> uids, names;
  for (const Todo& t : store.Todos(account_id)) {
    if (t.caldav_uid) uids.insert(*t.caldav_uid);
    if (t.caldav_name) names.insert(*t.caldav_name);
  }
  for (NewTodo& item : items) {
    Todo& t = item.todo;
    if ((t.caldav_uid && !uids.insert(*t.caldav_uid).second) || (t.caldav_name && !names.insert(*t.caldav_name).second)) {
      t.caldav_uid.reset();
      t.caldav_name.reset();
    }
  }
  size_t count = items.size();
  if (count > 0) store.AddTodos(account_id, std::move(items), now);
  return count;
}

void AddExportRoutes(Router& router, const Deps& deps) {
  router.Add({"GET", "/api/me/export", kJsonPlan, Access::kSignedIn,
              [&deps](const RouteCall& call) { return Export(deps, call.caller, false); }});
  router.Add({"GET", "/api/me/export.ics", kJsonPlan, Access::kSignedIn,
              [&deps](const RouteCall& call) { return Export(deps, call.caller, true); }});
  router.Add({"POST", "/api/me/import", kPicturePlan, Access::kSignedIn,
              [&deps](const RouteCall& call) { return Import(deps, call.caller, call.request); }});
}

}  // namespace vetrio::service
