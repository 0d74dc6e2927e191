// What every request passes through around its handler: the origin check and CORS headers,
// the session check of signed-in routes, and the one mapping of failures to statuses and
// error bodies (store faults and exhausted memory included).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"
#include "http/router.h"
#include "domain/sessions.h"
#include "store/store.h"
#include "util/address.h"
#include "util/result.h"

namespace vetrio::service {

// The desktop client's origins on Linux and on Windows: always allowed.
inline constexpr std::string_view kClientOrigins[] = {"vetrio://localhost", "http://vetrio.localhost"};

// Which pages may call the service, and the headers that tell their browsers so.
class OriginPolicy {
 public:
  // `allowed_origins`: pages that may call the service besides the client's own; letter case
  // does not matter.
  explicit OriginPolicy(std::vector<std::string> allowed_origins);

  bool Allowed(std::string_view origin) const;
  // The answer of a request that must not reach a handler: 403 for a page of another site
  // (without CORS headers the browser keeps even this from it), 204 for an allowed preflight.
  // nullopt: the request goes on.
  std::optional<HttpResponse> Screen(const HttpRequest& request) const;
  // Adds Vary and nosniff to every answer, and the CORS headers when `request` comes from an
  // allowed page.
  void AddHeaders(const HttpRequest& request, HttpResponse& response) const;

 private:
  std::vector<std::string> allowed_;  // lower case
};

// Which address a request comes from: the peer's, or, when the peer is a proxy the operator
// trusts, the client's that the proxy forwarded in X-Forwarded-For (the right-most address that
// is not itself a trusted proxy) or, without that, in Forwarded: for=. From any other peer those
// headers are ignored. Immutable; safe from any thread.
class ClientAddresses {
 public:
  explicit ClientAddresses(std::vector<AddressRange> trusted_proxies);

  // Sets `request.remote_address` (the peer's on entry) to the client's. True when the peer
  // is a trusted proxy (its forwarded headers count).
  bool Resolve(HttpRequest& request) const;

 private:
  bool Trusted(std::string_view address) const;

  std::vector<AddressRange> trusted_;
};

// "登录已过期，请重新登录" (401).
Failure SessionExpired();

// Checks the session of signed-in routes: the bearer token, or the web app's session cookie
// where CookieAccepted (http/web_session.h) takes it. Safe from any thread.
class Authenticator {
 public:
  using Clock = std::function<int64_t()>;
  // `sessions` outlives this object.
  Authenticator(Sessions& sessions, Clock clock);

  // The caller of a request that bears a live session's token; SessionExpired() otherwise, and
  // 403 for a cookie that comes without the service's own Origin where one is needed.
  // Marks the session used, from the request's address.
  Result<Caller> Authenticate(const HttpRequest& request) const;

 private:
  Sessions& sessions_;
  Clock clock_;
};

// The status of a failure's kind.
int StatusOf(FailureKind kind);
// The answer to a failure: its status, {"error": message}, and its log note.
HttpResponse FailureResponse(const Failure& failure);
// The failure a store fault stands for: 503 or 507 with a message for the user, and the fault
// for the log. Counted in the metrics.
Failure StoreFailure(const StoreError& error);
// The failure a quota stands for: 413 for the items, 507 for the picture space, with the limit.
Failure QuotaFailure(const QuotaExceeded& full);
// Runs `handle` and answers what it gives: its response, its failure, a StoreError it throws
// (StoreFailure), a quota it reaches (QuotaFailure) or exhausted memory (503).
HttpResponse Respond(const std::function<Result<HttpResponse>()>& handle);

// The answer to a request the transport refused itself (400, 408, 413, 431, 503).
HttpResponse RefusalResponse(int status);

}  // namespace vetrio::service
