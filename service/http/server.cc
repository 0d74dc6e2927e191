#include "http/server.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "domain/metrics.h"

namespace vetrio::service {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// Reads while headers come in: small, since most requests' headers are a few hundred bytes.
constexpr size_t kHeaderReadBytes = 2048;
// Reads of a body; a body's framing (a chunk size line) may wait in the buffer up to kMaxPendingBytes.
constexpr size_t kBodyReadBytes = 64 * 1024;
constexpr size_t kMaxPendingBytes = 64 * 1024;
// A buffer larger than this is given back between requests; an empty one entirely.
constexpr size_t kKeptBufferBytes = 8 * 1024;
// After an answer that closes the connection, what the client still sends is read and dropped
// for this long, so that its socket is not reset before it has read the answer.
constexpr auto kLingerTime = std::chrono::seconds(5);
constexpr auto kBodyRateTick = std::chrono::seconds(1);
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
// Descriptors kept for the database, model calls and answering connections over the limit.
constexpr long kSpareDescriptors = 64;
// What an open stream may hold unsent for a client that does not read; past it the stream ends.
constexpr size_t kMaxStreamBacklog = 64 * 1024;

HttpResponse InternalError() {
  HttpResponse response;
  response.status = 500;
  response.body = R"({"error":"服务内部错误"})";
  return response;
}

// Threads answering blocking requests. A task is taken when a worker is free or fewer than
// `queue` tasks wait; else refused. Thread-safe.
class WorkerPool {
 public:
  WorkerPool(int threads, int queue) : queue_(static_cast<size_t>(queue)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~WorkerPool() { Stop(); }

  // Moves `task` into the pool and returns true, or returns false and leaves it.
  bool TrySubmit(std::function<void()>& task) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || tasks_.size() >= idle_ + queue_) return false;
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
    return true;
  }

  // Runs what is queued, then joins the workers.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        --idle_;
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  const size_t queue_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The body bytes the instance holds, and the requests waiting for room, served in order of
// arrival. A request larger than the whole budget is let in when nothing else is held.
// Thread-safe.
class BodyBudget {
 public:
  explicit BodyBudget(size_t limit) : limit_(limit) {}

  // Takes `bytes` and returns true; or returns false and posts `granted` to `executor` once
  // they are taken for it.
  bool Take(size_t bytes, const asio::any_io_executor& executor, std::function<void()> granted) {
    std::lock_guard lock(mutex_);
    if (waiters_.empty() && Fits(bytes)) {
      used_ += bytes;
      return true;
    }
    waiters_.push_back({bytes, executor, std::move(granted)});
    return false;
  }

  void Give(size_t bytes) {
    if (bytes == 0) return;
    std::vector<Waiter> granted;
    {
      std::lock_guard lock(mutex_);
      used_ -= bytes;
      while (!waiters_.empty() && Fits(waiters_.front().bytes)) {
        used_ += waiters_.front().bytes;
        granted.push_back(std::move(waiters_.front()));
        waiters_.pop_front();
      }
    }
    for (Waiter& waiter : granted) asio::post(waiter.executor, std::move(waiter.granted));
  }

  // Forgets the waiting requests (at shutdown); their callbacks are destroyed unrun.
  void DropWaiters() {
    std::deque<Waiter> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(waiters_);
    }
  }

 private:
  struct Waiter {
    size_t bytes;
    asio::any_io_executor executor;
    std::function<void()> granted;
  };
  bool Fits(size_t bytes) const { return used_ + bytes <= limit_ || used_ == 0; }

  const size_t limit_;
  std::mutex mutex_;
  size_t used_ = 0;
  std::deque<Waiter> waiters_;
};

// What the connections of one server share. Counters are atomic; the rest is immutable or
// thread-safe itself.
struct Shared {
  Shared(Endpoint& e, const TransportOptions& o)
      : endpoint(e), options(o), budget(o.body_memory), pool(o.workers, o.queue) {}

  void ConnectionGone() {
    if (alive.fetch_sub(1) == 1) {
      std::lock_guard lock(stop_mutex);
      changed.notify_all();
    }
  }

  Endpoint& endpoint;
  TransportOptions options;
  BodyBudget budget;
  WorkerPool pool;
  std::atomic<int> serving{0};  // connections within max_connections
  std::atomic<int> alive{0};    // every connection object, those refused included
  std::atomic<bool> stopping{false};
  std::mutex stop_mutex;
  std::condition_variable changed;  // Stop() was called, or `alive` fell to 0
  bool stop_requested = false;      // under stop_mutex
};

