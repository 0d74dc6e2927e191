// The sizes of list answers, for scripts/bench-service.sh: a running service is given an account
// of ITEMS items (one import), and its GET /api/todos is measured whole (plain and gzip) next to
// GET /api/todos?since=V after one item is edited, and after one is deleted. The floor of a
// delta is the changed item's own JSON, which any answer that tells the change must carry.
//
//   bench-service-deltas PORT ITEMS
//
// Prints key=value figures on one line (bytes; times in ms, the median of 25 requests over one
// keep-alive connection): full_plain full_gzip since_edit since_edit_gzip since_delete
// item_json full_plain_ms full_gzip_first_ms (the first gzip answer of a version, which
// compresses it) full_gzip_ms since_ms.
#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

struct Reply {
  int status = 0;
  std::string body;
  std::string etag;
  std::string encoding;
};

// One keep-alive connection to the service on 127.0.0.1.
class Client {
 public:
  explicit Client(int port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  }

  Reply Call(http::verb method, const std::string& target, const std::string& token, const std::string& body,
             const std::string& accept_encoding = "") {
    http::request<http::string_body> request{method, target, 11};
    request.set(http::field::host, "127.0.0.1");
    if (!token.empty()) request.set(http::field::authorization, "Bearer " + token);
    if (!accept_encoding.empty()) request.set(http::field::accept_encoding, accept_encoding);
    if (!body.empty()) {
      request.set(http::field::content_type, "application/json");
      request.body() = body;
    }
    request.prepare_payload();
    http::write(socket_, request);
    http::response_parser<http::string_body> parser;
    parser.body_limit(256u << 20);
    http::read(socket_, buffer_, parser);
    auto& response = parser.get();
    Reply reply{static_cast<int>(response.result_int()), response.body(),
                std::string(response[http::field::etag]), std::string(response[http::field::content_encoding])};
    if (reply.status >= 300) {
      throw std::runtime_error(target + ": " + std::to_string(reply.status) + " " + reply.body.substr(0, 200));
    }
    return reply;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

// The text of the first `"key":"..."` in `json` (no escapes in what is read here).
std::string TextOf(const std::string& json, const std::string& key) {
  std::string marker = "\"" + key + "\":\"";
  size_t at = json.find(marker);
  if (at == std::string::npos) throw std::runtime_error("no " + key + " in " + json.substr(0, 200));
  at += marker.size();
  return json.substr(at, json.find('"', at) - at);
}

// The number after the last `"version":` in `json` (the list's own comes last).
std::string VersionOf(const std::string& json) {
  size_t at = json.rfind("\"version\":");
  if (at == std::string::npos) throw std::runtime_error("no version in " + json.substr(0, 200));
  at += 10;
  return json.substr(at, json.find_first_not_of("0123456789", at) - at);
}

// An export file of `items` items like a busy user's: varied texts, some with times, places,
// notes and done marks.
std::string ImportFile(int items) {
  const char* verbs[] = {"给王总回电话", "交季度报告", "买牛奶和鸡蛋", "预约牙医", "续交房租", "改简历",
                         "取快递", "和小李对一下合同细节", "订周五去上海的高铁票", "看完《三体》第二部"};
  const char* places[] = {"办公室", "超市", "家里", "三号会议室", "人民医院口腔科"};
  const char* importance[] = {"high", "medium", "low"};
  const char* necessity[] = {"must", "should", "optional"};
  std::string file = R"({"format":"vetrio-export","version":1,"todos":[)";
  unsigned seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int i = 0; i < items; ++i) {
    long long created = 1'790'000'000'000LL + i * 61'000LL + next();
    if (i) file += ',';
    file += R"({"content":"第 )" + std::to_string(i + 1) + " 件：" + verbs[next() % 10] + R"(","timeMillis":)" +
            (next() % 3 ? std::to_string(created + 86'400'000LL * (next() % 30)) : "null") + R"(,"timeText":)" +
            (next() % 4 ? "null" : R"("下周三下午")") + R"(,"location":)" +
            (next() % 3 ? "null" : "\"" + std::string(places[next() % 5]) + "\"") + R"(,"note":)" +
            (next() % 5 ? "null" : R"("记得带上上次的材料，顺便问一下发票的事")") + R"(,"importance":")" +
            importance[next() % 3] + R"(","necessity":")" + necessity[next() % 3] + R"(","completedAt":)" +
            (next() % 4 ? "null" : std::to_string(created + 3'600'000)) + R"(,"createdAt":)" +
            std::to_string(created) + R"(,"pictures":[]})";
  }
  return file + "]}";
}

