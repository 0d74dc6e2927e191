#include "store/sqlite_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "store/rows.h"

namespace vetrio::service {
namespace {

// Each entry moves the schema one version up; never edit an entry that has shipped.
const char* const kMigrations[] = {
    // 1: accounts, sessions, items and their pictures.
    R"sql(
CREATE TABLE accounts (
  id INTEGER PRIMARY KEY,
  username TEXT NOT NULL,
  username_key TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  display_name TEXT NOT NULL DEFAULT '',
  has_ai INTEGER NOT NULL DEFAULT 0,
  ai_base_url TEXT NOT NULL DEFAULT '',
  ai_model TEXT NOT NULL DEFAULT '',
  ai_key_sealed BLOB NOT NULL DEFAULT x'',
  created_at INTEGER NOT NULL
);
CREATE TABLE sessions (
  digest BLOB PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  used_at INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX sessions_by_account ON sessions(account_id);
CREATE TABLE todos (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  content TEXT NOT NULL,
  time_millis INTEGER,
  time_text TEXT,
  location TEXT,
  note TEXT,
  importance TEXT NOT NULL,
  necessity TEXT NOT NULL,
  completed_at INTEGER,
  source_text TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX todos_by_account ON todos(account_id, id);
CREATE TABLE images (
  id TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL,
  todo_id INTEGER NOT NULL REFERENCES todos(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  mime TEXT NOT NULL,
  etag TEXT NOT NULL,
  bytes BLOB NOT NULL
);
CREATE INDEX images_by_todo ON images(todo_id, position);
CREATE INDEX images_by_account ON images(account_id, todo_id);
)sql",
    // 2: a version of each account's list, so that an unchanged list is served from memory.
    R"sql(
ALTER TABLE accounts ADD COLUMN todos_version INTEGER NOT NULL DEFAULT 0;
)sql",
    // 3: each picture's thumbnail; pictures stored before have none until one is asked for.
    R"sql(
ALTER TABLE images ADD COLUMN thumb_mime TEXT NOT NULL DEFAULT '';
ALTER TABLE images ADD COLUMN thumb_etag TEXT NOT NULL DEFAULT '';
ALTER TABLE images ADD COLUMN thumb_bytes BLOB NOT NULL DEFAULT x'';
)sql",
    // 4: the operator's mark on accounts, and where and from what each session signed in.
    R"sql(
ALTER TABLE accounts ADD COLUMN disabled INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sessions ADD COLUMN kind TEXT NOT NULL DEFAULT 'other';
ALTER TABLE sessions ADD COLUMN created_address TEXT NOT NULL DEFAULT '';
ALTER TABLE sessions ADD COLUMN used_address TEXT NOT NULL DEFAULT '';
)sql",
    // 5: each item's version (the list version of its last write; the list's own for items
    // written before), the ids of deleted items, and the version below which an account's
    // deletions are no longer all known (its list version now: none were kept before).
    R"sql(
ALTER TABLE todos ADD COLUMN version INTEGER NOT NULL DEFAULT 0;
UPDATE todos SET version = (SELECT todos_version FROM accounts WHERE accounts.id = todos.account_id);
CREATE INDEX todos_by_version ON todos(account_id, version);
ALTER TABLE accounts ADD COLUMN deltas_floor INTEGER NOT NULL DEFAULT 0;
UPDATE accounts SET deltas_floor = todos_version;
CREATE TABLE tombstones (
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  todo_id INTEGER NOT NULL,
  version INTEGER NOT NULL,
  deleted_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, todo_id)
) WITHOUT ROWID;
CREATE INDEX tombstones_by_time ON tombstones(account_id, deleted_at);
)sql",
    // 6: deleted items stay, with their pictures, until their tombstone is pruned, so that they
    // can be restored; every item stored before is a live one.
    R"sql(
ALTER TABLE todos ADD COLUMN deleted_at INTEGER;
CREATE INDEX todos_deleted ON todos(account_id, deleted_at) WHERE deleted_at IS NOT NULL;
)sql",
    // 7: repeating items: the rule, the first occurrence it counts from, the last completion, and
    // every completion, which goes with its item.
    R"sql(
ALTER TABLE todos ADD COLUMN repeat_rule TEXT;
ALTER TABLE todos ADD COLUMN repeat_from INTEGER;
ALTER TABLE todos ADD COLUMN last_completed_at INTEGER;
CREATE TABLE completions (
  todo_id INTEGER NOT NULL REFERENCES todos(id) ON DELETE CASCADE,
  due INTEGER,
  completed_at INTEGER NOT NULL
);
CREATE INDEX completions_by_todo ON completions(todo_id, completed_at);
)sql",
    // 8: calendar clients: their app passwords, and the UID and unmapped iCalendar text of items.
    R"sql(
CREATE TABLE app_passwords (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  digest BLOB NOT NULL UNIQUE,
  created_at INTEGER NOT NULL,
  last_used INTEGER
);
CREATE INDEX app_passwords_by_account ON app_passwords(account_id);
ALTER TABLE todos ADD COLUMN caldav_uid TEXT;
ALTER TABLE todos ADD COLUMN caldav_extra TEXT;
ALTER TABLE todos ADD COLUMN caldav_name TEXT;
)sql",
};


// The errno of writing a byte into a new file beside `file`, or 0 when that works.
int FolderWriteError(const std::string& file) {
  size_t slash = file.rfind('/');
  // For "/data/v.db" the probe is "/data/.write-check"; for a bare "v.db" it is "./.write-check".
  // It has to sit in the database's own folder, since another folder may be on another file system
  // with its own space and mount mode.
  std::string probe = (slash == std::string::npos ? std::string(".") : file.substr(0, slash)) + "/.write-check";
  int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The fsync matters because a file system may accept a write into memory and report a lack of
  // space only when the data goes to disk. The reason is kept in a variable before close and
  // unlink run, as either may overwrite errno.
  int reason = fd < 0 ? errno : write(fd, "x", 1) == 1 && fsync(fd) == 0 ? 0 : errno;
  if (fd >= 0) {
    close(fd);
    unlink(probe.c_str());
  }
  return reason;
}

// What kind of failure `code` is. A write the file system refused comes back as an I/O error
// whose errno SQLite does not keep, so the folder is tried once more to learn why: read-only
// (as the kernel makes a file system after an error) or out of space.
StoreError::Kind KindOf(sqlite3* db, int code) {
  // Connections are opened with extended result codes, whose low byte is the primary code:
  // SQLITE_IOERR_WRITE is 778, and 778 & 0xff is 10, SQLITE_IOERR. Comparing the whole code would
  // miss such variants.
  int primary = code & 0xff;
  int system = 0;
  if (db && primary == SQLITE_IOERR) {
    system = sqlite3_system_errno(db);
    const char* file = sqlite3_db_filename(db, "main");
    // The probe runs only when SQLite has no errno to offer and the database has a file name; an
    // in-memory or temporary database has an empty one, and so no folder to try.
    if (system == 0 && file && *file) system = FolderWriteError(file);
  }
  if (primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN || primary == SQLITE_PERM || system == EROFS ||
      system == EACCES || system == EPERM) {
    return StoreError::Kind::kReadOnly;
  }
  // What is left over, such as a lock that stayed busy past the timeout, counts as unavailable. A
  // full disk is recognised either from SQLite's own code or from the errno found above.
  if (primary == SQLITE_FULL || system == ENOSPC || system == EDQUOT) return StoreError::Kind::kFull;
  return StoreError::Kind::kUnavailable;
}

