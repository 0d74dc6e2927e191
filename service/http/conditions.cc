#include "http/conditions.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "util/text.h"

namespace vetrio::service {
namespace {

// The comma-separated entries of every header `name` (lower case), trimmed, empty ones left out.
std::vector<std::string_view> Entries(const HttpRequest& request, std::string_view name) {
  std::vector<std::string_view> entries;
  for (const auto& [key, value] : request.headers) {
    if (key != name) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      std::string_view entry = TrimOws(rest.substr(0, comma));
      if (!entry.empty()) entries.push_back(entry);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return entries;
}

// The quality of an Accept-Encoding entry's parameters ("q=0.5"); 1 when it has none, 0 when
// it cannot be read (a value the client did not mean to send as a yes).
double Quality(std::string_view params) {
  while (!params.empty()) {
    size_t semicolon = params.find(';');
    std::string_view param = TrimOws(params.substr(0, semicolon));
    params = semicolon == std::string_view::npos ? std::string_view() : params.substr(semicolon + 1);
    if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
    std::string_view value = TrimOws(param.substr(2));
    if (value.empty() || value.size() > 5 || (value[0] != '0' && value[0] != '1')) return 0;
    double q = value[0] - '0';
    if (value.size() > 1) {
      if (value[1] != '.') return 0;
      double scale = 0.1;
      for (char c : value.substr(2)) {
        if (c < '0' || c > '9') return 0;
        q += (c - '0') * scale;
        scale /= 10;
      }
    }
    return q > 1 ? 0 : q;
  }
  return 1;
}

}  // namespace

bool NoneMatchHas(std::string_view header, std::string_view etag) {
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view entry = TrimOws(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    if (entry == "*") return true;
    if (entry.starts_with("W/")) entry.remove_prefix(2);
    if (entry == etag) return true;
  }
  return false;
}

ExpectedVersions IfMatchVersions(const HttpRequest& request) {
  bool present = false;
  for (const auto& [key, value] : request.headers) present = present || key == "if-match";
  if (!present) return std::nullopt;
  std::vector<int64_t> versions;
  for (std::string_view entry : Entries(request, "if-match")) {
    if (entry == "*") return std::nullopt;
    if (entry.size() < 3 || entry.front() != '"' || entry.back() != '"') continue;
    std::string_view digits = entry.substr(1, entry.size() - 2);
    int64_t version = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
    if (error == std::errc() && end == digits.data() + digits.size() && version >= 0 &&
        (digits.size() == 1 || digits[0] != '0')) {
      versions.push_back(version);
    }
  }
  return versions;
}

bool AcceptsGzip(const HttpRequest& request) {
  std::optional<double> gzip, any;
  for (std::string_view entry : Entries(request, "accept-encoding")) {
    size_t semicolon = entry.find(';');
    const std::string coding = AsciiLower(TrimOws(entry.substr(0, semicolon)));
    double q = semicolon == std::string_view::npos ? 1 : Quality(entry.substr(semicolon + 1));
    if (coding == "gzip" || coding == "x-gzip") {
      gzip = gzip ? std::max(*gzip, q) : q;
    } else if (coding == "*") {
      any = q;
    }
  }
  if (gzip) return *gzip > 0;
  return any && *any > 0;
}

}  // namespace vetrio::service
