#include "http/pages.h"

#include "http/conditions.h"

namespace vetrio::service {
namespace {

void AddPageHeaders(HttpResponse& response) {
  response.headers.emplace_back("Content-Security-Policy", std::string(kPagePolicy));
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.headers.emplace_back("Referrer-Policy", "no-referrer");
  response.headers.emplace_back("X-Frame-Options", "DENY");
}

HttpResponse PlainAnswer(int status, std::string text) {
  HttpResponse response;
  response.status = status;
  response.content_type = "text/plain; charset=utf-8";
  response.body = std::move(text);
  response.headers.emplace_back("Cache-Control", "no-store");
  AddPageHeaders(response);
  return response;
}

}  // namespace

bool IsPagePath(std::string_view path) { return path != "/api" && !path.starts_with("/api/"); }

Pages::Pages() {
  for (const PageFile& file : PageFiles()) {
    auto body = std::make_shared<const std::string>(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
    files_.emplace(std::string(file.name), Entry{&file, std::move(body)});
  }
}

namespace {

std::string_view FileName(std::string_view path) { return path == "/" ? std::string_view("/index.html") : path; }

}  // namespace

bool Pages::Has(std::string_view path) const { return files_.contains(FileName(path)); }

HttpResponse Pages::Answer(const HttpRequest& request) const {
  auto found = files_.find(FileName(request.path));
  if (request.method == "POST" && request.path == kShareTargetPath) {
    // A share that reached the service itself: the page's service worker was not running yet to
    // take it. The app opens and says the share did not arrive.
    HttpResponse opened = PlainAnswer(303, "");
    opened.headers.emplace_back("Location", "/?shared=0");
    return opened;
  }
  if (request.method != "GET" && request.method != "HEAD") {
    HttpResponse refused = PlainAnswer(405, "不支持的请求方法\n");
    refused.headers.emplace_back("Allow", "GET, HEAD");
    return refused;
  }
  if (found == files_.end()) return PlainAnswer(404, "没有这个页面\n");
  const PageFile& file = *found->second.file;
  HttpResponse response;
  response.content_type = std::string(file.content_type);
  response.headers.emplace_back("ETag", std::string(file.etag));
  response.headers.emplace_back("Cache-Control", file.immutable ? "public, max-age=31536000, immutable" : "no-cache");
  AddPageHeaders(response);
  if (NoneMatchHas(request.if_none_match, file.etag)) {
    response.status = 304;
    response.content_type.clear();
    return response;
  }
  response.shared_body = found->second.body;
  return response;
}

}  // namespace vetrio::service
