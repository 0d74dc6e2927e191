#include "domain/vtodo.h"

#include <glib.h>
#include <libical/ical.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace vetrio::service {
namespace {

constexpr const char* kMust = "必须";
constexpr const char* kOptional = "可选";
// Where the service serves an item's pictures to calendar clients (handlers/caldav.cc).
constexpr std::string_view kPicturePath = "/pictures/";

struct ComponentFree {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

std::string Owned(char* text) {
  std::string s = text ? text : "";
  std::free(text);
  return s;
}

std::string ValueOf(icalproperty* p) { return Owned(icalproperty_get_value_as_string_r(p)); }

icaltimetype UtcTime(int64_t millis) {
  return icaltime_from_timet_with_zone(static_cast<time_t>(millis / 1000), 0, icaltimezone_get_utc_timezone());
}

// The comma-separated values of a CATEGORIES property.
std::vector<std::string> Categories(icalproperty* p) {
  std::vector<std::string> values;
  std::string all = ValueOf(p);
  size_t start = 0;
  while (start <= all.size()) {
    size_t comma = all.find(',', start);
    if (comma == std::string::npos) comma = all.size();
    if (comma > start) values.push_back(all.substr(start, comma - start));
    start = comma + 1;
  }
  return values;
}

bool IsMarker(const std::string& category) { return category == kMust || category == kOptional; }

bool IsOwnPicture(icalproperty* p) { return ValueOf(p).find(kPicturePath) != std::string::npos; }

// The alarm this module writes: at the item's time (relative, zero, from its DUE).
bool IsOwnAlarm(icalcomponent* alarm) {
  icalproperty* trigger = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY);
  if (!trigger) return false;
  icaltriggertype t = icalproperty_get_trigger(trigger);
  return icaltime_is_null_time(t.time) && icaldurationtype_as_int(t.duration) == 0;
}

// Kinds written from the item's fields; a CATEGORIES or ATTACH is one only in part (IsMarker,
// IsOwnPicture).
bool IsMapped(icalproperty_kind kind) {
  switch (kind) {
    case ICAL_UID_PROPERTY:
    case ICAL_DTSTAMP_PROPERTY:
    case ICAL_SUMMARY_PROPERTY:
    case ICAL_DUE_PROPERTY:
    case ICAL_DESCRIPTION_PROPERTY:
    case ICAL_LOCATION_PROPERTY:
    case ICAL_PRIORITY_PROPERTY:
    case ICAL_STATUS_PROPERTY:
    case ICAL_COMPLETED_PROPERTY:
    case ICAL_CREATED_PROPERTY:
    case ICAL_LASTMODIFIED_PROPERTY:
    case ICAL_RRULE_PROPERTY:
    case ICAL_PERCENTCOMPLETE_PROPERTY:
      return true;
    default:
      return false;
  }
}

// The main VTODO of a calendar (the one without RECURRENCE-ID), or null.
icalcomponent* MainTodo(icalcomponent* root) {
  if (!root) return nullptr;
  if (icalcomponent_isa(root) == ICAL_VTODO_COMPONENT) return root;
  icalcomponent* first = nullptr;
  for (icalcomponent* c = icalcomponent_get_first_component(root, ICAL_VTODO_COMPONENT); c;
       c = icalcomponent_get_next_component(root, ICAL_VTODO_COMPONENT)) {
    if (!icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY)) return c;
    if (!first) first = c;
  }
  return first;
}

