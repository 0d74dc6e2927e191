// The signed-in account: PATCH /api/me (display name and model settings), its sessions
// (GET /api/me/sessions) and signing out everywhere else (POST /api/me/sessions/others/logout).
#include "handlers/handlers.h"
#include "http/body.h"
#include "http/filters.h"
#include "util/text.h"

namespace vetrio::service {
namespace {

using nlohmann::json;

// The model settings a body carries under "ai": absent (kept), null (cleared) or an object.
struct ModelChange {
  bool present = false;
  bool clear = false;
  TextField base_url, model, api_key;
};

Result<ModelChange> ReadModelChange(const json& body) {
  ModelChange change;
  auto ai = body.find("ai");
  change.present = ai != body.end();
  change.clear = change.present && ai->is_null();
  if (!change.present || change.clear) return change;
  if (!ai->is_object()) return WrongKind("ai");
  auto base_url = ReadText(*ai, "baseUrl", kMaxModelUrl, true, false);
  if (!base_url) return base_url.failure();
  auto model = ReadText(*ai, "model", kMaxModelName, true, false);
  if (!model) return model.failure();
  auto api_key = ReadText(*ai, "apiKey", kMaxModelKey, true, false);
  if (!api_key) return api_key.failure();
  std::string url = Trim(base_url->value);
  if (!url.empty() && !url.starts_with("http://") && !url.starts_with("https://")) {
    return Fail(FailureKind::kInvalid, "模型地址需以 http:// 或 https:// 开头");
  }
  change.base_url = std::move(*base_url);
  change.model = std::move(*model);
  change.api_key = std::move(*api_key);
  return change;
}

Result<HttpResponse> UpdateMe(const Deps& deps, const Caller& caller, const HttpRequest& request) {
  auto body = ParseBody(request, kMaxSmallBody);
  if (!body) return body.failure();
  auto display = ReadText(*body, "displayName", kMaxDisplayName, true, false);
  if (!display) return display.failure();
  auto ai = ReadModelChange(*body);
  if (!ai) return ai.failure();
  Account saved;
  bool found = deps.store.UpdateAccount(caller.account_id, [&](Account& a) {
    if (display->present) a.display_name = Trim(display->value);
    if (ai->clear) {
      a.has_ai = false;
      a.ai_base_url.clear();
      a.ai_model.clear();
      a.ai_key_sealed.clear();
    } else if (ai->present) {
      a.has_ai = true;
      a.ai_base_url = Trim(ai->base_url.value);
      a.ai_model = Trim(ai->model.value);
      std::string key = Trim(ai->api_key.value);
      a.ai_key_sealed = key.empty() ? std::string() : deps.key.Seal(key);
    }
    saved = a;
  });
  if (!found) return SessionExpired();
  json user = AccountJson(saved, deps.key);
  json answer = {{"displayName", user["displayName"]}};
  if (user.contains("ai")) answer["ai"] = user["ai"];
  return Json(200, answer);
}

Result<HttpResponse> ListSessions(const Deps& deps, const Caller& caller) {
  json sessions = json::array();
  for (const Session& s : deps.store.AccountSessions(caller.account_id)) {
    sessions.push_back({{"id", Sessions::PublicId(s.digest)},
                        {"kind", s.kind},
                        {"address", s.used_address.empty() ? s.created_address : s.used_address},
                        {"signedInFrom", s.created_address},
                        {"createdAt", s.created_at},
                        {"lastUsed", s.used_at},
                        {"current", s.digest == caller.session_digest}});
  }
  return Json(200, json{{"sessions", std::move(sessions)}});
}

Result<HttpResponse> EndOtherSessions(const Deps& deps, const Caller& caller) {
  int64_t ended = deps.store.DeleteOtherSessions(caller.account_id, caller.session_digest);
  deps.events.EndOtherSessions(caller.account_id, caller.session_digest);
  return Json(200, json{{"ok", true}, {"ended", ended}});
}

}  // namespace

json AccountJson(const Account& a, const SealingKey& key) {
  json user = {{"id", std::to_string(a.id)}, {"username", a.username}, {"displayName", a.display_name}};
  if (a.has_ai) {
    std::string opened;
    if (!a.ai_key_sealed.empty()) opened = key.Open(a.ai_key_sealed).value_or("");
    user["ai"] = {{"baseUrl", a.ai_base_url}, {"model", a.ai_model}, {"apiKey", opened}};
  }
  return user;
}

void AddMeRoutes(Router& router, const Deps& deps) {
  router.Add({"PATCH", "/api/me", kJsonPlan, Access::kSignedIn,
              [&deps](const RouteCall& call) { return UpdateMe(deps, call.caller, call.request); }});
  router.Add({"GET", "/api/me/sessions", kJsonPlan, Access::kSignedIn,
              [&deps](const RouteCall& call) { return ListSessions(deps, call.caller); }});
  router.Add({"POST", "/api/me/sessions/others/logout", kJsonPlan, Access::kSignedIn,
              [&deps](const RouteCall& call) { return EndOtherSessions(deps, call.caller); }});
}

}  // namespace vetrio::service
