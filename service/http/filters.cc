#include "http/filters.h"

#include <algorithm>
#include <new>

#include "domain/metrics.h"
#include "http/body.h"
#include "http/web_session.h"
#include "util/crypto.h"
#include "util/text.h"

namespace vetrio::service {
namespace {

const char kUnavailable[] = "服务暂时不可用，请稍后再试";

}  // namespace

OriginPolicy::OriginPolicy(std::vector<std::string> allowed_origins) : allowed_(std::move(allowed_origins)) {
  for (std::string& origin : allowed_) origin = AsciiLower(origin);
}

bool OriginPolicy::Allowed(std::string_view origin) const {
  std::string lower = AsciiLower(origin);
  for (std::string_view client : kClientOrigins) {
    if (lower == client) return true;
  }
  return std::find(allowed_.begin(), allowed_.end(), lower) != allowed_.end();
}

std::optional<HttpResponse> OriginPolicy::Screen(const HttpRequest& request) const {
  if (!request.origin.empty() && !request.own_origin && !Allowed(request.origin)) {
    return ErrorResponse(403, "此来源未获准访问本服务");
  }
  if (request.method == "OPTIONS") {
    HttpResponse preflight;
    preflight.status = 204;
    preflight.content_type.clear();
    return preflight;
  }
  return std::nullopt;
}

void OriginPolicy::AddHeaders(const HttpRequest& request, HttpResponse& response) const {
  // One Vary line: the handler's (Accept-Encoding on lists) with Origin added.
  bool merged = false;
  for (auto& [name, value] : response.headers) {
    if (name == "Vary" && !merged) {
      value += ", Origin";
      merged = true;
    }
  }
  if (!merged) response.headers.emplace_back("Vary", "Origin");
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (request.origin.empty() || !Allowed(request.origin)) return;
  response.headers.emplace_back("Access-Control-Allow-Origin", request.origin);
  response.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE, OPTIONS");
  response.headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type, Accept, If-Match, If-None-Match, Last-Event-ID");
  response.headers.emplace_back("Access-Control-Max-Age", "600");
}

namespace {

// The comma-separated entries of every `name` header, in the order sent.
std::vector<std::string_view> ListEntries(const HttpRequest& request, std::string_view name) {
  std::vector<std::string_view> entries;
  for (const auto& [key, value] : request.headers) {
    if (key != name) continue;
    std::string_view rest = value;
    while (true) {
      size_t comma = rest.find(',');
      entries.push_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return entries;
}

// The for= parameter of one element of a Forwarded header, or "".
std::string_view ForwardedFor(std::string_view element) {
  while (!element.empty()) {
    size_t semicolon = element.find(';');
    std::string_view pair = element.substr(0, semicolon);
    while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
    if (pair.size() > 4 && AsciiLower(pair.substr(0, 4)) == "for=") return pair.substr(4);
    if (semicolon == std::string_view::npos) break;
    element.remove_prefix(semicolon + 1);
  }
  return {};
}

}  // namespace

ClientAddresses::ClientAddresses(std::vector<AddressRange> trusted_proxies) : trusted_(std::move(trusted_proxies)) {}

bool ClientAddresses::Trusted(std::string_view address) const {
  return std::any_of(trusted_.begin(), trusted_.end(), [&](const AddressRange& r) { return r.Contains(address); });
}

bool ClientAddresses::Resolve(HttpRequest& request) const {
  if (trusted_.empty() || !Trusted(request.remote_address)) return false;
  std::vector<std::string_view> chain = ListEntries(request, "x-forwarded-for");
  if (chain.empty()) {
    for (std::string_view element : ListEntries(request, "forwarded")) chain.push_back(ForwardedFor(element));
  }
  // From the right: each address a trusted proxy added, until one that is not a trusted proxy.
  // An entry that is no address ("unknown", garbage) ends the walk at the last good one.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    auto address = CanonicalAddress(*it);
    if (!address) break;
    request.remote_address = *address;
    if (!Trusted(*address)) break;
  }
  return true;
}

Failure SessionExpired() { return Fail(FailureKind::kUnauthorized, "登录已过期，请重新登录"); }

Authenticator::Authenticator(Sessions& sessions, Clock clock) : sessions_(sessions), clock_(std::move(clock)) {}

Result<Caller> Authenticator::Authenticate(const HttpRequest& request) const {
  constexpr std::string_view kBearer = "Bearer ";
  std::string_view header = request.authorization;
  std::string_view token;
  if (header.starts_with(kBearer)) {
    token = header.substr(kBearer.size());
  } else if (header.empty() && !SessionCookie(request).empty()) {
    if (!CookieAccepted(request)) return Fail(FailureKind::kForbidden, "请求来源不符，未使用登录状态");
    token = SessionCookie(request);
  }
  if (token.size() != 43) return SessionExpired();
  Caller caller;
  caller.session_digest = Sessions::Digest(token);
  auto account = sessions_.Account(token, clock_(), request.remote_address);
  if (!account) return SessionExpired();
  caller.account_id = *account;
  return caller;
}

int StatusOf(FailureKind kind) {
  switch (kind) {
    case FailureKind::kInvalid:
      return 400;
    case FailureKind::kUnauthorized:
      return 401;
    case FailureKind::kForbidden:
      return 403;
    case FailureKind::kNotFound:
      return 404;
    case FailureKind::kConflict:
      return 409;
    case FailureKind::kTooLarge:
      return 413;
    case FailureKind::kTooMany:
      return 429;
    case FailureKind::kBusy:
    case FailureKind::kUnavailable:
      return 503;
    case FailureKind::kStorageFull:
    case FailureKind::kReadOnly:
      return 507;
  }
  return 500;
}

HttpResponse FailureResponse(const Failure& failure) {
  HttpResponse response = ErrorResponse(StatusOf(failure.kind), failure.message);
  response.log_note = failure.log_note;
  if (failure.retry_after_seconds > 0) {
    response.headers.emplace_back("Retry-After", std::to_string(failure.retry_after_seconds));
  }
  return response;
}

Failure StoreFailure(const StoreError& error) {
  ServiceMetrics().CountStoreError(error.kind());
  std::string note = std::string("store: ") + error.what();
  switch (error.kind()) {
    case StoreError::Kind::kFull:
      return Fail(FailureKind::kStorageFull, "服务的存储空间已满，请联系管理员", std::move(note));
    case StoreError::Kind::kReadOnly:
      return Fail(FailureKind::kReadOnly, "服务的数据目录不可写，请联系管理员", std::move(note));
    case StoreError::Kind::kUnavailable:
      break;
  }
  return Fail(FailureKind::kUnavailable, kUnavailable, std::move(note));
}

Failure QuotaFailure(const QuotaExceeded& full) {
  if (full.kind() == QuotaExceeded::Kind::kItems) {
    return Fail(FailureKind::kTooLarge, "待办数量已达上限（" + std::to_string(full.limit()) + " 条）", "quota: items");
  }
  return Fail(FailureKind::kStorageFull, "图片空间已满（" + std::to_string(full.limit() / (1024 * 1024)) + " MB）",
              "quota: pictures");
}

HttpResponse Respond(const std::function<Result<HttpResponse>()>& handle) {
  try {
    Result<HttpResponse> result = handle();
    if (!result) return FailureResponse(result.failure());
    return std::move(result).value();
  } catch (const StoreError& error) {
    return FailureResponse(StoreFailure(error));
  } catch (const QuotaExceeded& full) {
    return FailureResponse(QuotaFailure(full));
  } catch (const std::bad_alloc&) {
    return ErrorResponse(503, kUnavailable);
  }
}

HttpResponse RefusalResponse(int status) {
  const char* message = status == 413   ? "请求体太大"
                        : status == 431 ? "请求头太大"
                        : status == 408 ? "请求超时"
                        : status == 503 ? "服务繁忙，请稍后再试"
                                        : "请求格式不对";
  return ErrorResponse(status, message);
}

}  // namespace vetrio::service