class Connection;

// The BodyStream of a connection's open answer: what a route pushes from any thread is posted
// to the connection's I/O thread.
class StreamPort final : public BodyStream {
 public:
  StreamPort(std::weak_ptr<Connection> connection, asio::any_io_executor executor)
      : connection_(std::move(connection)), executor_(std::move(executor)) {}
  bool Send(std::string piece) override;
  void End() override;
  void MarkEnded() { ended_ = true; }  // on the I/O thread, when the connection closes

 private:
  const std::weak_ptr<Connection> connection_;
  const asio::any_io_executor executor_;
  std::atomic<bool> ended_{false};
};

// One I/O thread: its context and the connections it runs, touched on that thread only.
struct IoThread {
  std::unordered_set<Connection*> connections;
  asio::io_context context{1};  // declared last: destroyed first, with the handlers it holds
};

std::string PercentDecoded(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool SafeHeaderText(std::string_view text) {
  return text.find_first_of("\r\n") == std::string_view::npos && !text.empty();
}

// One client connection, from accept to close. Every member function runs on its I/O thread,
// but the blocking handler, which a worker runs with `request_` while the connection waits.
// An answer with a stream keeps the connection until the stream ends; it then holds no
// request, no read buffer and no timer but while a write is under way.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Shared& shared, IoThread& thread, tcp::socket socket, bool over_limit)
      : shared_(shared),
        thread_(thread),
        socket_(std::move(socket)),
        executor_(socket_.get_executor()),
        timer_(executor_),
        over_limit_(over_limit) {
    shared_.alive.fetch_add(1);
  }

  ~Connection() {
    if (port_) port_->MarkEnded();
    GiveBack();
    thread_.connections.erase(this);
    if (!over_limit_) shared_.serving.fetch_sub(1);
    shared_.ConnectionGone();
  }

  void Start() {
    thread_.connections.insert(this);
    error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    auto remote = socket_.remote_endpoint(ec);
    if (!ec) {
      auto address = remote.address();
      if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
      }
      remote_address_ = address.to_string();
    }
    if (over_limit_) {
      Refuse(503);
      return;
    }
    SetDeadline(std::chrono::seconds(shared_.options.header_seconds));
    WaitForRequest();
  }

  // The server stops: an idle connection closes now, the others after their answer.
  void OnStop() {
    keep_alive_ = false;
    if (phase_ == Phase::kIdle) Close();
    if (phase_ == Phase::kStreaming) EndStream();
  }

  void Abort() { Close(); }

  // ---- Open answers (from StreamPort, on the I/O thread) ----

  void StreamPiece(std::string piece) {
    if (phase_ != Phase::kStreaming || stream_ending_) return;
    if (stream_pending_.size() + piece.size() > kMaxStreamBacklog) return Close();
    Frame(piece);
    WriteStream();
  }

  void EndStream() {
    if (phase_ != Phase::kStreaming || stream_ending_) return;
    stream_ending_ = true;
    if (chunked_) stream_pending_ += "0\r\n\r\n";
    WriteStream();
  }

 private:
  enum class Phase { kIdle, kHeader, kBudget, kBody, kHandling, kWriting, kStreaming, kLinger, kClosed };

  // ---- Headers ----

  void WaitForRequest() {
    ResetRequest();
    if (buffer_.size() > 0) {  // the next request came with the last one
      phase_ = Phase::kHeader;
      SetDeadline(std::chrono::seconds(shared_.options.header_seconds));
      ScanHeader();
      return;
    }
    phase_ = Phase::kIdle;
    if (!first_request_) SetDeadline(std::chrono::seconds(shared_.options.idle_seconds));
    // Waits without a buffer: an idle connection holds none.
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
      if (self->phase_ != Phase::kIdle) return;
      if (ec) return self->Close();
      self->phase_ = Phase::kHeader;
      if (!self->first_request_) self->SetDeadline(std::chrono::seconds(self->shared_.options.header_seconds));
      self->ReadHeader();
    });
  }

  void ReadHeader() {
    socket_.async_read_some(buffer_.prepare(kHeaderReadBytes), [self = shared_from_this()](error_code ec, size_t n) {
      if (self->phase_ != Phase::kHeader) return;
      if (ec) return self->Close();
      self->buffer_.commit(n);
      self->ScanHeader();
    });
  }

  // Finds the end of the headers in what has arrived, refusing what Beast's parser would
  // accept but this service does not: folded lines, a CR or LF alone, too many lines.
  void ScanHeader() {
    if (scan_ == 0) {  // empty lines before a request are allowed and skipped
      while (buffer_.size() >= 2 && Data()[0] == '\r' && Data()[1] == '\n') buffer_.consume(2);
    }
    const char* data = Data();
    const size_t size = buffer_.size();
    const size_t max_bytes = shared_.options.max_header_bytes;
    for (; scan_ < size; ++scan_) {
      char c = data[scan_];
      if (scan_ > line_start_ && data[scan_ - 1] == '\r' && c != '\n') return Refuse(400);
      if (c == '\n') {
        if (scan_ == line_start_ || data[scan_ - 1] != '\r') return Refuse(400);
        bool empty = scan_ - line_start_ == 1;
        line_start_ = scan_ + 1;
        if (empty) return scan_ + 1 > max_bytes ? Refuse(431) : OnHeader(scan_ + 1);
        if (++lines_ > shared_.options.max_header_lines + 1) return Refuse(431);  // + the request line
      } else if (scan_ == line_start_ && lines_ > 0 && (c == ' ' || c == '\t')) {
        return Refuse(400);  // obs-fold, or white space before the first header
      }
    }
    if (size >= max_bytes) return Refuse(431);
    ReadHeader();
  }

  void OnHeader(size_t end) {
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(end + 1));
    parser_->body_limit(boost::none);  // set from the route's plan once the path is known
    parser_->eager(true);
    error_code ec;
    size_t used = parser_->put(asio::buffer(Data(), end), ec);
    buffer_.consume(used);
    if (ec || !parser_->is_header_done()) return Refuse(ec == http::error::header_limit ? 431 : 400);
    const auto& message = parser_->get();
    FillRequest(message);
    head_ = message.method() == http::verb::head;
    version_ = static_cast<int>(message.version());
    keep_alive_ = message.keep_alive() && !shared_.stopping;
    if (message.version() != 10 && message.version() != 11) return Refuse(400);
    // Beast refuses a chunked body with a length; a length with any other coding too.
    if (message.count(http::field::transfer_encoding) > 0 &&
        (!parser_->chunked() || message.count(http::field::content_length) > 0)) {
      return Refuse(400);
    }
    plan_ = shared_.endpoint.Plan(request_.method, request_.path);
    auto length = parser_->content_length();
    bool chunked = parser_->chunked();
    if (!chunked && !length && (request_.method == "POST" || request_.method == "PUT" || request_.method == "PATCH")) {
      return Refuse(411);
    }
    if (length && *length > plan_.body_limit) return Refuse(413);
    if (parser_->is_done()) return Dispatch();
    parser_->body_limit(plan_.body_limit);
    size_t wanted = chunked ? plan_.body_limit : static_cast<size_t>(*length);
    phase_ = Phase::kBudget;
    CancelDeadline();
    if (shared_.budget.Take(wanted, executor_, [self = shared_from_this(), wanted] { self->OnBudget(wanted); })) {
      OnBudget(wanted);
    }
  }

  void FillRequest(const http::request<http::string_body>& message) {
    request_.method = std::string(message.method_string());
    std::string_view target = message.target();
    if (!target.starts_with('/') && target.find("://") != std::string_view::npos) {  // absolute form
      size_t path = target.find('/', target.find("://") + 3);
      target = path == std::string_view::npos ? std::string_view("/") : target.substr(path);
    }
    size_t question = target.find('?');
    request_.path = PercentDecoded(target.substr(0, question));
    if (question != std::string_view::npos) request_.query = std::string(target.substr(question + 1));
    for (const auto& field : message) {
      std::string name(field.name_string());
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      request_.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    request_.authorization = std::string(request_.Header("authorization"));
    request_.origin = std::string(request_.Header("origin"));
    request_.if_none_match = std::string(request_.Header("if-none-match"));
    request_.remote_address = remote_address_;
    shared_.endpoint.ResolveClient(request_);
  }

  // ---- Body ----

  void OnBudget(size_t wanted) {
    reserved_ += wanted;
    if (phase_ != Phase::kBudget) return;
    std::string_view expect = request_.Header("expect");
    if (parser_->get().version() == 11 && expect.size() == 12 && boost::beast::iequals(expect, "100-continue")) {
      out_head_ = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(socket_, asio::buffer(out_head_), [self = shared_from_this()](error_code ec, size_t) {
        if (self->phase_ != Phase::kBudget) return;
        if (ec) return self->Close();
        self->StartBody();
      });
      return;
    }
    StartBody();
  }

  void StartBody() {
    phase_ = Phase::kBody;
    body_start_ = Clock::now();
    body_bytes_ = 0;
    SetDeadline(kBodyRateTick);
    PutBody();
  }

  // Hands what has arrived to the parser, then reads more or, with the body complete, answers.
  void PutBody() {
    while (buffer_.size() > 0 && !parser_->is_done()) {
      error_code ec;
      size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      body_bytes_ += used;
      if (ec == http::error::need_more) {
        if (buffer_.size() >= kMaxPendingBytes) return Refuse(400);
        break;
      }
      if (ec == http::error::body_limit) return Refuse(413);
      if (ec) return Refuse(400);
      if (used == 0) break;
    }
    if (parser_->is_done()) return OnBody();
    size_t want = kBodyReadBytes;
    if (auto left = parser_->content_length_remaining()) want = std::clamp<size_t>(*left, 1, kBodyReadBytes);
    socket_.async_read_some(buffer_.prepare(want), [self = shared_from_this()](error_code ec, size_t n) {
      if (self->phase_ != Phase::kBody) return;
      if (ec) return self->Close();
      self->buffer_.commit(n);
      self->PutBody();
    });
  }

  void OnBody() {
    request_.body = std::move(parser_->get().body());
    if (reserved_ > request_.body.size()) {  // a chunked body takes what it has, not the route's limit
      shared_.budget.Give(reserved_ - request_.body.size());
      reserved_ = request_.body.size();
    }
    Dispatch();
  }

  // ---- Answers ----

  void Dispatch() {
    phase_ = Phase::kHandling;
    CancelDeadline();
    parser_.reset();
    handle_start_ = Clock::now();
    if (!plan_.blocking) return Finish(Handle(shared_.endpoint, request_));
    // The worker reads `request_` while the connection waits for its answer without touching it.
    std::function<void()> task = [self = shared_from_this()]() mutable {
      HttpResponse response = Handle(self->shared_.endpoint, self->request_);
      std::shared_ptr<Connection> me = std::move(self);  // the last reference must not end here
      asio::any_io_executor executor = me->executor_;
      asio::post(executor, [me = std::move(me), response = std::move(response)]() mutable {
        me->Finish(std::move(response));
      });
    };
    if (!shared_.pool.TrySubmit(task)) Refuse(503, !keep_alive_ || shared_.stopping);
  }

  static HttpResponse Handle(Endpoint& endpoint, const HttpRequest& request) {
    try {
      return endpoint.Handle(request);
    } catch (...) {
      return InternalError();
    }
  }

  void Finish(HttpResponse response) {
    if (phase_ != Phase::kHandling) return;
    GiveBack();
    double seconds = std::chrono::duration<double>(Clock::now() - handle_start_).count();
    Log(response.status, seconds, true, response.log_note);
    if (response.stream && !head_ && !shared_.stopping) return StartStream(std::move(response));
    Send(std::move(response), !keep_alive_ || shared_.stopping);
  }

  // Answers a request the transport refuses itself, through the endpoint's refusal.
  void Refuse(int status, bool close = true) {
    HttpResponse response;
    try {
      response = shared_.endpoint.Refusal(status, request_);
    } catch (...) {
      response = InternalError();
    }
    if (status == 503) response.headers.emplace_back("Retry-After", std::to_string(shared_.options.retry_after_seconds));
    Log(status, 0, false, "");
    GiveBack();
    parser_.reset();
    error_code ec;
    socket_.cancel(ec);  // a read in progress is dropped
    Send(std::move(response), close);
  }

  void Log(int status, double seconds, bool timed, const std::string& note) {
    if (!shared_.options.log_requests) return;
    char when[32];
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    char took[32] = "-";
    if (timed) std::snprintf(took, sizeof took, "%.1fms", seconds * 1000);
    // Method and route only: never the body, the query, a header or an id.
    std::string method = !request_.method.empty() && request_.method.size() <= 8 ? request_.method : "?";
    std::string route = request_.path.empty() ? "?" : shared_.endpoint.LogRoute(request_.path);
    ServiceMetrics().ObserveRequest(route, method, status, seconds);
    // The client's address as the endpoint decided it (behind a trusted proxy, the one it forwarded).
    const std::string& client = request_.remote_address.empty() ? remote_address_ : request_.remote_address;
    std::fprintf(stderr, "%s %s %s %d %s %s%s%s\n", when, method.c_str(), route.c_str(), status, took,
                 client.empty() ? "-" : client.c_str(), note.empty() ? "" : " ", note.c_str());
  }

  // The status line and the response's own header lines.
  static std::string StatusAndHeaders(const HttpResponse& response) {
    auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(response.status)));
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       std::string(reason.starts_with('<') ? std::string_view("Unknown") : std::string_view(reason)) +
                       "\r\n";
    for (const auto& [name, value] : response.headers) {
      if (SafeHeaderText(name) && value.find_first_of("\r\n") == std::string::npos) {
        head += name + ": " + value + "\r\n";
      }
    }
    return head;
  }

  void Send(HttpResponse response, bool close) {
    phase_ = Phase::kWriting;
    keep_alive_ = !close;
    int status = response.status;
    bool bodiless = status / 100 == 1 || status == 204 || status == 304;
    out_head_ = StatusAndHeaders(response);
    if (!bodiless) {
      if (SafeHeaderText(response.content_type)) out_head_ += "Content-Type: " + response.content_type + "\r\n";
      out_head_ += "Content-Length: " + std::to_string(response.Body().size()) + "\r\n";
    }
    if (close) {
      out_head_ += "Connection: close\r\n";
    } else if (version_ == 10) {
      out_head_ += "Connection: keep-alive\r\n";
    }
    out_head_ += "\r\n";
    bool sent = !head_ && !bodiless;
    out_body_ = sent && !response.shared_body ? std::move(response.body) : std::string();
    out_shared_ = sent ? std::move(response.shared_body) : nullptr;
    std::string_view body = out_shared_ ? std::string_view(*out_shared_) : std::string_view(out_body_);
    SetDeadline(std::chrono::seconds(shared_.options.idle_seconds));
    std::array<asio::const_buffer, 2> buffers{asio::buffer(out_head_), asio::buffer(body.data(), body.size())};
    asio::async_write(socket_, buffers, [self = shared_from_this()](error_code ec, size_t) {
      if (self->phase_ != Phase::kWriting) return;
      self->out_head_ = std::string();
      self->out_body_ = std::string();
      self->out_shared_ = nullptr;
      if (ec) return self->Close();
      if (!self->keep_alive_) return self->Linger();
      self->WaitForRequest();
    });
  }

  // ---- Open answers ----

  // Sends the headers and the first of the body, and from then on what the route pushes. The
  // connection closes when the stream ends; no time limit applies to it but that on a write.
  void StartStream(HttpResponse response) {
    phase_ = Phase::kStreaming;
    keep_alive_ = false;
    CancelDeadline();
    chunked_ = version_ == 11;
    stream_pending_ = StatusAndHeaders(response);
    if (SafeHeaderText(response.content_type)) stream_pending_ += "Content-Type: " + response.content_type + "\r\n";
    if (chunked_) stream_pending_ += "Transfer-Encoding: chunked\r\n";
    stream_pending_ += "Connection: close\r\n\r\n";
    Frame(response.Body());
    // What the request held is not needed any more.
    request_ = HttpRequest();
    buffer_.clear();
    buffer_.shrink_to_fit();
    observer_ = std::move(response.stream);
    port_ = std::make_shared<StreamPort>(weak_from_this(), executor_);
    try {
      observer_->Opened(port_);
    } catch (...) {
      return Close();
    }
    WriteStream();
    WatchPeer();
  }

  void Frame(std::string_view piece) {
    if (piece.empty()) return;
    if (!chunked_) {
      stream_pending_ += piece;
      return;
    }
    char size[20];
    int n = std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    stream_pending_.append(size, static_cast<size_t>(n));
    stream_pending_ += piece;
    stream_pending_ += "\r\n";
  }

  // Writes what is pending, one write at a time; closes once the stream has ended and all is out.
  void WriteStream() {
    if (stream_writing_) return;
    if (stream_pending_.empty()) {
      if (stream_ending_) Close();
      return;
    }
    out_body_ = std::move(stream_pending_);
    stream_pending_ = std::string();
    stream_writing_ = true;
    // A client that reads nothing for this long is gone.
    SetDeadline(std::chrono::seconds(shared_.options.idle_seconds));
    asio::async_write(socket_, asio::buffer(out_body_), [self = shared_from_this()](error_code ec, size_t) {
      if (self->phase_ != Phase::kStreaming) return;
      self->stream_writing_ = false;
      self->out_body_ = std::string();
      if (ec) return self->Close();
      self->CancelDeadline();
      self->WriteStream();
    });
  }

  // Waits, without a buffer, for the client to leave; what it sends meanwhile is dropped.
  void WatchPeer() {
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
      if (self->phase_ != Phase::kStreaming) return;
      if (ec) return self->Close();
      size_t waiting = self->socket_.available(ec);
      if (ec || waiting == 0) return self->Close();  // the client closed its end
      std::array<char, 256> scratch;
      while (waiting > 0) {
        size_t got = self->socket_.read_some(asio::buffer(scratch.data(), std::min(waiting, scratch.size())), ec);
        if (ec) return self->Close();
        waiting -= std::min(waiting, got);
      }
      self->WatchPeer();
    });
  }

  // ---- Closing ----

  void Linger() {
    phase_ = Phase::kLinger;
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    buffer_.clear();
    buffer_.shrink_to_fit();
    SetDeadline(kLingerTime);
    Drain();
  }

  void Drain() {
    socket_.async_read_some(buffer_.prepare(kHeaderReadBytes), [self = shared_from_this()](error_code ec, size_t) {
      if (self->phase_ != Phase::kLinger) return;
      if (ec) return self->Close();
      self->Drain();  // what was read is dropped: nothing is committed
    });
  }

  void Close() {
    if (phase_ == Phase::kClosed) return;
    phase_ = Phase::kClosed;
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    timer_.cancel();
    if (port_) port_->MarkEnded();
    stream_pending_ = std::string();
    if (observer_) {
      std::shared_ptr<StreamObserver> observer = std::move(observer_);
      try {
        observer->Closed();
      } catch (...) {
      }
    }
  }

  // ---- Time limits ----

  void SetDeadline(Clock::duration after) {
    deadline_ = Clock::now() + after;
    timer_.expires_at(deadline_);
    timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (ec || self->phase_ == Phase::kClosed || Clock::now() < self->deadline_) return;
      self->OnDeadline();
    });
  }

  void CancelDeadline() {
    deadline_ = Clock::time_point::max();
    timer_.cancel();
  }

  void OnDeadline() {
    switch (phase_) {
      case Phase::kIdle:  // no byte of a request yet: closed without an answer
      case Phase::kWriting:
      case Phase::kStreaming:  // a write to a stream did not get through
      case Phase::kLinger:
        return Close();
      case Phase::kHeader:
        return Refuse(408);
      case Phase::kBody: {
        auto elapsed = Clock::now() - body_start_;
        auto grace = std::chrono::seconds(shared_.options.body_grace_seconds);
        double owed = elapsed > grace ? std::chrono::duration<double>(elapsed - grace).count() *
                                            static_cast<double>(shared_.options.body_min_rate)
                                      : 0;
        if (static_cast<double>(body_bytes_) < owed) return Refuse(408);
        return SetDeadline(kBodyRateTick);
      }
      default:
        return;
    }
  }

  // ---- State between requests ----

  void ResetRequest() {
    first_request_ = first_request_ && request_.method.empty();
    parser_.reset();
    request_ = HttpRequest();
    plan_ = RoutePlan();
    scan_ = line_start_ = 0;
    lines_ = 0;
    if (buffer_.size() == 0 || buffer_.capacity() > kKeptBufferBytes) buffer_.shrink_to_fit();
  }

  void GiveBack() {
    shared_.budget.Give(reserved_);
    reserved_ = 0;
  }

  const char* Data() const { return static_cast<const char*>(buffer_.data().data()); }

  Shared& shared_;
  IoThread& thread_;
  tcp::socket socket_;
  const asio::any_io_executor executor_;
  asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  const bool over_limit_;
  Phase phase_ = Phase::kIdle;
  bool first_request_ = true;
  bool keep_alive_ = true;
  std::string remote_address_;
  boost::beast::flat_buffer buffer_;
  size_t scan_ = 0;        // how far the headers were searched
  size_t line_start_ = 0;  // where the header line being searched starts
  int lines_ = 0;          // header lines so far, the request line included
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpRequest request_;
  RoutePlan plan_;
  bool head_ = false;
  int version_ = 11;
  size_t reserved_ = 0;  // bytes of the body budget this request holds
  Clock::time_point body_start_;
  uint64_t body_bytes_ = 0;
  Clock::time_point handle_start_;
  std::string out_head_;
  std::string out_body_;
  std::shared_ptr<const std::string> out_shared_;  // a body shared with the list cache
  // An open answer: its observer, the port it pushes through, and what waits to be written.
  std::shared_ptr<StreamObserver> observer_;
  std::shared_ptr<StreamPort> port_;
  std::string stream_pending_;
  bool chunked_ = false;
  bool stream_writing_ = false;
  bool stream_ending_ = false;
};

