// A request as the transport hands it on, and the answer it sends back. Plain data: the
// router, the filters and the handlers work on these without sockets.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vetrio::service {

struct HttpRequest {
  std::string method;
  std::string path;  // decoded, without the query
  std::string body;
  std::string authorization;
  std::string origin;
  std::string if_none_match;
  std::string remote_address;
  std::string query;  // as sent, without the "?"
  // Every header line as received, names in lower case, in order.
  std::vector<std::pair<std::string, std::string>> headers;
  // Set by the endpoint once the headers are in (Endpoint::ResolveClient): the origin the client
  // addressed ("http://host:port", or the scheme and host a trusted proxy forwarded), and whether
  // `origin` is that one and counts as the service's own page (see http/web_session.h).
  std::string addressed_origin{};
  bool own_origin = false;

  // The first value of header `name` (lower case), or "" when absent.
  std::string_view Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return {};
  }
};

struct HttpResponse {
  int status = 200;
  std::string body;
  // When set, sent in place of `body`: a body kept elsewhere (a cached list), shared rather
  // than copied for every answer.
  std::shared_ptr<const std::string> shared_body;
  std::string content_type = "application/json; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string log_note;  // for the operator's log only, never sent

  std::string_view Body() const { return shared_body ? std::string_view(*shared_body) : std::string_view(body); }
};

}  // namespace vetrio::service
