// What the service counts for its operator, written out in the Prometheus text format (0.0.4):
// requests and their latency by route and status, ingest and model-call durations, model-call
// failures and store errors by kind. Recording takes no lock: every figure is a relaxed atomic in
// a fixed table, so the hottest request pays a few uncontended additions.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "store/store.h"

namespace vetrio::service {

// A histogram with fixed upper bounds (seconds) and one more bucket for anything larger.
// Buckets are kept per bucket and made cumulative when written out, so a scrape always shows
// buckets that add up to the count.
template <size_t N>
class Histogram {
 public:
  explicit constexpr Histogram(const std::array<double, N>& bounds) : bounds_(bounds) {}

  void Observe(double seconds) {
    size_t i = 0;
    while (i < N && seconds > bounds_[i]) ++i;
    buckets_[i].fetch_add(1, std::memory_order_relaxed);
    double micros = seconds > 0 ? seconds * 1e6 : 0;
    sum_micros_.fetch_add(static_cast<uint64_t>(micros + 0.5), std::memory_order_relaxed);
  }
  uint64_t Count() const {
    uint64_t total = 0;
    for (const auto& b : buckets_) total += b.load(std::memory_order_relaxed);
    return total;
  }
  // `name`_bucket, _sum and _count lines; `labels` is empty or `key="value",...` without braces.
  void Write(std::string& out, std::string_view name, std::string_view labels) const;

 private:
  std::array<double, N> bounds_;
  std::array<std::atomic<uint64_t>, N + 1> buckets_{};
  std::atomic<uint64_t> sum_micros_{0};
};

class Metrics {
 public:
  // The routes requests are counted under: patterns, never a path with an id in it.
  static constexpr std::string_view kRoutes[] = {
      "/api/health", "/api/ready", "/api/auth/login", "/api/auth/register", "/api/auth/password", "/api/me",
      "/api/todos",  "/api/todos/:id",  "/api/ingest",        "/api/images/:id",    "/api/events", "other"};
  static constexpr std::string_view kMethods[] = {"GET", "HEAD", "POST", "PATCH", "PUT", "DELETE", "OPTIONS", "other"};
  // Statuses the service answers; any other is counted under its class ("2xx" ... "5xx").
  static constexpr int kStatuses[] = {200, 204, 304, 400, 401, 403, 404, 405, 409, 412, 413, 429, 500, 503, 507};

  Metrics();
  ~Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // One answered request. `route` is one of kRoutes (anything else counts as "other").
  void ObserveRequest(std::string_view route, std::string_view method, int status, double seconds);
  // One capture turned into items, from its reading to its storing.
  void ObserveIngest(double seconds);
  // One call to a recognition model; `ok` false when it failed (unreachable, refused, unreadable).
  void ObserveModelCall(double seconds, bool ok);
  void CountStoreError(StoreError::Kind kind);
  // Event streams opened (+1) or ended (-1).
  void CountEventStreams(int64_t change) { event_streams_.fetch_add(change, std::memory_order_relaxed); }

  // Everything counted so far, in the text format.
  std::string Render() const;

  static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

 private:
  static constexpr size_t kRouteCount = std::size(kRoutes);
  static constexpr size_t kMethodCount = std::size(kMethods);
  static constexpr size_t kStatusCount = std::size(kStatuses) + 4;  // and 2xx, 3xx, 4xx, 5xx
  static constexpr std::array<double, 14> kLatencyBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                            0.1,    0.25,  0.5,    1,     2.5,  5,     10};
  static constexpr std::array<double, 13> kSlowBounds = {0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1,
                                                         2.5,  5,     10,   30,  60,   120};
  using Latency = Histogram<kLatencyBounds.size()>;
  using Slow = Histogram<kSlowBounds.size()>;

  static size_t StatusSlot(int status);
  static std::string StatusLabel(size_t slot);
  // The labels of a request cell: its route pattern, method and status.
  static std::string RequestLabels(size_t cell);

  // Made on first use of a (route, method, status): a service meets only a handful of them.
  std::array<std::atomic<Latency*>, kRouteCount * kMethodCount * kStatusCount> requests_{};
  Slow ingest_{kSlowBounds};
  Slow model_calls_{kSlowBounds};
  std::atomic<uint64_t> model_failures_{0};
  std::array<std::atomic<uint64_t>, 3> store_errors_{};  // by StoreError::Kind
  std::atomic<int64_t> event_streams_{0};
};

// The process's one set of figures.
Metrics& ServiceMetrics();

// Calls `observe` with the seconds from its making to its end, exceptions included.
class ScopedTimer {
 public:
  explicit ScopedTimer(std::function<void(double)> observe)
      : observe_(std::move(observe)), start_(std::chrono::steady_clock::now()) {}
  ~ScopedTimer() { observe_(std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count()); }
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

 private:
  std::function<void(double)> observe_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace vetrio::service
