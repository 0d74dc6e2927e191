// Stored-file lookup and Brotli decoding.
#include "assets.h"

#include "manifest.h"

namespace vetrio {

std::string_view StripQueryAndFragment(std::string_view url_path) {
  return url_path.substr(0, url_path.find_first_of("?#"));
}

std::string PageKey(std::string_view url) {
  return url.starts_with('/') ? std::string(url) : "/" + std::string(url);
}

std::string DocumentKey() { return PageKey(AppManifest().windows.front().url); }

std::optional<Asset> FindAsset(std::string_view path) {
  const std::string_view key = StripQueryAndFragment(path);
  for (const StoredFile& file : StoredFiles()) {
    if (file.key != key) continue;
    std::optional<std::string> bytes = DecodeStoredFile(file.compressed, file.size);
    if (!bytes) return std::nullopt;
    const bool document = key == DocumentKey();
    return Asset{.bytes = std::move(*bytes),
                 .mime = file.mime,
                 .csp = document ? AppManifest().csp : std::string_view()};
  }
  return std::nullopt;
}

}  // namespace vetrio
