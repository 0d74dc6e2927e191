#include "http/service.h"

#include "http/body.h"
#include "http/web_session.h"

namespace vetrio::service {

Service::Service(Store& store, const SealingKey& key, ServiceOptions options, Clock clock)
    : options_(std::move(options)),
      origins_(options_.allowed_origins),
      clients_(options_.trusted_proxies),
      sessions_(store, SessionLimits{options_.session_idle_ms, options_.session_max_ms, options_.max_sessions}),
      authenticator_(sessions_, clock),
      by_name_(options_.attempts_per_minute, 60'000),
      by_address_(options_.attempts_per_minute, 60'000),
      registrations_(options_.attempts_per_minute, 60'000),
      sign_ins_(options_.sign_in_throttle),
      hashing_(options_.hashing_at_once, options_.hashing_waiting),
      model_calls_(options_.model_calls_at_once, options_.model_calls_waiting),
      passwords_(hashing_),
      capture_(store, key, CaptureOptions{options_.default_model, options_.model_limits, options_.time_zone},
               model_calls_, clock),
      events_(EventsOptions{options_.events_keepalive, options_.events_per_account,
                            [this, clock](const std::string& digest) { return sessions_.Live(digest, clock()); },
                            [&store](int64_t account_id) { return store.TodosVersion(account_id); }}),
      deps_{store,
            sessions_,
            key,
            clock,
            options_.registration_open,
            options_.model_configured || options_.default_model.Complete(),
            by_name_,
            by_address_,
            registrations_,
            sign_ins_,
            passwords_,
            lists_,
            capture_,
            events_},
      router_(kJsonPlan) {
  // On a store shared by several instances the limits are counted in the store.
  by_name_.ShareThrough(store, "name");
  by_address_.ShareThrough(store, "address");
  registrations_.ShareThrough(store, "register");
  store.SetQuotas(options_.quotas);
  AddAllRoutes(router_, deps_);
  // The store may outlive the service or go first: what it tells after the service is gone
  // reaches no one.
  relay_->events = &events_;
  store.WatchTodos([relay = relay_](const TodosChange& change) {
    std::lock_guard lock(relay->mutex);
    if (relay->events) relay->events->Changed(change);
  });
}

Service::~Service() {
  std::lock_guard lock(relay_->mutex);
  relay_->events = nullptr;
}

RoutePlan Service::Plan(std::string_view method, std::string_view path) const {
  // The web app's files are answered at once; any other path outside /api/ as before (404).
  if (method == "OPTIONS" || (pages_.Has(path) && !IsCalDavPath(path))) return kLightPlan;
  return router_.Plan(method, path);
}

void Service::ResolveClient(HttpRequest& request) const {
  bool proxied = clients_.Resolve(request);
  request.addressed_origin = AddressedOrigin(request, proxied);
  request.own_origin = FromOwnPage(request, proxied, origins_);
}

HttpResponse Service::Handle(const HttpRequest& request) {
  // The page's files are public and the same for every origin.
  bool dav = IsCalDavPath(request.path);
  if (IsPagePath(request.path) && !dav) return pages_.Answer(request);
  // Calendar clients are no pages: OPTIONS tells them what the server does.
  if (dav && request.method == "OPTIONS") return CalDavOptions();
  std::optional<HttpResponse> screened = origins_.Screen(request);
  HttpResponse response = screened ? std::move(*screened) : Dispatch(request);
  origins_.AddHeaders(request, response);
  // The web app's page forgets its session cookie on sign-out, and when the session has ended
  // (a 401 outside /api/auth/, where it means a wrong password instead).
  bool ended = response.status == 401 && !request.path.starts_with("/api/auth/");
  if (request.own_origin && !SessionCookie(request).empty() && (request.path == "/api/auth/logout" || ended)) {
    response.headers.emplace_back("Set-Cookie", ClearedCookieHeader(AddressedOverHttps(request)));
  }
  // Answers about accounts and sessions, and lists, are for their one reader: never kept by a
  // browser's cache or a proxy, unless the handler said how (the tagged whole list: kept by the
  // reader's browser only, and asked about again each time).
  std::string_view path = request.path;
  bool handler_said = false;
  for (const auto& [name, value] : response.headers) handler_said = handler_said || name == "Cache-Control";
  if (!handler_said && (path.starts_with("/api/auth/") || path == "/api/me" || path.starts_with("/api/me/") ||
                        (path == "/api/todos" && (request.method == "GET" || request.method == "HEAD")))) {
    response.headers.emplace_back("Cache-Control", "no-store");
  }
  return response;
}

HttpResponse Service::Dispatch(const HttpRequest& request) const {
  Router::Match match = router_.Find(request.method, request.path);
  if (!match.route) {
    return match.path_known ? ErrorResponse(405, "不支持的请求方法") : ErrorResponse(404, "没有这个接口");
  }
  return Respond([&]() -> Result<HttpResponse> {
    Caller caller;
    if (match.route->access == Access::kSignedIn) {
      auto authenticated = authenticator_.Authenticate(request);
      if (!authenticated) return authenticated.failure();
      caller = std::move(*authenticated);
    }
    return match.route->handler(RouteCall{request, caller, match.params});
  });
}

HttpResponse Service::Refusal(int status, const HttpRequest& request) const {
  HttpResponse response = RefusalResponse(status);
  origins_.AddHeaders(request, response);
  return response;
}

}  // namespace vetrio::service
