// A client of GET /api/events on a socket of its own, reading the stream as it comes: the
// status and headers, then the events one by one (chunked framing taken off).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vetrio::service::testing {

class EventClient {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kPatience{15};

  // Sends the request at once; `last_event_id` goes in Last-Event-ID when not empty.
  EventClient(int port, const std::string& token, const std::string& last_event_id = "") {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      Close();
      return;
    }
    std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n";
    if (!last_event_id.empty()) request += "Last-Event-ID: " + last_event_id + "\r\n";
    request += "\r\n";
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) Close();
  }
  ~EventClient() { Close(); }
  EventClient(const EventClient&) = delete;
  EventClient& operator=(const EventClient&) = delete;

  // The answer's status once its headers are in; 0 when none came.
  int Status() {
    auto deadline = Clock::now() + kPatience;
    while (!headers_done_ && ReadMore(deadline)) {
    }
    return status_;
  }
  // A header of the answer (name in lower case), "" when absent.
  std::string Header(const std::string& name) {
    Status();
    std::string key = "\r\n" + name + ": ";
    size_t at = head_.find(key);
    if (at == std::string::npos) return "";
    size_t start = at + key.size();
    return head_.substr(start, head_.find("\r\n", start) - start);
  }

  // The next whole event or comment (up to its blank line); "" when the stream ends or
  // kPatience passes first.
  std::string NextEvent() {
    Status();
    auto deadline = Clock::now() + kPatience;
    for (;;) {
      size_t end = body_.find("\n\n");
      if (end != std::string::npos) {
        std::string event = body_.substr(0, end + 2);
        body_.erase(0, end + 2);
        return event;
      }
      if (!ReadMore(deadline)) return "";
    }
  }

  // Waits for the service to end the stream: true when it closed the connection, after the
  // closing chunk when it sent one.
  bool WaitForEnd() {
    Status();
    auto deadline = Clock::now() + kPatience;
    while (ReadMore(deadline)) {
    }
    return closed_by_peer_ && (!chunked_ || last_chunk_);
  }

  // What is left unread of the body.
  const std::string& Unread() const { return body_; }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  // Reads what arrives by `deadline`; false when nothing more will (closed, or too late).
  bool ReadMore(Clock::time_point deadline) {
    if (fd_ < 0 || closed_by_peer_) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[4096];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      closed_by_peer_ = true;
      return false;
    }
    raw_.append(chunk, static_cast<size_t>(n));
    Decode();
    return true;
  }

  void Decode() {
    if (!headers_done_) {
      size_t end = raw_.find("\r\n\r\n");
      if (end == std::string::npos) return;
      head_ = raw_.substr(0, end + 2);
      std::transform(head_.begin(), head_.end(), head_.begin(), [](unsigned char c) {
        return c == '\r' || c == '\n' ? c : static_cast<char>(std::tolower(c));
      });
      raw_.erase(0, end + 4);
      headers_done_ = true;
      if (head_.size() > 12) status_ = std::atoi(head_.c_str() + 9);
      chunked_ = head_.find("\r\ntransfer-encoding: chunked\r\n") != std::string::npos;
    }
    if (!chunked_) {
      body_ += raw_;
      raw_.clear();
      return;
    }
    while (!last_chunk_) {
      size_t line = raw_.find("\r\n");
      if (line == std::string::npos) return;
      size_t size = std::strtoul(raw_.c_str(), nullptr, 16);
      if (size == 0) {
        last_chunk_ = true;
        return;
      }
      if (raw_.size() < line + 2 + size + 2) return;
      body_.append(raw_, line + 2, size);
      raw_.erase(0, line + 2 + size + 2);
    }
  }

  int fd_ = -1;
  std::string raw_;   // as received, not yet decoded
  std::string head_;  // status line and headers, in lower case
  std::string body_;  // decoded, not yet taken
  int status_ = 0;
  bool headers_done_ = false;
  bool chunked_ = false;
  bool last_chunk_ = false;
  bool closed_by_peer_ = false;
};

}  // namespace vetrio::service::testing