// The operator's text of a failure: SQLite's, and the system's reason behind an I/O error.
std::string Describe(sqlite3* db, int code, const std::string& doing, const std::string& sqlite_text) {
  std::string message = doing + ": " + sqlite_text;
  // Gives, for example, "step: disk I/O error (No space left on device)". The bracketed part
  // appears only when SQLite itself kept an errno; one learned by the folder probe affects the
  // kind of the error, not this text.
  if (db && (code & 0xff) == SQLITE_IOERR && sqlite3_system_errno(db) != 0) {
    message += std::string(" (") + std::strerror(sqlite3_system_errno(db)) + ")";
  }
  return message;
}

// Must be called before anything else is done on the connection, because sqlite3_errmsg describes
// the most recent call on it. Being noreturn, it lets Stmt::Step end without a return value after
// it.
[[noreturn]] void Fail(sqlite3* db, int code, const std::string& doing) {
  throw StoreError(KindOf(db, code), Describe(db, code, doing, db ? sqlite3_errmsg(db) : sqlite3_errstr(code)));
}

// Runs one or several statements separated by semicolons and stops at the first that fails; those
// before it stay done unless a transaction is rolled back around them. The first 40 characters of
// the SQL name the failing work in the message.
void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    // SQLite allocates the error text, so it is copied into a string and freed before the throw,
    // after which nothing could free it.
    std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw StoreError(KindOf(db, rc), Describe(db, rc, std::string(sql).substr(0, 40), message));
  }
}