template <typename Call>
double MedianMs(Call call) {
  std::vector<double> ms;
  for (int i = 0; i < 25; ++i) {
    auto start = Clock::now();
    call();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

int Run(int port, int items) {
  Client client(port);
  auto get = http::verb::get;
  std::string token = TextOf(
      client.Call(http::verb::post, "/api/auth/register", "", R"({"username":"deltas","password":"secret1"})").body,
      "token");
  client.Call(http::verb::post, "/api/me/import", token, ImportFile(items));

  Reply plain = client.Call(get, "/api/todos", token, "");
  auto first = Clock::now();  // the first gzip answer of a version compresses it; later ones reuse that
  Reply gzip = client.Call(get, "/api/todos", token, "", "gzip");
  double full_gzip_first_ms = std::chrono::duration<double, std::milli>(Clock::now() - first).count();
  if (gzip.encoding != "gzip") throw std::runtime_error("the list did not come in gzip");
  const std::string version = VersionOf(plain.body);
  double full_plain_ms = MedianMs([&] { client.Call(get, "/api/todos", token, ""); });
  double full_gzip_ms = MedianMs([&] { client.Call(get, "/api/todos", token, "", "gzip"); });

  // One item edited, as the editor saves it: the changed field only, with the version it opened at.
  std::string middle = plain.body.substr(plain.body.find("\"id\":\"", plain.body.size() / 2));
  std::string id = TextOf(middle, "id");
  Reply edited = client.Call(http::verb::patch, "/api/todos/" + id, token,
                             R"({"note":"改到下午三点，会议室换成二号"})");
  std::string item_json = edited.body.substr(edited.body.find("\"todo\":") + 7);
  item_json.pop_back();  // the answer's closing brace
  Reply since_edit = client.Call(get, "/api/todos?since=" + version, token, "");
  Reply since_edit_gzip = client.Call(get, "/api/todos?since=" + version, token, "", "gzip");
  double since_ms = MedianMs([&] { client.Call(get, "/api/todos?since=" + version, token, "", "gzip"); });
  const std::string edited_version = VersionOf(since_edit.body);
  client.Call(http::verb::delete_, "/api/todos/" + id, token, "");
  Reply since_delete = client.Call(get, "/api/todos?since=" + edited_version, token, "", "gzip");

  std::printf(
      "items=%d full_plain=%zu full_gzip=%zu since_edit=%zu since_edit_gzip=%zu since_edit_encoding=%s "
      "since_delete=%zu item_json=%zu full_plain_ms=%.2f full_gzip_first_ms=%.2f full_gzip_ms=%.2f since_ms=%.2f\n",
      items, plain.body.size(), gzip.body.size(), since_edit.body.size(), since_edit_gzip.body.size(),
      since_edit_gzip.encoding.empty() ? "identity" : since_edit_gzip.encoding.c_str(), since_delete.body.size(),
      item_json.size(), full_plain_ms, full_gzip_first_ms, full_gzip_ms, since_ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: bench-service-deltas PORT ITEMS\n";
    return 2;
  }
  try {
    return Run(std::stoi(argv[1]), std::stoi(argv[2]));
  } catch (const std::exception& e) {
    std::cerr << "bench-service-deltas: " << e.what() << "\n";
    return 1;
  }
}
