// What the service keeps: accounts, sessions, to-do items and their pictures,
// behind one small interface so that the storage engine can be chosen.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vetrio::service {

struct Account {
  int64_t id = 0;
  std::string username;      // as the user typed it, trimmed
  std::string username_key;  // the comparison key (UserNameKey)
  std::string password_hash;
  std::string display_name;
  // The account's model settings; absent until the user saves them. The key is sealed.
  bool has_ai = false;
  std::string ai_base_url;
  std::string ai_model;
  std::string ai_key_sealed;
  bool disabled = false;  // set by the operator: no sign-in, no session
};

// An account with what it holds, for the operator's list.
struct AccountUsage {
  Account account;
  int64_t items = 0;          // the items the account sees (deleted ones kept for restoring not counted)
  int64_t picture_bytes = 0;  // every picture stored, those of deleted items kept for restoring included
  int64_t sessions = 0;
  int64_t deleted_items = 0;  // deleted items kept for restoring (RestoreTodo)
};

// One completion of a repeating item: the time it was due and when it was completed.
struct Completion {
  std::optional<int64_t> due;
  int64_t completed_at = 0;
};

struct Todo {
  std::string id;
  std::string content;
  std::optional<int64_t> time_millis;
  std::optional<std::string> time_text;
  std::optional<std::string> location;
  std::optional<std::string> note;
  std::string importance = "medium";
  std::string necessity = "should";
  std::optional<int64_t> completed_at;
  std::optional<std::string> source_text;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::vector<std::string> image_ids;  // in order, at most four
  int64_t version = 0;  // the account's list version at the item's last write
  // How the item repeats (an RRULE value, domain/repeat.h), or none.
  std::optional<std::string> repeat;
  // The first occurrence `repeat` counts from (its INTERVAL and COUNT), set with the rule and
  // when the user moves the item; not the item's time once completions have moved it on.
  std::optional<int64_t> repeat_from;
  // When the item was last completed while it had a rule.
  std::optional<int64_t> last_completed_at;
  // The iCalendar UID a calendar client gave the item when it made it (none: the service's own,
  // derived from the id), and the properties, parameters and components of its VTODO that the
  // service does not map, as an iCalendar text kept to be given back unchanged.
  std::optional<std::string> caldav_uid;
  std::optional<std::string> caldav_extra;
  // The name a calendar client gave the item's resource when it made it ("….ics"); none: the
  // service's own, from the UID.
  std::optional<std::string> caldav_name;
  // Not stored: a completion UpdateTodoIf's change sets for the write to record with the item.
  std::optional<Completion> new_completion;
};

// The account's items as they changed after a list version (Store::TodosSince).
struct TodoChanges {
  int64_t version = 0;  // the list version now
  // True when the changes cannot be told (the version asked for is older than the account's
  // oldest remembered deletion, or newer than the list): `todos` then holds every item.
  bool full = false;
  std::vector<Todo> todos;           // written after the version asked for, oldest first
  std::vector<std::string> deleted;  // ids of items deleted after it; never also in `todos`
};

// The versions of an item a write accepts (the client's If-Match); nullopt accepts any.
using ExpectedVersions = std::optional<std::vector<int64_t>>;

// What became of a write of one item that names the versions it expects.
struct TodoWrite {
  enum class Outcome { kDone, kMissing, kChanged };
  Outcome outcome = Outcome::kMissing;
  // kDone: the item as written (for a deletion, as it was). kChanged: the item as it is now,
  // nothing written. kMissing: empty.
  Todo todo;
};

// How long a deleted item's id is kept for TodosSince, and the item itself for RestoreTodo, in
// milliseconds.
inline constexpr int64_t kTombstoneMillis = 30LL * 24 * 3600 * 1000;

// A small copy of a picture, made by the service, for lists of items.
struct Thumbnail {
  std::string mime;
  std::string etag;   // quoted, as sent in ETag; never the picture's own
  std::string bytes;  // empty: none made yet (a picture stored before thumbnails were kept)
};

