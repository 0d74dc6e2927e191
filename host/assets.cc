// Stored-file lookup and Brotli decoding.
#include "assets.h"

#include "manifest.h"

namespace vetrio {

// With neither mark present, find_first_of gives npos and the whole path is kept. The result views
// the caller's buffer, so it must not outlive it.
std::string_view StripQueryAndFragment(std::string_view url_path) {
  return url_path.substr(0, url_path.find_first_of("?#"));
}

std::string PageKey(std::string_view url) {
  return url.starts_with('/') ? std::string(url) : "/" + std::string(url);
}

// The manifest must list at least one window, since front() on an empty list is undefined.
std::string DocumentKey() { return PageKey(AppManifest().windows.front().url); }

bool IsStartPage(std::string_view url, std::string_view app_origin) {
  if (!url.starts_with(app_origin)) return false;
  const std::string_view rest = url.substr(app_origin.size());
  // The origin must end where the path starts: "vetrio://localhost.evil/..." is another origin.
  return rest.starts_with('/') && StripQueryAndFragment(rest) == DocumentKey();
}

std::optional<Asset> FindAsset(std::string_view path) {
  const std::string_view key = StripQueryAndFragment(path);
  for (const StoredFile& file : StoredFiles()) {
    if (file.key != key) continue;
    std::optional<std::string> bytes = DecodeStoredFile(file.compressed, file.size);
    if (!bytes) return std::nullopt;
    // The query is already stripped from key, so "/index.html?x" still gets the policy.
    const bool document = key == DocumentKey();
    return Asset{.bytes = std::move(*bytes),
                 .mime = file.mime,
                 .csp = document ? AppManifest().csp : std::string_view()};
  }
  return std::nullopt;
}

}  // namespace vetrio
