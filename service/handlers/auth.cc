// Accounts and sessions: POST /api/auth/register, /api/auth/login, /api/auth/logout and
// /api/auth/password.
#include <algorithm>

#include "handlers/handlers.h"
#include "http/body.h"
#include "http/filters.h"
#include "http/web_session.h"
#include "util/text.h"

namespace vetrio::service {
namespace {

using nlohmann::json;

struct Credentials {
  std::string username;  // trimmed
  std::string password;
};

Result<Credentials> ReadCredentials(const json& body) {
  auto name = ReadText(body, "username", kMaxUserNameField, false, false);
  if (!name) return name.failure();
  auto password = ReadText(body, "password", kMaxPassword, false);
  if (!password) return password.failure();
  return Credentials{Trim(name->value), password->value};
}

Result<void> CheckNewPassword(const std::string& password, const char* label) {
  if (CodePoints(password) < kMinPassword) {
    return Fail(FailureKind::kInvalid, std::string(label) + "至少 " + std::to_string(kMinPassword) + " 位");
  }
  if (password.size() > kMaxPassword) return Fail(FailureKind::kInvalid, std::string(label) + "太长");
  return {};
}

// The kind of client a request comes from: the desktop client by its own origins, a page of
// another allowed origin, or a program that sends none.
std::string ClientKind(const HttpRequest& request) {
  if (request.origin.empty()) return "other";
  const std::string origin = AsciiLower(request.origin);
  for (std::string_view client : kClientOrigins) {
    if (origin == client) return "desktop";
  }
  return "browser";
}

// A new session of `account_id`: its token, which the store keeps only as a digest.
std::string StartSession(const Deps& deps, int64_t account_id, int64_t now, const HttpRequest& request) {
  return deps.sessions.Start(account_id, now, SignIn{ClientKind(request), request.remote_address});
}

// The new session's token in the body, or, for the web app's own page, in its session cookie
// only, where no script reads it (http/web_session.h).
HttpResponse SessionAnswer(const Deps& deps, const HttpRequest& request, const std::string& token, json user) {
  if (!request.own_origin) return Json(200, json{{"token", token}, {"user", std::move(user)}});
  HttpResponse answer = Json(200, json{{"user", std::move(user)}});
  answer.headers.emplace_back("Set-Cookie", SessionCookieHeader(token, AddressedOverHttps(request),
                                                                deps.sessions.MaxAgeMs() / 1000));
  return answer;
}

// 429 with the seconds to wait in Retry-After: the caller is told when to try, not held on a worker.
Failure TooManySignIns(int64_t wait_ms) {
  int64_t seconds = std::max<int64_t>(1, (wait_ms + 999) / 1000);
  Failure failure = Fail(FailureKind::kTooMany,
                         seconds <= 60 ? std::string("登录尝试太多，请一分钟后再试")
                                       : "登录尝试太多，请 " + std::to_string((seconds + 59) / 60) + " 分钟后再试");
  failure.retry_after_seconds = static_cast<int>(seconds);
  return failure;
}

Result<HttpResponse> Register(const Deps& deps, const HttpRequest& request) {
  if (!deps.registration_open) return Fail(FailureKind::kForbidden, "本服务未开放注册，请联系管理员");
  auto body = ParseBody(request, kMaxSmallBody);
  if (!body) return body.failure();
  auto credentials = ReadCredentials(*body);
  if (!credentials) return credentials.failure();
  auto display = ReadText(*body, "displayName", kMaxDisplayName, true, false);
  if (!display) return display.failure();
  const Credentials& c = *credentials;
  size_t length = CodePoints(c.username);
  if (length < kMinUserName || length > kMaxUserName) {
    return Fail(FailureKind::kInvalid, "用户名需要 " + std::to_string(kMinUserName) + " 到 " +
                                           std::to_string(kMaxUserName) + " 个字符");
  }
  if (auto checked = CheckNewPassword(c.password, "密码"); !checked) return checked.failure();
  int64_t now = deps.clock();
  const std::string address_key = "a:" + request.remote_address;
  if (!deps.registrations.Begin(address_key, now)) return Fail(FailureKind::kTooMany, "注册太频繁，请稍后再试");
  Account account;
  account.username = c.username;
  account.username_key = UserNameKey(c.username);
  account.display_name = Trim(display->value);
  Failure taken = Fail(FailureKind::kConflict, "用户名已被注册");
  if (deps.store.AccountByKey(account.username_key)) return taken;
  auto hash = deps.passwords.Hash(c.password);
  if (!hash) {
    deps.registrations.Refund(address_key);  // nothing was registered
    return hash.failure();
  }
  account.password_hash = std::move(*hash);
  auto id = deps.store.CreateAccount(account, now);
  if (!id) return taken;
  account.id = *id;
  return SessionAnswer(deps, request, StartSession(deps, account.id, now, request), AccountJson(account, deps.key));
}

Failure AccountDisabled() { return Fail(FailureKind::kForbidden, "账号已停用，请联系管理员"); }

Result<HttpResponse> Login(const Deps& deps, const HttpRequest& request) {
  auto body = ParseBody(request, kMaxSmallBody);
  if (!body) return body.failure();
  auto credentials = ReadCredentials(*body);
  if (!credentials) return credentials.failure();
  const Credentials& c = *credentials;
  int64_t now = deps.clock();
  std::string key = UserNameKey(c.username);
  const std::string address_key = "a:" + request.remote_address;
  // Per address across names first, then the pair of this name and this address: a stranger's
  // failures from elsewhere never hold back the owner's address.
  if (!deps.by_address.Begin(address_key, now)) return TooManySignIns(60'000);
  if (int64_t wait = deps.sign_ins.Begin(key, request.remote_address, now); wait > 0) {
    deps.by_address.Refund(address_key);
    return TooManySignIns(wait);
  }
  auto account = c.username.empty() ? std::nullopt : deps.store.AccountByKey(key);
  auto verified = account ? deps.passwords.Verify(account->password_hash, c.password)
                          : deps.passwords.VerifyDecoy(c.password);
  // Only failures count towards the limits: a sign-in turned away busy, or one that succeeds,
  // gives its attempts back.
  if (!verified || *verified) deps.by_address.Refund(address_key);
  if (!verified) {
    deps.sign_ins.Cancel(key, request.remote_address);
    return verified.failure();
  }
  if (!*verified) return Fail(FailureKind::kUnauthorized, "用户名或密码错误");
  deps.sign_ins.Succeeded(key, request.remote_address);
  if (account->disabled) return AccountDisabled();
  std::string token = StartSession(deps, account->id, now, request);
  // The operator may have disabled the account or reset its password while the password was
  // being checked, ending its sessions: a session started from the old state must not outlive that.
  auto now_stored = deps.store.AccountById(account->id);
  if (!now_stored || now_stored->disabled || now_stored->password_hash != account->password_hash) {
    deps.store.DeleteSession(Sessions::Digest(token));
    if (now_stored && now_stored->disabled) return AccountDisabled();
    return Fail(FailureKind::kUnauthorized, "用户名或密码错误");
  }
  return SessionAnswer(deps, request, token, AccountJson(*account, deps.key));
}

Result<HttpResponse> Logout(const Deps& deps, const Caller& caller) {
  if (!deps.store.DeleteSession(caller.session_digest)) return SessionExpired();
  deps.events.EndSession(caller.session_digest);
  return Json(200, json{{"ok", true}});
}

Result<HttpResponse> ChangePassword(const Deps& deps, const Caller& caller, const HttpRequest& request) {
  auto body = ParseBody(request, kMaxSmallBody);
  if (!body) return body.failure();
  auto old_password = ReadText(*body, "oldPassword", kMaxPassword, false);
  if (!old_password) return old_password.failure();
  auto new_password = ReadText(*body, "newPassword", kMaxPassword, false);
  if (!new_password) return new_password.failure();
  auto account = deps.store.AccountById(caller.account_id);
  if (!account) return SessionExpired();
  int64_t now = deps.clock();
  const std::string name_key = "u:" + account->username_key;
  if (!deps.by_name.Begin(name_key, now)) return Fail(FailureKind::kTooMany, "尝试太多，请一分钟后再试");
  auto verified = deps.passwords.Verify(account->password_hash, old_password->value);
  if (!verified || *verified) deps.by_name.Refund(name_key);
  if (!verified) return verified.failure();
  if (!*verified) return Fail(FailureKind::kUnauthorized, "原密码不正确");
  if (auto checked = CheckNewPassword(new_password->value, "新密码"); !checked) return checked.failure();
  auto hash = deps.passwords.Hash(new_password->value);
  if (!hash) return hash.failure();
  deps.store.SetPassword(caller.account_id, *hash, caller.session_digest);
  deps.events.EndOtherSessions(caller.account_id, caller.session_digest);
  return Json(200, json{{"ok", true}});
}

}  // namespace

void AddAuthRoutes(Router& router, const Deps& deps) {
  router.Add({"POST", "/api/auth/register", kJsonPlan, Access::kPublic,
              [&deps](const RouteCall& call) { return Register(deps, call.request); }});
  router.Add({"POST", "/api/auth/login", kJsonPlan, Access::kPublic,
              [&deps](const RouteCall& call) { return Login(deps, call.request); }});
  router.Add({"POST", "/api/auth/logout", kJsonPlan, Access::kSignedIn,
              [&deps](const RouteCall& call) { return Logout(deps, call.caller); }});
  router.Add({"POST", "/api/auth/password", kJsonPlan, Access::kSignedIn,
              [&deps](const RouteCall& call) { return ChangePassword(deps, call.caller, call.request); }});
}

}  // namespace vetrio::service
