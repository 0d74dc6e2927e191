// CalDAV (RFC 4791) with collection synchronisation (RFC 6578) for calendar clients such as a
// phone's reminders app: one calendar of VTODOs per account, the account's items.
//
//   /.well-known/caldav                      -> 301 to /dav/
//   /dav/                                    the root (current-user-principal)
//   /dav/principals/{user}/                  the principal (calendar-home-set)
//   /dav/calendars/{user}/                   the calendar home
//   /dav/calendars/{user}/todos/             the calendar "理迅": PROPFIND, REPORT
//   /dav/calendars/{user}/todos/{name}       one item: GET, PUT, DELETE (the service's own items
//                                            are "{uid}.ics"; a client's keep the name it chose)
//   /dav/calendars/{user}/pictures/{id}      an item's picture (its ATTACH)
//
// Every request but OPTIONS needs HTTP Basic with the user name and an app password. An item's
// ETag is its version; the collection's sync token and CTag the account's list version. A
// calendar-query applies a time-range on the VTODO (by CalDAV's rules for to-dos) and prop-filters
// on its properties (defined, is-not-defined, text-match); a param-filter, or a time-range on a
// property, is refused with CALDAV:supported-filter.
// WebDAV XML is read with pugixml, calendar data with libical (domain/vtodo).
#include <cctype>
#include <charconv>
#include <ctime>
#include <limits>
#include <optional>
#include <map>
#include <libical/ical.h>
#include <pugixml.hpp>

#include <cstdlib>

#include "domain/repeat.h"
#include "domain/vtodo.h"
#include "handlers/handlers.h"
#include "http/body.h"
#include "http/conditions.h"
#include "http/filters.h"
#include "util/text.h"