bool StreamPort::Send(std::string piece) {
  if (ended_) return false;
  asio::post(executor_, [connection = connection_, piece = std::move(piece)]() mutable {
    if (auto c = connection.lock()) c->StreamPiece(std::move(piece));
  });
  return true;
}

void StreamPort::End() {
  if (ended_.exchange(true)) return;
  asio::post(executor_, [connection = connection_] {
    if (auto c = connection.lock()) c->EndStream();
  });
}

}  // namespace

struct HttpServer::State {
  State(Endpoint& endpoint, const TransportOptions& options) : shared(endpoint, options) {
    int count = options.io_threads > 0 ? options.io_threads
                                       : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 0; i < count; ++i) threads.push_back(std::make_unique<IoThread>());
    acceptor.emplace(threads[0]->context);
    accept_retry.emplace(threads[0]->context);
  }

  ~State() {
    shared.pool.Stop();
    shared.budget.DropWaiters();
    accept_retry.reset();
    acceptor.reset();
    threads.clear();
  }

  void Accept() {
    IoThread& target = *threads[next_thread++ % threads.size()];
    acceptor->async_accept(target.context, [this, &target](error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || shared.stopping) return;
      if (ec) {
        if (ec.value() == EMFILE || ec.value() == ENFILE) {
          if (!out_of_descriptors) {
            std::fprintf(stderr, "vetrio-service: out of file descriptors; new connections wait\n");
          }
          out_of_descriptors = true;
          accept_retry->expires_after(kAcceptRetry);
          accept_retry->async_wait([this](error_code wait) {
            if (!wait && !shared.stopping) Accept();
          });
          return;
        }
        return Accept();
      }
      out_of_descriptors = false;
      bool over = shared.serving.load() >= shared.options.max_connections;
      if (!over) shared.serving.fetch_add(1);
      auto connection = std::make_shared<Connection>(shared, target, std::move(socket), over);
      asio::post(target.context, [connection] { connection->Start(); });
      Accept();
    });
  }

  // Runs `action` on every connection, each on its own thread.
  void ForEachConnection(void (Connection::*action)()) {
    for (auto& thread : threads) {
      IoThread* t = thread.get();
      asio::post(t->context, [t, action] {
        std::vector<Connection*> connections(t->connections.begin(), t->connections.end());
        for (Connection* c : connections) (c->*action)();
      });
    }
  }

  Shared shared;
  std::vector<std::unique_ptr<IoThread>> threads;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> accept_retry;
  size_t next_thread = 0;
  bool out_of_descriptors = false;
};