// A prepared statement with typed binding by position (1-based) and reading by column.
class Stmt {
 public:
  // Compiles only the first statement in `sql`. When this throws, the destructor does not run, but
  // SQLite leaves the statement null on a failed prepare, so nothing is left to finalize.
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) Fail(db, rc, "prepare");
  }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& Bind(int i, int64_t value) {
    Check(sqlite3_bind_int64(stmt_, i, value));
    return *this;
  }
  Stmt& Bind(int i, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so a temporary string may be bound here.
    // The length is passed explicitly, so a NUL byte inside the text does not cut it short.
    Check(sqlite3_bind_text(stmt_, i, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
    return *this;
  }
  // Not copied: a picture's bytes are large, and every statement runs while its values live.
  Stmt& BindBlob(int i, const std::string& value) {
    // The string must stay unchanged until the statement has run. An empty string still has a
    // non-null data pointer, so it is stored as an empty BLOB and not as NULL, which the NOT NULL
    // columns such as thumb_bytes would refuse.
    Check(sqlite3_bind_blob(stmt_, i, value.data(), static_cast<int>(value.size()), SQLITE_STATIC));
    return *this;
  }
  Stmt& BindBlob(int i, std::string&& value) = delete;  // would dangle
  Stmt& Bind(int i, const std::optional<std::string>& value) {
    // An absent value is written as SQL NULL, and OptText and OptInt turn it back into nullopt, so
    // "not set" and "set to empty" stay apart across a round trip.
    return value ? Bind(i, *value) : BindNull(i);
  }
  Stmt& Bind(int i, const std::optional<int64_t>& value) { return value ? Bind(i, *value) : BindNull(i); }
  Stmt& BindNull(int i) {
    Check(sqlite3_bind_null(stmt_, i));
    return *this;
  }

  // True while a row is there.
  bool Step() {
    // Anything other than a row or the end, a constraint violation or a busy lock for instance,
    // leaves as a StoreError. Callers therefore read false purely as "no more rows".
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail(db_, rc, "step");
  }
  void Run() {
    while (Step()) {
    }
  }

  int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  bool Bool(int col) const { return Int(col) != 0; }
  bool IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  // Reads TEXT and BLOB columns alike, keeping the exact bytes. SQLite returns a null pointer for
  // NULL and also for a zero-length BLOB, and both become an empty string; use OptText where NULL
  // has a meaning of its own. The pointer is fetched before the size, as fetching may convert the
  // value and change its length.
  std::string Text(int col) const {
    const void* data = sqlite3_column_blob(stmt_, col);
    int size = sqlite3_column_bytes(stmt_, col);
    return data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
  }
  std::optional<std::string> OptText(int col) const {
    // The type is asked before the value is read: SQLite leaves the column's type undefined once a
    // read has converted it.
    if (IsNull(col)) return std::nullopt;
    return Text(col);
  }
  std::optional<int64_t> OptInt(int col) const {
    if (IsNull(col)) return std::nullopt;
    return Int(col);
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) Fail(db_, rc, "bind");
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Changes to accounts' items written on this thread, by connection: noted inside the write's
// transaction, forgotten when it rolls back, told to the store's listener when the
// connection's lease ends after the commit.
struct NotedChange {
  sqlite3* db;
  TodosChange change;
};
// Being per thread, the notes need no lock, but a Lease must then end on the thread that wrote
// through it. Entries carry their connection because one thread may hold more than one Lease at a
// time.
thread_local std::vector<NotedChange> t_noted_changes;

void ForgetNotedChanges(sqlite3* db) {
  std::erase_if(t_noted_changes, [db](const NotedChange& noted) { return noted.db == db; });
}

// BEGIN IMMEDIATE ... COMMIT in the writer's turn, rolled back when left by an exception.
class Transaction {
 public:
  // IMMEDIATE takes SQLite's write lock at the start, so what a method reads first is still true
  // when it writes, and it can't fail halfway while upgrading from a reader. The mutex orders the
  // threads of this store; other processes are waited for through the busy timeout. If BEGIN
  // throws, the turn_ member is still destroyed and the turn passes on.
  Transaction(sqlite3* db, std::unique_lock<std::timed_mutex> turn) : turn_(std::move(turn)), db_(db) {
    Exec(db, "BEGIN IMMEDIATE");
  }
  ~Transaction() {
    // Leaving without Commit rolls back on a plain early return too, which CreateAccount,
    // SetPassword and RestoreTodo use when there is nothing to do. The result of ROLLBACK is
    // ignored because SQLite may have rolled back by itself after an error, and a destructor must
    // not throw. turn_ is released only after this body, so the next writer starts after the
    // rollback.
    if (done_) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    ForgetNotedChanges(db_);
  }
  void Commit() {
    Exec(db_, "COMMIT");
    // Set only once COMMIT has succeeded; when it throws, the destructor still rolls back and
    // drops the noted changes.
    done_ = true;
  }

 private:
  std::unique_lock<std::timed_mutex> turn_;
  sqlite3* db_;
  bool done_ = false;
};

// Fills nine consecutive parameters, `first` to `first + 8`, so a statement using it must name
// these columns in this same order. With `first` 1 that is 1 to 9 in both AddTodos and
// UpdateTodoIf.
void BindTodo(Stmt& s, const Todo& t, int first) {
  s.Bind(first, t.content)
      .Bind(first + 1, t.time_millis)
      .Bind(first + 2, t.time_text)
      .Bind(first + 3, t.location)
      .Bind(first + 4, t.note)
      .Bind(first + 5, t.importance)
      .Bind(first + 6, t.necessity)
      .Bind(first + 7, t.completed_at)
      .Bind(first + 8, t.source_text);
}

// The repeat columns, bound apart from BindTodo's as they came later to the table.
void BindRepeat(Stmt& s, const Todo& t, int first) {
  // Six consecutive parameters: 14 to 19 in AddTodos' insert and 12 to 17 in UpdateTodoIf's
  // update. A column added here moves whatever the statement numbers after it.
  s.Bind(first, t.repeat).Bind(first + 1, t.repeat_from).Bind(first + 2, t.last_completed_at);
  s.Bind(first + 3, t.caldav_uid).Bind(first + 4, t.caldav_extra).Bind(first + 5, t.caldav_name);
}

// Records the completion a write's change set on the item, if any, and clears it.
void RecordCompletion(sqlite3* db, int64_t todo_id, Todo& todo) {
  if (!todo.new_completion) return;
  // The unnamed Stmt lives until the end of this whole expression, so it is bound, run and
  // finalized in one go. The insert belongs to the caller's transaction: if the item's update is
  // undone, its completion goes with it.
  Stmt(db, "INSERT INTO completions (todo_id, due, completed_at) VALUES (?, ?, ?)")
      .Bind(1, todo_id)
      .Bind(2, todo.new_completion->due)
      .Bind(3, todo.new_completion->completed_at)
      .Run();
  todo.new_completion.reset();
}

// Returns the new ids in the order of `images`, which is also their stored position, counted from
// 0. As the positions start afresh, a caller replacing an item's pictures has to delete the old
// ones first. An id that already existed would break the primary key and so undo the whole write.
std::vector<std::string> InsertImages(sqlite3* db, int64_t account_id, int64_t todo_id,
                                      const std::vector<Picture>& images) {
  std::vector<std::string> ids;
  int64_t position = 0;
  for (const Picture& image : images) {
    std::string id = NewPictureId();
    Stmt(db,
         "INSERT INTO images (id, account_id, todo_id, position, mime, etag, bytes, thumb_mime, thumb_etag, "
         "thumb_bytes) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .Bind(1, id)
        .Bind(2, account_id)
        .Bind(3, todo_id)
        .Bind(4, position++)
        .Bind(5, image.mime)
        .Bind(6, image.etag)
        .BindBlob(7, image.bytes)
        .Bind(8, image.thumbnail.mime)
        .Bind(9, image.thumbnail.etag)
        .BindBlob(10, image.thumbnail.bytes)
        .Run();
    ids.push_back(std::move(id));
  }
  return ids;
}

// Looks at the item id alone, without the account, so the caller must already have established
// whose item it is; ReadTodo does so with its own query.
std::vector<std::string> ImageIds(sqlite3* db, int64_t todo_id) {
  std::vector<std::string> ids;
  Stmt s(db, "SELECT id FROM images WHERE todo_id = ? ORDER BY position");
  s.Bind(1, todo_id);
  while (s.Step()) ids.push_back(s.Text(0));
  return ids;
}

// Notes the account's list version as the write's transaction leaves it, to be told once it commits.
void NoteChange(sqlite3* db, int64_t account_id, int64_t version) {
  t_noted_changes.push_back({db, TodosChange{account_id, version}});
}

// Moves the account's list version one up for a write of its items, inside the write's
// transaction; the new version, which the written items carry.
int64_t BumpVersion(sqlite3* db, int64_t account_id) {
  Stmt s(db, "UPDATE accounts SET todos_version = todos_version + 1 WHERE id = ? RETURNING todos_version");
  s.Bind(1, account_id);
  // An unknown account gives no row and so -1, and then no change is noted. Otherwise a list at
  // version 7 becomes 8 and 8 is returned. Raising and reading in one statement leaves no gap
  // between the two.
  int64_t version = s.Step() ? s.Int(0) : -1;
  s.Run();
  if (version >= 0) NoteChange(db, account_id, version);
  return version;
}

// Forgets the account's deletions older than kTombstoneMillis at `now`, raising the version
// below which it can no longer tell what changed past them, and purges the items deleted then
// with their pictures (each deleted item has its tombstone, of the same time). One indexed look
// when there are none.
void PruneTombstones(sqlite3* db, int64_t account_id, int64_t now) {
  // The cut-off is exclusive: a deletion exactly kTombstoneMillis old is still kept. `now` has to
  // be a real time, as 0 would put the cut-off before any deletion and prune nothing; callers pass
  // it through NowOr.
  int64_t before = now - kTombstoneMillis;
  int64_t newest = 0;
  {
    Stmt s(db, "SELECT max(version) FROM tombstones WHERE account_id = ? AND deleted_at < ?");
    s.Bind(1, account_id).Bind(2, before);
    // max() over no rows still yields one row, holding NULL, so the null test is what detects that
    // there is nothing to prune.
    if (!s.Step() || s.IsNull(0)) return;
    newest = s.Int(0);
  }
  Stmt(db, "UPDATE accounts SET deltas_floor = max(deltas_floor, ?) WHERE id = ?")
      .Bind(1, newest)
      .Bind(2, account_id)
      .Run();
  Stmt(db, "DELETE FROM tombstones WHERE account_id = ? AND deleted_at < ?").Bind(1, account_id).Bind(2, before).Run();
  // Has to come before the items are deleted, since the inner query finds the pictures through
  // them.
  Stmt(db,
       "DELETE FROM images WHERE account_id = ?1 AND todo_id IN "
       "(SELECT id FROM todos WHERE account_id = ?1 AND deleted_at < ?2)")
      .Bind(1, account_id)
      .Bind(2, before)
      .Run();
  // Live items have a NULL deleted_at, for which the comparison is not true, so they stay. The
  // completions of purged items go through their foreign key's cascade.
  Stmt(db, "DELETE FROM todos WHERE account_id = ? AND deleted_at < ?").Bind(1, account_id).Bind(2, before).Run();
}

// The account's items written after `since` (every one for a negative `since`) with their
// picture ids, oldest first, deleted ones left out. Inside a transaction, so that the rows are
// one snapshot.
std::vector<Todo> ReadTodos(sqlite3* db, int64_t account_id, int64_t since) {
  std::vector<Todo> todos;
  {
    Stmt s(db, "SELECT " VETRIO_TODO_COLUMNS " FROM todos WHERE account_id = ? AND version > ? AND deleted_at IS NULL "
               "ORDER BY id");
    s.Bind(1, account_id).Bind(2, since);
    while (s.Step()) todos.push_back(TodoFromRow(s));
  }
  // Built only after the list is complete: it refers to the vector and indexes its items by id, so
  // the vector must not grow or be reordered while pictures are being added. All picture ids come
  // from one query here, where ImageIds would need one for each item.
  PictureIdsByTodo pictures(todos);
  // For the whole list, the pictures are read by account alone, without a subquery. That includes
  // pictures of deleted items, which Add passes over because those items are not in the list.
  if (since < 0) {
    Stmt images(db, "SELECT todo_id, id FROM images WHERE account_id = ? ORDER BY todo_id, position");
    images.Bind(1, account_id);
    while (images.Step()) pictures.Add(images.Int(0), images.Text(1));
  } else {
    Stmt images(db,
                "SELECT todo_id, id FROM images WHERE account_id = ?1 AND todo_id IN "
                "(SELECT id FROM todos WHERE account_id = ?1 AND version > ?2 AND deleted_at IS NULL) "
                "ORDER BY todo_id, position");
    images.Bind(1, account_id).Bind(2, since);
    while (images.Step()) pictures.Add(images.Int(0), images.Text(1));
  }
  return todos;
}

// Throws QuotaExceeded when `new_items` more items, or `new_bytes` more picture bytes once
// `freed_bytes` are gone, would take the account past `quotas`: deleted items and their pictures
// do not count. Inside the write's transaction.
void CheckQuotas(sqlite3* db, const Quotas& quotas, int64_t account_id, int64_t new_items, int64_t new_bytes,
                 int64_t freed_bytes) {
  // A limit of 0 or less means no limit. An update passes 0 new items, so it isn't refused for an
  // account that already holds too many. With a limit of 100 and 98 live items, adding 2 passes,
  // as 100 is not over the limit, and adding 3 throws.
  if (quotas.max_items > 0 && new_items > 0) {
    Stmt s(db, "SELECT count(*) FROM todos WHERE account_id = ? AND deleted_at IS NULL");
    s.Bind(1, account_id);
    s.Step();
    if (s.Int(0) + new_items > quotas.max_items) throw QuotaExceeded(QuotaExceeded::Kind::kItems, quotas.max_items);
  }
  if (quotas.max_picture_bytes > 0 && new_bytes > 0) {
    Stmt s(db,
           "SELECT coalesce(sum(length(i.bytes)), 0) FROM images i JOIN todos t ON t.id = i.todo_id "
           "WHERE i.account_id = ? AND t.deleted_at IS NULL");
    s.Bind(1, account_id);
    s.Step();
    // With 900 bytes stored, 300 of them about to be replaced, 400 new ones and a limit of 1000,
    // the sum is 900 - 300 + 400 = 1000 and passes; one byte more throws. Reaching here needs new
    // bytes, so merely removing pictures is allowed even above the limit.
    if (s.Int(0) - freed_bytes + new_bytes > quotas.max_picture_bytes) {
      throw QuotaExceeded(QuotaExceeded::Kind::kPictureBytes, quotas.max_picture_bytes);
    }
  }
}

// Counts the full pictures without their thumbnails, matching CheckQuotas, which sums only the
// `bytes` column. Both sides have to count the same thing.
int64_t PictureBytes(const std::vector<Picture>& pictures) {
  int64_t bytes = 0;
  for (const Picture& p : pictures) bytes += static_cast<int64_t>(p.bytes.size());
  return bytes;
}

// The account's item with its picture ids, a live one or (`deleted`) one kept for restoring;
// nullopt when it has none of that id in that state.
std::optional<Todo> ReadTodo(sqlite3* db, int64_t account_id, int64_t id, bool deleted = false) {
  // The account is part of the condition, so another account's item looks exactly like one that
  // does not exist.
  Todo todo;
  {
    Stmt s(db, deleted ? "SELECT " VETRIO_TODO_COLUMNS
                         " FROM todos WHERE id = ? AND account_id = ? AND deleted_at IS NOT NULL"
                       : "SELECT " VETRIO_TODO_COLUMNS
                         " FROM todos WHERE id = ? AND account_id = ? AND deleted_at IS NULL");
    s.Bind(1, id).Bind(2, account_id);
    if (!s.Step()) return std::nullopt;
    todo = TodoFromRow(s);
  }
  todo.image_ids = ImageIds(db, id);
  return todo;
}

// Gives -1 when there is no such account; real versions start at 0.
int64_t ReadVersion(sqlite3* db, int64_t account_id) {
  Stmt s(db, "SELECT todos_version FROM accounts WHERE id = ?");
  s.Bind(1, account_id);
  return s.Step() ? s.Int(0) : -1;
}

}  // namespace

// Holds one pooled connection for the length of a store method. It has to be the first local
// declared, so that it is destroyed last, after the statements are finalized and the transaction
// has ended; otherwise another thread could receive a connection still in use.
class SqliteStore::Lease {
 public:
  explicit Lease(SqliteStore& store) : store_(store), db_(store.Acquire()) {}
  // The changes committed on the connection are told once it is back in the pool.
  ~Lease() {
    // The notes are copied and cleared before the connection goes back, and the listener is called
    // last. By then this thread holds neither the connection nor the writer's turn, so a listener
    // that calls the store can obtain both, even with a pool of one. Rolled-back changes are
    // already gone from the notes.
    std::vector<TodosChange> committed;
    for (const NotedChange& noted : t_noted_changes) {
      if (noted.db == db_) committed.push_back(noted.change);
    }
    if (!committed.empty()) ForgetNotedChanges(db_);
    store_.Release(db_);
    for (const TodosChange& change : committed) store_.TodosChanged(change);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  sqlite3* get() const { return db_; }

 private:
  SqliteStore& store_;
  sqlite3* db_;
};

// The length of kMigrations, so appending an entry is enough to raise the version a database is
// brought to.
int SqliteStore::SchemaVersion() { return static_cast<int>(std::size(kMigrations)); }

SqliteStore::SqliteStore(const std::string& path, int connections, std::chrono::milliseconds timeout)
    : path_(path), timeout_(timeout) {
  // SQLite counts its memory under one process-wide mutex, taken at every allocation of every
  // connection: with many workers that one lock is the busiest in the service. Nothing reads
  // the counts. (Refused, harmlessly, once SQLite has started.)
  static const bool kNoMemoryCounts = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)kNoMemoryCounts;
  // The connections are opened one after another, and the first brings the schema up to date
  // before the next is opened. The destructor doesn't run for a constructor that throws, so each
  // failing path closes the handles itself.
  for (int i = 0; i < connections; ++i) {
    sqlite3* db = nullptr;
    // NOMUTEX leaves out SQLite's own locking of a connection, which holds only as long as a
    // connection is used by one thread at a time; the pool ensures that.
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                             nullptr);
    if (rc != SQLITE_OK) {
      std::string message = path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
      // SQLite usually hands out a handle even when opening fails, to carry the error text, and it
      // still has to be closed. It is not in all_ yet, so the loop below would miss it; closing a
      // null handle does nothing.
      sqlite3_close(db);
      for (sqlite3* open : all_) sqlite3_close(open);
      throw StoreError(StoreError::Kind::kUnavailable, message);
    }
    // Added before the try block, so that the catch below closes this handle along with the
    // earlier ones.
    all_.push_back(db);
    try {
      // SQLite falls back to reading when it may not write; the service would then fail at
      // every write, so it does not start.
      if (sqlite3_db_readonly(db, "main") == 1) {
        throw StoreError(StoreError::Kind::kReadOnly,
                         path + ": can only be read (check the file's owner and mode, and that its file system "
                                "is not mounted read-only)");
      }
      // The same timeout bounds three separate waits: for a free connection, for the writer's
      // turn, and for a lock held by another process. One call may go through them in turn and so
      // take longer than a single timeout.
      sqlite3_busy_timeout(db, static_cast<int>(timeout.count()));
      // Every answered write is on disk: WAL with a sync at each commit.
      Exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;");
      if (i == 0) {
        Stmt version(db, "PRAGMA user_version");
        version.Step();
        // SQLite reports 0 for a new file, so every migration runs on it. A file at 5 starts with
        // kMigrations[5], the entry commented 6, and ends at 8.
        int64_t current = version.Int(0);
        if (current > SchemaVersion()) {
          throw StoreError(StoreError::Kind::kUnavailable,
                           path + " was written by a newer vetrio-service (schema " + std::to_string(current) +
                               ", this one knows up to " + std::to_string(SchemaVersion()) + ")");
        }
        for (int64_t v = current; v < SchemaVersion(); ++v) {
          // Each step commits together with its new version number, so an interruption leaves the
          // file at a whole version and the next start carries on from there.
          Transaction t(db, WriterTurn());
          Exec(db, kMigrations[v]);
          Exec(db, ("PRAGMA user_version = " + std::to_string(v + 1)).c_str());
          t.Commit();
        }
      }
    } catch (...) {
      for (sqlite3* open : all_) sqlite3_close(open);
      throw;
    }
  }
  // all_ keeps owning the handles for closing them; idle_ lists those not leased. It is filled
  // last, once the schema is ready and all connections are set up.
  idle_ = all_;
}

SqliteStore::~SqliteStore() {
  // No Lease may still be out at this point: it would go on using a closed handle and then return
  // it to a destroyed pool.
  for (sqlite3* db : all_) sqlite3_close(db);
}

sqlite3* SqliteStore::Acquire() {
  std::unique_lock lock(mutex_);
  // The predicate is checked again on each wake-up, so a spurious one, or a connection already
  // taken by another thread, just continues the wait. False means that the timeout passed with the
  // pool still empty.
  if (!available_.wait_for(lock, timeout_, [this] { return !idle_.empty(); })) {
    throw StoreError(StoreError::Kind::kUnavailable,
                     path_ + ": no free connection within " + std::to_string(timeout_.count()) + " ms");
  }
  sqlite3* db = idle_.back();
  idle_.pop_back();
  return db;
}

void SqliteStore::Release(sqlite3* db) {
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(db);
  }
  // Notified after the mutex is let go, so the woken thread does not run straight into it.
  available_.notify_one();
}

