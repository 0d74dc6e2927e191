// The account's items: GET and POST /api/todos, PATCH and DELETE /api/todos/:id, POST
// /api/todos/:id/restore. The list is tagged with the account and its version, answers what
// changed since a version when asked, and goes compressed to clients that take gzip; writes of
// one item may name the version they were made from (If-Match) and are refused when the item has
// changed since. Creates and edits read a time out of new words in timeText (ReadTimeInWords).
// Completing a repeating item moves it on to its next occurrence (EditTodo).
#include <charconv>

#include "domain/repeat.h"
#include "handlers/handlers.h"
#include "http/body.h"
#include "http/conditions.h"
#include "util/gzip.h"

namespace vetrio::service {

using nlohmann::json;

Result<TodoChange> ReadTodoChange(const json& body, bool creating) {
  TodoChange c;
  auto content = ReadText(body, "content", kMaxContent, false);
  if (!content) return content.failure();
  if (content->present) c.content = content->value;
  if (auto checked = CheckContent(c.content, creating); !checked) return checked.failure();
  auto time_millis = ReadTime(body, "timeMillis");
  if (!time_millis) return time_millis.failure();
  c.time_millis = time_millis->Change();
  struct Text {
    const char* name;
    size_t max;
    std::optional<std::optional<std::string>>* field;
  };
  for (const Text& text : {Text{"timeText", kMaxShortText, &c.time_text}, Text{"location", kMaxShortText, &c.location},
                           Text{"note", kMaxNote, &c.note}, Text{"sourceText", kMaxSentence, &c.source_text}}) {
    auto field = ReadText(body, text.name, text.max, true);
    if (!field) return field.failure();
    *text.field = field->Change();
  }
  auto importance = ReadChoice(body, "importance", kImportances, kDefaultImportance);
  if (!importance) return importance.failure();
  c.importance = *importance;
  auto necessity = ReadChoice(body, "necessity", kNecessities, kDefaultNecessity);
  if (!necessity) return necessity.failure();
  c.necessity = *necessity;
  auto completed_at = ReadTime(body, "completedAt");
  if (!completed_at) return completed_at.failure();
  c.completed_at = completed_at->Change();
  auto completes_due = ReadTime(body, "completesDue");
  if (!completes_due) return completes_due.failure();
  c.completes_due = completes_due->value;
  auto repeat = ReadText(body, "repeat", kMaxShortText, true, false);
  if (!repeat) return repeat.failure();
  if (repeat->present && !repeat->is_null) {
    auto rule = CheckRepeat(repeat->value);
    if (!rule) return rule.failure();
    c.repeat = std::optional<std::string>(std::move(rule).value());
  } else if (repeat->present) {
    c.repeat = std::optional<std::string>();
  }
  return c;
}

Result<std::optional<std::vector<Picture>>> ReadPictures(const json& body) {
  auto many = body.find("imagesBase64");
  auto one = body.find("imageBase64");
  if (many == body.end() && one == body.end()) return std::optional<std::vector<Picture>>();
  std::vector<Picture> images;
  if (many != body.end() && !many->is_null()) {
    if (!many->is_array()) return WrongKind("imagesBase64");
    if (many->size() > kMaxPicturesPerItem) {
      return Fail(FailureKind::kInvalid, "每个待办最多 " + std::to_string(kMaxPicturesPerItem) + " 张图片");
    }
    for (const json& value : *many) {
      auto image = ReadPicture(value);
      if (!image) return image.failure();
      images.push_back(std::move(*image));
    }
  }
  if (images.empty() && one != body.end() && !one->is_null()) {
    if (!one->is_string()) return WrongKind("imageBase64");
    if (!one->get_ref<const std::string&>().empty()) {
      auto image = ReadPicture(*one);
      if (!image) return image.failure();
      images.push_back(std::move(*image));
    }
  }
  return std::optional<std::vector<Picture>>(std::move(images));
}

json TodoJson(const Todo& t) {
  auto text = [](const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); };
  auto number = [](const std::optional<int64_t>& v) { return v ? json(*v) : json(nullptr); };
  json urls = json::array();
  for (const std::string& id : t.image_ids) urls.push_back("/api/images/" + id);
  json out = {
      {"id", t.id},
      {"content", t.content},
      {"timeMillis", number(t.time_millis)},
      {"timeText", text(t.time_text)},
      {"location", text(t.location)},
      {"note", text(t.note)},
      {"importance", t.importance},
      {"necessity", t.necessity},
      {"completedAt", number(t.completed_at)},
      {"sourceText", text(t.source_text)},
      {"imageUrls", urls},
      {"createdAt", t.created_at},
      {"updatedAt", t.updated_at},
      {"version", t.version},
      {"repeat", text(t.repeat)},
      {"lastCompletedAt", number(t.last_completed_at)},
  };
  if (!t.image_ids.empty()) out["imageUrl"] = urls[0];
  return out;
}