HttpServer::HttpServer(Endpoint& endpoint, const TransportOptions& options)
    : state_(std::make_unique<State>(endpoint, options)) {}

HttpServer::~HttpServer() = default;

int HttpServer::Bind(const std::string& host, int port, std::string* error) {
  error_code ec;
  auto address = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
  tcp::acceptor& acceptor = *state_->acceptor;
  if (!ec) {
    tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    // A large backlog: a burst of clients waits in it rather than being dropped (each drop
    // costs the client a one-second SYN retry).
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    acceptor.close(ec);
    *error = "cannot listen on " + host + ":" + std::to_string(port) + " (in use, or not allowed)";
    return -1;
  }
  rlimit files{};
  int& limit = state_->shared.options.max_connections;
  // The soft limit is often far below the hard one (1024 against 524288 in a login shell):
  // take what the connections need, as far as the hard limit allows.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
      static_cast<long>(files.rlim_cur) - kSpareDescriptors < limit) {
    rlimit raised = files;
    raised.rlim_cur = files.rlim_max == RLIM_INFINITY
                          ? static_cast<rlim_t>(limit + kSpareDescriptors)
                          : std::min<rlim_t>(files.rlim_max, static_cast<rlim_t>(limit + kSpareDescriptors));
    if (raised.rlim_cur > files.rlim_cur && setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
  }
  if (files.rlim_cur != 0 && files.rlim_cur != RLIM_INFINITY &&
      static_cast<long>(files.rlim_cur) - kSpareDescriptors < limit) {
    int allowed = static_cast<int>(std::max(16L, static_cast<long>(files.rlim_cur) - kSpareDescriptors));
    std::fprintf(stderr,
                 "vetrio-service: the open-file limit (%ld) allows %d connections, not %d; raise it "
                 "(ulimit -n, LimitNOFILE=) for more\n",
                 static_cast<long>(files.rlim_cur), allowed, limit);
    limit = allowed;
  }
  return acceptor.local_endpoint().port();
}