std::unique_lock<std::timed_mutex> SqliteStore::WriterTurn() {
  // Writing methods call this after taking their Lease, and that order must stay: a thread that
  // held the turn while waiting for a connection could be waiting for threads that in turn wait
  // for it.
  std::unique_lock turn(write_mutex_, timeout_);
  if (!turn.owns_lock()) {
    throw StoreError(StoreError::Kind::kUnavailable,
                     path_ + ": no turn to write within " + std::to_string(timeout_.count()) + " ms");
  }
  return turn;
}

void SqliteStore::Ping() {
  Lease db(*this);
  // Reads the schema page, so the file itself answers, not only the library.
  Stmt s(db.get(), "SELECT count(*) FROM sqlite_schema");
  // The count itself is not used; a file that can't be read makes Step throw, so returning
  // normally is the answer.
  s.Step();
}

// A disabled account is found as well, with its `disabled` field set, so callers have to look at
// that field themselves.
std::optional<Account> SqliteStore::AccountByKey(const std::string& username_key) {
  Lease db(*this);
  Stmt s(db.get(), "SELECT " VETRIO_ACCOUNT_COLUMNS " FROM accounts WHERE username_key = ?");
  s.Bind(1, username_key);
  if (!s.Step()) return std::nullopt;
  return AccountFromRow(s);
}