// A picture of an item, as the service checked it and as it is served.
struct Picture {
  std::string mime;
  std::string etag;   // quoted, as sent in ETag
  std::string bytes;
  Thumbnail thumbnail{};  // stored with the picture; Image() leaves it empty
};

// A new item and its pictures.
struct NewTodo {
  Todo todo;
  std::vector<Picture> images;
};

// A password the user made for one calendar client (never the account's own): only the SHA-256
// digest of its random secret is kept.
struct AppPassword {
  int64_t id = 0;
  int64_t account_id = 0;
  std::string name;
  std::string digest;  // raw bytes
  int64_t created_at = 0;
  std::optional<int64_t> last_used;
};

// A signed-in session. Only the digest of its token is kept; when it ends is the business of
// domain/sessions, not of the store.
struct Session {
  std::string digest;
  int64_t account_id = 0;
  int64_t created_at = 0;
  int64_t used_at = 0;
  std::string kind = "other";   // "desktop", "browser" or "other", from the sign-in's Origin
  std::string created_address{};  // where it signed in from
  std::string used_address{};     // where it was last used from
};

// What one account may hold; 0: no limit. Checked inside the write's transaction, so that two
// writers at once cannot both pass the last place.
struct Quotas {
  int64_t max_items = 0;
  int64_t max_picture_bytes = 0;
};

// A write that would take the account past a quota; nothing was written.
class QuotaExceeded : public std::runtime_error {
 public:
  enum class Kind { kItems, kPictureBytes };
  QuotaExceeded(Kind kind, int64_t limit)
      : std::runtime_error(kind == Kind::kItems ? "item quota" : "picture quota"), kind_(kind), limit_(limit) {}
  Kind kind() const { return kind_; }
  int64_t limit() const { return limit_; }

 private:
  Kind kind_;
  int64_t limit_;
};

// How long one store call may wait on its database (a lock, a connection, an answer) before it
// fails with StoreError kUnavailable.
inline constexpr std::chrono::milliseconds kDefaultStoreTimeout{5000};

// The store could not do its work (disk full, database gone, ...). The message is for the log.
class StoreError : public std::runtime_error {
 public:
  enum class Kind { kUnavailable, kFull, kReadOnly };
  StoreError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// A committed write to an account's items: the list version it left. `account_id` 0 says that
// changes may have been missed (the store lost its way to hear of them for a while): every
// account should look at its version again.
struct TodosChange {
  int64_t account_id = 0;
  int64_t version = 0;
};
using TodosListener = std::function<void(const TodosChange&)>;

// Storage only: every rule about what the rows mean is the caller's. Calls may come from any
// thread at once. Every call throws StoreError when the database fails or does not answer
// within the store's time limit.
class Store {
 public:
  virtual ~Store() = default;

  // A trivial query, to tell whether the database answers.
  virtual void Ping() = 0;

  virtual std::optional<Account> AccountByKey(const std::string& username_key) = 0;
  virtual std::optional<Account> AccountById(int64_t id) = 0;
  // The new account's id, or nullopt when its key is taken.
  virtual std::optional<int64_t> CreateAccount(const Account& account, int64_t now) = 0;
  // Applies `change` to the stored account in one transaction; false when it is gone.
  virtual bool UpdateAccount(int64_t id, const std::function<void(Account&)>& change) = 0;
  // Sets the password hash and, in the same transaction, deletes every session of the account
  // but `keep_session_digest`; false when the account is gone.
  virtual bool SetPassword(int64_t id, const std::string& hash, const std::string& keep_session_digest) = 0;

  // Session rows by digest. Inserting a digest that is there already changes nothing; touching
  // or deleting one that is not there is no error. With `keep_at_most` > 0, the account's
  // sessions used longest ago are deleted in the same transaction so that no more than that
  // many remain, the new one included.
  virtual void InsertSession(const Session& session, int keep_at_most = 0) = 0;
  virtual std::optional<Session> FindSession(const std::string& digest) = 0;
  // Marks the session used at `used_at` from `address` ("" keeps the address it has).
  virtual void TouchSession(const std::string& digest, int64_t used_at, const std::string& address = "") = 0;
  // True when there was such a session.
  virtual bool DeleteSession(const std::string& digest) = 0;
  // Deletes every session of the account but `keep_digest`; how many it deleted.
  virtual int64_t DeleteOtherSessions(int64_t account_id, const std::string& keep_digest) = 0;
  // The account's sessions, most recently used first.
  virtual std::vector<Session> AccountSessions(int64_t account_id) = 0;

