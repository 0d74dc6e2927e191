// Choosing the installed WebView2 runtime to load.
#include "webview2_runtime.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace vetrio {
namespace {

// The version's numbers, or nothing when it is not dotted decimals.
std::optional<std::vector<std::uint32_t>> VersionParts(std::string_view version) {
  std::vector<std::uint32_t> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = version.find('.', start);
    // Without a further dot the count is npos, so the part runs to the end of the string.
    const std::string_view part = version.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // An empty part refuses "", "1..2" and "120." alike. Nine digits at most keeps value within 32
    // bits, since 999999999 is below 4294967295.
    if (part.empty() || part.size() > 9) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    parts.push_back(value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 4) return std::nullopt;
  return parts;
}

}  // namespace

bool IsInstalledWebView2Version(std::string_view version) {
  const auto parts = VersionParts(version);
  return parts && std::any_of(parts->begin(), parts->end(), [](std::uint32_t p) { return p != 0; });
}

std::vector<std::string> WebView2DllCandidates(std::span<const WebView2Registration> registrations) {
  std::vector<std::pair<std::vector<std::uint32_t>, std::string>> found;
  for (const WebView2Registration& r : registrations) {
    if (!IsInstalledWebView2Version(r.version) || r.install_root.empty()) continue;
    std::string root = r.install_root;
    if (root.back() != '\\') root += '\\';
    // Dereferenced without a check because IsInstalledWebView2Version has just parsed the same
    // string.
    found.emplace_back(*VersionParts(r.version),
                       root + r.version + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
  }
  // Newest first; equal versions keep the registrations' order.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> paths;
  for (auto& entry : found) {
    // Registrations with the same root and version give one path, kept at its first place.
    if (std::find(paths.begin(), paths.end(), entry.second) == paths.end()) paths.push_back(std::move(entry.second));
  }
  return paths;
}

}  // namespace vetrio
