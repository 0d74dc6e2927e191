// The web app: the page's files (index.html, the bundle, the stylesheet, the icons and the web app
// manifest) as the service serves them at "/" to the family's phones. They are built in from ui/
// and icons/ (cmake/WebApp.cmake writes the table): the bundle, the stylesheet and the icons under
// names that carry their content's digest, kept by browsers for a year; index.html and the
// manifest under fixed names, checked again on each use (ETag, 304). Every answer carries the
// page's content security policy. The desktop host serves its own copy of the page and does not
// use this.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "http/message.h"

namespace vetrio::service {

// One built-in file, as the build wrote it.
struct PageFile {
  std::string_view name;          // the request path: "/index.html", "/app.1f2e….js"
  std::string_view content_type;  // "text/html; charset=utf-8"
  bool immutable = false;         // the name carries the content's digest
  std::string_view etag;          // quoted digest of the content
  std::span<const unsigned char> bytes;
};

// The built-in files (generated source). Constant data.
std::span<const PageFile> PageFiles();

// The content security policy of the web app's page.
inline constexpr std::string_view kPagePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; connect-src 'self'; "
    "manifest-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// Where the manifest's share target sends what other apps share (a multipart POST). The service
// worker takes it in the page; a POST that reaches the service is sent on to the app ("/?shared=0").
inline constexpr std::string_view kShareTargetPath = "/share-target";

// True for the paths the web app answers: everything outside "/api/".
bool IsPagePath(std::string_view path);

// The answers for paths outside "/api/". Built once; immutable after, safe from any thread.
class Pages {
 public:
  Pages();

  // GET or HEAD of a file: 200 with its bytes, or 304 when If-None-Match names its ETag; "/"
  // is index.html. 404 (plain text) for any other name, so "/../x" or "/%2e%2e/x" (decoded by
  // the transport) name nothing; 405 for other methods, but a POST to kShareTargetPath is a 303
  // to "/?shared=0". Never blocks.
  HttpResponse Answer(const HttpRequest& request) const;
  // True when `path` names a file ("/" included).
  bool Has(std::string_view path) const;

 private:
  struct Entry {
    const PageFile* file;
    std::shared_ptr<const std::string> body;
  };
  std::map<std::string, Entry, std::less<>> files_;
};

}  // namespace vetrio::service