std::optional<Account> SqliteStore::AccountById(int64_t id) {
  Lease db(*this);
  Stmt s(db.get(), "SELECT " VETRIO_ACCOUNT_COLUMNS " FROM accounts WHERE id = ?");
  s.Bind(1, id);
  if (!s.Step()) return std::nullopt;
  return AccountFromRow(s);
}

std::optional<int64_t> SqliteStore::CreateAccount(const Account& a, int64_t now) {
  Lease db(*this);
  Transaction t(db.get(), WriterTurn());
  {
    // The check and the insert share one write transaction, so two sign-ups for the same key can't
    // both find it free. Asking first gives nullopt for a taken name, where the UNIQUE constraint
    // alone would give a StoreError.
    Stmt taken(db.get(), "SELECT 1 FROM accounts WHERE username_key = ?");
    taken.Bind(1, a.username_key);
    if (taken.Step()) return std::nullopt;
  }
  Stmt(db.get(),
       "INSERT INTO accounts (username, username_key, password_hash, display_name, created_at) VALUES (?, ?, ?, ?, ?)")
      .Bind(1, a.username)
      .Bind(2, a.username_key)
      .Bind(3, a.password_hash)
      .Bind(4, a.display_name)
      .Bind(5, now)
      .Run();
  // SQLite keeps this value per connection, so other threads' inserts can't disturb it while the
  // Lease is held. The id is the table's choice; `a.id`, the AI settings and `disabled` are not
  // written, and their columns take the defaults.
  int64_t id = sqlite3_last_insert_rowid(db.get());
  t.Commit();
  return id;
}

bool SqliteStore::UpdateAccount(int64_t id, const std::function<void(Account&)>& change) {
  Lease db(*this);
  Transaction t(db.get(), WriterTurn());
  Account a;
  {
    Stmt s(db.get(), "SELECT " VETRIO_ACCOUNT_COLUMNS " FROM accounts WHERE id = ?");
    s.Bind(1, id);
    if (!s.Step()) return false;
    a = AccountFromRow(s);
  }
  // Runs inside the write transaction, so no other update can slip between reading and writing.
  // `change` must not call a writing method of this store, as this thread already holds the turn.
  // An exception from it undoes everything. Changes to the username, its key, the password hash or
  // `disabled` are not stored, because the update below does not name those columns.
  change(a);
  Stmt(db.get(),
       "UPDATE accounts SET display_name = ?, has_ai = ?, ai_base_url = ?, ai_model = ?, ai_key_sealed = ? "
       "WHERE id = ?")
      .Bind(1, a.display_name)
      .Bind(2, int64_t{a.has_ai ? 1 : 0})
      .Bind(3, a.ai_base_url)
      .Bind(4, a.ai_model)
      .BindBlob(5, a.ai_key_sealed)
      .Bind(6, id)
      .Run();
  t.Commit();
  return true;
}

bool SqliteStore::SetPassword(int64_t id, const std::string& hash, const std::string& keep_session_digest) {
  Lease db(*this);
  Transaction t(db.get(), WriterTurn());
  Stmt(db.get(), "UPDATE accounts SET password_hash = ? WHERE id = ?").Bind(1, hash).Bind(2, id).Run();
  // SQLite counts the rows the condition matched, even when the new value equals the old one, so 0
  // means there is no such account.
  if (sqlite3_changes(db.get()) == 0) return false;
  // The digest is bound as a BLOB because the column holds BLOBs and SQLite never treats a BLOB as
  // equal to a TEXT value; bound as text, it would differ from each row and the kept session would
  // go as well. A digest that matches no session ends all of the account's sessions.
  Stmt(db.get(), "DELETE FROM sessions WHERE account_id = ? AND digest <> ?")
      .Bind(1, id)
      .BindBlob(2, keep_session_digest)
      .Run();
  t.Commit();
  return true;
}

void SqliteStore::InsertSession(const Session& session, int keep_at_most) {
  Lease db(*this);
  Transaction t(db.get(), WriterTurn());
  // OR IGNORE leaves an existing session with the same digest as it is. It does not cover foreign
  // keys, so a session for an unknown account still throws.
  Stmt(db.get(),
       "INSERT OR IGNORE INTO sessions (digest, account_id, created_at, used_at, kind, created_address, "
       "used_address) VALUES (?, ?, ?, ?, ?, ?, ?)")
      .BindBlob(1, session.digest)
      .Bind(2, session.account_id)
      .Bind(3, session.created_at)
      .Bind(4, session.used_at)
      .Bind(5, session.kind)
      .Bind(6, session.created_address)
      .Bind(7, session.used_address)
      .Run();
  // With `keep_at_most` 3, the new session stays along with the 2 most recently used others. With
  // 1 the inner LIMIT is 0 and all the others go. The new one is excluded by its digest, so it
  // survives even if its `used_at` is older than theirs. A value of 0 or less sets no cap.
  if (keep_at_most > 0) {
    Stmt(db.get(),
         "DELETE FROM sessions WHERE account_id = ?1 AND digest <> ?2 AND digest NOT IN (SELECT digest FROM sessions "
         "WHERE account_id = ?1 AND digest <> ?2 ORDER BY used_at DESC, created_at DESC LIMIT ?3)")
        .Bind(1, session.account_id)
        .BindBlob(2, session.digest)
        .Bind(3, int64_t{keep_at_most - 1})
        .Run();
  }
  t.Commit();
}

std::optional<Session> SqliteStore::FindSession(const std::string& digest) {
  Lease db(*this);
  Stmt s(db.get(),
         "SELECT account_id, created_at, used_at, kind, created_address, used_address FROM sessions WHERE digest = ?");
  s.BindBlob(1, digest);
  if (!s.Step()) return std::nullopt;
  // Filled by position, so the order of the selected columns has to follow the order of Session's
  // fields, with the digest supplied from the argument.
  return Session{digest, s.Int(0), s.Int(1), s.Int(2), s.Text(3), s.Text(4), s.Text(5)};
}

