// A capture (a sentence, pictures, or both) turned into stored items: recognised by the account's
// model, the service's default model or the offline parser, then each recognised item made an item
// of its own with the pictures it claims, and every picture no item claimed kept on an item too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/gate.h"
#include "recognition/model/model_client.h"
#include "recognition/recognition.h"
#include "store/store.h"
#include "util/crypto.h"
#include "util/result.h"

namespace vetrio::service {

struct CaptureOptions {
  // The model of accounts that have none of their own; empty: those use the offline parser.
  ModelEndpoint default_model;
  // Time limits and retries of model calls. `allow_private` applies to the accounts' own
  // endpoints; the service's default may always be on a private address (its operator chose it).
  ModelLimits model_limits;
  std::string time_zone;  // IANA name captures are read in; empty: the machine's
};

// The model a capture goes to.
struct ModelChoice {
  ModelEndpoint endpoint;  // incomplete when there is none: the offline parser reads the capture
  ModelLimits limits;
};

// What became of a capture.
struct Captured {
  size_t count = 0;       // items stored
  bool by_model = false;  // false: the offline parser made them
  std::string fallback;   // why a model that was asked could not be used ("timeout", ...); else empty
  std::string notice;     // the user's note of it, in Chinese; empty with `fallback`
};

class Capture {
 public:
  using Clock = std::function<int64_t()>;
  // `store`, `key` and `model_calls` outlive this object. `model_calls` bounds the model calls
  // running and waiting at once.
  Capture(Store& store, const SealingKey& key, CaptureOptions options, Gate& model_calls, Clock clock);

  // Recognises `source` (trimmed text, may be empty) and `pictures`, and stores the items in one
  // transaction. The model is called before anything is stored and holds no lock of the store.
  // Fails kInvalid "没有可识别的内容" when nothing comes of the capture, kBusy when the model gate
  // is full. Safe from any thread; a store fault is thrown as StoreError.
  Result<Captured> Run(int64_t account_id, const std::string& source, std::vector<Picture> pictures);

  // The account's own model when its setting is complete, else the service's default.
  ModelChoice ChooseModel(int64_t account_id) const;

  // The clock captures are read at, now: the service's time and time zone.
  RecognitionClock ReadingClock() const { return {clock_(), options_.time_zone}; }

 private:
  Store& store_;
  const SealingKey& key_;
  CaptureOptions options_;
  Gate& model_calls_;
  Clock clock_;
};

// The pictures of a capture that go to a model: in order, up to kMaxModelPictures and
// kMaxModelPictureBytes together; the rest keep an item each. Views into `pictures`.
std::vector<ModelPicture> PicturesForModel(const std::vector<Picture>& pictures);

// The one call to a model: its items, or a Failure (kUnavailable) whose log_note is the short
// reason ("timeout", "http 500", ...) and whose message is the user's notice of it. Records the
// call's duration and outcome in the metrics.
Result<std::vector<RecognizedItem>> CallModel(const ModelChoice& model, std::string_view text,
                                              const std::vector<ModelPicture>& pictures,
                                              const RecognitionClock& clock);

// The items a capture is stored as: each recognised item whose content is not blank (cut to
// kMaxContent) with the rule it repeats by (dropped when it fails CheckRepeat or the item has no
// time), with `source` as its source text when there is one and up to
// kMaxPicturesPerItem of the pictures it claims; then, for each picture no item claimed, an
// item of its own, so that none is lost, titled by PictureTitle with the capture's time.
std::vector<NewTodo> CapturedItems(std::vector<RecognizedItem> found, const std::string& source,
                                   std::vector<Picture> pictures, const RecognitionClock& clock);

// The title of the `nth` (from 1) picture of a capture that no recognised item claimed, so that
// the captures of a week tell apart: "图片待办 · 1月2日 14:05" at the capture's local time (in
// the clock's zone; UTC when the machine knows no such zone), " (2)" added for the second and
// so on.
std::string PictureTitle(const RecognitionClock& clock, size_t nth);

}  // namespace vetrio::service
