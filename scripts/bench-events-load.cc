// The load tool of scripts/bench-events.sh, on Asio coroutines: accounts, event streams held
// open on one or two instances, writes, and what each stream receives when. Everything goes to
// 127.0.0.1 (registrations from source addresses 127.0.x.y, since the service takes ten a
// minute from one address), and every phase is bounded in time: a stalled service shows up as
// missing events or streams, never as a hung tool.
//
// Each command prints one line of key=value figures on stdout (latencies in ms, memory in KiB,
// per-stream memory in bytes).
//   accounts PORT COUNT OUT_FILE
//       registers COUNT accounts (ev0, ev1, ...) and writes their tokens to OUT_FILE, one a line.
//   latency PORT_A PORT_B TOKENS --accounts N --streams K --rounds R
//       K streams of each of N accounts on each instance (2*N*K clients); then R rounds, each
//       one write (POST /api/todos) to every account through instance A at once; for every
//       client, the time from its account's write being sent to the change event arriving.
//   hold PORT TOKENS --streams N --pid PID [--per-account K] [--linger-s S]
//       the service's RSS before and with N streams open (K per account, default 16), each
//       stream counted once its first event has arrived; the kernel's TCP memory besides. With
//       --linger-s the streams stay open S seconds after the figures are printed.
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

tcp::endpoint Loopback(int port) { return {asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)}; }

double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string Percentile(std::vector<double> samples, double q) {
  if (samples.empty()) return "none";
  std::sort(samples.begin(), samples.end());
  size_t at = std::min(samples.size() - 1, static_cast<size_t>(q * static_cast<double>(samples.size())));
  char out[32];
  std::snprintf(out, sizeof out, "%.1f", samples[at]);
  return out;
}

long StatusKb(int pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  }
  return -1;
}

// Pages the kernel's TCP sockets hold in buffers, from /proc/net/sockstat ("TCP: ... mem N").
long TcpPages() {
  std::ifstream in("/proc/net/sockstat");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("TCP:", 0) != 0) continue;
    size_t at = line.find(" mem ");
    if (at != std::string::npos) return std::atol(line.c_str() + at + 5);
  }
  return -1;
}

std::vector<std::string> ReadTokens(const std::string& path) {
  std::vector<std::string> tokens;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) tokens.push_back(line);
  }
  return tokens;
}

std::string Flag(int argc, char** argv, const std::string& name, const std::string& fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return argv[i + 1];
  }
  return fallback;
}

// Runs the context until `done()` or `limit`; what is left is dropped with the context.
void RunUntil(asio::io_context& context, const std::function<bool()>& done, milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (!done() && Clock::now() < deadline) {
    if (context.stopped()) context.restart();
    if (context.run_for(milliseconds(20)) == 0 && context.stopped()) {
      std::this_thread::sleep_for(milliseconds(20));  // nothing left to run: only the clock can end the wait
    }
  }
}

// Runs the context for `time`, whatever it has to do.
void RunFor(asio::io_context& context, milliseconds time) {
  RunUntil(context, [] { return false; }, time);
}

// One request and its whole answer (the service sends lengths on every finite answer).
awaitable<std::string> Exchange(tcp::socket& socket, std::string request) {
  co_await asio::async_write(socket, asio::buffer(request), use_awaitable);
  std::string in;
  char chunk[4096];
  for (;;) {
    size_t n = co_await socket.async_read_some(asio::buffer(chunk), use_awaitable);
    in.append(chunk, n);
    size_t head = in.find("\r\n\r\n");
    if (head == std::string::npos) continue;
    size_t at = in.find("Content-Length: ");
    size_t length = at == std::string::npos || at > head ? 0 : std::strtoul(in.c_str() + at + 16, nullptr, 10);
    if (in.size() >= head + 4 + length) co_return in;
  }
}

