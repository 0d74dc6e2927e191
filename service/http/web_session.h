// The web app's session: on the service's own origin the page holds no token; the service keeps
// the session in an HttpOnly cookie, and takes that cookie only from the service's own page.
//
// Why the rules below keep another page from acting with the cookie (cross-site request forgery):
// the cookie is SameSite=Strict, so a browser never attaches it to a request that another site
// starts. Pages of the same site but another origin (a sibling host name, another port, http in
// place of https) are kept out by the origin rule: a request that may change something (any
// method but GET and HEAD) must carry an Origin that is the service's own, which every browser
// sends on such requests and no page can forge. Browsers leave Origin off same-origin GETs, so a
// GET or HEAD is taken with Sec-Fetch-Site: same-origin in its place, which browsers set
// themselves and no page can set; a cross-origin <img> or <script> pointing at /api/ says
// "cross-site" or "same-site" and is refused, and a browser that sends neither header is refused
// too (closed, not open). GETs change nothing but the session's last use, and another origin
// cannot read their answers, which carry no CORS headers for it. A program that is not a browser
// can send any header, but it then holds the cookie itself: it is the owner, not a forger.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/filters.h"
#include "http/message.h"

namespace vetrio::service {

inline constexpr std::string_view kSessionCookie = "vetrio_session";

// The origin the client addressed, lower case, without a default port: "http://" and the Host
// header, or, when `proxied` (the peer is a proxy the operator trusts), the right-most
// X-Forwarded-Proto and X-Forwarded-Host (or Forwarded: proto= host=) it added, each falling
// back to http and Host. "" when the host is missing or not a host name.
std::string AddressedOrigin(const HttpRequest& request, bool proxied);

// True when the request's Origin is `request.addressed_origin` and the name it is addressed by
// cannot be another site's name rebound to this machine: the request came through a trusted
// proxy, the host is an IP address or "localhost", or the origin is an allowed one.
bool FromOwnPage(const HttpRequest& request, bool proxied, const OriginPolicy& origins);

// The token in the request's session cookie; "" without one.
std::string_view SessionCookie(const HttpRequest& request);

// True when the session cookie may stand for the caller of `request` (see the top of this file):
// the request comes from the service's own page, or it is a GET or HEAD without an Origin that
// the browser marks Sec-Fetch-Site: same-origin.
bool CookieAccepted(const HttpRequest& request);

// True when the client addressed the service over HTTPS: its cookies then go only over HTTPS.
bool AddressedOverHttps(const HttpRequest& request);

// The Set-Cookie value that hands `token` to the page, for `max_age_seconds`.
std::string SessionCookieHeader(std::string_view token, bool secure, int64_t max_age_seconds);
// The Set-Cookie value that makes the browser forget the session cookie.
std::string ClearedCookieHeader(bool secure);

}  // namespace vetrio::service