std::vector<std::pair<std::string, std::string>> SqliteStore::CalendarNames(int64_t account_id) {
  Lease db(*this);
  // There is no condition on deleted_at, so deleted items that are still kept for restoring are
  // listed too.
  Stmt s(db.get(), "SELECT id, caldav_name FROM todos WHERE account_id = ? AND caldav_name IS NOT NULL ORDER BY id");
  s.Bind(1, account_id);
  std::vector<std::pair<std::string, std::string>> found;
  while (s.Step()) found.emplace_back(std::to_string(s.Int(0)), s.Text(1));
  return found;
}

int64_t SqliteStore::AddAppPassword(const AppPassword& password) {
  Lease db(*this);
  // A single statement commits by itself, so the writer's turn is enough and no Transaction is
  // needed. The turn is declared after the Lease and is therefore given up first. A digest already
  // in use breaks the UNIQUE constraint and throws.
  auto turn = WriterTurn();
  Stmt(db.get(), "INSERT INTO app_passwords (account_id, name, digest, created_at) VALUES (?, ?, ?, ?)")
      .Bind(1, password.account_id)
      .Bind(2, password.name)
      .BindBlob(3, password.digest)
      .Bind(4, password.created_at)
      .Run();
  return sqlite3_last_insert_rowid(db.get());
}

namespace {
// AppPasswordFrom reads these columns by index, so the two have to change together. The trailing
// space lets callers append their WHERE clause directly.
constexpr const char* kAppPasswordColumns = "SELECT id, account_id, name, digest, created_at, last_used FROM app_passwords ";
AppPassword AppPasswordFrom(const Stmt& s) {
  return AppPassword{s.Int(0), s.Int(1), s.Text(2), s.Text(3), s.Int(4), s.OptInt(5)};
}
}  // namespace

std::vector<AppPassword> SqliteStore::AppPasswords(int64_t account_id) {
  Lease db(*this);
  // The joined string is a temporary, which is enough because SQLite does not need the text after
  // the prepare. Higher ids come first, so the newest password leads.
  Stmt s(db.get(), (std::string(kAppPasswordColumns) + "WHERE account_id = ? ORDER BY id DESC").c_str());
  s.Bind(1, account_id);
  std::vector<AppPassword> found;
  while (s.Step()) found.push_back(AppPasswordFrom(s));
  return found;
}

std::optional<AppPassword> SqliteStore::FindAppPassword(const std::string& digest) {
  Lease db(*this);
  Stmt s(db.get(), (std::string(kAppPasswordColumns) + "WHERE digest = ?").c_str());
  s.BindBlob(1, digest);
  if (!s.Step()) return std::nullopt;
  return AppPasswordFrom(s);
}

void SqliteStore::TouchAppPassword(int64_t id, int64_t used_at) {
  Lease db(*this);
  auto turn = WriterTurn();
  Stmt(db.get(), "UPDATE app_passwords SET last_used = ? WHERE id = ?").Bind(1, used_at).Bind(2, id).Run();
}

bool SqliteStore::DeleteAppPassword(int64_t account_id, int64_t id) {
  Lease db(*this);
  auto turn = WriterTurn();
  // Matching the account too means that an id belonging to someone else deletes nothing and gives
  // false, just like an unknown id.
  Stmt(db.get(), "DELETE FROM app_passwords WHERE account_id = ? AND id = ?").Bind(1, account_id).Bind(2, id).Run();
  return sqlite3_changes(db.get()) > 0;
}

void SqliteStore::TouchSession(const std::string& digest, int64_t used_at, const std::string& address) {
  Lease db(*this);
  auto turn = WriterTurn();
  // An empty address becomes NULL through nullif, and coalesce then keeps the address already
  // stored, so a request without a known address does not erase the last one. An unknown digest
  // changes nothing and raises no error.
  Stmt(db.get(),
       "UPDATE sessions SET used_at = ?, used_address = coalesce(nullif(?, ''), used_address) WHERE digest = ?")
      .Bind(1, used_at)
      .Bind(2, address)
      .BindBlob(3, digest)
      .Run();
}

bool SqliteStore::DeleteSession(const std::string& digest) {
  Lease db(*this);
  auto turn = WriterTurn();
  Stmt(db.get(), "DELETE FROM sessions WHERE digest = ?").BindBlob(1, digest).Run();
  return sqlite3_changes(db.get()) > 0;
}

int64_t SqliteStore::DeleteOtherSessions(int64_t account_id, const std::string& keep_digest) {
  Lease db(*this);
  auto turn = WriterTurn();
  Stmt(db.get(), "DELETE FROM sessions WHERE account_id = ? AND digest <> ?")
      .Bind(1, account_id)
      .BindBlob(2, keep_digest)
      .Run();
  // The number of sessions ended. A `keep_digest` that matches none of them ends them all.
  return sqlite3_changes(db.get());
}

std::vector<Session> SqliteStore::AccountSessions(int64_t account_id) {
  Lease db(*this);
  Stmt s(db.get(),
         "SELECT digest, created_at, used_at, kind, created_address, used_address FROM sessions WHERE account_id = ? "
         "ORDER BY used_at DESC, created_at DESC");
  s.Bind(1, account_id);
  std::vector<Session> sessions;
  while (s.Step()) {
    sessions.push_back(Session{s.Text(0), account_id, s.Int(1), s.Int(2), s.Text(3), s.Text(4), s.Text(5)});
  }
  return sessions;
}

std::vector<AccountUsage> SqliteStore::Accounts() {
  Lease db(*this);
  Stmt s(db.get(), "SELECT " VETRIO_ACCOUNT_COLUMNS ", " VETRIO_ACCOUNT_USAGE " FROM accounts ORDER BY username_key");
  std::vector<AccountUsage> accounts;
  while (s.Step()) accounts.push_back(AccountUsage{AccountFromRow(s), s.Int(10), s.Int(11), s.Int(12), s.Int(13)});
  return accounts;
}

bool SqliteStore::SetDisabled(int64_t id, bool disabled) {
  Lease db(*this);
  Transaction t(db.get(), WriterTurn());
  Stmt(db.get(), "UPDATE accounts SET disabled = ? WHERE id = ?").Bind(1, int64_t{disabled ? 1 : 0}).Bind(2, id).Run();
  if (sqlite3_changes(db.get()) == 0) return false;
  // Sessions end in the same transaction as the mark, so no moment exists where the account is
  // disabled but still signed in. Enabling it again does not bring them back. App passwords stay
  // stored.
  if (disabled) Stmt(db.get(), "DELETE FROM sessions WHERE account_id = ?").Bind(1, id).Run();
  t.Commit();
  return true;
}

bool SqliteStore::DeleteAccount(int64_t id) {
  Lease db(*this);
  Transaction t(db.get(), WriterTurn());
  // Pictures have no foreign key to the account, only to their item, so they are removed by name
  // here. Completions have no statement of their own: they go with their items by cascade.
  Stmt(db.get(), "DELETE FROM images WHERE account_id = ?").Bind(1, id).Run();
  Stmt(db.get(), "DELETE FROM todos WHERE account_id = ?").Bind(1, id).Run();
  Stmt(db.get(), "DELETE FROM sessions WHERE account_id = ?").Bind(1, id).Run();
  Stmt(db.get(), "DELETE FROM tombstones WHERE account_id = ?").Bind(1, id).Run();
  Stmt(db.get(), "DELETE FROM app_passwords WHERE account_id = ?").Bind(1, id).Run();
  Stmt(db.get(), "DELETE FROM accounts WHERE id = ?").Bind(1, id).Run();
  // SQLite reports the rows of the latest statement only, without cascaded ones, so the account's
  // own delete has to be the last one before this.
  bool deleted = sqlite3_changes(db.get()) > 0;
  t.Commit();
  return deleted;
}

