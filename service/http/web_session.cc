#include "http/web_session.h"

#include <algorithm>

#include "util/address.h"
#include "util/text.h"

namespace vetrio::service {
namespace {

// The last comma-separated entry of the last `name` header; "" without one.
std::string_view LastEntry(const HttpRequest& request, std::string_view name) {
  std::string_view last;
  for (const auto& [key, value] : request.headers) {
    if (key == name) last = value;
  }
  size_t comma = last.rfind(',');
  return TrimOws(comma == std::string_view::npos ? last : last.substr(comma + 1));
}

// The `name`= parameter of the last element of the Forwarded headers, unquoted; "".
std::string_view ForwardedParam(const HttpRequest& request, std::string_view name) {
  std::string_view element = LastEntry(request, "forwarded");
  while (!element.empty()) {
    size_t semicolon = element.find(';');
    std::string_view pair = TrimOws(element.substr(0, semicolon));
    if (pair.size() > name.size() && pair[name.size()] == '=' && AsciiLower(pair.substr(0, name.size())) == name) {
      std::string_view value = pair.substr(name.size() + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return value;
    }
    if (semicolon == std::string_view::npos) break;
    element.remove_prefix(semicolon + 1);
  }
  return {};
}

// A host with an optional port, as Host carries it: letters, digits, "-", ".", ":" and the
// brackets of an IPv6 address only.
bool HostText(std::string_view host) {
  return !host.empty() && host.size() <= 255 && std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == ':' || c == '[' || c == ']';
  });
}

}  // namespace

std::string AddressedOrigin(const HttpRequest& request, bool proxied) {
  std::string scheme = "http";
  std::string_view host = request.Header("host");
  if (proxied) {
    std::string_view proto = LastEntry(request, "x-forwarded-proto");
    if (proto.empty()) proto = ForwardedParam(request, "proto");
    std::string lower = AsciiLower(proto);
    if (lower == "https" || lower == "http") scheme = lower;
    std::string_view forwarded_host = LastEntry(request, "x-forwarded-host");
    if (forwarded_host.empty()) forwarded_host = ForwardedParam(request, "host");
    if (!forwarded_host.empty()) host = forwarded_host;
  }
  host = TrimOws(host);
  if (!HostText(host)) return "";
  std::string lower_host = AsciiLower(host);
  std::string_view default_port = scheme == "https" ? ":443" : ":80";
  if (lower_host.ends_with(default_port)) lower_host.resize(lower_host.size() - default_port.size());
  return scheme + "://" + lower_host;
}

bool FromOwnPage(const HttpRequest& request, bool proxied, const OriginPolicy& origins) {
  if (request.origin.empty() || request.addressed_origin.empty()) return false;
  if (AsciiLower(request.origin) != request.addressed_origin) return false;
  if (proxied) return true;
  std::string_view host = request.addressed_origin;
  host.remove_prefix(host.find("://") + 3);
  if (CanonicalAddress(host)) return true;
  if (host == "localhost" || host.starts_with("localhost:")) return true;
  return origins.Allowed(request.origin);
}

std::string_view SessionCookie(const HttpRequest& request) {
  for (const auto& [key, value] : request.headers) {
    if (key != "cookie") continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      size_t semicolon = rest.find(';');
      std::string_view pair = TrimOws(rest.substr(0, semicolon));
      if (pair.size() > kSessionCookie.size() && pair.starts_with(kSessionCookie) && pair[kSessionCookie.size()] == '=') {
        return pair.substr(kSessionCookie.size() + 1);
      }
      if (semicolon == std::string_view::npos) break;
      rest.remove_prefix(semicolon + 1);
    }
  }
  return {};
}

bool CookieAccepted(const HttpRequest& request) {
  if (request.own_origin) return true;
  bool safe = request.method == "GET" || request.method == "HEAD";
  return safe && request.origin.empty() && request.Header("sec-fetch-site") == "same-origin";
}

bool AddressedOverHttps(const HttpRequest& request) { return request.addressed_origin.starts_with("https://"); }

namespace {

std::string CookieAttributes(bool secure) {
  return std::string("; Path=/api/; HttpOnly; SameSite=Strict") + (secure ? "; Secure" : "");
}

}  // namespace

std::string SessionCookieHeader(std::string_view token, bool secure, int64_t max_age_seconds) {
  return std::string(kSessionCookie) + "=" + std::string(token) + "; Max-Age=" + std::to_string(max_age_seconds) +
         CookieAttributes(secure);
}

std::string ClearedCookieHeader(bool secure) {
  return std::string(kSessionCookie) + "=; Max-Age=0" + CookieAttributes(secure);
}

}  // namespace vetrio::service