  // App passwords. The new one's id; those of the account, newest first; the one of `digest`;
  // false when the account has no such one to delete. Touching one that is gone is no error.
  virtual int64_t AddAppPassword(const AppPassword& password) = 0;
  virtual std::vector<AppPassword> AppPasswords(int64_t account_id) = 0;
  virtual std::optional<AppPassword> FindAppPassword(const std::string& digest) = 0;
  virtual void TouchAppPassword(int64_t id, int64_t used_at) = 0;
  virtual bool DeleteAppPassword(int64_t account_id, int64_t id) = 0;

  // The operator's commands. Every account with its usage, by name key.
  virtual std::vector<AccountUsage> Accounts() = 0;
  // Sets the account's disabled mark and, when disabling, deletes its sessions in the same
  // transaction; false when the account is gone.
  virtual bool SetDisabled(int64_t id, bool disabled) = 0;
  // Deletes the account with its sessions, items and pictures; false when it is gone.
  virtual bool DeleteAccount(int64_t id) = 0;

  // The limits AddTodos, UpdateTodo and RestoreTodo hold every account to, counting what the
  // account sees (deleted items kept for restoring and their pictures are not counted); set
  // before serving.
  void SetQuotas(Quotas quotas) { quotas_ = quotas; }
  const Quotas& quotas() const { return quotas_; }

