#include "domain/capture.h"

#include <glib.h>

#include <chrono>
#include <cstdio>

#include "domain/items.h"
#include "domain/metrics.h"
#include "domain/repeat.h"
#include "util/text.h"
#include "util/time_zone.h"

namespace vetrio::service {

Capture::Capture(Store& store, const SealingKey& key, CaptureOptions options, Gate& model_calls, Clock clock)
    : store_(store), key_(key), options_(std::move(options)), model_calls_(model_calls), clock_(std::move(clock)) {}

// The endpoint is taken whole from one side: if the account's is incomplete, URL, model and key
// are all replaced, so an account's URL is never paired with the default key. The result can still
// be incomplete, so Run checks again.
ModelChoice Capture::ChooseModel(int64_t account_id) const {
  ModelChoice choice{{}, options_.model_limits};
  if (auto account = store_.AccountById(account_id); account && account->has_ai) {
    choice.endpoint.base_url = account->ai_base_url;
    choice.endpoint.model = account->ai_model;
    if (!account->ai_key_sealed.empty()) choice.endpoint.key = key_.Open(account->ai_key_sealed).value_or("");
  }
  if (!choice.endpoint.Complete()) {
    choice.endpoint = options_.default_model;
    // Only the default endpoint gets this; an account's own endpoint keeps the limits from the
    // options.
    choice.limits.allow_private = true;
  }
  return choice;
}

Result<Captured> Capture::Run(int64_t account_id, const std::string& source, std::vector<Picture> pictures) {
  if (source.empty() && pictures.empty()) return Fail(FailureKind::kInvalid, "没有可识别的内容");
  RecognitionClock clock = ReadingClock();
  ModelChoice model = ChooseModel(account_id);
  Captured captured;
  std::vector<RecognizedItem> found;
  if (model.endpoint.Complete()) {
    // The pass is held until this block ends, so it covers the model call. A refusal fails the
    // capture here, before anything is stored and without trying the offline parser.
    auto pass = model_calls_.Enter();
    if (!pass) return pass.failure();
    auto items = CallModel(model, source, PicturesForModel(pictures), clock);
    captured.by_model = items.ok();
    if (items.ok()) {
      found = std::move(items).value();
    } else {
      captured.fallback = items.failure().log_note;
      captured.notice = items.failure().message;
    }
  }
  if (!captured.by_model && !source.empty()) found = ParseOffline(source, clock);
  std::vector<NewTodo> items = CapturedItems(std::move(found), source, std::move(pictures), clock);
  // Reached only without pictures, since each picture ends up in at least one item.
  if (items.empty()) return Fail(FailureKind::kInvalid, "没有可识别的内容");
  captured.count = store_.AddTodos(account_id, std::move(items), clock_()).size();
  return captured;
}

std::vector<ModelPicture> PicturesForModel(const std::vector<Picture>& pictures) {
  std::vector<ModelPicture> sent;
  size_t sent_bytes = 0;
  for (const Picture& picture : pictures) {
    // Stops instead of skipping to a smaller picture, so that those sent are a prefix of the
    // capture's. CapturedItems uses the recognised indexes on the full list, and a gap would shift
    // them.
    if (sent.size() >= kMaxModelPictures || sent_bytes + picture.bytes.size() > kMaxModelPictureBytes) break;
    sent.push_back({picture.mime, picture.bytes});
    sent_bytes += picture.bytes.size();
  }
  return sent;
}

Result<std::vector<RecognizedItem>> CallModel(const ModelChoice& model, std::string_view text,
                                              const std::vector<ModelPicture>& pictures,
                                              const RecognitionClock& clock) {
  auto started = std::chrono::steady_clock::now();
  Result<std::vector<RecognizedItem>> result = RecognizeWithModel(model.endpoint, text, pictures, clock, model.limits);
  ServiceMetrics().ObserveModelCall(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), result.ok());
  return result;
}

std::string PictureTitle(const RecognitionClock& clock, size_t nth) {
  TimeZone zone = TimeZone::Named(clock.time_zone);
  if (!zone) zone = TimeZone::Utc();
  // Rounds down before 1970 too, where division truncates toward zero: -1 ms gives 0 - 1 = -1
  // second.
  int64_t seconds = clock.now_millis / 1000 - (clock.now_millis % 1000 < 0 ? 1 : 0);
  GDateTime* utc = g_date_time_new_from_unix_utc(seconds);
  GDateTime* local = utc ? g_date_time_to_timezone(utc, zone.get()) : nullptr;
  std::string title = "图片待办";
  if (local) {
    char when[64];
    std::snprintf(when, sizeof when, " · %d月%d日 %02d:%02d", g_date_time_get_month(local),
                  g_date_time_get_day_of_month(local), g_date_time_get_hour(local), g_date_time_get_minute(local));
    title += when;
    g_date_time_unref(local);
  }
  if (utc) g_date_time_unref(utc);
  if (nth > 1) title += " (" + std::to_string(nth) + ")";
  return title;
}

// The source text of a capture's item: the whole capture in the first item only; the others
// keep their own clause when recognition gave one, else the capture's beginning, either cut to
// 200 characters with "…".
std::optional<std::string> SourceOf(const RecognizedItem& item, const std::string& source, bool first) {
  constexpr size_t kExcerpt = 200;
  if (source.empty()) return std::nullopt;
  if (first) return source;
  std::string clause = Trim(item.source_text);
  const std::string& text = !clause.empty() && clause.size() < source.size() ? clause : source;
  if (CodePoints(text) <= kExcerpt) return text;
  return CutCodePoints(text, kExcerpt) + "…";
}

std::vector<NewTodo> CapturedItems(std::vector<RecognizedItem> found, const std::string& source,
                                   std::vector<Picture> pictures, const RecognitionClock& clock) {
  std::vector<NewTodo> items;
  std::vector<bool> claimed(pictures.size(), false);
  for (RecognizedItem& item : found) {
    NewTodo todo;
    todo.todo.content = CutCodePoints(item.content, kMaxContent);
    if (Trim(todo.todo.content).empty()) continue;
    todo.todo.time_millis = item.time_millis;
    todo.todo.time_text = std::move(item.time_text);
    todo.todo.location = std::move(item.location);
    todo.todo.note = std::move(item.note);
    todo.todo.importance = std::move(item.importance);
    todo.todo.necessity = std::move(item.necessity);
    // `items.empty()` marks the first item kept, not the first found, so the full source survives
    // when earlier items are dropped.
    todo.todo.source_text = SourceOf(item, source, items.empty());
    // A rule recognition found is kept in its normal form, from the item's time; one that
    // cannot be kept (no time, not a rule the service keeps) is dropped, not the item.
    if (item.repeat) {
      if (auto rule = CheckRepeat(*item.repeat); rule.ok()) todo.todo.repeat = std::move(rule).value();
    }
    if (!StartRepeat(todo.todo).ok()) todo.todo.repeat.reset();
    for (size_t index : item.pictures) {
      if (index >= pictures.size() || todo.images.size() >= kMaxPicturesPerItem) continue;
      // Copied, because a later item may name the same picture.
      todo.images.push_back(pictures[index]);
      claimed[index] = true;
    }
    items.push_back(std::move(todo));
  }
  size_t unclaimed = 0;
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (claimed[i]) continue;
    NewTodo todo;
    // Counts unclaimed pictures only: if the second of three is claimed, the third is titled with
    // "(2)".
    todo.todo.content = PictureTitle(clock, ++unclaimed);
    todo.images.push_back(std::move(pictures[i]));
    items.push_back(std::move(todo));
  }
  return items;
}

}  // namespace vetrio::service