std::vector<Todo> SqliteStore::Todos(int64_t account_id, int64_t* version) {
  Lease db(*this);
  // One read transaction, so the items, their pictures and the version are one snapshot.
  Exec(db.get(), "BEGIN");
  std::vector<Todo> todos;
  try {
    if (version) *version = ReadVersion(db.get(), account_id);
    todos = ReadTodos(db.get(), account_id, -1);
  } catch (...) {
    // Without this the connection would go back to the pool inside an open transaction, and the
    // next BEGIN on it would fail.
    sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  Exec(db.get(), "COMMIT");
  return todos;
}

int64_t SqliteStore::TodosVersion(int64_t account_id) {
  Lease db(*this);
  return ReadVersion(db.get(), account_id);
}

TodoChanges SqliteStore::TodosSince(int64_t account_id, int64_t since) {
  Lease db(*this);
  // A plain BEGIN fixes its snapshot at the first read and takes no write lock. In WAL mode
  // readers and the writer do not block each other, so no writer's turn is needed.
  Exec(db.get(), "BEGIN");
  TodoChanges changes;
  try {
    int64_t floor = 0;
    {
      Stmt s(db.get(), "SELECT todos_version, deltas_floor FROM accounts WHERE id = ?");
      s.Bind(1, account_id);
      bool found = s.Step();
      changes.version = found ? s.Int(0) : -1;
      floor = found ? s.Int(1) : 0;
    }
    // With version 20 and floor 15, a `since` of 17 gets the differences, 20 gets an empty set of
    // them, and 14 gets the full list because some deletions after it are forgotten. 25 is a
    // version this list has not reached, so it gets the full list as well. For an unknown account
    // the version is -1 and the result is full and empty.
    changes.full = since < floor || since > changes.version;
    changes.todos = ReadTodos(db.get(), account_id, changes.full ? -1 : since);
    // With a full result `deleted` stays empty, so the receiver has to replace its list; merging
    // would keep items deleted in the meantime.
    if (!changes.full) {
      Stmt s(db.get(), "SELECT todo_id FROM tombstones WHERE account_id = ? AND version > ? ORDER BY todo_id");
      s.Bind(1, account_id).Bind(2, since);
      while (s.Step()) changes.deleted.push_back(std::to_string(s.Int(0)));
    }
  } catch (...) {
    sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  Exec(db.get(), "COMMIT");
  return changes;
}

std::vector<Todo> SqliteStore::AddTodos(int64_t account_id, std::vector<NewTodo> todos, int64_t now) {
  Lease db(*this);
  Transaction t(db.get(), WriterTurn());
  // All items are counted together, so the batch is added whole or not at all.
  int64_t new_bytes = 0;
  for (const NewTodo& item : todos) new_bytes += PictureBytes(item.images);
  CheckQuotas(db.get(), quotas(), account_id, static_cast<int64_t>(todos.size()), new_bytes, 0);
  // The whole batch shares one version. For an unknown account this is -1, and the first insert
  // then fails on its foreign key and rolls back.
  int64_t version = BumpVersion(db.get(), account_id);
  PruneTombstones(db.get(), account_id, NowOr(now));
  std::vector<Todo> added;
  for (NewTodo& item : todos) {
    Todo todo = std::move(item.todo);
    Stmt s(db.get(),
           "INSERT INTO todos (content, time_millis, time_text, location, note, importance, necessity, completed_at, "
           "source_text, account_id, created_at, updated_at, version, repeat_rule, repeat_from, last_completed_at, "
           "caldav_uid, caldav_extra, caldav_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // An item that brings its own creation time keeps it; 0 or a negative value means it has none.
    int64_t created = todo.created_at > 0 ? todo.created_at : now;
    // Parameters 1 to 9 come from BindTodo, 14 to 19 from BindRepeat, and 10 to 13 from the line
    // after. The order of the calls is free as long as Run comes last.
    BindTodo(s, todo, 1);
    BindRepeat(s, todo, 14);
    s.Bind(10, account_id).Bind(11, created).Bind(12, now).Bind(13, version).Run();
    // Read before the pictures are inserted: images is a rowid table too, so its inserts would
    // replace this value.
    int64_t id = sqlite3_last_insert_rowid(db.get());
    todo.id = std::to_string(id);
    todo.created_at = created;
    todo.updated_at = now;
    todo.version = version;
    todo.image_ids = InsertImages(db.get(), account_id, id, item.images);
    added.push_back(std::move(todo));
  }
  t.Commit();
  return added;
}

TodoWrite SqliteStore::UpdateTodoIf(int64_t account_id, const std::string& id,
                                    const std::function<void(Todo&)>& change,
                                    std::optional<std::vector<Picture>> images, int64_t now,
                                    const ExpectedVersions& expected) {
  auto number = ParseTodoId(id);
  if (!number) return {};
  Lease db(*this);
  Transaction t(db.get(), WriterTurn());
  // Reading, comparing versions and writing share one write transaction, so the version accepted
  // below is still the current one when the update runs.
  std::optional<Todo> found = ReadTodo(db.get(), account_id, *number);
  if (!found) return {};
  Todo todo = std::move(*found);
  // The caller gets the item as it is stored now and can merge or show the conflict. Nothing has
  // been written, and the transaction rolls back.
  if (!Accepts(expected, todo.version)) return {TodoWrite::Outcome::kChanged, std::move(todo)};
  change(todo);
  // Set after `change`, so whatever it put into these two fields is overwritten. Its changes to
  // `created_at` are not stored, as the statement leaves that column out, and the row is chosen by
  // `number`, not by the item's id field.
  todo.updated_at = now;
  todo.version = BumpVersion(db.get(), account_id);
  PruneTombstones(db.get(), account_id, NowOr(now));
  Stmt s(db.get(),
         "UPDATE todos SET content = ?, time_millis = ?, time_text = ?, location = ?, note = ?, importance = ?, "
         "necessity = ?, completed_at = ?, source_text = ?, updated_at = ?, version = ?, repeat_rule = ?, "
         "repeat_from = ?, last_completed_at = ?, caldav_uid = ?, caldav_extra = ?, caldav_name = ? WHERE id = ?");
  // Parameters 1 to 9 are the item's fields, 10 and 11 the time and version, 12 to 17 the repeat
  // and calendar columns, and 18 the row id.
  BindTodo(s, todo, 1);
  s.Bind(10, now).Bind(11, todo.version);
  BindRepeat(s, todo, 12);
  s.Bind(18, *number).Run();
  RecordCompletion(db.get(), *number, todo);
  // Absent `images` leave the pictures alone, while an empty list removes them all. The old size
  // is measured before the delete and passed as freed bytes, because the account's sum still
  // includes it. Going over the quota throws and undoes the item's other changes too.
  if (images) {
    Stmt old(db.get(), "SELECT coalesce(sum(length(bytes)), 0) FROM images WHERE todo_id = ?");
    old.Bind(1, *number);
    old.Step();
    CheckQuotas(db.get(), quotas(), account_id, 0, PictureBytes(*images), old.Int(0));
    Stmt(db.get(), "DELETE FROM images WHERE todo_id = ?").Bind(1, *number).Run();
    todo.image_ids = InsertImages(db.get(), account_id, *number, *images);
  }
  t.Commit();
  return {TodoWrite::Outcome::kDone, std::move(todo)};
}

TodoWrite SqliteStore::DeleteTodoIf(int64_t account_id, const std::string& id, int64_t now,
                                    const ExpectedVersions& expected) {
  auto number = ParseTodoId(id);
  if (!number) return {};
  // Settled once, so that the item and its tombstone get the same time; PruneTombstones finds both
  // by that time and must drop them together.
  now = NowOr(now);
  Lease db(*this);
  Transaction t(db.get(), WriterTurn());
  std::optional<Todo> found = ReadTodo(db.get(), account_id, *number);
  if (!found) return {};
  if (!Accepts(expected, found->version)) return {TodoWrite::Outcome::kChanged, std::move(*found)};
  int64_t version = BumpVersion(db.get(), account_id);
  PruneTombstones(db.get(), account_id, now);
  Stmt(db.get(), "UPDATE todos SET deleted_at = ? WHERE id = ? AND account_id = ?")
      .Bind(1, now)
      .Bind(2, *number)
      .Bind(3, account_id)
      .Run();
  Stmt(db.get(),
       "INSERT INTO tombstones (account_id, todo_id, version, deleted_at) VALUES (?, ?, ?, ?) "
       "ON CONFLICT (account_id, todo_id) DO UPDATE SET version = excluded.version, deleted_at = excluded.deleted_at")
      .Bind(1, account_id)
      .Bind(2, *number)
      .Bind(3, version)
      .Bind(4, now)
      .Run();
  t.Commit();
  // The item is returned as it was before the deletion, with its former version.
  return {TodoWrite::Outcome::kDone, std::move(*found)};
}

std::optional<Todo> SqliteStore::RestoreTodo(int64_t account_id, const std::string& id, int64_t now) {
  auto number = ParseTodoId(id);
  if (!number) return std::nullopt;
  now = NowOr(now);
  Lease db(*this);
  Transaction t(db.get(), WriterTurn());
  PruneTombstones(db.get(), account_id, now);  // first: an item deleted too long ago is purged, not restored
  std::optional<Todo> found = ReadTodo(db.get(), account_id, *number, true);
  if (!found) return std::nullopt;  // rolled back with the pruning
  {
    Stmt bytes(db.get(), "SELECT coalesce(sum(length(bytes)), 0) FROM images WHERE todo_id = ?");
    bytes.Bind(1, *number);
    bytes.Step();
    // CheckQuotas leaves deleted items and their pictures out, so this item counts as one new item
    // and its stored pictures as new bytes.
    CheckQuotas(db.get(), quotas(), account_id, 1, bytes.Int(0), 0);
  }
  found->version = BumpVersion(db.get(), account_id);
  Stmt(db.get(), "UPDATE todos SET deleted_at = NULL, version = ? WHERE id = ?")
      .Bind(1, found->version)
      .Bind(2, *number)
      .Run();
  Stmt(db.get(), "DELETE FROM tombstones WHERE account_id = ? AND todo_id = ?")
      .Bind(1, account_id)
      .Bind(2, *number)
      .Run();
  t.Commit();
  return found;
}

std::optional<Todo> SqliteStore::FindTodo(int64_t account_id, const std::string& id) {
  auto number = ParseTodoId(id);
  if (!number) return std::nullopt;
  Lease db(*this);
  return ReadTodo(db.get(), account_id, *number);
}

std::vector<Completion> SqliteStore::Completions(int64_t account_id, const std::string& id) {
  std::vector<Completion> completions;
  auto number = ParseTodoId(id);
  if (!number) return completions;
  Lease db(*this);
  // The join is there to check the account, as completions carry only the item's id. Those with
  // the same time come in rowid order. A malformed or foreign id gives an empty list, the same as
  // an item never completed.
  Stmt s(db.get(),
         "SELECT c.due, c.completed_at FROM completions c JOIN todos t ON t.id = c.todo_id "
         "WHERE c.todo_id = ? AND t.account_id = ? ORDER BY c.completed_at, c.rowid");
  s.Bind(1, *number).Bind(2, account_id);
  while (s.Step()) completions.push_back({s.OptInt(0), s.Int(1)});
  return completions;
}

// A deleted item's pictures are not served: the join leaves them out.
std::optional<Picture> SqliteStore::Image(int64_t account_id, const std::string& image_id) {
  Lease db(*this);
  Stmt s(db.get(),
         "SELECT i.mime, i.etag, i.bytes FROM images i JOIN todos t ON t.id = i.todo_id "
         "WHERE i.id = ? AND i.account_id = ? AND t.deleted_at IS NULL");
  s.Bind(1, image_id).Bind(2, account_id);
  if (!s.Step()) return std::nullopt;
  // The thumbnail is left empty here; ImageThumbnail reads it separately, without loading the full
  // picture.
  return Picture{s.Text(0), s.Text(1), s.Text(2), {}};
}

std::optional<Thumbnail> SqliteStore::ImageThumbnail(int64_t account_id, const std::string& image_id) {
  Lease db(*this);
  Stmt s(db.get(),
         "SELECT i.thumb_mime, i.thumb_etag, i.thumb_bytes FROM images i JOIN todos t ON t.id = i.todo_id "
         "WHERE i.id = ? AND i.account_id = ? AND t.deleted_at IS NULL");
  s.Bind(1, image_id).Bind(2, account_id);
  if (!s.Step()) return std::nullopt;
  // A picture stored without a thumbnail comes back as a Thumbnail with empty fields, from the
  // column defaults, while nullopt means there is no such picture to serve. Callers need to tell
  // the two apart.
  return Thumbnail{s.Text(0), s.Text(1), s.Text(2)};
}

void SqliteStore::SetImageThumbnail(int64_t account_id, const std::string& image_id, const Thumbnail& thumbnail) {
  Lease db(*this);
  Transaction t(db.get(), WriterTurn());
  // The list version is not raised, so storing a thumbnail does not make clients fetch the list
  // again. When the picture has gone in the meantime, no row matches and nothing happens.
  Stmt(db.get(), "UPDATE images SET thumb_mime = ?, thumb_etag = ?, thumb_bytes = ? WHERE id = ? AND account_id = ?")
      .Bind(1, thumbnail.mime)
      .Bind(2, thumbnail.etag)
      .BindBlob(3, thumbnail.bytes)
      .Bind(4, image_id)
      .Bind(5, account_id)
      .Run();
  t.Commit();
}

void SqliteStore::Backup(const std::string& path) {
  Lease db(*this);
  sqlite3* target = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = path + ": " + (target ? sqlite3_errmsg(target) : sqlite3_errstr(rc));
    sqlite3_close(target);
    throw StoreError(StoreError::Kind::kUnavailable, message);
  }
  // Copies through SQLite's backup interface from the leased connection, so the store stays in use
  // meanwhile. What the target file held before is replaced. A failure to start is reported on the
  // target's handle, which is why the message is read there.
  sqlite3_backup* backup = sqlite3_backup_init(target, "main", db.get(), "main");
  if (!backup) {
    std::string message = path + ": " + sqlite3_errmsg(target);
    sqlite3_close(target);
    throw StoreError(StoreError::Kind::kUnavailable, message);
  }
  // -1 copies all remaining pages in one step, so full success is SQLITE_DONE and anything else a
  // failure. The backup has to be finished in both cases before the target can close, and the
  // message is copied while the handle still exists.
  rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  std::string message = sqlite3_errmsg(target);
  sqlite3_close(target);
  if (rc != SQLITE_DONE) throw StoreError(StoreError::Kind::kUnavailable, path + ": " + message);
}

}  // namespace vetrio::service