namespace {

// List bodies up to this size are sent as they are: compressing them saves next to nothing.
constexpr size_t kCompressAbove = 1024;

std::string ItemTag(int64_t version) { return "\"" + std::to_string(version) + "\""; }

// The account is in the list's tag, so that a browser's cache shared by two accounts never
// answers one's list for the other.
std::string ListTag(int64_t account_id, int64_t version) {
  return "\"" + std::to_string(account_id) + "." + std::to_string(version) + "\"";
}

// `advanced_from`: the time a completion moved a repeating item on from.
HttpResponse TodoAnswer(const Todo& todo, std::optional<int64_t> advanced_from = std::nullopt) {
  json answer = {{"ok", true}, {"todo", TodoJson(todo)}};
  if (advanced_from) answer["advancedFrom"] = *advanced_from;
  HttpResponse r = Json(200, answer);
  r.headers.emplace_back("ETag", ItemTag(todo.version));
  return r;
}

// Thrown out of a store write's change to roll it back with a failure for the client.
struct RefusedEdit {
  Failure failure;
};

// The write named a version the item no longer has: nothing was written; the item as it is now.
HttpResponse ChangedMeanwhile(const Todo& current) {
  HttpResponse r = Json(412, json{{"error", "这条待办已在其他设备上改过"}, {"todo", TodoJson(current)}});
  r.headers.emplace_back("ETag", ItemTag(current.version));
  return r;
}

Failure NoSuchTodo() { return Fail(FailureKind::kNotFound, "待办不存在"); }

// The query's `since`: nullopt without one; a non-negative integer, or refused. Other
// parameters are ignored.
Result<std::optional<int64_t>> ReadSince(std::string_view query) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    size_t eq = pair.find('=');
    if (pair.substr(0, eq) != "since") continue;
    std::string_view digits = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    int64_t since = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), since);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || since < 0) {
      return Fail(FailureKind::kInvalid, "since 应为非负整数");
    }
    return std::optional<int64_t>(since);
  }
  return std::optional<int64_t>();
}

void AppendTodos(std::string& body, const std::vector<Todo>& todos) {
  for (size_t i = 0; i < todos.size(); ++i) {
    if (i) body += ',';
    body += TodoJson(todos[i]).dump();
  }
}

bool SendsCompressed(const HttpRequest& request, size_t size) {
  return size > kCompressAbove && AcceptsGzip(request);
}

void SetCompressed(HttpResponse& r, ListCache::Body body) {
  r.shared_body = std::move(body);
  r.headers.emplace_back("Content-Encoding", "gzip");
}

// The items written and deleted after `since`, or all of them ("full") when that cannot be told.
Result<HttpResponse> ListChanges(const Deps& deps, const Caller& caller, const HttpRequest& request, int64_t since) {
  TodoChanges changes = deps.store.TodosSince(caller.account_id, since);
  std::string body = "{\"todos\":[";
  AppendTodos(body, changes.todos);
  body += "],\"deleted\":" + json(changes.deleted).dump() + ",\"version\":" + std::to_string(changes.version);
  if (changes.full) body += ",\"full\":true";
  body += '}';
  HttpResponse r;
  r.headers.emplace_back("Vary", "Accept-Encoding");
  if (SendsCompressed(request, body.size())) {
    SetCompressed(r, std::make_shared<const std::string>(Gzip(body)));
  } else {
    r.body = std::move(body);
  }
  return r;
}

// The whole list, from the list cache while the account's version is the one it was made at,
// compressed once per version for the clients that take gzip.
Result<HttpResponse> ListTodos(const Deps& deps, const Caller& caller, const HttpRequest& request) {
  auto since = ReadSince(request.query);
  if (!since) return since.failure();
  if (*since) return ListChanges(deps, caller, request, **since);
  HttpResponse r;
  r.headers.emplace_back("Vary", "Accept-Encoding");
  r.headers.emplace_back("Cache-Control", "no-store");
  int64_t version = deps.store.TodosVersion(caller.account_id);
  if (!request.if_none_match.empty() && NoneMatchHas(request.if_none_match, ListTag(caller.account_id, version))) {
    r.status = 304;
    r.headers.emplace_back("ETag", ListTag(caller.account_id, version));
    return r;
  }
  ListCache::Body body = deps.lists.Find(caller.account_id, version);
  if (!body) {
    std::vector<Todo> todos = deps.store.Todos(caller.account_id, &version);  // may be newer by now
    std::string text = "{\"todos\":[";
    AppendTodos(text, todos);
    text += "],\"version\":" + std::to_string(version) + "}";
    body = deps.lists.Keep(caller.account_id, version, std::move(text));
  }
  r.headers.emplace_back("ETag", ListTag(caller.account_id, version));
  if (SendsCompressed(request, body->size())) {
    ListCache::Body compressed = deps.lists.Compressed(caller.account_id, version, Gzip);
    SetCompressed(r, compressed ? std::move(compressed) : std::make_shared<const std::string>(Gzip(*body)));
  } else {
    r.shared_body = std::move(body);
  }
  return r;
}

