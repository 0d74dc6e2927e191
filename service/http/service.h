// The endpoint the transport serves: the origin filter, the route table, the session check and
// the failure mapping around the handlers. Knows no socket, so everything the service answers is
// tested in process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "domain/capture.h"
#include "domain/events.h"
#include "domain/gate.h"
#include "domain/items.h"
#include "domain/limiter.h"
#include "domain/list_cache.h"
#include "domain/passwords.h"
#include "handlers/handlers.h"
#include "http/endpoint.h"
#include "http/filters.h"
#include "http/pages.h"
#include "http/router.h"
#include "recognition/model/model_client.h"
#include "store/store.h"
#include "util/crypto.h"

namespace vetrio::service {

struct ServiceOptions {
  // Origins whose pages may call the service, besides the desktop client's own.
  std::vector<std::string> allowed_origins;
  bool registration_open = true;
  int64_t session_idle_ms = 30LL * 24 * 3600 * 1000;
  int64_t session_max_ms = 365LL * 24 * 3600 * 1000;  // a session's absolute lifetime
  int max_sessions = 50;  // per account; a new one beyond ends the one used longest ago
  // What one account may hold (items, picture bytes); 0: no limit.
  Quotas quotas{20'000, 1024LL * 1024 * 1024};
  // Peers whose X-Forwarded-For / Forwarded headers name the client; empty: none.
  std::vector<AddressRange> trusted_proxies;
  bool model_configured = false;  // also true when `default_model` is complete
  // The model of accounts that have none of their own; empty: those use the offline parser.
  ModelEndpoint default_model;
  // Time limits and retries of model calls. `allow_private` applies to the accounts' own
  // endpoints; the service's default may always be on a private address (its operator chose it).
  ModelLimits model_limits;
  std::string time_zone;  // IANA name captures are read in; empty: the machine's
  // Sign-in attempts per address, registrations per address, and password checks per name, in a
  // minute; the sign-in throttle per name and address follows its own rules (SignInThrottle).
  int attempts_per_minute = 10;
  SignInThrottle::Options sign_in_throttle;
  // Password hashes made or checked at once, and callers waiting for a turn; beyond, "busy".
  size_t hashing_at_once = kHashingAtOnce;
  size_t hashing_waiting = kHashingWaiting;
  // Model calls made at once, and captures waiting for a turn; beyond, "busy".
  size_t model_calls_at_once = kModelCallsAtOnce;
  size_t model_calls_waiting = kModelCallsWaiting;
  // Event streams: quiet before a keepalive (and a look at the stream's session), and streams
  // one account may hold open on this instance.
  std::chrono::milliseconds events_keepalive{25'000};
  int events_per_account = 16;
};

class Service : public Endpoint {
 public:
  using Clock = std::function<int64_t()>;
  // `key` outlives the service, and `store` every call to it. The service hears the store's
  // changes until it is destroyed; the transport serving it goes first.
  Service(Store& store, const SealingKey& key, ServiceOptions options, Clock clock);
  ~Service() override;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  RoutePlan Plan(std::string_view method, std::string_view path) const override;
  HttpResponse Handle(const HttpRequest& request) override;
  HttpResponse Refusal(int status, const HttpRequest& request) const override;
  // The client's address, the origin it addressed, and whether the request comes from the web
  // app's own page (http/web_session.h).
  void ResolveClient(HttpRequest& request) const override;
  // The web app's files are all logged as "/*"; other unknown paths as "?".
  std::string LogRoute(std::string_view path) const override {
    return pages_.Has(path) ? "/*" : router_.LogRoute(path);
  }

 private:
  // The route's answer, before the origin headers: 404 or 405 when no route takes the
  // request, 401 when a signed-in route's session is not live.
  HttpResponse Dispatch(const HttpRequest& request) const;

  ServiceOptions options_;
  OriginPolicy origins_;
  ClientAddresses clients_;
  Sessions sessions_;
  Authenticator authenticator_;
  AttemptLimiter by_name_;
  AttemptLimiter by_address_;
  AttemptLimiter registrations_;
  SignInThrottle sign_ins_;
  Gate hashing_;
  Gate model_calls_;
  Passwords passwords_;
  ListCache lists_;
  Capture capture_;
  Events events_;
  // Carries the store's changes to `events_` while the service lives.
  struct Relay {
    std::mutex mutex;
    Events* events = nullptr;
  };
  std::shared_ptr<Relay> relay_ = std::make_shared<Relay>();
  Deps deps_;
  Router router_;
  Pages pages_;
};

}  // namespace vetrio::service
