// Passwords for calendar clients: POST|GET /api/app-passwords, DELETE /api/app-passwords/:id,
// and HTTP Basic sign-in with one (CalDAV requests only).
//
// An app password is 128 random bits that the service makes and shows once; only its SHA-256
// digest is kept. A slow hash such as argon2 is there to make guessing a password a person chose
// expensive: against 128 random bits, guessing is hopeless at any speed, so one fast digest is
// as safe, and the password is checked on every calendar request without a hashing queue.
#include <algorithm>
#include <charconv>

#include "handlers/handlers.h"
#include "http/body.h"
#include "http/filters.h"
#include "util/text.h"

namespace vetrio::service {
namespace {

using nlohmann::json;

constexpr size_t kMaxAppPasswordName = 64;
constexpr size_t kMaxAppPasswordsPerAccount = 50;

// 32 hex digits in groups of four, so that it can be typed on a phone.
std::string NewAppPassword() {
  std::string hex = RandomHex(16);
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 4) {
    if (i) out += '-';
    out += hex.substr(i, 4);
  }
  return out;
}

json AppPasswordJson(const AppPassword& p) {
  return json{{"id", std::to_string(p.id)},
              {"name", p.name},
              {"createdAt", p.created_at},
              {"lastUsed", p.last_used ? json(*p.last_used) : json(nullptr)}};
}

Result<HttpResponse> CreateAppPassword(const Deps& deps, const Caller& caller, const HttpRequest& request) {
  auto body = ParseBody(request, kMaxSmallBody);
  if (!body) return body.failure();
  auto name = ReadText(*body, "name", kMaxAppPasswordName, false, false);
  if (!name) return name.failure();
  std::string trimmed = Trim(name->value);
  if (trimmed.empty()) return Fail(FailureKind::kInvalid, "请给应用密码起个名字");
  if (deps.store.AppPasswords(caller.account_id).size() >= kMaxAppPasswordsPerAccount) {
    return Fail(FailureKind::kInvalid, "应用密码太多，请先删除不用的");
  }
  std::string password = NewAppPassword();
  AppPassword kept{0, caller.account_id, trimmed, Sha256(password), deps.clock(), std::nullopt};
  kept.id = deps.store.AddAppPassword(kept);
  json answer = AppPasswordJson(kept);
  answer["password"] = password;  // this once only
  return Json(200, answer);
}

Result<HttpResponse> ListAppPasswords(const Deps& deps, const Caller& caller) {
  json list = json::array();
  for (const AppPassword& p : deps.store.AppPasswords(caller.account_id)) list.push_back(AppPasswordJson(p));
  return Json(200, json{{"appPasswords", list}});
}

Result<HttpResponse> DeleteAppPassword(const Deps& deps, const Caller& caller, std::string_view id) {
  int64_t number = 0;
  auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
  if (error != std::errc() || end != id.data() + id.size() || !deps.store.DeleteAppPassword(caller.account_id, number)) {
    return Fail(FailureKind::kNotFound, "没有这个应用密码");
  }
  return Json(200, json{{"ok", true}});
}

Failure WrongAppPassword() { return Fail(FailureKind::kUnauthorized, "用户名或应用密码错误"); }

}  // namespace

Result<Caller> AuthenticateAppPassword(const Deps& deps, const HttpRequest& request) {
  std::string_view header = request.authorization;
  if (AsciiLower(header.substr(0, 6)) != "basic ") return WrongAppPassword();
  std::optional<std::string> decoded = DecodeBase64(header.substr(6));
  size_t colon = decoded ? decoded->find(':') : std::string::npos;
  if (colon == std::string::npos) return WrongAppPassword();
  std::string name = Trim(decoded->substr(0, colon));
  std::string password = Trim(decoded->substr(colon + 1));
  int64_t now = deps.clock();
  std::string key = UserNameKey(name);
  // The sign-in's limits: per address, then per name and address; only failures count.
  const std::string address_key = "a:" + request.remote_address;
  if (!deps.by_address.Begin(address_key, now)) return Fail(FailureKind::kTooMany, "登录尝试太多，请一分钟后再试");
  if (int64_t wait = deps.sign_ins.Begin(key, request.remote_address, now); wait > 0) {
    deps.by_address.Refund(address_key);
    Failure failure = Fail(FailureKind::kTooMany, "登录尝试太多，请稍后再试");
    failure.retry_after_seconds = static_cast<int>(std::max<int64_t>(1, (wait + 999) / 1000));
    return failure;
  }
  std::optional<Account> account = name.empty() ? std::nullopt : deps.store.AccountByKey(key);
  std::optional<AppPassword> found =
      account && !password.empty() ? deps.store.FindAppPassword(Sha256(password)) : std::nullopt;
  if (!found || found->account_id != account->id) return WrongAppPassword();
  deps.by_address.Refund(address_key);
  deps.sign_ins.Succeeded(key, request.remote_address);
  if (account->disabled) return Fail(FailureKind::kForbidden, "账号已停用，请联系管理员");
  // Marked used at most once a minute: calendar clients ask often.
  if (!found->last_used || now - *found->last_used > 60'000) deps.store.TouchAppPassword(found->id, now);
  return Caller{account->id, ""};
}

void AddAppPasswordRoutes(Router& router, const Deps& deps) {
  router.Add({"POST", "/api/app-passwords", kJsonPlan, Access::kSignedIn,
              [&deps](const RouteCall& call) { return CreateAppPassword(deps, call.caller, call.request); }});
  router.Add({"GET", "/api/app-passwords", kJsonPlan, Access::kSignedIn,
              [&deps](const RouteCall& call) { return ListAppPasswords(deps, call.caller); }});
  router.Add({"DELETE", "/api/app-passwords/:id", kJsonPlan, Access::kSignedIn,
              [&deps](const RouteCall& call) { return DeleteAppPassword(deps, call.caller, call.Param("id")); }});
}

}  // namespace vetrio::service