Result<HttpResponse> CreateTodo(const Deps& deps, const Caller& caller, const HttpRequest& request) {
  auto body = ParseBody(request, kMaxBodyBytes);
  if (!body) return body.failure();
  auto change = ReadTodoChange(*body, true);
  if (!change) return change.failure();
  ReadTimeInWords(*change, deps.capture.ReadingClock());
  auto images = ReadPictures(*body);
  if (!images) return images.failure();
  body->clear();  // the pictures' base64 texts, no longer needed while the store writes
  NewTodo item;
  change->ApplyTo(item.todo);
  if (auto started = StartRepeat(item.todo); !started) return started.failure();
  if (*images) item.images = std::move(**images);
  std::vector<NewTodo> items;
  items.push_back(std::move(item));
  std::vector<Todo> added = deps.store.AddTodos(caller.account_id, std::move(items), deps.clock());
  return TodoAnswer(added.at(0));
}

Result<HttpResponse> UpdateTodo(const Deps& deps, const Caller& caller, const HttpRequest& request,
                                const std::string& todo_id) {
  auto body = ParseBody(request, kMaxBodyBytes);
  if (!body) return body.failure();
  auto change = ReadTodoChange(*body, false);
  if (!change) return change.failure();
  RecognitionClock clock = deps.capture.ReadingClock();
  ReadTimeInWords(*change, clock);
  auto images = ReadPictures(*body);
  if (!images) return images.failure();
  body->clear();  // the pictures' base64 texts, no longer needed while the store writes
  ExpectedVersions expected = IfMatchVersions(request);
  if (change->completed_at && *change->completed_at && !change->completes_due && !expected) {
    // A completion that names neither a version nor a due completes the occurrence due when it
    // came: another completion of that one, written first, has moved the item on, and then this
    // one completes nothing.
    if (std::optional<Todo> current = deps.store.FindTodo(caller.account_id, todo_id); current && current->repeat) {
      change->completes_due = current->time_millis;
    }
  }
  std::optional<int64_t> advanced_from;
  TodoWrite write;
  try {
    write = deps.store.UpdateTodoIf(
        caller.account_id, todo_id,
        [&](Todo& t) {
          auto edit = EditTodo(*change, t, clock);
          if (!edit) throw RefusedEdit{edit.failure()};
          advanced_from = *edit;
        },
        std::move(*images), deps.clock(), expected);
  } catch (const RefusedEdit& refused) {
    return refused.failure;
  }
  switch (write.outcome) {
    case TodoWrite::Outcome::kMissing:
      return NoSuchTodo();
    case TodoWrite::Outcome::kChanged:
      return ChangedMeanwhile(write.todo);
    case TodoWrite::Outcome::kDone:
      break;
  }
  return TodoAnswer(write.todo, advanced_from);
}

Result<HttpResponse> DeleteTodo(const Deps& deps, const Caller& caller, const HttpRequest& request,
                                const std::string& todo_id) {
  TodoWrite write = deps.store.DeleteTodoIf(caller.account_id, todo_id, deps.clock(), IfMatchVersions(request));
  switch (write.outcome) {
    case TodoWrite::Outcome::kMissing:
      return NoSuchTodo();
    case TodoWrite::Outcome::kChanged:
      return ChangedMeanwhile(write.todo);
    case TodoWrite::Outcome::kDone:
      break;
  }
  return Json(200, json{{"ok", true}});
}

// Undoes a deletion: the item as it was, pictures and all, at a new version.
Result<HttpResponse> RestoreTodo(const Deps& deps, const Caller& caller, const std::string& todo_id) {
  std::optional<Todo> restored = deps.store.RestoreTodo(caller.account_id, todo_id, deps.clock());
  if (!restored) return Fail(FailureKind::kNotFound, "这条待办已无法恢复");
  return TodoAnswer(*restored);
}

}  // namespace

void AddTodoRoutes(Router& router, const Deps& deps) {
  router.Add({"GET", "/api/todos", kJsonPlan, Access::kSignedIn,
              [&deps](const RouteCall& call) { return ListTodos(deps, call.caller, call.request); }});
  router.Add({"POST", "/api/todos", kPicturePlan, Access::kSignedIn,
              [&deps](const RouteCall& call) { return CreateTodo(deps, call.caller, call.request); }});
  router.Add({"PATCH", "/api/todos/:id", kPicturePlan, Access::kSignedIn, [&deps](const RouteCall& call) {
                return UpdateTodo(deps, call.caller, call.request, std::string(call.Param("id")));
              }});
  router.Add({"DELETE", "/api/todos/:id", kJsonPlan, Access::kSignedIn, [&deps](const RouteCall& call) {
                return DeleteTodo(deps, call.caller, call.request, std::string(call.Param("id")));
              }});
  router.Add({"POST", "/api/todos/:id/restore", kJsonPlan, Access::kSignedIn, [&deps](const RouteCall& call) {
                return RestoreTodo(deps, call.caller, std::string(call.Param("id")));
              }});
}

}  // namespace vetrio::service
