// The service's interface as plain functions from a parsed request (and, on signed-in routes,
// the caller) to a response, each file declaring its routes beside its handlers. Expected
// failures are returned as Failure; a store fault is thrown as StoreError. Every handler is safe
// to call from several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>

#include "domain/capture.h"
#include "domain/events.h"
#include "domain/items.h"
#include "domain/limiter.h"
#include "domain/list_cache.h"
#include "domain/passwords.h"
#include "domain/sessions.h"
#include "http/router.h"
#include "store/store.h"
#include "util/crypto.h"

namespace vetrio::service {

// What the handlers work with; every member outlives the router the routes are added to.
struct Deps {
  Store& store;
  Sessions& sessions;
  const SealingKey& key;
  std::function<int64_t()> clock;
  bool registration_open = true;
  bool model_configured = false;
  AttemptLimiter& by_name;        // password checks of signed-in accounts per user name
  AttemptLimiter& by_address;     // sign-in attempts per address
  AttemptLimiter& registrations;  // registrations per address
  SignInThrottle& sign_ins;       // failed sign-ins per name and address, and per name
  Passwords& passwords;
  ListCache& lists;
  Capture& capture;
  Events& events;  // the open event streams
};

// The plans routes declare: answered at once without a body; a JSON body; pictures in the body.
inline constexpr RoutePlan kLightPlan{0, false};
inline constexpr RoutePlan kJsonPlan{kMaxJsonBodyBytes, true};
inline constexpr RoutePlan kPicturePlan{kMaxBodyBytes, true};

void AddHealthRoutes(Router& router, const Deps& deps);   // GET|HEAD /api/health, /api/ready
void AddAuthRoutes(Router& router, const Deps& deps);     // POST /api/auth/{register,login,logout,password}
// PATCH /api/me, GET /api/me/sessions, POST /api/me/sessions/others/logout
void AddMeRoutes(Router& router, const Deps& deps);
// GET|POST /api/todos, PATCH|DELETE /api/todos/:id, POST /api/todos/:id/restore
void AddTodoRoutes(Router& router, const Deps& deps);
void AddIngestRoutes(Router& router, const Deps& deps);   // POST /api/ingest
void AddPictureRoutes(Router& router, const Deps& deps);  // GET|HEAD /api/images/:id
// GET /api/me/export, GET /api/me/export.ics, POST /api/me/import
void AddExportRoutes(Router& router, const Deps& deps);
void AddEventRoutes(Router& router, const Deps& deps);    // GET /api/events
// POST|GET /api/app-passwords, DELETE /api/app-passwords/:id
void AddAppPasswordRoutes(Router& router, const Deps& deps);
// CalDAV for calendar clients under /dav/ and /.well-known/caldav (handlers/caldav.cc).
void AddCalDavRoutes(Router& router, const Deps& deps);

// True for the paths CalDAV serves (/dav/..., /.well-known/caldav): the web app's files are not
// looked for there, and OPTIONS is answered by CalDavOptions, not as a CORS preflight.
bool IsCalDavPath(std::string_view path);
HttpResponse CalDavOptions();

// The account of a request that bears HTTP Basic credentials of a user name and one of its app
// passwords; failures count towards the sign-in limits as the API's do. kUnauthorized for wrong
// or missing credentials, kTooMany when the limits hold the caller back, kForbidden for a
// disabled account. Marks the app password used.
Result<Caller> AuthenticateAppPassword(const Deps& deps, const HttpRequest& request);

// Every route of the service.
void AddAllRoutes(Router& router, const Deps& deps);

// An item's fields as a write body carries them, checked in a fixed order: the failure names the
// first bad one. A create (`creating`) needs a content that is not blank.
Result<TodoChange> ReadTodoChange(const nlohmann::json& body, bool creating);
// The pictures of a write body: nullopt when it carries neither image field (they stay as they
// are), else the new list: `imagesBase64` when it has any, else `imageBase64` when set.
Result<std::optional<std::vector<Picture>>> ReadPictures(const nlohmann::json& body);
// An item as the list gives it.
nlohmann::json TodoJson(const Todo& todo);

// The account's items as an export file (see README): every field of the list, pictures in
// base64, as one JSON text. Reads the store; throws StoreError as it does.
std::string ExportFile(Store& store, const Account& account, int64_t now);
// The account's timed items as an iCalendar text: one VEVENT each, a repeating one with its
// RRULE, which holds in `time_zone` (an IANA name; "": the machine's): its DTSTART is a local
// time there, with the zone's VTIMEZONE, or UTC when libical does not know the zone.
std::string ExportCalendar(Store& store, const Account& account, int64_t now, const std::string& time_zone = "");
// Adds every item of an export file to the account with new ids, in one transaction: all or,
// on the first refused item, none (the failure names it: "第 N 条：…"). Throws QuotaExceeded
// and StoreError as AddTodos does. How many items were added.
Result<size_t> ImportFile(Store& store, int64_t account_id, nlohmann::json file, int64_t now);

// The account as the client reads it: id, names and, when set, the model settings with the key opened.
nlohmann::json AccountJson(const Account& account, const SealingKey& key);

}  // namespace vetrio::service
