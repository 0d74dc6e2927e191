#include "domain/metrics.h"

#include <cstdio>

namespace vetrio::service {
namespace {

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

void Header(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void Sample(std::string& out, std::string_view name, std::string_view labels, std::string_view value) {
  out.append(name);
  if (!labels.empty()) out.append("{").append(labels).append("}");
  out.append(" ").append(value).append("\n");
}

template <size_t N>
size_t IndexOf(const std::string_view (&names)[N], std::string_view name) {
  for (size_t i = 0; i + 1 < N; ++i) {
    if (names[i] == name) return i;
  }
  return N - 1;  // the last entry is "other"
}

}  // namespace

template <size_t N>
void Histogram<N>::Write(std::string& out, std::string_view name, std::string_view labels) const {
  std::string prefix = labels.empty() ? std::string() : std::string(labels) + ",";
  std::string bucket = std::string(name) + "_bucket";
  uint64_t cumulative = 0;
  for (size_t i = 0; i <= N; ++i) {
    cumulative += buckets_[i].load(std::memory_order_relaxed);
    std::string le = i < N ? Number(bounds_[i]) : "+Inf";
    Sample(out, bucket, prefix + "le=\"" + le + "\"", std::to_string(cumulative));
  }
  double sum = static_cast<double>(sum_micros_.load(std::memory_order_relaxed)) / 1e6;
  Sample(out, std::string(name) + "_sum", labels, Number(sum));
  Sample(out, std::string(name) + "_count", labels, std::to_string(cumulative));
}

Metrics::Metrics() = default;

Metrics::~Metrics() {
  for (auto& cell : requests_) delete cell.load();
}

size_t Metrics::StatusSlot(int status) {
  for (size_t i = 0; i < std::size(kStatuses); ++i) {
    if (kStatuses[i] == status) return i;
  }
  int family = status / 100;
  if (family < 2) family = 2;
  if (family > 5) family = 5;
  return std::size(kStatuses) + static_cast<size_t>(family - 2);
}

std::string Metrics::StatusLabel(size_t slot) {
  if (slot < std::size(kStatuses)) return std::to_string(kStatuses[slot]);
  return std::to_string(slot - std::size(kStatuses) + 2) + "xx";
}

void Metrics::ObserveRequest(std::string_view route, std::string_view method, int status, double seconds) {
  size_t cell = (IndexOf(kRoutes, route) * kMethodCount + IndexOf(kMethods, method)) * kStatusCount + StatusSlot(status);
  Latency* histogram = requests_[cell].load(std::memory_order_acquire);
  if (!histogram) {
    auto* made = new Latency(kLatencyBounds);
    if (requests_[cell].compare_exchange_strong(histogram, made, std::memory_order_acq_rel)) {
      histogram = made;
    } else {
      delete made;  // another thread made it first; `histogram` now holds theirs
    }
  }
  histogram->Observe(seconds);
}

void Metrics::ObserveIngest(double seconds) { ingest_.Observe(seconds); }

void Metrics::ObserveModelCall(double seconds, bool ok) {
  model_calls_.Observe(seconds);
  if (!ok) model_failures_.fetch_add(1, std::memory_order_relaxed);
}

void Metrics::CountStoreError(StoreError::Kind kind) {
  store_errors_[static_cast<size_t>(kind)].fetch_add(1, std::memory_order_relaxed);
}

std::string Metrics::RequestLabels(size_t cell) {
  size_t status = cell % kStatusCount;
  size_t method = cell / kStatusCount % kMethodCount;
  size_t route = cell / kStatusCount / kMethodCount;
  return "route=\"" + std::string(kRoutes[route]) + "\",method=\"" + std::string(kMethods[method]) +
         "\",status=\"" + StatusLabel(status) + "\"";
}

std::string Metrics::Render() const {
  std::string out;
  out.reserve(8192);

  const char* requests = "vetrio_http_requests_total";
  Header(out, requests, "counter", "Requests answered, by route pattern, method and status.");
  for (size_t cell = 0; cell < requests_.size(); ++cell) {
    const Latency* histogram = requests_[cell].load(std::memory_order_acquire);
    if (!histogram) continue;
    std::string labels = RequestLabels(cell);
    Sample(out, requests, labels, std::to_string(histogram->Count()));
  }

  const char* latency = "vetrio_http_request_duration_seconds";
  Header(out, latency, "histogram", "Time from a request's arrival to its answer's last byte.");
  for (size_t cell = 0; cell < requests_.size(); ++cell) {
    const Latency* histogram = requests_[cell].load(std::memory_order_acquire);
    if (!histogram) continue;
    std::string labels = RequestLabels(cell);
    histogram->Write(out, latency, labels);
  }

  Header(out, "vetrio_ingest_duration_seconds", "histogram",
         "Time to turn one capture into stored items, recognition included.");
  ingest_.Write(out, "vetrio_ingest_duration_seconds", "");

  Header(out, "vetrio_model_call_duration_seconds", "histogram", "Time of each call to a recognition model.");
  model_calls_.Write(out, "vetrio_model_call_duration_seconds", "");
  Header(out, "vetrio_model_call_failures_total", "counter", "Calls to a recognition model that failed.");
  Sample(out, "vetrio_model_call_failures_total", "", std::to_string(model_failures_.load(std::memory_order_relaxed)));

  Header(out, "vetrio_store_errors_total", "counter",
         "Requests the store could not serve, by kind: full (no space), read_only, unavailable.");
  const std::pair<StoreError::Kind, const char*> kinds[] = {
      {StoreError::Kind::kFull, "full"}, {StoreError::Kind::kReadOnly, "read_only"},
      {StoreError::Kind::kUnavailable, "unavailable"}};
  for (const auto& [kind, label] : kinds) {
    Sample(out, "vetrio_store_errors_total", std::string("kind=\"") + label + "\"",
           std::to_string(store_errors_[static_cast<size_t>(kind)].load(std::memory_order_relaxed)));
  }

  Header(out, "vetrio_event_streams", "gauge", "Event streams (GET /api/events) open now.");
  Sample(out, "vetrio_event_streams", "", std::to_string(event_streams_.load(std::memory_order_relaxed)));
  return out;
}

Metrics& ServiceMetrics() {
  static Metrics metrics;
  return metrics;
}

}  // namespace vetrio::service