std::string Post(const std::string& path, const std::string& body, const std::string& token = "") {
  std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
  return request + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// --- accounts ---------------------------------------------------------------------------------

int AccountsCommand(int port, int count, const std::string& out_path) {
  asio::io_context context;
  std::vector<std::string> tokens(static_cast<size_t>(count));
  int done = 0, failed = 0, next = 0;
  auto worker = [&]() -> awaitable<void> {
    for (int i = next++; i < count; i = next++) {
      try {
        tcp::socket socket(context);
        socket.open(tcp::v4());
        // Eight registrations from each source address, under the service's limit of ten.
        int a = i / 8;
        socket.bind({asio::ip::make_address_v4("127.0." + std::to_string(1 + a / 250) + "." + std::to_string(1 + a % 250)), 0});
        co_await socket.async_connect(Loopback(port), use_awaitable);
        std::string body = R"({"username":"ev)" + std::to_string(i) + R"(","password":"benchpass1"})";
        std::string answer = co_await Exchange(socket, Post("/api/auth/register", body));
        size_t at = answer.find("\"token\":\"");
        if (answer.rfind("HTTP/1.1 200", 0) == 0 && at != std::string::npos) {
          tokens[static_cast<size_t>(i)] = answer.substr(at + 9, answer.find('"', at + 9) - at - 9);
        } else {
          ++failed;
        }
      } catch (const std::exception&) {
        ++failed;
      }
      ++done;
    }
  };
  for (int w = 0; w < 16; ++w) asio::co_spawn(context, worker(), asio::detached);
  RunUntil(context, [&] { return done == count; }, milliseconds(600'000));
  std::ofstream out(out_path);
  for (const std::string& t : tokens) {
    if (!t.empty()) out << t << "\n";
  }
  std::printf("accounts=%d failed=%d\n", count - failed, failed + (count - done));
  return failed == 0 && done == count ? 0 : 1;
}

// --- streams ----------------------------------------------------------------------------------

// One open GET /api/events: every "id: V" it receives is handed to `on_event` with its time.
struct Stream {
  explicit Stream(asio::io_context& context) : socket(context) {}
  tcp::socket socket;
  int account = 0;
  int64_t first = -1;  // the version of its first event
  int64_t last = -1;
  bool open = false;
  bool ended = false;
};

awaitable<void> RunStream(std::shared_ptr<Stream> s, int port, std::string token,
                          std::function<void(Stream&, int64_t, Clock::time_point)> on_event) {
  try {
    co_await s->socket.async_connect(Loopback(port), use_awaitable);
    std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    co_await asio::async_write(s->socket, asio::buffer(request), use_awaitable);
    s->open = true;
    std::string pending;
    char chunk[2048];
    for (;;) {
      size_t n = co_await s->socket.async_read_some(asio::buffer(chunk), use_awaitable);
      Clock::time_point now = Clock::now();
      pending.append(chunk, n);
      // Events start with "id: V\n"; the chunk framing between them holds no such text.
      size_t at;
      while ((at = pending.find("id: ")) != std::string::npos) {
        size_t end = pending.find('\n', at);
        if (end == std::string::npos) break;
        int64_t version = std::atoll(pending.c_str() + at + 4);
        pending.erase(0, end + 1);
        if (s->first < 0) s->first = version;
        s->last = version;
        on_event(*s, version, now);
      }
      if (pending.size() > 4096) pending.erase(0, pending.size() - 64);
    }
  } catch (const std::exception&) {
  }
  s->ended = true;
}

// Opens `count` streams, 200 at a time (see LatencyCommand); stream i belongs to account i / per_account.
std::vector<std::shared_ptr<Stream>> OpenStreams(asio::io_context& context, int port, const std::vector<std::string>& tokens,
                                                 int count, int per_account, int first_account,
                                                 const std::function<void(Stream&, int64_t, Clock::time_point)>& on_event) {
  std::vector<std::shared_ptr<Stream>> streams;
  for (int i = 0; i < count; ++i) {
    auto s = std::make_shared<Stream>(context);
    s->account = first_account + i / per_account;
    streams.push_back(s);
    asio::co_spawn(context, RunStream(s, port, tokens[static_cast<size_t>(s->account)], on_event), asio::detached);
    if (i % 200 == 199) {
      RunUntil(context, [&] {
        int settled = 0;
        for (const auto& t : streams) settled += t->first >= 0 || t->ended;
        return settled == static_cast<int>(streams.size());
      }, milliseconds(30'000));
    }
  }
  return streams;
}

int Started(const std::vector<std::shared_ptr<Stream>>& streams) {
  int n = 0;
  for (const auto& s : streams) n += s->first >= 0 && !s->ended;
  return n;
}

// --- latency ----------------------------------------------------------------------------------

int LatencyCommand(int port_a, int port_b, const std::vector<std::string>& tokens, int accounts, int per_instance,
                   int rounds) {
  asio::io_context context;
  if (static_cast<int>(tokens.size()) < accounts) {
    std::printf("failed=1 reason=tokens\n");
    return 1;
  }
  // When each account's write of each version was sent.
  std::vector<std::map<int64_t, Clock::time_point>> sent(static_cast<size_t>(accounts));
  std::vector<double> latencies;
  auto on_event = [&](Stream& s, int64_t version, Clock::time_point at) {
    auto& mine = sent[static_cast<size_t>(s.account)];
    auto found = mine.find(version);
    if (found != mine.end()) latencies.push_back(MsBetween(found->second, at));
  };
  std::vector<std::shared_ptr<Stream>> streams;
  for (int a = 0; a < accounts; ++a) {
    for (int port : {port_a, port_b}) {
      auto more = OpenStreams(context, port, tokens, per_instance, per_instance, a, on_event);
      streams.insert(streams.end(), more.begin(), more.end());
    }
    // A few hundred at a time: each opening waits for a worker, and the service turns away
    // (503) what would wait beyond its queue.
    if (streams.size() % 200 < static_cast<size_t>(2 * per_instance)) {
      RunUntil(context, [&] {
        int settled = 0;
        for (const auto& t : streams) settled += t->first >= 0 || t->ended;
        return settled == static_cast<int>(streams.size());
      }, milliseconds(30'000));
    }
  }
  const int clients = static_cast<int>(streams.size());
  RunUntil(context, [&] { return Started(streams) == clients; }, milliseconds(60'000));
  int started = Started(streams);
  std::vector<int64_t> base(static_cast<size_t>(accounts), -1);
  for (const auto& s : streams) base[static_cast<size_t>(s->account)] = std::max(base[static_cast<size_t>(s->account)], s->first);

  // One keep-alive connection per account to A for its writes.
  std::vector<std::unique_ptr<tcp::socket>> writers;
  int connected = 0;
  for (int a = 0; a < accounts; ++a) {
    writers.push_back(std::make_unique<tcp::socket>(context));
    writers.back()->async_connect(Loopback(port_a), [&](boost::system::error_code ec) { connected += !ec; });
  }
  RunUntil(context, [&] { return connected == accounts; }, milliseconds(10'000));
  int write_failures = 0;
  size_t expected = 0;
  for (int r = 0; r < rounds; ++r) {
    int answered = 0;
    for (int a = 0; a < accounts; ++a) {
      int64_t version = base[static_cast<size_t>(a)] + r + 1;
      sent[static_cast<size_t>(a)][version] = Clock::now();
      asio::co_spawn(context, [&, a, r]() -> awaitable<void> {
        try {
          std::string body = R"({"content":"bench )" + std::to_string(r) + R"("})";
          std::string answer = co_await Exchange(*writers[static_cast<size_t>(a)], Post("/api/todos", body, tokens[static_cast<size_t>(a)]));
          if (answer.rfind("HTTP/1.1 200", 0) != 0) ++write_failures;
        } catch (const std::exception&) {
          ++write_failures;
        }
        ++answered;
      }, asio::detached);
    }
    expected += static_cast<size_t>(started);
    // The round is over once every client has its event (or 5 s have passed).
    RunUntil(context, [&] {
      if (answered < accounts) return false;
      for (const auto& s : streams) {
        if (!s->ended && s->first >= 0 && s->last < base[static_cast<size_t>(s->account)] + r + 1) return false;
      }
      return true;
    }, milliseconds(5'000));
  }
  size_t missing = expected > latencies.size() ? expected - latencies.size() : 0;
  std::vector<double> all = latencies;
  for (size_t i = 0; i < missing; ++i) all.push_back(1e9);  // a missing event counts as infinitely late
  std::printf("clients=%d started=%d rounds=%d samples=%zu missing=%zu write_failures=%d p50=%s p99=%s max=%s\n",
              clients, started, rounds, latencies.size(), missing, write_failures, Percentile(all, 0.50).c_str(),
              Percentile(all, 0.99).c_str(), Percentile(all, 1.0).c_str());
  return 0;
}

// --- hold -------------------------------------------------------------------------------------

int HoldCommand(int port, const std::vector<std::string>& tokens, int count, int per_account, int pid,
                int linger_seconds) {
  asio::io_context context;
  if (static_cast<int>(tokens.size()) * per_account < count) {
    std::printf("failed=1 reason=tokens\n");
    return 1;
  }
  auto nothing = [](Stream&, int64_t, Clock::time_point) {};
  // A few streams first, opened and closed, so that the thread caches the service fills once
  // are not counted against the streams.
  {
    auto warm = OpenStreams(context, port, tokens, 256, per_account, 0, nothing);
    RunUntil(context, [&] { return Started(warm) == 256; }, milliseconds(30'000));
    for (auto& s : warm) {
      boost::system::error_code ec;
      s->socket.close(ec);
    }
    RunFor(context, milliseconds(1000));
  }
  long rss_before = StatusKb(pid, "VmRSS:");
  long tcp_before = TcpPages();
  auto started_at = Clock::now();
  auto streams = OpenStreams(context, port, tokens, count, per_account, 0, nothing);
  RunUntil(context, [&] { return Started(streams) == count; }, milliseconds(120'000));
  double open_seconds = MsBetween(started_at, Clock::now()) / 1000;
  RunFor(context, milliseconds(1000));  // let the service settle
  long rss_after = StatusKb(pid, "VmRSS:");
  long tcp_after = TcpPages();
  int held = Started(streams);
  double per_stream = held > 0 ? static_cast<double>(rss_after - rss_before) * 1024 / held : 0;
  double tcp_per_stream = held > 0 ? static_cast<double>(tcp_after - tcp_before) * 4096 / held : 0;
  std::printf("streams=%d held=%d open_s=%.1f rss_before_kb=%ld rss_after_kb=%ld per_stream_bytes=%.0f "
              "tcp_bytes_per_stream_both_ends=%.0f\n",
              count, held, open_seconds, rss_before, rss_after, per_stream, tcp_per_stream);
  std::fflush(stdout);
  if (linger_seconds > 0) {
    RunUntil(context, [&] { return Started(streams) == 0; }, milliseconds(linger_seconds * 1000L));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: see the head of scripts/bench-events-load.cc\n");
    return 2;
  }
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  std::string command = argv[1];
  if (command == "accounts" && argc >= 5) return AccountsCommand(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
  if (command == "latency" && argc >= 5) {
    return LatencyCommand(std::atoi(argv[2]), std::atoi(argv[3]), ReadTokens(argv[4]),
                          std::atoi(Flag(argc, argv, "--accounts", "50").c_str()),
                          std::atoi(Flag(argc, argv, "--streams", "10").c_str()),
                          std::atoi(Flag(argc, argv, "--rounds", "10").c_str()));
  }
  if (command == "hold" && argc >= 4) {
    return HoldCommand(std::atoi(argv[2]), ReadTokens(argv[3]), std::atoi(Flag(argc, argv, "--streams", "10000").c_str()),
                       std::atoi(Flag(argc, argv, "--per-account", "16").c_str()),
                       std::atoi(Flag(argc, argv, "--pid", "0").c_str()),
                       std::atoi(Flag(argc, argv, "--linger-s", "0").c_str()));
  }
  std::fprintf(stderr, "usage: see the head of scripts/bench-events-load.cc\n");
  return 2;
}
