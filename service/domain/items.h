// The rules of an item and every limit of the service, in one place: text lengths, pictures,
// request bodies, memory kept for answers and how much slow work may run and wait at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "recognition/recognition.h"
#include "store/store.h"
#include "util/result.h"

namespace vetrio::service {

// ---- Texts, in code points -------------------------------------------------------------------
inline constexpr size_t kMaxContent = 2000;    // an item's text
inline constexpr size_t kMaxNote = 20000;      // a note may span pages
inline constexpr size_t kMaxShortText = 500;   // place, time in words
inline constexpr size_t kMaxSentence = 20000;  // one capture
inline constexpr size_t kMaxCalendarExtra = 256 * 1024;  // what a calendar app keeps of an item's VTODO
inline constexpr size_t kMaxDisplayName = 64;
inline constexpr size_t kMaxUserNameField = 200;  // read as sent; the trimmed name then needs 2 to 24
inline constexpr size_t kMinUserName = 2;
inline constexpr size_t kMaxUserName = 24;
inline constexpr size_t kMinPassword = 6;
inline constexpr size_t kMaxPassword = 1024;  // also in bytes
inline constexpr size_t kMaxModelUrl = 2048;
inline constexpr size_t kMaxModelName = 200;
inline constexpr size_t kMaxModelKey = 4096;

// Times are whole milliseconds within a JavaScript Date's range.
inline constexpr int64_t kMaxMillis = 8'640'000'000'000'000;

// ---- Pictures --------------------------------------------------------------------------------
inline constexpr size_t kMaxPictureBytes = 8 * 1024 * 1024;  // one picture, decoded
inline constexpr size_t kMaxPicturesPerItem = 4;
inline constexpr size_t kMaxIngestPictures = 20;                   // in one capture
inline constexpr size_t kMaxModelPictures = 8;                     // of one capture sent to a model
inline constexpr size_t kMaxModelPictureBytes = 16 * 1024 * 1024;  // their bytes together
// The most pixels (width × height of one frame) a picture may have: read from its header
// before anything is decoded, so that a small file claiming a huge image costs nothing.
inline constexpr int64_t kMaxPicturePixels = 40'000'000;
inline constexpr int kThumbnailSide = 160;            // the longer side of a thumbnail, in pixels
inline constexpr std::ptrdiff_t kPictureDecodesAtOnce = 4;  // in the whole instance

// ---- Request bodies, in bytes ----------------------------------------------------------------
// The largest body: four pictures at the largest size in base64, and room.
inline constexpr size_t kMaxBodyBytes = 48 * 1024 * 1024;
// The largest body of a route that carries no pictures.
inline constexpr size_t kMaxJsonBodyBytes = 1024 * 1024;
// Sign-in, password and account bodies.
inline constexpr size_t kMaxSmallBody = 64 * 1024;

// ---- Memory and slow work --------------------------------------------------------------------
inline constexpr size_t kListCacheBytes = 64 * 1024 * 1024;  // list bodies kept, all accounts together
// argon2id takes 64 MiB and a core for a while: two at a time keep a burst of sign-ins from
// taking all memory, and a short queue keeps it from taking every worker thread.
inline constexpr size_t kHashingAtOnce = 2;
inline constexpr size_t kHashingWaiting = 16;
// Model calls hold a worker thread for up to a minute and a half each.
inline constexpr size_t kModelCallsAtOnce = 8;
inline constexpr size_t kModelCallsWaiting = 16;

// ---- Item rules ------------------------------------------------------------------------------
inline constexpr const char* kImportances[] = {"high", "medium", "low"};
inline constexpr const char* kDefaultImportance = "medium";
inline constexpr const char* kNecessities[] = {"must", "should", "optional"};
inline constexpr const char* kDefaultNecessity = "should";

// The fields a write carries. An outer nullopt leaves the field as it is; for the fields that may
// be cleared, an inner nullopt clears it.
struct TodoChange {
  std::optional<std::string> content;  // kept as written; only an empty one is refused
  std::optional<std::optional<int64_t>> time_millis;
  std::optional<std::optional<std::string>> time_text;
  std::optional<std::optional<std::string>> location;
  std::optional<std::optional<std::string>> note;
  std::optional<std::string> importance;
  std::optional<std::string> necessity;
  std::optional<std::optional<int64_t>> completed_at;
  std::optional<std::optional<std::string>> source_text;
  std::optional<std::optional<std::string>> repeat;  // a rule in CheckRepeat's normal form
  // The time of the occurrence a completion completes (the item's timeMillis as the writer saw
  // it); nullopt when not named. EditTodo completes nothing when the item is no longer there.
  std::optional<int64_t> completes_due;
  // The time ReadTimeInWords found in `time_text`. ApplyTo makes it the item's time when the
  // change sends no time_millis and its words differ from the item's.
  std::optional<int64_t> time_in_words;

  void ApplyTo(Todo& todo) const;
};

// Times in words are read when saved: when `change` sets words in time_text and sends no
// time_millis (the field absent; a null is sent, and clears the time), the offline parser reads
// the words at `clock` and the first time it finds is kept in time_in_words. Words without a
// time, and words cleared or blanked, leave the item's time as it was: a time is only cleared by
// a time_millis of null, never because words could not be read, and words taken off a card do
// not take its time with them. ApplyTo reads nothing again for words equal to the item's, so
// that a time moved apart from its words is not put back by a write that resends them. Cheap
// (the parser needs no I/O); safe from any thread.
void ReadTimeInWords(TodoChange& change, const RecognitionClock& clock);

// A rule needs a time: the message of the refusal.
inline constexpr const char* kRepeatNeedsTime = "重复的待办需要一个时间";

// The repeat fields of a new item (a create, an import, a capture): a rule counts from the item's
// time unless `todo.repeat_from` is set already (an imported item keeps its own); without a rule
// nothing counts. A kInvalid failure (kRepeatNeedsTime) for a rule on an item without a time.
Result<void> StartRepeat(Todo& todo);

// Applies a user's `change` to the stored `todo` at `clock` (the service's time and zone, as
// captures are read in), with the rules of repeating items:
// - a new or changed rule counts from the item's time; so does a time the user moves the item to,
//   unless that time is one of the rule's occurrences (an advance undone), which keeps the count;
// - a completion (a non-null completed_at) of an item with a rule moves it on to the rule's next
//   occurrence strictly after the later of its time and now: completed_at stays null, the
//   completion is kept in last_completed_at and new_completion (for the store to record), and
//   the answer is the time it was due. When the rule has ended, the item is completed as any
//   other (the completion kept and recorded too);
// - a completion naming a due (completes_due) that is no longer the item's time completes
//   nothing: another write moved the item on first. The answer is then that due when the item has
//   moved past it, so that the writer can undo as after its own completion.
// A kInvalid failure (kRepeatNeedsTime) when the item would keep a rule without a time; `todo`
// is then not to be stored. Pure; safe on any thread.
Result<std::optional<int64_t>> EditTodo(const TodoChange& change, Todo& todo, const RecognitionClock& clock);

// A new item needs a content that is not blank; a change may leave it out but not blank it.
Result<void> CheckContent(const std::optional<std::string>& content, bool creating);

}  // namespace vetrio::service