namespace vetrio::service {
namespace {

constexpr std::string_view kDav = "DAV:";
constexpr std::string_view kCalDav = "urn:ietf:params:xml:ns:caldav";
constexpr std::string_view kCalServer = "http://calendarserver.org/ns/";
constexpr std::string_view kAppleIcal = "http://apple.com/ns/ical/";
constexpr const char* kCollectionName = "理迅";
constexpr const char* kCollectionColour = "#E8590CFF";
constexpr const char* kSyncTokenPrefix = "urn:vetrio:sync:";
constexpr size_t kMaxCalendarObject = 256 * 1024;
constexpr RoutePlan kDavPlan{kMaxJsonBodyBytes, true};

// ---- XML in ------------------------------------------------------------------------------------

struct QName {
  std::string ns;
  std::string name;
  bool Is(std::string_view want_ns, std::string_view want_name) const { return ns == want_ns && name == want_name; }
};

// The element's namespace (from the xmlns declarations in scope) and local name.
QName NameOf(const pugi::xml_node& node) {
  std::string_view full = node.name();
  size_t colon = full.find(':');
  std::string prefix = colon == std::string_view::npos ? "" : std::string(full.substr(0, colon));
  std::string local(colon == std::string_view::npos ? full : full.substr(colon + 1));
  std::string attribute = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
  for (pugi::xml_node n = node; n; n = n.parent()) {
    if (pugi::xml_attribute a = n.attribute(attribute.c_str())) return {a.value(), local};
  }
  return {"", local};
}

pugi::xml_node Child(const pugi::xml_node& node, std::string_view ns, std::string_view name) {
  for (pugi::xml_node c : node.children()) {
    if (c.type() == pugi::node_element && NameOf(c).Is(ns, name)) return c;
  }
  return {};
}

// The names asked for in a <prop> element.
std::vector<QName> PropNames(const pugi::xml_node& prop) {
  std::vector<QName> names;
  for (pugi::xml_node c : prop.children()) {
    if (c.type() == pugi::node_element) names.push_back(NameOf(c));
  }
  return names;
}

// ---- XML out -----------------------------------------------------------------------------------

std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string PrefixOf(std::string_view ns) {
  if (ns == kDav) return "d";
  if (ns == kCalDav) return "c";
  if (ns == kCalServer) return "cs";
  if (ns == kAppleIcal) return "ic";
  return "";
}

// <prefix:name>inner</prefix:name>, with a declaration of its own for a namespace not on the root.
std::string Element(const QName& n, const std::string& inner) {
  std::string prefix = PrefixOf(n.ns);
  std::string open = prefix.empty() ? "x:" + n.name + " xmlns:x=\"" + Escaped(n.ns) + "\"" : prefix + ":" + n.name;
  std::string close = (prefix.empty() ? "x" : prefix) + ":" + n.name;
  if (inner.empty()) return "<" + open + "/>";
  return "<" + open + ">" + inner + "</" + close + ">";
}

constexpr const char* kXmlHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" "
    "xmlns:c=\"urn:ietf:params:xml:ns:caldav\" xmlns:cs=\"http://calendarserver.org/ns/\" "
    "xmlns:ic=\"http://apple.com/ns/ical/\">";

HttpResponse Xml(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = "application/xml; charset=utf-8";
  return r;
}

HttpResponse Multistatus(const std::string& responses, const std::string& after = "") {
  return Xml(207, std::string(kXmlHead) + responses + after + "</d:multistatus>\n");
}

// A refused precondition: <d:error><ns:name/></d:error>.
HttpResponse DavError(int status, std::string_view ns, std::string_view name) {
  return Xml(status, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:error xmlns:d=\"DAV:\" "
                     "xmlns:c=\"urn:ietf:params:xml:ns:caldav\">" +
                         Element(QName{std::string(ns), std::string(name)}, "") + "</d:error>\n");
}

HttpResponse Plain(int status, const std::string& message) {
  HttpResponse r;
  r.status = status;
  r.body = message + "\n";
  r.content_type = "text/plain; charset=utf-8";
  return r;
}

HttpResponse Empty(int status) {
  HttpResponse r;
  r.status = status;
  r.content_type.clear();
  return r;
}

// ---- paths -------------------------------------------------------------------------------------

std::string PathEncoded(std::string_view segment) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (char ch : segment) {
    auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '@') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    int value = 0;
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr == text.data() + i + 3) {
      out += static_cast<char>(value);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The name of an item's resource: the one the client that made it chose, else "{uid}.ics".
std::string ResourceName(const Todo& t) { return t.caldav_name ? *t.caldav_name : VtodoUid(t) + ".ics"; }

struct Paths {
  std::string principal, home, collection, pictures;
  explicit Paths(const Account& a)
      : principal("/dav/principals/" + PathEncoded(a.username) + "/"),
        home("/dav/calendars/" + PathEncoded(a.username) + "/"),
        collection(home + "todos/"),
        pictures(home + "pictures/") {}
  std::string Item(const Todo& t) const { return collection + PathEncoded(ResourceName(t)); }
};

std::string SyncToken(int64_t version) { return kSyncTokenPrefix + std::to_string(version); }
std::string ItemTag(int64_t version) { return "\"" + std::to_string(version) + "\""; }

std::string HttpDate(int64_t millis) {
  time_t seconds = static_cast<time_t>(millis / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char out[64];
  std::strftime(out, sizeof out, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return out;
}

// ---- the caller --------------------------------------------------------------------------------

struct Dav {
  const Deps& deps;
  const RouteCall& call;
  Account account;
  Paths paths;

  const HttpRequest& request() const { return call.request; }
  std::string PictureBase() const { return request().addressed_origin + paths.pictures; }
};

using DavHandler = std::function<Result<HttpResponse>(const Dav&)>;

// Runs `handle` for the account of the request's app password; 401 with a Basic challenge
// without one, 403 for another account's path.
Result<HttpResponse> Authenticated(const Deps& deps, const RouteCall& call, const DavHandler& handle) {
  auto caller = AuthenticateAppPassword(deps, call.request);
  if (!caller) {
    if (caller.failure().kind != FailureKind::kUnauthorized) return caller.failure();
    HttpResponse r = Plain(401, "请用用户名和应用密码登录");
    r.headers.emplace_back("WWW-Authenticate", "Basic realm=\"理迅\", charset=\"UTF-8\"");
    return r;
  }
  std::optional<Account> account = deps.store.AccountById(caller->account_id);
  if (!account) return Plain(401, "账号不存在");
  std::string_view user = call.Param("user");
  if (!user.empty() && UserNameKey(Trim(user)) != account->username_key) return Plain(403, "这不是你的日历");
  Paths paths(*account);
  return handle(Dav{deps, call, std::move(*account), std::move(paths)});
}

// ---- resources and their properties -----------------------------------------------------------

enum class Kind { kRoot, kPrincipal, kHome, kCollection, kItem };

struct Resource {
  Kind kind;
  std::string href;
  const Todo* todo = nullptr;  // kItem
};

std::string Href(const std::string& path) { return "<d:href>" + Escaped(path) + "</d:href>"; }

struct PropContext {
  const Dav& dav;
  int64_t version = 0;  // the list version, for the collection
};

// The value of `name` on `r` as XML, or nullopt when the resource has no such property.
std::optional<std::string> PropValue(const PropContext& ctx, const Resource& r, const QName& name) {
  const Dav& dav = ctx.dav;
  bool collection = r.kind == Kind::kCollection;
  if (name.ns == kDav) {
    if (name.name == "resourcetype") {
      switch (r.kind) {
        case Kind::kItem: return "";
        case Kind::kPrincipal: return "<d:principal/><d:collection/>";
        case Kind::kCollection: return "<d:collection/><c:calendar/>";
        default: return "<d:collection/>";
      }
    }
    if (name.name == "displayname") {
      if (r.kind == Kind::kItem) return std::nullopt;
      if (r.kind == Kind::kPrincipal) {
        return Escaped(dav.account.display_name.empty() ? dav.account.username : dav.account.display_name);
      }
      return Escaped(kCollectionName);
    }
    if (name.name == "current-user-principal" || name.name == "principal-URL" ||
        (name.name == "owner" && r.kind != Kind::kRoot)) {
      return Href(dav.paths.principal);
    }
    if (name.name == "current-user-privilege-set") {
      std::string privileges;
      for (const char* p : {"read", "write", "write-content", "write-properties", "bind", "unbind",
                            "read-current-user-privilege-set"}) {
        privileges += "<d:privilege><d:" + std::string(p) + "/></d:privilege>";
      }
      return privileges;
    }
    if (name.name == "supported-report-set" && collection) {
      std::string reports;
      for (const char* report : {"c:calendar-multiget", "c:calendar-query", "d:sync-collection"}) {
        reports += "<d:supported-report><d:report><" + std::string(report) + "/></d:report></d:supported-report>";
      }
      return reports;
    }
    if (name.name == "sync-token" && collection) return SyncToken(ctx.version);
    if (name.name == "getetag" && r.todo) return Escaped(ItemTag(r.todo->version));
    if (name.name == "getcontenttype" && r.todo) return "text/calendar; charset=utf-8; component=vtodo";
    if (name.name == "getlastmodified" && r.todo) return HttpDate(r.todo->updated_at);
    return std::nullopt;
  }
  if (name.ns == kCalDav) {
    if (name.name == "calendar-home-set") return Href(dav.paths.home);
    if (name.name == "calendar-data" && r.todo) return Escaped(VtodoCalendar(*r.todo, dav.PictureBase()));
    if (!collection) return std::nullopt;
    if (name.name == "supported-calendar-component-set") return "<c:comp name=\"VTODO\"/>";
    if (name.name == "supported-calendar-data") return "<c:calendar-data content-type=\"text/calendar\" version=\"2.0\"/>";
    if (name.name == "calendar-description") return Escaped("理迅的待办");
    if (name.name == "max-resource-size") return std::to_string(kMaxCalendarObject);
    return std::nullopt;
  }
  if (name.ns == kCalServer && name.name == "getctag" && collection) return std::to_string(ctx.version);
  if (name.ns == kAppleIcal && collection) {
    if (name.name == "calendar-color") return kCollectionColour;
    if (name.name == "calendar-order") return "1";
  }
  return std::nullopt;
}

// What <allprop/> (or an empty PROPFIND) gives.
std::vector<QName> AllProps() {
  std::vector<QName> names;
  for (const char* n : {"resourcetype", "displayname", "getetag", "getcontenttype", "getlastmodified", "sync-token",
                        "current-user-principal", "supported-report-set"}) {
    names.push_back({std::string(kDav), n});
  }
  for (const char* n : {"supported-calendar-component-set", "calendar-description"}) {
    names.push_back({std::string(kCalDav), n});
  }
  names.push_back({std::string(kCalServer), "getctag"});
  names.push_back({std::string(kAppleIcal), "calendar-color"});
  return names;
}

// One <d:response> for `r`: the properties it has under 200, those it has not under 404 (left
// out when `found_only`, as for allprop and propname; `names_only` for propname).
std::string PropResponse(const PropContext& ctx, const Resource& r, const std::vector<QName>& names,
                         bool found_only = false, bool names_only = false) {
  std::string found, missing;
  for (const QName& n : names) {
    std::optional<std::string> value = PropValue(ctx, r, n);
    if (value) {
      found += Element(n, names_only ? "" : *value);
    } else if (!found_only) {
      missing += Element(n, "");
    }
  }
  std::string out = "<d:response>" + Href(r.href);
  if (!found.empty()) out += "<d:propstat><d:prop>" + found + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>";
  if (!missing.empty()) {
    out += "<d:propstat><d:prop>" + missing + "</d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>";
  }
  return out + "</d:response>";
}

std::string StatusResponse(const std::string& href, const char* status) {
  return "<d:response>" + Href(href) + "<d:status>HTTP/1.1 " + status + "</d:status></d:response>";
}

// ---- items -------------------------------------------------------------------------------------

// The account's items by their resource names ("{uid}.ics").
std::map<std::string, Todo> ItemsByName(const Dav& dav, int64_t* version) {
  std::map<std::string, Todo> items;
  for (Todo& t : dav.deps.store.Todos(dav.account.id, version)) {
    std::string name = ResourceName(t);
    items.emplace(std::move(name), std::move(t));
  }
  return items;
}

// The account's item whose resource name is `file`. Found by its id where the name tells it (a
// name a client gave, or the service's own "vetrio-{id}.ics"), so that one item's request reads one
// item; only a name neither tells is looked for in the whole list.
std::optional<Todo> ItemNamed(const Dav& dav, std::string_view file) {
  auto named = [&](const std::string& id) -> std::optional<Todo> {
    std::optional<Todo> t = dav.deps.store.FindTodo(dav.account.id, id);
    if (t && ResourceName(*t) == file) return t;
    return std::nullopt;
  };
  for (const auto& [id, name] : dav.deps.store.CalendarNames(dav.account.id)) {
    if (name == file) {
      if (auto t = named(id)) return t;
    }
  }
  constexpr std::string_view kOwn = "vetrio-", kExtension = ".ics";
  if (file.starts_with(kOwn) && file.ends_with(kExtension) && file.size() > kOwn.size() + kExtension.size()) {
    if (auto t = named(std::string(file.substr(kOwn.size(), file.size() - kOwn.size() - kExtension.size())))) return t;
  }
  std::map<std::string, Todo> items = ItemsByName(dav, nullptr);
  auto found = items.find(std::string(file));
  if (found == items.end()) return std::nullopt;
  return std::move(found->second);
}

// The body as XML; nullopt with an empty document for an empty body; a 400 for one that is none.
Result<pugi::xml_document*> ReadXml(const HttpRequest& request, pugi::xml_document& doc) {
  if (Trim(request.body).empty()) return static_cast<pugi::xml_document*>(nullptr);
  pugi::xml_parse_result parsed = doc.load_buffer(request.body.data(), request.body.size());
  if (!parsed) return Fail(FailureKind::kInvalid, std::string("XML 无法解析：") + parsed.description());
  return &doc;
}

// ---- PROPFIND ----------------------------------------------------------------------------------

struct PropRequest {
  std::vector<QName> names;
  bool all = false;
  bool names_only = false;
};

Result<PropRequest> ReadPropfind(const HttpRequest& request) {
  pugi::xml_document doc;
  auto xml = ReadXml(request, doc);
  if (!xml) return xml.failure();
  PropRequest asked;
  if (!*xml) {
    asked.all = true;
    asked.names = AllProps();
    return asked;
  }
  pugi::xml_node root = doc.document_element();
  if (!NameOf(root).Is(kDav, "propfind")) return Fail(FailureKind::kInvalid, "应为 DAV:propfind");
  if (pugi::xml_node prop = Child(root, kDav, "prop")) {
    asked.names = PropNames(prop);
  } else if (Child(root, kDav, "propname")) {
    asked.all = asked.names_only = true;
    asked.names = AllProps();
  } else {
    asked.all = true;
    asked.names = AllProps();
  }
  return asked;
}

// "0", "1", or "infinity" (also when absent).
std::string Depth(const HttpRequest& request) {
  std::string depth = Trim(request.Header("depth"));
  return depth.empty() ? "infinity" : depth;
}

Result<HttpResponse> Propfind(const Dav& dav, Kind kind) {
  auto asked = ReadPropfind(dav.request());
  if (!asked) return asked.failure();
  std::string depth = Depth(dav.request());
  if (depth != "0" && depth != "1" && depth != "infinity") return Plain(400, "Depth 应为 0、1 或 infinity");
  bool children = depth != "0";
  if (depth == "infinity" && (kind == Kind::kHome || kind == Kind::kCollection)) {
    return DavError(403, kDav, "propfind-finite-depth");
  }
  PropContext ctx{dav, 0};
  std::string out;
  auto add = [&](const Resource& r) { out += PropResponse(ctx, r, asked->names, asked->all, asked->names_only); };
  switch (kind) {
    case Kind::kRoot:
      add({Kind::kRoot, "/dav/"});
      break;
    case Kind::kPrincipal:
      add({Kind::kPrincipal, dav.paths.principal});
      break;
    case Kind::kHome:
      ctx.version = dav.deps.store.TodosVersion(dav.account.id);
      add({Kind::kHome, dav.paths.home});
      if (children) add({Kind::kCollection, dav.paths.collection});
      break;
    case Kind::kCollection: {
      std::vector<Todo> todos;
      if (children) {
        todos = dav.deps.store.Todos(dav.account.id, &ctx.version);
      } else {
        ctx.version = dav.deps.store.TodosVersion(dav.account.id);
      }
      add({Kind::kCollection, dav.paths.collection});
      for (const Todo& t : todos) add({Kind::kItem, dav.paths.Item(t), &t});
      break;
    }
    case Kind::kItem: {
      std::optional<Todo> t = ItemNamed(dav, dav.call.Param("file"));
      if (!t) return Plain(404, "待办不存在");
      add({Kind::kItem, dav.paths.Item(*t), &*t});
      break;
    }
  }
  return Multistatus(out);
}

// ---- REPORT ------------------------------------------------------------------------------------

// The resource name an href names in this collection; "" when it names none.
std::string FileOf(const Dav& dav, std::string_view href) {
  std::string_view h = href;
  if (size_t scheme = h.find("://"); scheme != std::string_view::npos) {
    size_t path = h.find('/', scheme + 3);
    h = path == std::string_view::npos ? std::string_view("/") : h.substr(path);
  }
  std::string decoded = PercentDecoded(Trim(h));
  std::string collection = PercentDecoded(dav.paths.collection);
  if (!decoded.starts_with(collection)) return "";
  std::string file = decoded.substr(collection.size());
  return file.find('/') == std::string::npos ? file : "";
}

Result<HttpResponse> Multiget(const Dav& dav, const pugi::xml_node& root) {
  std::vector<QName> names = PropNames(Child(root, kDav, "prop"));
  PropContext ctx{dav, 0};
  std::map<std::string, Todo> items = ItemsByName(dav, &ctx.version);
  std::string out;
  for (pugi::xml_node c : root.children()) {
    if (c.type() != pugi::node_element || !NameOf(c).Is(kDav, "href")) continue;
    std::string href = Trim(c.child_value());
    auto found = items.find(FileOf(dav, href));
    if (found == items.end()) {
      out += StatusResponse(href, "404 Not Found");
    } else {
      out += PropResponse(ctx, {Kind::kItem, dav.paths.Item(found->second), &found->second}, names);
    }
  }
  return Multistatus(out);
}

// A calendar-query's filter as far as the service applies it: the component it asks for, a
// time-range on the VTODO, and prop-filters on its properties (defined, is-not-defined, or a
// text-match, i;ascii-casemap substring, negated or not).
struct PropFilter {
  std::string name;  // upper case
  bool is_not_defined = false;
  bool has_text = false;
  std::string text;  // lower case unless `octet`
  bool octet = false;  // i;octet: letter case counts
  bool negate = false;
};
// A time-range on the VTODO, in seconds since the epoch; an end or start not given is open.
struct TimeRange {
  int64_t start = std::numeric_limits<int64_t>::min();
  int64_t end = std::numeric_limits<int64_t>::max();
};
struct QueryFilter {
  bool todos = true;
  bool any_of = false;
  std::vector<PropFilter> props;
  std::optional<TimeRange> range;
};

// A time-range's bound: an iCalendar UTC date-time ("20270102T000000Z"); nullopt when it is not one.
std::optional<int64_t> RangeBound(const char* text) {
  if (text == nullptr || *text == 0) return std::nullopt;
  std::string_view value(text);
  if (value.size() != 16 || value.back() != 'Z' || value[8] != 'T') return std::nullopt;
  icaltimetype t = icaltime_from_string(text);
  if (icaltime_is_null_time(t) || !icaltime_is_valid_time(t)) return std::nullopt;
  return static_cast<int64_t>(icaltime_as_timet_with_zone(t, icaltimezone_get_utc_timezone()));
}

Result<TimeRange> ReadTimeRange(const pugi::xml_node& node) {
  TimeRange r;
  const char* start = node.attribute("start").value();
  const char* end = node.attribute("end").value();
  if (*start == 0 && *end == 0) return Fail(FailureKind::kInvalid, "time-range 需要 start 或 end");
  if (*start) {
    auto at = RangeBound(start);
    if (!at) return Fail(FailureKind::kInvalid, "time-range 的 start 应为 UTC 时间，如 20270102T000000Z");
    r.start = *at;
  }
  if (*end) {
    auto at = RangeBound(end);
    if (!at) return Fail(FailureKind::kInvalid, "time-range 的 end 应为 UTC 时间，如 20270102T000000Z");
    r.end = *at;
  }
  if (r.end <= r.start) return Fail(FailureKind::kInvalid, "time-range 的 end 应晚于 start");
  return r;
}

// The time of the VTODO's property `kind`, in seconds since the epoch (floating times and dates read
// as UTC); nullopt when it has none.
std::optional<int64_t> TodoTime(icalcomponent* todo, icalproperty_kind kind) {
  icalproperty* p = icalcomponent_get_first_property(todo, kind);
  if (p == nullptr) return std::nullopt;
  icaltimetype t = icalproperty_get_datetime_with_component(p, todo);
  if (icaltime_is_null_time(t)) return std::nullopt;
  const icaltimezone* zone = t.zone != nullptr ? t.zone : icaltimezone_get_utc_timezone();
  return static_cast<int64_t>(icaltime_as_timet_with_zone(t, zone));
}

// Whether the VTODO overlaps `r`, by the rules CalDAV gives for to-dos (which of DTSTART, DURATION,
// DUE, COMPLETED and CREATED it has decides what is compared). A repeating item is judged by its
// current due time, the occurrence the service keeps.
bool Overlaps(icalcomponent* todo, const TimeRange& r) {
  std::optional<int64_t> dtstart = TodoTime(todo, ICAL_DTSTART_PROPERTY);
  std::optional<int64_t> due = TodoTime(todo, ICAL_DUE_PROPERTY);
  std::optional<int64_t> completed = TodoTime(todo, ICAL_COMPLETED_PROPERTY);
  std::optional<int64_t> created = TodoTime(todo, ICAL_CREATED_PROPERTY);
  icalproperty* duration_property = icalcomponent_get_first_property(todo, ICAL_DURATION_PROPERTY);
  const int64_t start = r.start, end = r.end;
  if (dtstart && duration_property && !due) {
    int64_t until = *dtstart + icaldurationtype_as_int(icalproperty_get_duration(duration_property));
    return start <= until && (end > *dtstart || end >= until);
  }
  if (dtstart && due) return (start < *due || start <= *dtstart) && (end > *dtstart || end >= *due);
  if (dtstart) return start <= *dtstart && end > *dtstart;
  if (due) return start < *due && end >= *due;
  if (completed && created) return (start <= *created || start <= *completed) && (end >= *created || end >= *completed);
  if (completed) return start <= *completed && end >= *completed;
  if (created) return end > *created;
  return true;
}

Failure Unsupported() { return Fail(FailureKind::kForbidden, "supported-filter"); }

Result<PropFilter> ReadPropFilter(const pugi::xml_node& node) {
  PropFilter f;
  f.name = node.attribute("name").value();
  for (char& c : f.name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (f.name.empty()) return Unsupported();
  for (pugi::xml_node c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    QName n = NameOf(c);
    if (n.Is(kCalDav, "is-not-defined")) {
      f.is_not_defined = true;
    } else if (n.Is(kCalDav, "text-match")) {
      std::string_view collation = c.attribute("collation").value();
      f.octet = collation == "i;octet";
      if (!f.octet && !collation.empty() && collation != "i;ascii-casemap" && collation != "i;unicode-casemap") {
        return Unsupported();
      }
      f.has_text = true;
      f.text = f.octet ? std::string(c.child_value()) : AsciiLower(c.child_value());
      f.negate = std::string_view(c.attribute("negate-condition").value()) == "yes";
    } else {
      return Unsupported();  // time-range or param-filter on a property
    }
  }
  return f;
}

Result<QueryFilter> ReadQueryFilter(const pugi::xml_node& filter) {
  QueryFilter q;
  if (!filter) return q;
  pugi::xml_node calendar = Child(filter, kCalDav, "comp-filter");
  if (!calendar || std::string_view(calendar.attribute("name").value()) != "VCALENDAR") {
    return Fail(FailureKind::kInvalid, "过滤条件应从 VCALENDAR 开始");
  }
  for (pugi::xml_node c : calendar.children()) {
    if (c.type() != pugi::node_element) continue;
    if (!NameOf(c).Is(kCalDav, "comp-filter")) return Unsupported();
    q.todos = q.todos && std::string_view(c.attribute("name").value()) == "VTODO";
    q.any_of = std::string_view(c.attribute("test").value()) == "anyof";
    for (pugi::xml_node inner : c.children()) {
      if (inner.type() != pugi::node_element) continue;
      QName in = NameOf(inner);
      if (in.Is(kCalDav, "time-range")) {
        auto range = ReadTimeRange(inner);
        if (!range) return range.failure();
        q.range = *range;
        continue;
      }
      if (in.Is(kCalDav, "is-not-defined")) {
        q.todos = false;
        continue;
      }
      if (!in.Is(kCalDav, "prop-filter")) return Unsupported();
      auto prop = ReadPropFilter(inner);
      if (!prop) return prop.failure();
      q.props.push_back(std::move(*prop));
    }
  }
  return q;
}

bool Passes(const PropFilter& f, icalcomponent* todo) {
  bool defined = false;
  bool matched = false;
  for (icalproperty* p = icalcomponent_get_first_property(todo, ICAL_ANY_PROPERTY); p;
       p = icalcomponent_get_next_property(todo, ICAL_ANY_PROPERTY)) {
    const char* name = icalproperty_get_property_name(p);
    if (!name || AsciiLower(name) != AsciiLower(f.name)) continue;
    defined = true;
    char* value = icalproperty_get_value_as_string_r(p);
    if (value && (f.octet ? std::string(value) : AsciiLower(value)).find(f.text) != std::string::npos) matched = true;
    std::free(value);
  }
  if (f.is_not_defined) return !defined;
  if (!f.has_text) return defined;
  return defined && (matched != f.negate);
}

bool Passes(const QueryFilter& q, const std::string& calendar) {
  if (q.props.empty() && !q.range) return true;
  icalcomponent* root = icalparser_parse_string(calendar.c_str());
  icalcomponent* todo = root ? icalcomponent_get_first_component(root, ICAL_VTODO_COMPONENT) : nullptr;
  bool any = false, all = true;
  for (const PropFilter& f : q.props) {
    bool ok = todo && Passes(f, todo);
    any = any || ok;
    all = all && ok;
  }
  // The time-range stands beside the prop-filters: "anyof" takes either, "allof" needs both.
  if (q.range) {
    bool ok = todo && Overlaps(todo, *q.range);
    any = any || ok;
    all = all && ok;
  }
  if (root) icalcomponent_free(root);
  return q.any_of ? any : all;
}

Result<HttpResponse> Query(const Dav& dav, const pugi::xml_node& root) {
  auto filter = ReadQueryFilter(Child(root, kCalDav, "filter"));
  if (!filter) {
    if (filter.failure().kind == FailureKind::kForbidden) return DavError(403, kCalDav, "supported-filter");
    return filter.failure();
  }
  std::vector<QName> names = PropNames(Child(root, kDav, "prop"));
  PropContext ctx{dav, 0};
  std::vector<Todo> items = filter->todos ? dav.deps.store.Todos(dav.account.id, &ctx.version) : std::vector<Todo>();
  std::string out;
  for (const Todo& t : items) {
    if (!Passes(*filter, VtodoCalendar(t, dav.PictureBase()))) continue;
    out += PropResponse(ctx, {Kind::kItem, dav.paths.Item(t), &t}, names);
  }
  return Multistatus(out);
}

std::optional<int64_t> ReadSyncToken(std::string_view token) {
  if (!token.starts_with(kSyncTokenPrefix)) return std::nullopt;
  token.remove_prefix(std::string_view(kSyncTokenPrefix).size());
  int64_t version = 0;
  auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), version);
  if (token.empty() || error != std::errc() || end != token.data() + token.size() || version < 0) return std::nullopt;
  return version;
}

Result<HttpResponse> SyncCollection(const Dav& dav, const pugi::xml_node& root) {
  std::vector<QName> names = PropNames(Child(root, kDav, "prop"));
  std::string token = Trim(Child(root, kDav, "sync-token").child_value());
  std::string level = Trim(Child(root, kDav, "sync-level").child_value());
  if (!level.empty() && level != "1" && level != "infinite") return Plain(400, "sync-level 应为 1");
  if (Child(root, kDav, "limit")) return DavError(403, kDav, "number-of-matches-within-limits");
  TodoChanges changes;
  if (token.empty()) {
    changes.todos = dav.deps.store.Todos(dav.account.id, &changes.version);
  } else {
    std::optional<int64_t> since = ReadSyncToken(token);
    if (!since) return DavError(403, kDav, "valid-sync-token");
    changes = dav.deps.store.TodosSince(dav.account.id, *since);
    if (changes.full) return DavError(403, kDav, "valid-sync-token");
  }
  PropContext ctx{dav, changes.version};
  std::string out;
  for (const Todo& t : changes.todos) out += PropResponse(ctx, {Kind::kItem, dav.paths.Item(t), &t}, names);
  if (!changes.deleted.empty()) {
    std::map<std::string, std::string> resource_names;
    for (auto& [id, name] : dav.deps.store.CalendarNames(dav.account.id)) resource_names.emplace(id, name);
    for (const std::string& id : changes.deleted) {
      Todo gone;
      gone.id = id;
      if (auto name = resource_names.find(id); name != resource_names.end()) gone.caldav_name = name->second;
      out += StatusResponse(dav.paths.Item(gone), "404 Not Found");
    }
  }
  return Multistatus(out, "<d:sync-token>" + Escaped(SyncToken(changes.version)) + "</d:sync-token>");
}

Result<HttpResponse> Report(const Dav& dav) {
  pugi::xml_document doc;
  auto xml = ReadXml(dav.request(), doc);
  if (!xml) return xml.failure();
  if (!*xml) return Plain(400, "REPORT 需要一个 XML 请求体");
  pugi::xml_node root = doc.document_element();
  QName name = NameOf(root);
  if (name.Is(kCalDav, "calendar-multiget")) return Multiget(dav, root);
  if (name.Is(kCalDav, "calendar-query")) return Query(dav, root);
  if (name.Is(kDav, "sync-collection")) return SyncCollection(dav, root);
  return DavError(403, kDav, "supported-report");
}

// ---- one item ----------------------------------------------------------------------------------

Result<HttpResponse> GetItem(const Dav& dav) {
  std::optional<Todo> t = ItemNamed(dav, dav.call.Param("file"));
  if (!t) return Plain(404, "待办不存在");
  HttpResponse r;
  r.body = VtodoCalendar(*t, dav.PictureBase());
  r.content_type = "text/calendar; charset=utf-8";
  r.headers.emplace_back("ETag", ItemTag(t->version));
  r.headers.emplace_back("Last-Modified", HttpDate(t->updated_at));
  r.headers.emplace_back("Cache-Control", "private, no-cache");
  return r;
}

Result<void> CheckSizes(const Todo& t) {
  if (auto content = CheckContent(t.content, true); !content) return content.failure();
  if (t.content.size() > kMaxContent) return Fail(FailureKind::kTooLarge, "待办内容太长");
  if (t.note && t.note->size() > kMaxNote) return Fail(FailureKind::kTooLarge, "备注太长");
  if (t.location && t.location->size() > kMaxShortText) return Fail(FailureKind::kTooLarge, "地点太长");
  return {};
}

// The change a client's object makes to an item: every mapped field as the object has it.
TodoChange ChangeOf(const Todo& sent, const std::optional<std::string>& repeat) {
  TodoChange c;
  c.content = sent.content;
  c.time_millis = sent.time_millis;
  c.note = sent.note;
  c.location = sent.location;
  c.importance = sent.importance;
  c.necessity = sent.necessity;
  c.completed_at = sent.completed_at;
  c.repeat = repeat;
  return c;
}

struct RefusedPut {
  Failure failure;
};

Result<HttpResponse> PutItem(const Dav& dav) {
  std::string file(dav.call.Param("file"));
  if (!file.ends_with(".ics")) return Plain(403, "资源名应以 .ics 结尾");
  if (dav.request().body.size() > kMaxCalendarObject) return DavError(403, kCalDav, "max-resource-size");
  RecognitionClock clock = dav.deps.capture.ReadingClock();
  auto sent = ReadVtodo(dav.request().body, TimeZone::Named(clock.time_zone));
  if (!sent) return DavError(403, kCalDav, "valid-calendar-data");
  if (auto sizes = CheckSizes(*sent); !sizes) return sizes.failure();
  if (sent->completed_at && *sent->completed_at <= 0) sent->completed_at = clock.now_millis;
  std::optional<std::string> repeat;
  if (sent->repeat) {
    auto checked = CheckRepeat(*sent->repeat);
    if (!checked) return Plain(403, checked.failure().message);
    repeat = *checked;
  }
  const HttpRequest& request = dav.request();
  bool create_only = Trim(request.Header("if-none-match")) == "*";
  bool has_if_match = !request.Header("if-match").empty();
  std::map<std::string, Todo> items = ItemsByName(dav, nullptr);
  auto named = items.find(file);
  std::optional<Todo> current;
  if (named != items.end()) current = std::move(named->second);
  if (current && create_only) return Plain(412, "这条待办已经存在");
  // One UID, one resource: a new name for a UID in use, or another UID at a name, is refused.
  if (current && VtodoUid(*current) != *sent->caldav_uid) return DavError(403, kCalDav, "no-uid-conflict");
  if (!current) {
    for (const auto& [name, t] : items) {
      if (VtodoUid(t) == *sent->caldav_uid) return DavError(403, kCalDav, "no-uid-conflict");
    }
    if (has_if_match) return Plain(412, "这条待办不存在");
    NewTodo item;
    ChangeOf(*sent, repeat).ApplyTo(item.todo);
    if (auto started = StartRepeat(item.todo); !started) return Plain(403, started.failure().message);
    item.todo.caldav_uid = sent->caldav_uid;
    item.todo.caldav_extra = sent->caldav_extra;
    item.todo.caldav_name = file;
    item.todo.created_at = sent->created_at;
    std::vector<NewTodo> added;
    added.push_back(std::move(item));
    std::vector<Todo> made = dav.deps.store.AddTodos(dav.account.id, std::move(added), clock.now_millis);
    HttpResponse r = Empty(201);
    r.headers.emplace_back("ETag", ItemTag(made.at(0).version));
    return r;
  }
  TodoChange change = ChangeOf(*sent, repeat);
  if (change.completed_at && *change.completed_at && current->repeat) change.completes_due = current->time_millis;
  // A completion the client sends again of an item already completed is no new completion.
  if (current->completed_at && sent->completed_at) change.completed_at.reset();
  TodoWrite write;
  bool moved_on = false;  // a completion moved a repeating item on: it is not what the client sent
  try {
    write = dav.deps.store.UpdateTodoIf(
        dav.account.id, current->id,
        [&](Todo& t) {
          TodoChange apply = change;
          // A time moved by the client leaves the words it was read from behind.
          if (apply.time_millis && *apply.time_millis != t.time_millis && t.time_text) {
            apply.time_text = std::optional<std::string>();
          }
          auto edit = EditTodo(apply, t, clock);
          if (!edit) throw RefusedPut{edit.failure()};
          moved_on = edit->has_value();
          t.caldav_extra = sent->caldav_extra;
        },
        std::nullopt, clock.now_millis, IfMatchVersions(request));
  } catch (const RefusedPut& refused) {
    return Plain(403, refused.failure.message);
  }
  switch (write.outcome) {
    case TodoWrite::Outcome::kMissing: return Plain(404, "待办不存在");
    case TodoWrite::Outcome::kChanged: return Plain(412, "这条待办已在其他设备上改过");
    case TodoWrite::Outcome::kDone: break;
  }
  HttpResponse r = Empty(204);
  // The service keeps what the client sent in its own form (libical's), with nothing lost; the
  // ETag says the client's copy is current, so that it does not fetch every item it wrote. Not
  // sent when the item is no longer what the client sent.
  if (!moved_on) r.headers.emplace_back("ETag", ItemTag(write.todo.version));
  return r;
}

Result<HttpResponse> DeleteItem(const Dav& dav) {
  std::optional<Todo> current = ItemNamed(dav, dav.call.Param("file"));
  if (!current) return Plain(404, "待办不存在");
  TodoWrite write = dav.deps.store.DeleteTodoIf(dav.account.id, current->id, dav.deps.clock(),
                                                IfMatchVersions(dav.request()));
  switch (write.outcome) {
    case TodoWrite::Outcome::kMissing: return Plain(404, "待办不存在");
    case TodoWrite::Outcome::kChanged: return Plain(412, "这条待办已在其他设备上改过");
    case TodoWrite::Outcome::kDone: break;
  }
  return Empty(204);
}

Result<HttpResponse> GetPicture(const Dav& dav) {
  std::optional<Picture> picture = dav.deps.store.Image(dav.account.id, std::string(dav.call.Param("id")));
  if (!picture) return Plain(404, "图片不存在");
  HttpResponse r;
  r.body = std::move(picture->bytes);
  r.content_type = picture->mime;
  r.headers.emplace_back("ETag", picture->etag);
  r.headers.emplace_back("Cache-Control", "private, max-age=31536000, immutable");
  return r;
}

// PROPPATCH: the service keeps no properties of a client's (a colour, an order), and says so for
// each one asked, as a multistatus with 403 each (RFC 4918: all or none are set).
Result<HttpResponse> Proppatch(const Dav& dav) {
  pugi::xml_document doc;
  auto xml = ReadXml(dav.request(), doc);
  if (!xml) return xml.failure();
  if (!*xml || !NameOf(doc.document_element()).Is(kDav, "propertyupdate")) {
    return Plain(400, "应为 DAV:propertyupdate");
  }
  std::string refused;
  for (pugi::xml_node change : doc.document_element().children()) {
    if (change.type() != pugi::node_element) continue;
    for (const QName& n : PropNames(Child(change, kDav, "prop"))) refused += Element(n, "");
  }
  std::string out = "<d:response>" + Href(dav.request().path) + "<d:propstat><d:prop>" + refused +
                    "</d:prop><d:status>HTTP/1.1 403 Forbidden</d:status></d:propstat>"
                    "<d:responsedescription>" + Escaped("理迅不保存日历的这些属性") + "</d:responsedescription></d:response>";
  return Multistatus(out);
}

// ---- routes ------------------------------------------------------------------------------------

HttpResponse Options() {
  HttpResponse r = Empty(200);
  r.headers.emplace_back("DAV", "1, 3, calendar-access");
  r.headers.emplace_back("Allow", "OPTIONS, GET, HEAD, PUT, DELETE, PROPFIND, REPORT");
  return r;
}

HttpResponse WellKnown() {
  HttpResponse r = Empty(301);
  r.headers.emplace_back("Location", "/dav/");
  return r;
}

}  // namespace

void AddCalDavRoutes(Router& router, const Deps& deps) {
  // Each collection path with and without its closing slash; clients use both.
  auto add = [&](const char* method, std::string pattern, RoutePlan plan, DavHandler handle) {
    Handler handler = [&deps, handle](const RouteCall& call) { return Authenticated(deps, call, handle); };
    router.Add({method, pattern, plan, Access::kPublic, handler});
    if (pattern.ends_with('/')) router.Add({method, pattern.substr(0, pattern.size() - 1), plan, Access::kPublic, handler});
  };
  struct Place {
    const char* pattern;
    Kind kind;
  };
  for (const Place& place : {Place{"/dav/", Kind::kRoot}, Place{"/dav/principals/:user/", Kind::kPrincipal},
                             Place{"/dav/calendars/:user/", Kind::kHome},
                             Place{"/dav/calendars/:user/todos/", Kind::kCollection},
                             Place{"/dav/calendars/:user/todos/:file", Kind::kItem}}) {
    Kind kind = place.kind;
    add("PROPFIND", place.pattern, kDavPlan, [kind](const Dav& dav) { return Propfind(dav, kind); });
    if (kind == Kind::kCollection) {
      add("REPORT", place.pattern, kDavPlan, Report);
      add("PROPPATCH", place.pattern, kDavPlan, Proppatch);
    }
    if (kind == Kind::kItem) {
      add("GET", place.pattern, kDavPlan, GetItem);
      add("HEAD", place.pattern, kDavPlan, GetItem);
      add("PUT", place.pattern, kDavPlan, PutItem);
      add("DELETE", place.pattern, kDavPlan, DeleteItem);
    }
  }
  add("GET", "/dav/calendars/:user/pictures/:id", kDavPlan, GetPicture);
  add("HEAD", "/dav/calendars/:user/pictures/:id", kDavPlan, GetPicture);
  for (const char* pattern : {"/.well-known/caldav", "/.well-known/caldav/"}) {
    for (const char* method : {"GET", "HEAD", "PROPFIND"}) {
      // The body (a PROPFIND's) is read and let go: the answer is the redirect whatever it asks.
      router.Add({method, pattern, RoutePlan{64 * 1024, false}, Access::kPublic, [](const RouteCall&) -> Result<HttpResponse> {
                    return WellKnown();
                  }});
    }
  }
}

// The answer to OPTIONS on a CalDAV path: what it serves, without a sign-in.
HttpResponse CalDavOptions() { return Options(); }

bool IsCalDavPath(std::string_view path) {
  return path == "/dav" || path.starts_with("/dav/") || path == "/.well-known/caldav" ||
         path == "/.well-known/caldav/";
}

}  // namespace vetrio::service
