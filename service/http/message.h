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

// The transport's end of an answer whose body stays open (HttpResponse::stream).
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // Queues `piece` to go out after what was queued before; from any thread, never blocks.
  // False, with nothing queued, once the stream has ended. A client that stops reading ends
  // its stream once a bounded amount waits for it.
  virtual bool Send(std::string piece) = 0;
  // Ends the stream: what is queued goes out, then the connection closes. From any thread,
  // never blocks; more than once is harmless.
  virtual void End() = 0;
};

// The route's end of an open answer.
class StreamObserver {
 public:
  virtual ~StreamObserver() = default;
  // The headers and the answer's `body` are on their way; the rest goes through `stream`.
  // On the connection's I/O thread, at most once; must not block.
  virtual void Opened(std::shared_ptr<BodyStream> stream) = 0;
  // The stream is over (the client left, End() was called, or the service stops). On the
  // connection's I/O thread, once, after Opened; must not block.
  virtual void Closed() = 0;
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
  // When set, the body stays open after `body`: the transport sends it without a length (in
  // chunks to HTTP/1.1 clients), applies no time limit to it any more, and tells `stream`.
  // An answer that is never sent (the client left first, the service stops) is let go of
  // without a call; one the service stops before it starts goes out with `body` alone.
  std::shared_ptr<StreamObserver> stream;

  std::string_view Body() const { return shared_body ? std::string_view(*shared_body) : std::string_view(body); }
};

}  // namespace vetrio::service