void HttpServer::Run() {
  State& s = *state_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::vector<std::thread> threads;
  for (auto& thread : s.threads) guards.push_back(asio::make_work_guard(thread->context));
  if (s.acceptor->is_open()) {
    asio::post(s.threads[0]->context, [&s] {
      if (!s.shared.stopping) s.Accept();
    });
  }
  for (auto& thread : s.threads) threads.emplace_back([context = &thread->context] { context->run(); });

  std::unique_lock lock(s.shared.stop_mutex);
  s.shared.changed.wait(lock, [&s] { return s.shared.stop_requested; });
  auto deadline = Clock::now() + std::chrono::seconds(kStopGraceSeconds);
  if (!s.shared.changed.wait_until(lock, deadline, [&s] { return s.shared.alive.load() == 0; })) {
    // What is still open after the grace is cut off; a worker's answer still arrives.
    s.ForEachConnection(&Connection::Abort);
    s.shared.changed.wait_until(lock, Clock::now() + std::chrono::seconds(2),
                                [&s] { return s.shared.alive.load() == 0; });
  }
  lock.unlock();
  guards.clear();
  for (auto& thread : s.threads) thread->context.stop();
  for (std::thread& thread : threads) thread.join();
  s.shared.pool.Stop();
}

void HttpServer::Stop() {
  State& s = *state_;
  s.shared.stopping = true;
  asio::post(s.threads[0]->context, [&s] {
    error_code ec;
    s.acceptor->close(ec);
    s.accept_retry->cancel();
  });
  s.ForEachConnection(&Connection::OnStop);
  std::lock_guard lock(s.shared.stop_mutex);
  s.shared.stop_requested = true;
  s.shared.changed.notify_all();
}

