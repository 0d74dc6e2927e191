// The stored interface files: built into the program Brotli-compressed, looked
// up by request path and decoded on each request.
#ifndef VETRIO_SRC_ASSETS_H_
#define VETRIO_SRC_ASSETS_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vetrio {

// One stored file as the build wrote it (see tools/embed_files.cc).
struct StoredFile {
  std::string_view key;   // "/index.html": the request path that names it
  std::string_view mime;  // "text/html"
  std::span<const unsigned char> compressed;  // Brotli (RFC 7932)
  std::size_t size = 0;   // length once decoded
};

// The files built into this program, sorted by key. Constant data.
std::span<const StoredFile> StoredFiles();

// A stored file ready to serve.
struct Asset {
  std::string bytes;      // decoded content
  std::string_view mime;  // MIME type from the manifest
  std::string_view csp;   // the content security policy for the document, empty for every other file
};

// Returns the request path of `url_path` without its query and fragment.
// Example: StripQueryAndFragment("/app.js?v=3#x") == "/app.js"
std::string_view StripQueryAndFragment(std::string_view url_path);

// Returns the stored file named by the request path `path` (query and
// fragment ignored), decoded, or nothing when no file has that key or its
// data does not decode to the recorded length. Safe on any thread.
std::optional<Asset> FindAsset(std::string_view path);

// Returns the stored-file key of a page address relative to the origin.
// Example: PageKey("index.html") == "/index.html" && PageKey("/app.js") == "/app.js"
std::string PageKey(std::string_view url);

// The key of the start page of the window that the manifest lists first
// ("/index.html"): the one file served with the content security policy.
std::string DocumentKey();

// True when `url` is the start page on `app_origin`, with any query or
// fragment: the one document the window may show.
// Example: IsStartPage("vetrio://localhost/index.html?x", "vetrio://localhost")
bool IsStartPage(std::string_view url, std::string_view app_origin);

// Decodes the Brotli stream of a stored file whose decoded length is `size`;
// nothing when the stream is damaged or decodes to another length. One
// definition per platform (assets_brotli_linux.cc: the system's libbrotlidec).
std::optional<std::string> DecodeStoredFile(std::span<const unsigned char> compressed, std::size_t size);

}  // namespace vetrio

#endif  // VETRIO_SRC_ASSETS_H_