// The properties the item's fields make, in the order they are written.
std::vector<icalproperty*> MappedProperties(const Todo& t, std::string_view picture_base) {
  std::vector<icalproperty*> out;
  out.push_back(icalproperty_new_uid(VtodoUid(t).c_str()));
  out.push_back(icalproperty_new_dtstamp(UtcTime(t.updated_at)));
  if (t.created_at > 0) out.push_back(icalproperty_new_created(UtcTime(t.created_at)));
  if (t.updated_at > 0) out.push_back(icalproperty_new_lastmodified(UtcTime(t.updated_at)));
  out.push_back(icalproperty_new_summary(t.content.c_str()));
  if (t.time_millis) out.push_back(icalproperty_new_due(UtcTime(*t.time_millis)));
  if (t.note && !t.note->empty()) out.push_back(icalproperty_new_description(t.note->c_str()));
  if (t.location && !t.location->empty()) out.push_back(icalproperty_new_location(t.location->c_str()));
  out.push_back(icalproperty_new_priority(t.importance == "high" ? 1 : t.importance == "low" ? 9 : 5));
  if (t.necessity == "must") out.push_back(icalproperty_new_categories(kMust));
  if (t.necessity == "optional") out.push_back(icalproperty_new_categories(kOptional));
  if (t.completed_at) {
    out.push_back(icalproperty_new_status(ICAL_STATUS_COMPLETED));
    out.push_back(icalproperty_new_completed(UtcTime(*t.completed_at)));
    out.push_back(icalproperty_new_percentcomplete(100));
  } else {
    out.push_back(icalproperty_new_status(ICAL_STATUS_NEEDSACTION));
  }
  if (t.repeat) {
    icalrecurrencetype rule = icalrecurrencetype_from_string(t.repeat->c_str());
    if (rule.freq != ICAL_NO_RECURRENCE) out.push_back(icalproperty_new_rrule(rule));
  }
  for (const std::string& id : t.image_ids) {
    std::string url = std::string(picture_base) + id;
    icalattach* attach = icalattach_new_from_url(url.c_str());
    out.push_back(icalproperty_new_attach(attach));
    icalattach_unref(attach);
  }
  return out;
}

// `made`, or the client's own property of its kind and value (parameters and all) when it has one
// not used yet.
icalproperty* AsTheClientWroteIt(icalproperty* made, icalcomponent* original, std::vector<icalproperty*>& used) {
  if (!original) return made;
  icalproperty_kind kind = icalproperty_isa(made);
  std::string value = ValueOf(made);
  for (icalproperty* p = icalcomponent_get_first_property(original, kind); p;
       p = icalcomponent_get_next_property(original, kind)) {
    if (std::find(used.begin(), used.end(), p) != used.end() || ValueOf(p) != value) continue;
    used.push_back(p);
    icalproperty_free(made);
    return icalproperty_new_clone(p);
  }
  return made;
}

// Copies the client's properties and components that the item's fields do not stand for.
void AddUnmapped(icalcomponent* todo, icalcomponent* original) {
  for (icalproperty* p = icalcomponent_get_first_property(original, ICAL_ANY_PROPERTY); p;
       p = icalcomponent_get_next_property(original, ICAL_ANY_PROPERTY)) {
    icalproperty_kind kind = icalproperty_isa(p);
    if (IsMapped(kind) || (kind == ICAL_ATTACH_PROPERTY && IsOwnPicture(p))) continue;
    if (kind == ICAL_CATEGORIES_PROPERTY) {
      std::string rest;
      for (const std::string& c : Categories(p)) {
        if (!IsMarker(c)) rest += (rest.empty() ? "" : ",") + c;
      }
      if (rest.empty()) continue;
      if (rest != ValueOf(p)) {
        icalproperty* kept = icalproperty_new_clone(p);
        icalproperty_set_categories(kept, rest.c_str());
        icalcomponent_add_property(todo, kept);
        continue;
      }
    }
    icalcomponent_add_property(todo, icalproperty_new_clone(p));
  }
  for (icalcomponent* c = icalcomponent_get_first_component(original, ICAL_ANY_COMPONENT); c;
       c = icalcomponent_get_next_component(original, ICAL_ANY_COMPONENT)) {
    if (icalcomponent_isa(c) == ICAL_VALARM_COMPONENT && IsOwnAlarm(c)) continue;
    icalcomponent_add_component(todo, icalcomponent_new_clone(c));
  }
}