namespace {

// GET /metrics, answered on the I/O thread; 404 for anything else.
class MetricsEndpoint : public Endpoint {
 public:
  RoutePlan Plan(std::string_view, std::string_view) const override { return {0, false}; }
  HttpResponse Handle(const HttpRequest& request) override {
    HttpResponse response;
    if ((request.method == "GET" || request.method == "HEAD") && request.path == "/metrics") {
      response.body = ServiceMetrics().Render();
      response.content_type = Metrics::kContentType;
    } else {
      response.status = 404;
      response.content_type.clear();
    }
    return response;
  }
  HttpResponse Refusal(int status, const HttpRequest&) const override {
    HttpResponse response;
    response.status = status;
    response.content_type.clear();
    return response;
  }
  std::string LogRoute(std::string_view) const override { return "/metrics"; }
};

TransportOptions MetricsOptions() {
  TransportOptions options;
  options.io_threads = 1;
  options.workers = 1;
  options.queue = 1;
  options.max_connections = 64;
  options.body_memory = 1024 * 1024;
  options.log_requests = false;
  return options;
}

}  // namespace

MetricsServer::MetricsServer()
    : endpoint_(std::make_unique<MetricsEndpoint>()),
      server_(std::make_unique<HttpServer>(*endpoint_, MetricsOptions())) {}

MetricsServer::~MetricsServer() = default;

int MetricsServer::Bind(const std::string& host, int port, std::string* error) {
  int bound = server_->Bind(host, port, error);
  if (bound < 0) *error = "cannot serve metrics on " + host + ":" + std::to_string(port) + " (in use, or not allowed)";
  return bound;
}

void MetricsServer::Run() { server_->Run(); }

void MetricsServer::Stop() { server_->Stop(); }

}  // namespace vetrio::service