  // The account's items, oldest first, and the version of the list they were read at.
  virtual std::vector<Todo> Todos(int64_t account_id, int64_t* version = nullptr) = 0;
  // A number that goes up by one with every write to the account's items, pictures included.
  virtual int64_t TodosVersion(int64_t account_id) = 0;
  // The items written and the ids deleted after list version `since`, read in one snapshot;
  // every item (`full`) when `since` is older than the account's deletions are remembered
  // (kTombstoneMillis at least) or newer than the list.
  virtual TodoChanges TodosSince(int64_t account_id, int64_t since) = 0;
  // Adds the items in one transaction and returns them with their ids, updated at `now` and
  // created at `now` unless an item's created_at is set (> 0: an imported item keeps its own),
  // all at the list version the write makes.
  // Throws QuotaExceeded, with nothing written, when the account would pass a quota.
  virtual std::vector<Todo> AddTodos(int64_t account_id, std::vector<NewTodo> todos, int64_t now) = 0;
  // Applies `change` to the account's item in one transaction and, when `images` is given,
  // replaces its pictures. nullopt when the account has no such item. Throws QuotaExceeded when
  // the new pictures would pass the account's picture quota.
  std::optional<Todo> UpdateTodo(int64_t account_id, const std::string& id, const std::function<void(Todo&)>& change,
                                 std::optional<std::vector<Picture>> images, int64_t now) {
    TodoWrite w = UpdateTodoIf(account_id, id, change, std::move(images), now, std::nullopt);
    if (w.outcome != TodoWrite::Outcome::kDone) return std::nullopt;
    return std::move(w.todo);
  }
  // As UpdateTodo, but when the item's version is not one of `expected`, nothing is written and
  // the item comes back as it is (kChanged); checked inside the write's transaction. When
  // `change` sets new_completion, that Completion is recorded in the same transaction (the item
  // returned has none set); it stays with the item, restored with it and purged with it.
  // Whatever `change` throws rolls the write back and comes out of the call.
  virtual TodoWrite UpdateTodoIf(int64_t account_id, const std::string& id, const std::function<void(Todo&)>& change,
                                 std::optional<std::vector<Picture>> images, int64_t now,
                                 const ExpectedVersions& expected) = 0;
  // Deletes the item: from then on no read sees it (lists, changes, its pictures, writes, the
  // item quota), but it stays with its pictures for RestoreTodo, and its id (deleted at `now`)
  // for TodosSince, until kTombstoneMillis later; the account's first write after that purges
  // both. False when the account has no such item.
  bool DeleteTodo(int64_t account_id, const std::string& id, int64_t now = 0) {
    return DeleteTodoIf(account_id, id, now, std::nullopt).outcome == TodoWrite::Outcome::kDone;
  }
  // As DeleteTodo, with the check of UpdateTodoIf. `now` 0: the system clock's time.
  virtual TodoWrite DeleteTodoIf(int64_t account_id, const std::string& id, int64_t now,
                                 const ExpectedVersions& expected) = 0;
  // Brings back an item deleted less than kTombstoneMillis before `now` (0: the system clock's
  // time) as it was: id, every field, created_at, updated_at and pictures; only its version is
  // new (the list version the write makes), so that TodosSince reports it written, no longer
  // deleted. nullopt when the account has no such deleted item (never there, not deleted, or
  // purged). Throws QuotaExceeded, with nothing written, when the item or its pictures would
  // take the account past a quota.
  virtual std::optional<Todo> RestoreTodo(int64_t account_id, const std::string& id, int64_t now) = 0;
  // The account's live item with its picture ids, read outside any write; nullopt when it has
  // none of that id.
  virtual std::optional<Todo> FindTodo(int64_t account_id, const std::string& id) = 0;
  // The completions recorded for the account's item (a deleted one kept for restoring
  // included), oldest first; empty when there are none or no such item.
  virtual std::vector<Completion> Completions(int64_t account_id, const std::string& id) = 0;
  // The items of the account (deleted ones kept for restoring included) that a calendar client
  // named: their ids with their caldav_name, by id.
  virtual std::vector<std::pair<std::string, std::string>> CalendarNames(int64_t account_id) = 0;
  // The picture without its thumbnail; nullopt when the account has no such picture (a
  // deleted item's pictures included).
  virtual std::optional<Picture> Image(int64_t account_id, const std::string& image_id) = 0;
  // The picture's thumbnail (empty bytes when none was made for it yet); nullopt when the
  // account has no such picture (a deleted item's pictures included).
  virtual std::optional<Thumbnail> ImageThumbnail(int64_t account_id, const std::string& image_id) = 0;
  // Keeps `thumbnail` for a picture stored without one. Changes nothing (and no list version)
  // when the picture is gone.
  virtual void SetImageThumbnail(int64_t account_id, const std::string& image_id, const Thumbnail& thumbnail) = 0;

  // From now on, tells `listener` of every committed write to any account's items, whichever
  // process wrote it when the database is shared (its own writes come the same way); nullptr:
  // no one. A write is told after it commits, never one rolled back; several may come as one
  // with the latest version, and in a store shared by several instances a lost connection to
  // the database ends in a change with account 0 once it is back. `listener` is called from
  // the writer's thread or from the store's own, never under the store's locks, and must not
  // block; once this returns, the listener it replaced is not called any more.
  virtual void WatchTodos(TodosListener listener) {
    std::unique_lock lock(listener_mutex_);
    listener_ = std::move(listener);
  }

  // Sign-in and registration counters kept in the store, for stores that several service
  // instances share; a store on one machine leaves them to each instance's memory.
  virtual bool SharesAttempts() const { return false; }
  // Counts an attempt for `key` at `now`; false (and nothing counted) when the key has used
  // up `limit` attempts in the last `window_ms`.
  virtual bool BeginAttempt(const std::string& /*key*/, int64_t /*now*/, int /*limit*/, int64_t /*window_ms*/) {
    return true;
  }
  // Takes back the last attempt counted for `key`.
  virtual void RefundAttempt(const std::string& /*key*/) {}

 protected:
  // Tells the listener of `change`, if there is one; what the listener throws is dropped.
  void TodosChanged(const TodosChange& change) {
    std::shared_lock lock(listener_mutex_);
    if (!listener_) return;
    try {
      listener_(change);
    } catch (...) {
    }
  }

 private:
  Quotas quotas_;
  std::shared_mutex listener_mutex_;
  TodosListener listener_;
};

}  // namespace vetrio::service