icalcomponent* OwnAlarm(const Todo& t) {
  icalcomponent* alarm = icalcomponent_new(ICAL_VALARM_COMPONENT);
  icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
  icaltriggertype trigger{};
  trigger.time = icaltime_null_time();
  trigger.duration = icaldurationtype_null_duration();
  icalproperty* p = icalproperty_new_trigger(trigger);
  icalproperty_add_parameter(p, icalparameter_new_related(ICAL_RELATED_END));
  icalcomponent_add_property(alarm, p);
  icalcomponent_add_property(alarm, icalproperty_new_description(t.content.c_str()));
  return alarm;
}

// Milliseconds of a DUE or COMPLETED: a time with a zone (UTC, a TZID the calendar or libical
// knows) as it says; a floating one, or a date at 23:59, in `zone`.
int64_t MillisOf(icalproperty* p, icalcomponent* todo, const TimeZone& zone) {
  icaltimetype t = icalproperty_get_datetime_with_component(p, todo);
  if (t.zone && !t.is_date) {
    return static_cast<int64_t>(icaltime_as_timet_with_zone(t, const_cast<icaltimezone*>(t.zone))) * 1000;
  }
  int hour = t.is_date ? 23 : t.hour;
  int minute = t.is_date ? 59 : t.minute;
  int second = t.is_date ? 0 : t.second;
  GTimeZone* z = zone ? zone.get() : nullptr;
  GTimeZone* utc = z ? nullptr : g_time_zone_new_utc();
  GDateTime* local = g_date_time_new(z ? z : utc, t.year, t.month, t.day, hour, minute, second);
  int64_t millis = local ? g_date_time_to_unix(local) * 1000 : 0;
  if (local) g_date_time_unref(local);
  if (utc) g_time_zone_unref(utc);
  return millis;
}

std::string Importance(int priority) {
  if (priority >= 1 && priority <= 4) return "high";
  if (priority >= 6 && priority <= 9) return "low";
  return "medium";
}

Failure NotACalendar() { return Fail(FailureKind::kInvalid, "日历数据无法识别"); }

}  // namespace

std::string VtodoUid(const Todo& todo) {
  if (todo.caldav_uid && !todo.caldav_uid->empty()) return *todo.caldav_uid;
  return "vetrio-" + todo.id;
}

std::string VtodoCalendar(const Todo& t, std::string_view picture_base) {
  Component original(t.caldav_extra ? icalparser_parse_string(t.caldav_extra->c_str()) : nullptr);
  icalcomponent* client_todo = MainTodo(original.get());
  Component calendar(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
  icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
  icalcomponent_add_property(calendar.get(), icalproperty_new_prodid("-//vetrio//理迅//ZH"));
  if (original && icalcomponent_isa(original.get()) == ICAL_VCALENDAR_COMPONENT) {
    for (icalcomponent* z = icalcomponent_get_first_component(original.get(), ICAL_VTIMEZONE_COMPONENT); z;
         z = icalcomponent_get_next_component(original.get(), ICAL_VTIMEZONE_COMPONENT)) {
      icalcomponent_add_component(calendar.get(), icalcomponent_new_clone(z));
    }
  }
  icalcomponent* todo = icalcomponent_new(ICAL_VTODO_COMPONENT);
  std::vector<icalproperty*> used;
  for (icalproperty* made : MappedProperties(t, picture_base)) {
    bool stamp = icalproperty_isa(made) == ICAL_DTSTAMP_PROPERTY;
    icalcomponent_add_property(todo, stamp ? made : AsTheClientWroteIt(made, client_todo, used));
  }
  if (client_todo) AddUnmapped(todo, client_todo);
  if (t.time_millis) icalcomponent_add_component(todo, OwnAlarm(t));
  icalcomponent_add_component(calendar.get(), todo);
  // The client's other occurrences of the item (RECURRENCE-ID), as it sent them.
  if (original && client_todo != original.get()) {
    for (icalcomponent* c = icalcomponent_get_first_component(original.get(), ICAL_VTODO_COMPONENT); c;
         c = icalcomponent_get_next_component(original.get(), ICAL_VTODO_COMPONENT)) {
      if (c != client_todo) icalcomponent_add_component(calendar.get(), icalcomponent_new_clone(c));
    }
  }
  return Owned(icalcomponent_as_ical_string_r(calendar.get()));
}

Result<Todo> ReadVtodo(std::string_view text, const TimeZone& zone) {
  std::string copy(text);
  Component root(icalparser_parse_string(copy.c_str()));
  if (!root) return NotACalendar();
  icalcomponent* todo = MainTodo(root.get());
  if (!todo) return Fail(FailureKind::kInvalid, "日历数据中没有待办（VTODO）");
  icalproperty* uid = icalcomponent_get_first_property(todo, ICAL_UID_PROPERTY);
  if (!uid || !icalproperty_get_uid(uid) || !*icalproperty_get_uid(uid)) {
    return Fail(FailureKind::kInvalid, "待办缺少 UID");
  }
  Todo t;
  t.caldav_uid = icalproperty_get_uid(uid);
  for (icalcomponent* other = icalcomponent_get_first_component(root.get(), ICAL_VTODO_COMPONENT); other;
       other = icalcomponent_get_next_component(root.get(), ICAL_VTODO_COMPONENT)) {
    icalproperty* id = icalcomponent_get_first_property(other, ICAL_UID_PROPERTY);
    if (!id || !icalproperty_get_uid(id) || *t.caldav_uid != icalproperty_get_uid(id)) {
      return Fail(FailureKind::kInvalid, "一个日历对象只能有一个 UID");
    }
  }
  auto text_of = [&](icalproperty_kind kind) -> std::optional<std::string> {
    icalproperty* p = icalcomponent_get_first_property(todo, kind);
    if (!p) return std::nullopt;
    const char* value = icalvalue_get_text(icalproperty_get_value(p));
    return std::string(value ? value : "");
  };
  t.content = text_of(ICAL_SUMMARY_PROPERTY).value_or("");
  t.note = text_of(ICAL_DESCRIPTION_PROPERTY);
  t.location = text_of(ICAL_LOCATION_PROPERTY);
  if (icalproperty* due = icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY)) {
    t.time_millis = MillisOf(due, todo, zone);
  }
  icalproperty* priority = icalcomponent_get_first_property(todo, ICAL_PRIORITY_PROPERTY);
  t.importance = Importance(priority ? icalproperty_get_priority(priority) : 0);
  for (icalproperty* p = icalcomponent_get_first_property(todo, ICAL_CATEGORIES_PROPERTY); p;
       p = icalcomponent_get_next_property(todo, ICAL_CATEGORIES_PROPERTY)) {
    for (const std::string& c : Categories(p)) {
      if (c == kMust) t.necessity = "must";
      if (c == kOptional) t.necessity = "optional";
    }
  }
  icalproperty* status = icalcomponent_get_first_property(todo, ICAL_STATUS_PROPERTY);
  icalproperty* completed = icalcomponent_get_first_property(todo, ICAL_COMPLETED_PROPERTY);
  bool done = status ? icalproperty_get_status(status) == ICAL_STATUS_COMPLETED : completed != nullptr;
  if (done) {
    icalproperty* when = completed ? completed : icalcomponent_get_first_property(todo, ICAL_LASTMODIFIED_PROPERTY);
    if (!when) when = icalcomponent_get_first_property(todo, ICAL_DTSTAMP_PROPERTY);
    t.completed_at = when ? MillisOf(when, todo, zone) : 0;
  }
  if (icalproperty* created = icalcomponent_get_first_property(todo, ICAL_CREATED_PROPERTY)) {
    t.created_at = MillisOf(created, todo, zone);
  }
  if (icalproperty* rule = icalcomponent_get_first_property(todo, ICAL_RRULE_PROPERTY)) t.repeat = ValueOf(rule);
  t.caldav_extra = Owned(icalcomponent_as_ical_string_r(root.get()));
  return t;
}

}  // namespace vetrio::service
