// The stores, SQLite and PostgreSQL, held to one contract: transactions, ownership, list
// versions, sessions (their rows, and the one rule over them in domain/sessions, on writes that
// fail for real) and concurrent writers, with a second store on the same data standing for a
// second service instance. Then what each engine does on its own: schema versions, time limits,
// and for PostgreSQL the shared counters and a server that goes away or freezes.
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <future>
#include <set>
#include <thread>

#include "domain/sessions.h"
#include "mounted.h"
#include "postgres_server.h"
#include "store/postgres_store.h"
#include "service_fixture.h"

namespace vetrio::service::testing {
namespace {

Account NewAccount(const std::string& key) {
  Account a;
  a.username = key;
  a.username_key = key;
  a.password_hash = "hash";
  return a;
}

NewTodo Item(const std::string& content, int pictures = 0) {
  NewTodo t;
  t.todo.content = content;
  for (int i = 0; i < pictures; ++i) t.images.push_back({"image/png", "\"e\"", "bytes" + std::to_string(i)});
  return t;
}

using namespace std::chrono_literals;

constexpr int64_t kDay = 24 * 3600 * 1000;

// Runs `call` and gives the kind of the StoreError it threw (nullopt when none) and how long it
// took. A call still running after `patience` fails the test, and `unstick` is run so that it
// can end.
template <typename Call>
std::pair<std::optional<StoreError::Kind>, std::chrono::duration<double>> Timed(
    Call call, std::chrono::seconds patience, const std::function<void()>& unstick = {}) {
  auto started = std::chrono::steady_clock::now();
  auto done = std::async(std::launch::async, [&]() -> std::optional<StoreError::Kind> {
    try {
      call();
    } catch (const StoreError& e) {
      return e.kind();
    }
    return std::nullopt;
  });
  if (done.wait_for(patience) != std::future_status::ready) {
    ADD_FAILURE() << "the call did not end within " << patience.count() << " s";
    if (unstick) unstick();
  }
  std::optional<StoreError::Kind> kind = done.get();
  return {kind, std::chrono::steady_clock::now() - started};
}

class StoreTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.path() + "/vetrio.db"; }
  TempDir dir_;
};

TEST_F(StoreTest, TheSchemaIsVersionedAndJournaled) {
  { SqliteStore store(Path()); }

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Path().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr);
  sqlite3_step(stmt);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), SqliteStore::SchemaVersion());
  sqlite3_finalize(stmt);
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr);
  sqlite3_step(stmt);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST_F(StoreTest, ADatabaseFromANewerServiceIsLeftAlone) {
  { SqliteStore store(Path()); }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Path().c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  try {
    SqliteStore store(Path());
    FAIL() << "opened a newer database";
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("newer vetrio-service (schema 99"), std::string::npos) << e.what();
  }
}


TEST_F(StoreTest, AWriteLockHeldElsewhereHoldsWritesOnlyUpToTheLimitAndReadsGoOn) {
  SqliteStore store(Path(), 2, 1s);
  int64_t id = *store.CreateAccount(NewAccount("amy"), 1);
  // Another program on the same file (a sqlite3 shell, say) takes the write lock and keeps it.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(Path().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto [kind, took] = Timed([&] { store.AddTodos(id, [] {
                                     std::vector<NewTodo> v;
                                     v.push_back(Item("waits"));
                                     return v;
                                   }(), 2); },
                            30s);
  EXPECT_EQ(kind, StoreError::Kind::kUnavailable);
  EXPECT_LT(took, 4s);
  EXPECT_NO_THROW(store.Ping());
  EXPECT_TRUE(store.Todos(id).empty());
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(store.AddTodos(id, [] {
    std::vector<NewTodo> v;
    v.push_back(Item("lands"));
    return v;
  }(), 3).size(), 1u);
}

// One test body for both engines. Open() gives a store on this test's data; a second call
// gives another store on the same data, as a second service instance would have.
class StoreContract : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "postgresql") {
      std::string why;
      server_ = PostgresServer::Shared(&why);
      if (!server_) GTEST_SKIP() << why;
      url_ = server_->NewDatabase();
    }
  }
  std::unique_ptr<Store> Open() {
    if (GetParam() == "sqlite") return std::make_unique<SqliteStore>(sqlite_path_);
    return std::make_unique<PostgresStore>(url_, "");
  }

  // Readies a store that MakeFault can then make refuse writes for real, with errors of
  // `kind`; call before Open(). False with `why` when that cannot be done here.
  bool ReadyFault(StoreError::Kind kind, std::string* why) {
    if (GetParam() == "postgresql") {
      if (kind == StoreError::Kind::kReadOnly) return true;
      // PostgreSQL keeps its log and tables on its own disk, and rewrites a session's row in
      // its page: no small disk of this test makes that one write fail.
      *why = "a full disk under PostgreSQL cannot be made to refuse a session's update here";
      return false;
    }
    disk_ = std::make_unique<Mounted>(dir_.path() + "/disk");
    bool mounted = kind == StoreError::Kind::kFull ? disk_->Tmpfs("4m", why)
                                                   : disk_->Ext4(dir_.path() + "/disk.img", why);
    sqlite_path_ = disk_->path() + "/vetrio.db";
    return mounted;
  }
  // Statements of the test's own on the store's data, as another program would run them; the
  // first column of the first row of the last one.
  std::string Raw(const std::string& sql) {
    std::string value;
    if (GetParam() == "sqlite") {
      sqlite3* db = nullptr;
      EXPECT_EQ(sqlite3_open(sqlite_path_.c_str(), &db), SQLITE_OK);
      char* error = nullptr;
      auto first = [](void* out, int columns, char** values, char**) {
        if (columns > 0 && values[0]) *static_cast<std::string*>(out) = values[0];
        return 0;
      };
      EXPECT_EQ(sqlite3_exec(db, sql.c_str(), first, &value, &error), SQLITE_OK) << (error ? error : "") << sql;
      sqlite3_free(error);
      sqlite3_close(db);
      return value;
    }
    PGconn* conn = PQconnectdb(url_.c_str());
    PGresult* r = PQexec(conn, sql.c_str());
    EXPECT_TRUE(PQresultStatus(r) == PGRES_TUPLES_OK || PQresultStatus(r) == PGRES_COMMAND_OK)
        << PQerrorMessage(conn) << sql;
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) value = PQgetvalue(r, 0, 0);
    PQclear(r);
    PQfinish(conn);
    return value;
  }

  // Takes the store's data back to the schema before deleted items were kept for restoring
  // (SQLite 5, PostgreSQL 4), as the service of that schema left it.
  void GoBackBeforeRestoring() {
    GoBackBeforeRepeating();
    if (GetParam() == "sqlite") {
      Raw("DROP INDEX todos_deleted; ALTER TABLE todos DROP COLUMN deleted_at; PRAGMA user_version = 5");
    } else {
      Raw("ALTER TABLE todos DROP COLUMN deleted_at; DELETE FROM schema_migrations WHERE version = 5");
    }
  }

  // Takes the store's data back to the schema before calendar clients (SQLite 7, PostgreSQL 6).
  void GoBackBeforeCalendarClients() {
    if (GetParam() == "sqlite") {
      Raw("DROP TABLE app_passwords; ALTER TABLE todos DROP COLUMN caldav_uid; ALTER TABLE todos DROP COLUMN "
          "caldav_extra; ALTER TABLE todos DROP COLUMN caldav_name; PRAGMA user_version = 7");
    } else {
      Raw("DROP TABLE app_passwords; ALTER TABLE todos DROP COLUMN caldav_uid, DROP COLUMN caldav_extra, "
          "DROP COLUMN caldav_name; DELETE FROM schema_migrations WHERE version = 7");
    }
  }

  // Takes the store's data back to the schema before repeating items (SQLite 6, PostgreSQL 5).
  void GoBackBeforeRepeating() {
    GoBackBeforeCalendarClients();
    if (GetParam() == "sqlite") {
      Raw("DROP TABLE completions; ALTER TABLE todos DROP COLUMN repeat_rule; ALTER TABLE todos DROP COLUMN "
          "repeat_from; ALTER TABLE todos DROP COLUMN last_completed_at; PRAGMA user_version = 6");
    } else {
      Raw("DROP TABLE completions; ALTER TABLE todos DROP COLUMN repeat_rule, DROP COLUMN repeat_from, "
          "DROP COLUMN last_completed_at; DELETE FROM schema_migrations WHERE version = 6");
    }
  }

  // SQLite: the tmpfs filled up, or the ext4 image turned read-only by the kernel.
  // PostgreSQL: the database made read-only, its connections cut so that new ones see it.
  bool MakeFault(StoreError::Kind kind, std::string* why) {
    if (GetParam() == "sqlite") {
      if (kind == StoreError::Kind::kFull) {
        disk_->FillUp();
        return true;
      }
      *why = "this kernel offers no /sys/fs/ext4/*/trigger_fs_error";
      return disk_->TriggerExt4Error();
    }
    std::string database = url_.substr(url_.rfind('/') + 1);
    return Admin("ALTER DATABASE " + database + " SET default_transaction_read_only = on", why) &&
           Admin("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE datname = '" + database + "'",
                 why);
  }
  // A statement on the server's own database.
  bool Admin(const std::string& sql, std::string* why) {
    PGconn* conn = PQconnectdb(server_->Url("postgres").c_str());
    PGresult* r = PQexec(conn, sql.c_str());
    bool ok = PQresultStatus(r) == PGRES_TUPLES_OK || PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) *why = sql + ": " + PQerrorMessage(conn);
    PQclear(r);
    PQfinish(conn);
    return ok;
  }

  // A session in use and a stale one, read when the store cannot write: the first is served
  // though its use cannot be marked, the second refused though it cannot be deleted.
  void CheckSessionsWhenWritesFail(StoreError::Kind kind) {
    std::string why;
    if (!ReadyFault(kind, &why)) GTEST_SKIP() << why;
    auto store = Open();
    int64_t id = *store->CreateAccount(NewAccount("amy"), 1);
    Sessions sessions(*store, kDay);
    std::string stale = sessions.Start(id, 1000);
    std::string live = sessions.Start(id, 1000 + kDay);
    if (!MakeFault(kind, &why)) GTEST_SKIP() << why;
    const int64_t later = 1000 + kDay + 10 * 60'000;  // past the minute within which use is not marked
    EXPECT_EQ(sessions.Account(live, later), id);
    EXPECT_FALSE(sessions.Account(stale, later));
    // The fault is real: the store refuses those writes, and the rows are as they were.
    try {
      store->TouchSession(Sessions::Digest(live), later);
      ADD_FAILURE() << "the store wrote";
    } catch (const StoreError& e) {
      EXPECT_EQ(e.kind(), kind) << e.what();
    }
    EXPECT_EQ(store->FindSession(Sessions::Digest(live))->used_at, 1000 + kDay);
    EXPECT_TRUE(store->FindSession(Sessions::Digest(stale)));
  }

  TempDir dir_;
  std::unique_ptr<Mounted> disk_;  // unmounted before dir_ goes
  std::string sqlite_path_ = dir_.path() + "/vetrio.db";
  PostgresServer* server_ = nullptr;
  std::string url_;
};

INSTANTIATE_TEST_SUITE_P(Engines, StoreContract, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& engine) { return engine.param; });

TEST_P(StoreContract, DataOutlivesTheStore) {
  int64_t id = 0;
  {
    auto store = Open();
    id = *store->CreateAccount(NewAccount("amy"), 1);
    store->AddTodos(id, [] {
      std::vector<NewTodo> v;
      v.push_back(Item("one", 2));
      return v;
    }(), 5);
  }
  auto store = Open();
  auto todos = store->Todos(id);
  ASSERT_EQ(todos.size(), 1u);
  EXPECT_EQ(todos[0].content, "one");
  EXPECT_EQ(todos[0].created_at, 5);
  EXPECT_EQ(todos[0].updated_at, 5);
  ASSERT_EQ(todos[0].image_ids.size(), 2u);
  auto picture = store->Image(id, todos[0].image_ids[1]);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->bytes, "bytes1");
  EXPECT_EQ(picture->mime, "image/png");
  EXPECT_EQ(picture->etag, "\"e\"");
}

TEST_P(StoreContract, EveryFieldAndByteComesBackAsWritten) {
  auto store = Open();
  Account a = NewAccount("amy");
  int64_t id = *store->CreateAccount(a, 1);
  std::string sealed("\0\x01\xff sealed", 10);
  ASSERT_TRUE(store->UpdateAccount(id, [&](Account& account) {
    account.display_name = "艾米";
    account.has_ai = true;
    account.ai_base_url = "https://model.example.org/v1";
    account.ai_model = "m";
    account.ai_key_sealed = sealed;
  }));
  Account read = *store->AccountByKey("amy");
  EXPECT_EQ(read.id, id);
  EXPECT_EQ(read.display_name, "艾米");
  EXPECT_TRUE(read.has_ai);
  EXPECT_EQ(read.ai_key_sealed, sealed);
  EXPECT_EQ(store->AccountById(id)->ai_model, "m");
  EXPECT_FALSE(store->AccountById(id + 1000));

  NewTodo full;
  full.todo.content = "买菜 ' \" ; --";
  full.todo.time_millis = 1'800'000'000'123;
  full.todo.time_text = "明早";
  full.todo.location = "超市";
  full.todo.note = "两行\n笔记";
  full.todo.importance = "high";
  full.todo.necessity = "must";
  full.todo.completed_at = -5;
  full.todo.source_text = "原文";
  std::string bytes("\x89PNG\0\r\n\x1a\0\xff", 10);
  full.images.push_back({"image/png", "\"1\"", bytes});
  NewTodo bare = Item("bare");
  bare.todo.created_at = 3;  // set, as an imported item's is: kept
  std::vector<NewTodo> items;
  items.push_back(full);
  items.push_back(bare);
  auto added = store->AddTodos(id, std::move(items), 7);
  EXPECT_EQ(added[0].created_at, 7);
  EXPECT_EQ(added[1].created_at, 3);
  EXPECT_EQ(added[1].updated_at, 7);
  auto todos = store->Todos(id);
  ASSERT_EQ(todos.size(), 2u);
  const Todo& t = todos[0];
  EXPECT_EQ(t.id, added[0].id);
  EXPECT_EQ(t.content, full.todo.content);
  EXPECT_EQ(t.time_millis, full.todo.time_millis);
  EXPECT_EQ(t.time_text, full.todo.time_text);
  EXPECT_EQ(t.location, full.todo.location);
  EXPECT_EQ(t.note, full.todo.note);
  EXPECT_EQ(t.importance, "high");
  EXPECT_EQ(t.necessity, "must");
  EXPECT_EQ(t.completed_at, -5);
  EXPECT_EQ(t.source_text, full.todo.source_text);
  ASSERT_EQ(t.image_ids.size(), 1u);
  EXPECT_EQ(store->Image(id, t.image_ids[0])->bytes, bytes);
  const Todo& b = todos[1];
  EXPECT_FALSE(b.time_millis);
  EXPECT_FALSE(b.time_text);
  EXPECT_FALSE(b.location);
  EXPECT_FALSE(b.note);
  EXPECT_FALSE(b.completed_at);
  EXPECT_FALSE(b.source_text);
  EXPECT_TRUE(b.image_ids.empty());
  EXPECT_EQ(b.created_at, 3);
  EXPECT_EQ(b.updated_at, 7);

  // A change keeps the creation time and the pictures it does not replace.
  auto changed = store->UpdateTodo(id, t.id, [](Todo& x) { x.completed_at = std::nullopt; }, std::nullopt, 9);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->image_ids, t.image_ids);
  Todo again = store->Todos(id)[0];
  EXPECT_FALSE(again.completed_at);
  EXPECT_EQ(again.created_at, 7);
  EXPECT_EQ(again.updated_at, 9);
  EXPECT_EQ(again.image_ids, t.image_ids);
}

TEST_P(StoreContract, NamesAreUniqueByKey) {
  auto store = Open();
  auto other = Open();
  EXPECT_TRUE(store->CreateAccount(NewAccount("amy"), 1));
  EXPECT_FALSE(other->CreateAccount(NewAccount("amy"), 2));
  EXPECT_TRUE(other->CreateAccount(NewAccount("bob"), 3));
}

TEST_P(StoreContract, AChangeThatFailsHalfwayLeavesNothingBehind) {
  auto store = Open();
  int64_t id = *store->CreateAccount(NewAccount("amy"), 1);
  std::string todo_id = store->AddTodos(id, [] {
    std::vector<NewTodo> v;
    v.push_back(Item("one", 1));
    return v;
  }(), 1)[0].id;
  int64_t version = store->TodosVersion(id);
  EXPECT_THROW(store->UpdateTodo(
                   id, todo_id,
                   [](Todo& t) {
                     t.content = "changed";
                     throw std::runtime_error("refused midway");
                   },
                   std::vector<Picture>{}, 2),
               std::runtime_error);
  auto todos = store->Todos(id);
  EXPECT_EQ(todos[0].content, "one");
  EXPECT_EQ(todos[0].image_ids.size(), 1u);
  EXPECT_EQ(store->TodosVersion(id), version);
  EXPECT_THROW(store->UpdateAccount(id, [](Account&) { throw std::runtime_error("refused"); }), std::runtime_error);
  // The connection is usable after the rollback.
  EXPECT_TRUE(store->UpdateTodo(id, todo_id, [](Todo& t) { t.content = "two"; }, std::nullopt, 3));
  EXPECT_EQ(store->Todos(id)[0].content, "two");
}

TEST_P(StoreContract, ItemsBelongToOneAccount) {
  auto store = Open();
  int64_t amy = *store->CreateAccount(NewAccount("amy"), 1);
  int64_t bob = *store->CreateAccount(NewAccount("bob"), 1);
  Todo todo = store->AddTodos(amy, [] {
    std::vector<NewTodo> v;
    v.push_back(Item("amy's", 1));
    return v;
  }(), 1)[0];
  EXPECT_FALSE(store->UpdateTodo(bob, todo.id, [](Todo& t) { t.content = "x"; }, std::nullopt, 2));
  EXPECT_FALSE(store->DeleteTodo(bob, todo.id));
  EXPECT_FALSE(store->Image(bob, todo.image_ids[0]));
  EXPECT_TRUE(store->Todos(bob).empty());
  for (const char* id : {"", "0", "01", "-1", "1e3", "99999999999999999999", "1; DROP TABLE todos"}) {
    EXPECT_FALSE(store->DeleteTodo(amy, id)) << id;
  }
  EXPECT_TRUE(store->DeleteTodo(amy, todo.id));
  EXPECT_FALSE(store->Image(amy, todo.image_ids[0]));  // pictures go with their item
}

// The list cache of each instance is keyed by this version: it must move with every write
// through any instance, and only then.
TEST_P(StoreContract, TheListVersionMovesWithEveryWriteThroughAnyInstance) {
  auto one = Open();
  auto two = Open();
  int64_t id = *one->CreateAccount(NewAccount("amy"), 1);
  int64_t bob = *one->CreateAccount(NewAccount("bob"), 1);
  int64_t v0 = two->TodosVersion(id);
  std::string todo_id = one->AddTodos(id, [] {
    std::vector<NewTodo> v;
    v.push_back(Item("one"));
    return v;
  }(), 1)[0].id;
  int64_t v1 = two->TodosVersion(id);
  EXPECT_GT(v1, v0);
  ASSERT_TRUE(two->UpdateTodo(id, todo_id, [](Todo& t) { t.content = "x"; }, std::nullopt, 2));
  int64_t v2 = one->TodosVersion(id);
  EXPECT_GT(v2, v1);
  ASSERT_TRUE(one->UpdateTodo(id, todo_id, [](Todo&) {}, std::vector<Picture>{{"image/png", "\"e\"", "p"}}, 3));
  int64_t v3 = two->TodosVersion(id);
  EXPECT_GT(v3, v2);
  // What changed nothing leaves the version alone: another account's writes, misses.
  one->AddTodos(bob, [] {
    std::vector<NewTodo> v;
    v.push_back(Item("bob's"));
    return v;
  }(), 4);
  EXPECT_FALSE(two->UpdateTodo(id, "999999", [](Todo&) {}, std::nullopt, 5));
  EXPECT_FALSE(two->DeleteTodo(id, "999999"));
  EXPECT_EQ(one->TodosVersion(id), v3);
  int64_t read_at = -1;
  auto todos = two->Todos(id, &read_at);
  EXPECT_EQ(read_at, v3);
  EXPECT_EQ(todos[0].content, "x");
  EXPECT_EQ(todos[0].image_ids.size(), 1u);
  ASSERT_TRUE(two->DeleteTodo(id, todo_id));
  EXPECT_GT(one->TodosVersion(id), v3);
}

// What watchers hear: one change per committed write to an account's items, with the version it
// left; nothing of a write rolled back or one that changed nothing. On PostgreSQL another
// store on the database (another instance) hears the same.
TEST_P(StoreContract, CommittedItemWritesAreToldWithTheirVersion) {
  struct Heard {
    std::mutex mutex;
    std::condition_variable more;
    std::vector<std::pair<int64_t, int64_t>> changes;  // account, version
    // The changes heard once there are `n` (or after 10 s, what there is).
    std::vector<std::pair<int64_t, int64_t>> Once(size_t n) {
      std::unique_lock lock(mutex);
      more.wait_for(lock, std::chrono::seconds(10), [&] { return changes.size() >= n; });
      return changes;
    }
  };
  Heard mine, theirs;  // before the stores, which may call them until they go
  auto writer = Open();
  auto other = Open();
  auto into = [](Heard& heard) {
    return [&heard](const TodosChange& change) {
      std::lock_guard lock(heard.mutex);
      heard.changes.emplace_back(change.account_id, change.version);
      heard.more.notify_all();
    };
  };
  writer->WatchTodos(into(mine));
  const bool shared = GetParam() == "postgresql";
  if (shared) other->WatchTodos(into(theirs));
  int64_t amy = *writer->CreateAccount(NewAccount("amy"), 1);
  int64_t bob = *writer->CreateAccount(NewAccount("bob"), 1);
  auto one = [] {
    std::vector<NewTodo> v;
    v.push_back(Item("x"));
    return v;
  };
  std::string id = writer->AddTodos(amy, one(), 1)[0].id;
  EXPECT_FALSE(writer->UpdateTodo(amy, "999999", [](Todo&) {}, std::nullopt, 2));
  EXPECT_FALSE(writer->DeleteTodo(amy, "999999"));
  writer->SetQuotas(Quotas{1, 0});
  EXPECT_THROW(writer->AddTodos(amy, one(), 3), QuotaExceeded);
  writer->SetQuotas(Quotas{});
  ASSERT_TRUE(writer->UpdateTodo(amy, id, [](Todo& t) { t.note = "n"; }, std::nullopt, 4));
  ASSERT_TRUE(writer->DeleteTodo(amy, id));
  writer->AddTodos(bob, one(), 5);  // heard last, so nothing of amy's is still on its way
  const std::vector<std::pair<int64_t, int64_t>> expected = {{amy, 1}, {amy, 2}, {amy, 3}, {bob, 1}};
  EXPECT_EQ(mine.Once(expected.size()), expected);
  if (shared) {
    EXPECT_EQ(theirs.Once(expected.size()), expected);
  }
}

TEST_P(StoreContract, SessionRowsAreKeptAsWritten) {
  auto one = Open();
  auto two = Open();
  int64_t amy = *one->CreateAccount(NewAccount("amy"), 1);
  int64_t bob = *one->CreateAccount(NewAccount("bob"), 1);
  const std::string a("\0digest a\xff", 10), b = "digest b", c = "digest c", d = "digest d";
  one->InsertSession({a, amy, 10, 20});
  std::optional<Session> found = two->FindSession(a);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->digest, a);
  EXPECT_EQ(found->account_id, amy);
  EXPECT_EQ(found->created_at, 10);
  EXPECT_EQ(found->used_at, 20);
  two->InsertSession({a, bob, 99, 99});  // a digest taken already: nothing changes
  EXPECT_EQ(one->FindSession(a)->account_id, amy);
  two->TouchSession(a, 30);
  EXPECT_EQ(one->FindSession(a)->used_at, 30);
  EXPECT_EQ(one->FindSession(a)->created_at, 10);
  for (const std::string& digest : {b, c}) one->InsertSession({digest, amy, 40, 40});
  one->InsertSession({d, bob, 40, 40});
  two->DeleteOtherSessions(amy, b);
  EXPECT_FALSE(one->FindSession(a));
  EXPECT_TRUE(one->FindSession(b));
  EXPECT_FALSE(one->FindSession(c));
  EXPECT_TRUE(one->FindSession(d));  // another account's
  one->DeleteSession(b);
  EXPECT_FALSE(two->FindSession(b));
  // What is not there is no error.
  EXPECT_NO_THROW(one->DeleteSession(b));
  EXPECT_NO_THROW(one->TouchSession("unknown", 50));
  EXPECT_FALSE(one->FindSession("unknown"));
}

// What GET /api/ready asks: a query that reaches the database itself (see the PostgreSQL
// tests for a server stopped or frozen).
TEST_P(StoreContract, APingAnswersWhileTheDatabaseDoes) {
  auto one = Open();
  EXPECT_NO_THROW(one->Ping());
  auto two = Open();
  EXPECT_NO_THROW(two->Ping());
  EXPECT_NO_THROW(one->Ping());
}

TEST_P(StoreContract, SessionsHoldAndEndForEveryInstance) {
  auto one = Open();
  auto two = Open();
  int64_t id = *one->CreateAccount(NewAccount("amy"), 1);
  Sessions first(*one, kDay);
  Sessions second(*two, kDay);
  std::string kept = first.Start(id, 1000);
  std::string other = first.Start(id, 1000);
  EXPECT_EQ(kept.size(), 43u);
  EXPECT_NE(kept, other);
  // Only the digest of a token is kept.
  EXPECT_TRUE(two->FindSession(Sessions::Digest(kept)));
  EXPECT_FALSE(two->FindSession(kept));
  EXPECT_EQ(second.Account(other, 2000), id);
  EXPECT_FALSE(second.Account(std::string(43, 'x'), 2000));
  EXPECT_EQ(one->FindSession(Sessions::Digest(other))->used_at, 1000);  // use within the minute is not written
  EXPECT_TRUE(two->SetPassword(id, "new hash", Sessions::Digest(kept)));
  EXPECT_EQ(one->AccountById(id)->password_hash, "new hash");
  const int64_t later = 1000 + 120'000;  // past the minute within which use is not marked
  EXPECT_FALSE(first.Account(other, later));
  EXPECT_EQ(first.Account(kept, later), id);
  EXPECT_EQ(two->FindSession(Sessions::Digest(kept))->used_at, later);
  // Use through one instance moves the idle limit for the other; a session idle exactly the
  // limit still holds, one past it is over and deleted.
  EXPECT_EQ(second.Account(kept, later + kDay), id);
  EXPECT_FALSE(first.Account(kept, later + 2 * kDay + 1));
  EXPECT_FALSE(one->FindSession(Sessions::Digest(kept)));
  EXPECT_FALSE(second.Account(kept, later + kDay + 10));
  EXPECT_FALSE(one->SetPassword(id + 1000, "x", ""));
}

TEST_P(StoreContract, ASessionIsServedWhenItsUseCannotBeMarkedOnAReadOnlyStore) {
  CheckSessionsWhenWritesFail(StoreError::Kind::kReadOnly);
}

TEST_P(StoreContract, ASessionIsServedWhenItsUseCannotBeMarkedOnAFullDisk) {
  CheckSessionsWhenWritesFail(StoreError::Kind::kFull);
}

TEST_P(StoreContract, ConcurrentWritersAllLand) {
  auto one = Open();
  auto two = Open();
  int64_t id = *one->CreateAccount(NewAccount("amy"), 1);
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    Store* store = w % 2 ? two.get() : one.get();
    writers.emplace_back([store, id, w] {
      for (int i = 0; i < 25; ++i) {
        std::vector<NewTodo> v;
        v.push_back(Item("w" + std::to_string(w) + "-" + std::to_string(i), i % 2));
        store->AddTodos(id, std::move(v), i);
      }
    });
  }
  for (auto& t : writers) t.join();
  int64_t version = 0;
  auto todos = one->Todos(id, &version);
  std::set<std::string> ids, contents;
  for (const Todo& t : todos) {
    ids.insert(t.id);
    contents.insert(t.content);
  }
  EXPECT_EQ(todos.size(), 200u);
  EXPECT_EQ(ids.size(), 200u);
  EXPECT_EQ(contents.size(), 200u);
  EXPECT_EQ(version, two->TodosVersion(id));
}

TEST_P(StoreContract, IdsAreNeverReused) {
  auto store = Open();
  int64_t id = *store->CreateAccount(NewAccount("amy"), 1);
  auto add = [&] {
    std::vector<NewTodo> v;
    v.push_back(Item("x"));
    return store->AddTodos(id, std::move(v), 1)[0].id;
  };
  std::string first = add();
  store->DeleteTodo(id, first);
  std::string second = add();
  EXPECT_NE(second, first);  // a restored item is a new one; an old id never names it
  auto reopened = Open();
  EXPECT_NE(reopened->AddTodos(id, [] {
    std::vector<NewTodo> v;
    v.push_back(Item("y"));
    return v;
  }(), 1)[0].id, first);
}

// What only the PostgreSQL store does: its schema table, several instances starting at once,
// counters shared by the instances, a server that restarts or goes away, and the URL in logs.
TEST_P(StoreContract, SessionsKeepWhereAndFromWhatTheySignedIn) {
  auto one = Open();
  auto two = Open();
  int64_t amy = *one->CreateAccount(NewAccount("amy"), 1);
  int64_t bob = *one->CreateAccount(NewAccount("bob"), 1);
  one->InsertSession(Session{"s1", amy, 10, 10, "desktop", "192.0.2.1", "192.0.2.1"});
  one->InsertSession(Session{"s2", amy, 20, 20, "browser", "2001:db8::1", "2001:db8::1"});
  one->InsertSession(Session{"b1", bob, 5, 5, "other", "198.51.100.1", "198.51.100.1"});
  two->TouchSession("s1", 30, "203.0.113.7");
  two->TouchSession("s2", 25);  // no address: the last one stays
  std::optional<Session> s1 = one->FindSession("s1");
  ASSERT_TRUE(s1);
  EXPECT_EQ(s1->kind, "desktop");
  EXPECT_EQ(s1->created_address, "192.0.2.1");
  EXPECT_EQ(s1->used_address, "203.0.113.7");
  EXPECT_EQ(s1->used_at, 30);
  std::vector<Session> listed = two->AccountSessions(amy);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].digest, "s1");  // most recently used first
  EXPECT_EQ(listed[1].digest, "s2");
  EXPECT_EQ(listed[1].used_address, "2001:db8::1");
  EXPECT_EQ(listed[1].kind, "browser");

  // Past the limit, the sessions used longest ago go, in the insert's transaction.
  two->InsertSession(Session{"s3", amy, 40, 40, "other", "", ""}, 2);
  EXPECT_FALSE(one->FindSession("s2"));
  EXPECT_TRUE(one->FindSession("s1"));
  EXPECT_TRUE(one->FindSession("s3"));
  EXPECT_TRUE(one->FindSession("b1"));  // another account's
  EXPECT_EQ(one->DeleteOtherSessions(amy, "s3"), 1);
  EXPECT_EQ(one->DeleteOtherSessions(amy, "s3"), 0);
  EXPECT_TRUE(two->DeleteSession("s3"));
  EXPECT_FALSE(two->DeleteSession("s3"));
  EXPECT_TRUE(one->AccountSessions(amy).empty());
}

TEST_P(StoreContract, QuotasHoldInsideTheWriteEvenForWritersAtOnce) {
  auto one = Open();
  auto two = Open();
  int64_t id = *one->CreateAccount(NewAccount("amy"), 1);
  for (Store* store : {one.get(), two.get()}) store->SetQuotas(Quotas{10, 18});  // three 6-byte pictures
  std::vector<std::thread> writers;
  std::atomic<int> refused{0};
  for (int w = 0; w < 8; ++w) {
    Store* store = w % 2 ? two.get() : one.get();
    writers.emplace_back([&, store] {
      for (int i = 0; i < 4; ++i) {
        std::vector<NewTodo> v;
        v.push_back(Item("x"));
        try {
          store->AddTodos(id, std::move(v), 1);
        } catch (const QuotaExceeded& e) {
          EXPECT_EQ(e.kind(), QuotaExceeded::Kind::kItems);
          EXPECT_EQ(e.limit(), 10);
          ++refused;
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(one->Todos(id).size(), 10u);
  EXPECT_EQ(refused.load(), 22);

  int64_t version = one->TodosVersion(id);
  std::string first = one->Todos(id)[0].id;
  auto keep = [](Todo&) {};
  ASSERT_TRUE(one->UpdateTodo(id, first, keep, Item("", 3).images, 2));
  try {
    two->UpdateTodo(id, one->Todos(id)[1].id, keep, Item("", 1).images, 3);
    ADD_FAILURE() << "a picture past the quota was written";
  } catch (const QuotaExceeded& e) {
    EXPECT_EQ(e.kind(), QuotaExceeded::Kind::kPictureBytes);
  }
  EXPECT_TRUE(one->Todos(id)[1].image_ids.empty());
  EXPECT_EQ(one->TodosVersion(id), version + 1);  // the refused write left no trace
  // Replacing an item's pictures counts the ones it frees.
  EXPECT_TRUE(two->UpdateTodo(id, first, keep, Item("", 2).images, 4));
  EXPECT_TRUE(two->UpdateTodo(id, one->Todos(id)[1].id, keep, Item("", 1).images, 5));
}

TEST_P(StoreContract, AccountsAreListedDisabledAndDeletedWithAllTheyHold) {
  auto one = Open();
  auto two = Open();
  int64_t amy = *one->CreateAccount(NewAccount("amy"), 1);
  int64_t bob = *one->CreateAccount(NewAccount("bob"), 1);
  std::vector<NewTodo> items;
  items.push_back(Item("a", 2));
  items.push_back(Item("b"));
  std::vector<Todo> added = one->AddTodos(amy, std::move(items), 1);
  std::vector<NewTodo> bobs;
  bobs.push_back(Item("c", 1));
  one->AddTodos(bob, std::move(bobs), 1);
  one->InsertSession(Session{"a1", amy, 1, 1});
  one->InsertSession(Session{"a2", amy, 1, 1});
  one->InsertSession(Session{"b1", bob, 1, 1});

  std::vector<AccountUsage> listed = two->Accounts();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].account.username, "amy");
  EXPECT_EQ(listed[0].items, 2);
  EXPECT_EQ(listed[0].picture_bytes, 12);
  EXPECT_EQ(listed[0].sessions, 2);
  EXPECT_FALSE(listed[0].account.disabled);
  EXPECT_EQ(listed[1].items, 1);

  EXPECT_TRUE(two->SetDisabled(amy, true));
  EXPECT_TRUE(one->AccountById(amy)->disabled);
  EXPECT_TRUE(one->AccountSessions(amy).empty());
  EXPECT_TRUE(two->SetDisabled(amy, false));
  EXPECT_FALSE(one->AccountByKey("amy")->disabled);
  EXPECT_FALSE(two->SetDisabled(999, true));

  one->InsertSession(Session{"a3", amy, 1, 1});
  EXPECT_TRUE(two->DeleteAccount(amy));
  EXPECT_FALSE(one->AccountByKey("amy"));
  EXPECT_TRUE(one->Todos(amy).empty());
  EXPECT_FALSE(one->FindSession("a3"));
  EXPECT_FALSE(one->Image(amy, added[0].image_ids[0]));
  EXPECT_FALSE(two->DeleteAccount(amy));
  ASSERT_EQ(one->Accounts().size(), 1u);
  EXPECT_EQ(one->Accounts()[0].picture_bytes, 6);  // bob's are untouched
  EXPECT_TRUE(one->FindSession("b1"));
}

// ---- Item versions, changes since a version, and writes that name the version they expect ----

std::vector<std::string> Ids(const std::vector<Todo>& todos) {
  std::vector<std::string> ids;
  for (const Todo& t : todos) ids.push_back(t.id);
  return ids;
}

std::vector<NewTodo> Items(std::initializer_list<const char*> contents) {
  std::vector<NewTodo> items;
  for (const char* content : contents) items.push_back(Item(content));
  return items;
}

TEST_P(StoreContract, ChangesSinceAVersionAreTheWritesAndDeletionsAfterItThroughAnyInstance) {
  auto one = Open();
  auto two = Open();
  int64_t amy = *one->CreateAccount(NewAccount("amy"), 1);
  int64_t bob = *one->CreateAccount(NewAccount("bob"), 1);
  const int64_t v0 = one->TodosVersion(amy);
  std::vector<Todo> added = one->AddTodos(amy, Items({"a", "b", "c"}), 10);
  const int64_t v1 = two->TodosVersion(amy);
  EXPECT_EQ(v1, v0 + 1);
  for (const Todo& t : added) EXPECT_EQ(t.version, v1);
  const std::string a = added[0].id, b = added[1].id, c = added[2].id;

  auto changed = two->UpdateTodo(amy, b, [](Todo& t) { t.content = "b2"; }, Item("", 1).images, 11);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->version, v1 + 1);
  ASSERT_TRUE(one->DeleteTodo(amy, c, 12));
  // An item made and deleted after v1 is told as deleted only.
  std::string d = one->AddTodos(amy, Items({"d"}), 13)[0].id;
  ASSERT_TRUE(two->DeleteTodo(amy, d, 14));
  // An imported item (its own creation time) is a write like any other.
  NewTodo imported = Item("e");
  imported.todo.created_at = 3;
  std::vector<NewTodo> file;
  file.push_back(std::move(imported));
  std::string e = two->AddTodos(amy, std::move(file), 15)[0].id;
  one->AddTodos(bob, Items({"bob's"}), 16);  // another account's write is not amy's change
  const int64_t now = one->TodosVersion(amy);
  EXPECT_EQ(now, v1 + 5);

  std::vector<Todo> list = one->Todos(amy);
  ASSERT_EQ(Ids(list), (std::vector<std::string>{a, b, e}));
  EXPECT_EQ(list[0].version, v1);
  EXPECT_EQ(list[1].version, v1 + 1);
  EXPECT_EQ(list[2].version, now);

  struct Case {
    int64_t since;
    bool full;
    std::vector<std::string> todos, deleted;
  };
  const Case cases[] = {
      {v0, false, {a, b, e}, {c, d}},
      {v1, false, {b, e}, {c, d}},
      {v1 + 2, false, {e}, {d}},
      {now, false, {}, {}},
      {now + 1, true, {a, b, e}, {}},  // from the future: a database restored from a backup
      {now + 1000, true, {a, b, e}, {}},
  };
  for (const Case& k : cases) {
    for (Store* store : {one.get(), two.get()}) {
      TodoChanges changes = store->TodosSince(amy, k.since);
      EXPECT_EQ(changes.version, now) << k.since;
      EXPECT_EQ(changes.full, k.full) << k.since;
      EXPECT_EQ(Ids(changes.todos), k.todos) << k.since;
      EXPECT_EQ(changes.deleted, k.deleted) << k.since;
    }
  }
  // A changed item comes whole, pictures too.
  TodoChanges changes = two->TodosSince(amy, v1);
  EXPECT_EQ(changes.todos[0].content, "b2");
  EXPECT_EQ(changes.todos[0].image_ids, changed->image_ids);
  EXPECT_EQ(changes.todos[0].created_at, 10);
  EXPECT_TRUE(changes.todos[1].image_ids.empty());
  EXPECT_EQ(Ids(one->TodosSince(bob, 0).todos).size(), 1u);
}

TEST_P(StoreContract, DeletionsAreRememberedThirtyDaysAndOlderVersionsThenGetTheWholeList) {
  auto store = Open();
  int64_t amy = *store->CreateAccount(NewAccount("amy"), 1);
  const int64_t t0 = 1'800'000'000'000;
  std::vector<Todo> added = store->AddTodos(amy, Items({"x", "y", "z"}), t0);
  const int64_t before = store->TodosVersion(amy);
  ASSERT_TRUE(store->DeleteTodo(amy, added[0].id, t0));
  const int64_t x_gone = store->TodosVersion(amy);
  ASSERT_TRUE(store->DeleteTodo(amy, added[1].id, t0 + kDay));
  EXPECT_EQ(store->TodosSince(amy, before).deleted, (std::vector<std::string>{added[0].id, added[1].id}));

  // A write exactly thirty days on forgets nothing; one a moment later forgets the first deletion.
  ASSERT_TRUE(store->UpdateTodo(amy, added[2].id, [](Todo&) {}, std::nullopt, t0 + kTombstoneMillis));
  EXPECT_FALSE(store->TodosSince(amy, before).full);
  ASSERT_TRUE(store->UpdateTodo(amy, added[2].id, [](Todo&) {}, std::nullopt, t0 + kTombstoneMillis + 1));
  TodoChanges old = store->TodosSince(amy, before);
  EXPECT_TRUE(old.full);
  EXPECT_EQ(Ids(old.todos), std::vector<std::string>{added[2].id});
  EXPECT_TRUE(old.deleted.empty());
  // From the forgotten deletion on, the changes are still known.
  TodoChanges since = store->TodosSince(amy, x_gone);
  EXPECT_FALSE(since.full);
  EXPECT_EQ(since.deleted, std::vector<std::string>{added[1].id});
  EXPECT_EQ(Ids(since.todos), std::vector<std::string>{added[2].id});
  EXPECT_EQ(Raw("SELECT count(*) FROM tombstones WHERE account_id = " + std::to_string(amy)), "1");
  // The floor stays where the forgotten deletions left it, whatever is pruned later.
  auto reopened = Open();
  EXPECT_TRUE(reopened->TodosSince(amy, x_gone - 1).full);
  EXPECT_FALSE(reopened->TodosSince(amy, x_gone).full);

  ASSERT_TRUE(reopened->DeleteAccount(amy));
  EXPECT_EQ(Raw("SELECT count(*) FROM tombstones WHERE account_id = " + std::to_string(amy)), "0");
}

TEST_P(StoreContract, AWriteNamingTheVersionsItExpectsLandsOnlyOnThoseAndElseGivesTheItemAsItIs) {
  auto one = Open();
  auto two = Open();
  int64_t amy = *one->CreateAccount(NewAccount("amy"), 1);
  int64_t bob = *one->CreateAccount(NewAccount("bob"), 1);
  Todo item = one->AddTodos(amy, Items({"one"}), 1)[0];
  const int64_t v1 = item.version;
  auto rename = [](const char* to) { return [to](Todo& t) { t.content = to; }; };
  using Outcome = TodoWrite::Outcome;

  TodoWrite w = two->UpdateTodoIf(amy, item.id, rename("two"), std::nullopt, 2, std::vector<int64_t>{v1});
  ASSERT_EQ(w.outcome, Outcome::kDone);
  EXPECT_EQ(w.todo.version, v1 + 1);
  struct Case {
    const char* name;
    ExpectedVersions expected;
    Outcome outcome;
  };
  const Case cases[] = {
      {"the version it had", std::vector<int64_t>{v1}, Outcome::kChanged},
      {"no version at all", std::vector<int64_t>{}, Outcome::kChanged},
      {"a list with the current one", std::vector<int64_t>{v1, v1 + 1}, Outcome::kDone},
      {"any", std::nullopt, Outcome::kDone},
  };
  for (const Case& c : cases) {
    int64_t version = one->TodosVersion(amy);
    Todo current = one->Todos(amy)[0];
    w = one->UpdateTodoIf(amy, item.id, rename(c.name), std::nullopt, 3, c.expected);
    ASSERT_EQ(w.outcome, c.outcome) << c.name;
    if (c.outcome == Outcome::kChanged) {
      EXPECT_EQ(w.todo.content, current.content) << c.name;  // the item as it is, to show the user
      EXPECT_EQ(w.todo.version, current.version) << c.name;
      EXPECT_EQ(two->TodosVersion(amy), version) << c.name << ": nothing was written";
      EXPECT_EQ(two->Todos(amy)[0].content, current.content) << c.name;
    } else {
      EXPECT_EQ(w.todo.version, version + 1) << c.name;
      EXPECT_EQ(two->Todos(amy)[0].content, c.name);
    }
  }
  const int64_t current = one->TodosVersion(amy);
  EXPECT_EQ(two->UpdateTodoIf(amy, "999999", rename("x"), std::nullopt, 4, std::vector<int64_t>{current}).outcome,
            Outcome::kMissing);
  EXPECT_EQ(two->UpdateTodoIf(bob, item.id, rename("x"), std::nullopt, 4, std::nullopt).outcome, Outcome::kMissing);

  w = two->DeleteTodoIf(amy, item.id, 5, std::vector<int64_t>{v1});
  ASSERT_EQ(w.outcome, Outcome::kChanged);
  EXPECT_EQ(w.todo.version, current);
  EXPECT_EQ(one->Todos(amy).size(), 1u);
  EXPECT_TRUE(one->TodosSince(amy, current).deleted.empty());
  EXPECT_EQ(two->DeleteTodoIf(bob, item.id, 5, std::nullopt).outcome, Outcome::kMissing);
  ASSERT_EQ(two->DeleteTodoIf(amy, item.id, 5, std::vector<int64_t>{current}).outcome, Outcome::kDone);
  EXPECT_EQ(one->TodosSince(amy, current).deleted, std::vector<std::string>{item.id});
  EXPECT_EQ(one->DeleteTodoIf(amy, item.id, 6, std::nullopt).outcome, Outcome::kMissing);
}

// Writers through two instances at once, all naming the version they read: one lands, the
// others are told the item changed.
TEST_P(StoreContract, OfWritersNamingTheSameVersionAtOnceExactlyOneLands) {
  auto one = Open();
  auto two = Open();
  int64_t amy = *one->CreateAccount(NewAccount("amy"), 1);
  Todo item = one->AddTodos(amy, Items({"start"}), 1)[0];
  for (int round = 0; round < 5; ++round) {
    const int64_t read_at = one->Todos(amy)[0].version;
    std::atomic<int> ready{0};
    std::atomic<int> done{0}, changed{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 6; ++w) {
      Store* store = w % 2 ? two.get() : one.get();
      writers.emplace_back([&, store, w] {
        ++ready;
        while (ready.load() < 6) std::this_thread::yield();
        TodoWrite write = store->UpdateTodoIf(
            amy, item.id, [w](Todo& t) { t.content = "w" + std::to_string(w); }, std::nullopt, 2,
            std::vector<int64_t>{read_at});
        (write.outcome == TodoWrite::Outcome::kDone ? done : changed)++;
      });
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(done.load(), 1) << round;
    EXPECT_EQ(changed.load(), 5) << round;
    EXPECT_EQ(one->TodosVersion(amy), read_at + 1) << round;
  }
}

// A database the previous schema left: its items take the list's version, and since the
// deletions before were never kept, only that version on answers changes.
TEST_P(StoreContract, TheSchemaBeforeVersionsKeepsItsDataAndAnswersChangesFromItsListVersionOn) {
  int64_t amy = 0, bob = 0;
  std::string a, b;
  {
    auto store = Open();
    amy = *store->CreateAccount(NewAccount("amy"), 1);
    bob = *store->CreateAccount(NewAccount("bob"), 1);
    std::vector<Todo> added = store->AddTodos(amy, Items({"a", "b"}), 5);
    a = added[0].id;
    b = added[1].id;
    ASSERT_TRUE(store->UpdateTodo(amy, a, [](Todo& t) { t.content = "a2"; }, Item("", 1).images, 6));
    store->AddTodos(bob, Items({"c"}), 7);
  }
  // Back to the schema before, as that service left it, and a deletion it made (no trace kept).
  // The schemas after it go first: deleted items kept for restoring.
  GoBackBeforeRestoring();
  if (GetParam() == "sqlite") {
    Raw("DROP TABLE tombstones; DROP INDEX todos_by_version; ALTER TABLE todos DROP COLUMN version; "
        "ALTER TABLE accounts DROP COLUMN deltas_floor; PRAGMA user_version = 4");
  } else {
    Raw("DROP TABLE tombstones; ALTER TABLE todos DROP COLUMN version; ALTER TABLE accounts DROP COLUMN deltas_floor; "
        "DELETE FROM schema_migrations WHERE version = 4");
  }
  Raw("DELETE FROM todos WHERE id = " + b + "; UPDATE accounts SET todos_version = todos_version + 1 WHERE id = " +
      std::to_string(amy));

  auto store = Open();
  const int64_t version = store->TodosVersion(amy);
  EXPECT_EQ(version, 3);
  std::vector<Todo> todos = store->Todos(amy);
  ASSERT_EQ(Ids(todos), std::vector<std::string>{a});
  EXPECT_EQ(todos[0].content, "a2");
  EXPECT_EQ(todos[0].created_at, 5);
  EXPECT_EQ(todos[0].image_ids.size(), 1u);
  EXPECT_EQ(todos[0].version, version);
  EXPECT_EQ(store->Todos(bob)[0].version, store->TodosVersion(bob));
  TodoChanges before = store->TodosSince(amy, version - 1);
  EXPECT_TRUE(before.full);
  EXPECT_EQ(Ids(before.todos), std::vector<std::string>{a});
  EXPECT_FALSE(store->TodosSince(amy, version).full);
  EXPECT_TRUE(store->TodosSince(amy, version).todos.empty());
  // New writes carry their own versions.
  std::string d = store->AddTodos(amy, Items({"d"}), 8)[0].id;
  ASSERT_TRUE(store->DeleteTodo(amy, a, 9));
  TodoChanges after = store->TodosSince(amy, version);
  EXPECT_FALSE(after.full);
  EXPECT_EQ(Ids(after.todos), std::vector<std::string>{d});
  EXPECT_EQ(after.deleted, std::vector<std::string>{a});
}

// What a deleted item had, read back: every field, its pictures' bytes in order.
void ExpectSameItem(Store& store, int64_t account, const Todo& was, const Todo& is) {
  EXPECT_EQ(is.id, was.id);
  EXPECT_EQ(is.content, was.content);
  EXPECT_EQ(is.time_millis, was.time_millis);
  EXPECT_EQ(is.time_text, was.time_text);
  EXPECT_EQ(is.location, was.location);
  EXPECT_EQ(is.note, was.note);
  EXPECT_EQ(is.importance, was.importance);
  EXPECT_EQ(is.necessity, was.necessity);
  EXPECT_EQ(is.completed_at, was.completed_at);
  EXPECT_EQ(is.source_text, was.source_text);
  EXPECT_EQ(is.created_at, was.created_at);
  EXPECT_EQ(is.updated_at, was.updated_at);
  ASSERT_EQ(is.image_ids, was.image_ids);
  for (size_t i = 0; i < is.image_ids.size(); ++i) {
    auto picture = store.Image(account, is.image_ids[i]);
    ASSERT_TRUE(picture) << i;
    EXPECT_EQ(picture->bytes, "bytes" + std::to_string(i));
  }
}

TEST_P(StoreContract, ADeletedItemIsSeenByNoReadAndComesBackAsItWasThroughAnyInstance) {
  auto one = Open();
  auto two = Open();
  int64_t amy = *one->CreateAccount(NewAccount("amy"), 1);
  int64_t bob = *one->CreateAccount(NewAccount("bob"), 1);
  const int64_t t0 = 1'800'000'000'000;
  NewTodo full = Item("交季度报告", 2);
  full.todo.time_millis = t0 + kDay;
  full.todo.time_text = "明天";
  full.todo.location = "公司";
  full.todo.note = "笔记";
  full.todo.importance = "high";
  full.todo.necessity = "must";
  full.todo.completed_at = t0 + 5;
  full.todo.source_text = "明天在公司交季度报告";
  std::vector<NewTodo> items;
  items.push_back(full);
  items.push_back(Item("留下"));
  std::vector<Todo> added = one->AddTodos(amy, std::move(items), t0);
  ASSERT_TRUE(one->UpdateTodo(amy, added[0].id, [](Todo& t) { t.note = "改过的笔记"; }, std::nullopt, t0 + 10));
  const Todo was = one->Todos(amy)[0];
  const int64_t before = one->TodosVersion(amy);
  ASSERT_TRUE(one->DeleteTodo(amy, was.id, t0 + 20));
  const int64_t deleted = one->TodosVersion(amy);

  // Gone for every read and write, on both instances.
  for (Store* store : {one.get(), two.get()}) {
    EXPECT_EQ(Ids(store->Todos(amy)), std::vector<std::string>{added[1].id});
    TodoChanges since = store->TodosSince(amy, before);
    EXPECT_TRUE(since.todos.empty());
    EXPECT_EQ(since.deleted, std::vector<std::string>{was.id});
    EXPECT_EQ(Ids(store->TodosSince(amy, 0).todos), std::vector<std::string>{added[1].id});
    for (const std::string& picture : was.image_ids) {
      EXPECT_FALSE(store->Image(amy, picture));
      EXPECT_FALSE(store->ImageThumbnail(amy, picture));
    }
    EXPECT_FALSE(store->UpdateTodo(amy, was.id, [](Todo& t) { t.content = "x"; }, std::nullopt, t0 + 30));
    EXPECT_FALSE(store->DeleteTodo(amy, was.id, t0 + 30));
  }
  std::vector<AccountUsage> usage = two->Accounts();
  EXPECT_EQ(usage[0].items, 1);
  EXPECT_EQ(usage[0].deleted_items, 1);
  EXPECT_EQ(usage[0].picture_bytes, 12) << "the kept pictures are still stored";
  EXPECT_EQ(one->TodosVersion(amy), deleted) << "refused writes change nothing";

  // Only a deleted item of the account's own comes back.
  EXPECT_FALSE(two->RestoreTodo(bob, was.id, t0 + 40));
  EXPECT_FALSE(two->RestoreTodo(amy, added[1].id, t0 + 40));
  EXPECT_FALSE(two->RestoreTodo(amy, "999999", t0 + 40));
  EXPECT_FALSE(two->RestoreTodo(amy, "x1", t0 + 40));
  EXPECT_EQ(one->TodosVersion(amy), deleted);

  std::optional<Todo> restored = two->RestoreTodo(amy, was.id, t0 + 40);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->version, deleted + 1);
  EXPECT_EQ(one->TodosVersion(amy), deleted + 1);
  ExpectSameItem(*one, amy, was, *restored);
  std::vector<Todo> listed = one->Todos(amy);
  ASSERT_EQ(Ids(listed), (std::vector<std::string>{was.id, added[1].id})) << "in its place, oldest first";
  ExpectSameItem(*one, amy, was, listed[0]);
  EXPECT_EQ(listed[0].version, deleted + 1);
  for (int64_t from : {before, deleted}) {
    TodoChanges since = one->TodosSince(amy, from);
    EXPECT_FALSE(since.full);
    EXPECT_EQ(Ids(since.todos), std::vector<std::string>{was.id}) << from;
    EXPECT_TRUE(since.deleted.empty()) << from;
  }
  EXPECT_EQ(one->Accounts()[0].deleted_items, 0);
  EXPECT_FALSE(one->RestoreTodo(amy, was.id, t0 + 50)) << "not deleted any more";
  EXPECT_TRUE(one->ImageThumbnail(amy, was.image_ids[0]));

  // Deleted again, it can be restored again.
  ASSERT_TRUE(two->DeleteTodo(amy, was.id, t0 + 60));
  EXPECT_EQ(one->TodosSince(amy, deleted + 1).deleted, std::vector<std::string>{was.id});
  ASSERT_TRUE(one->RestoreTodo(amy, was.id, t0 + 70));
  ExpectSameItem(*two, amy, was, two->Todos(amy)[0]);
}

TEST_P(StoreContract, ADeletedItemIsPurgedWithItsPicturesThirtyDaysOnOrWithItsAccount) {
  auto store = Open();
  int64_t amy = *store->CreateAccount(NewAccount("amy"), 1);
  int64_t bob = *store->CreateAccount(NewAccount("bob"), 1);
  const int64_t t0 = 1'800'000'000'000;
  std::vector<NewTodo> items;
  for (const char* content : {"a", "b", "c", "live"}) items.push_back(Item(content, 2));
  std::vector<Todo> added = store->AddTodos(amy, std::move(items), t0);
  for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(store->DeleteTodo(amy, added[i].id, t0));
  auto rows = [&](const std::string& table, const std::string& column, const std::string& id) {
    return Raw("SELECT count(*) FROM " + table + " WHERE " + column + " = " + id);
  };

  // Exactly thirty days on, a deleted item still comes back; a moment later it is gone for good.
  EXPECT_TRUE(store->RestoreTodo(amy, added[0].id, t0 + kTombstoneMillis));
  EXPECT_FALSE(store->RestoreTodo(amy, added[1].id, t0 + kTombstoneMillis + 1));
  EXPECT_EQ(rows("todos", "id", added[1].id), "1") << "a refused restore writes nothing";
  // Any write of the account past that time purges the rows and the pictures.
  ASSERT_TRUE(store->UpdateTodo(amy, added[3].id, [](Todo&) {}, std::nullopt, t0 + kTombstoneMillis + 1));
  for (size_t i : {size_t{1}, size_t{2}}) {
    EXPECT_EQ(rows("todos", "id", added[i].id), "0") << i;
    EXPECT_EQ(rows("images", "todo_id", added[i].id), "0") << i;
    EXPECT_FALSE(store->RestoreTodo(amy, added[i].id, t0 + kTombstoneMillis + 2)) << i;
  }
  EXPECT_EQ(Ids(store->Todos(amy)), (std::vector<std::string>{added[0].id, added[3].id}));
  EXPECT_EQ(store->Accounts()[0].picture_bytes, 24);

  // Deleting the account takes its deleted items with it; another account's stay.
  std::vector<NewTodo> bobs;
  bobs.push_back(Item("bob's", 1));
  std::string kept = store->AddTodos(bob, std::move(bobs), t0)[0].id;
  ASSERT_TRUE(store->DeleteTodo(bob, kept, t0));
  ASSERT_TRUE(store->DeleteTodo(amy, added[3].id, t0 + kTombstoneMillis + 3));
  ASSERT_TRUE(store->DeleteAccount(amy));
  EXPECT_EQ(rows("todos", "account_id", std::to_string(amy)), "0");
  EXPECT_EQ(rows("images", "account_id", std::to_string(amy)), "0");
  EXPECT_EQ(rows("images", "account_id", std::to_string(bob)), "1");
  EXPECT_TRUE(store->RestoreTodo(bob, kept, t0 + 1));
}

TEST_P(StoreContract, DeletedItemsCountForNoQuotaAndARestorePastOneWritesNothing) {
  auto one = Open();
  auto two = Open();
  for (Store* store : {one.get(), two.get()}) store->SetQuotas({2, 30});
  int64_t amy = *one->CreateAccount(NewAccount("amy"), 1);
  std::vector<NewTodo> items;
  items.push_back(Item("a", 2));  // 12 bytes of pictures
  items.push_back(Item("b"));
  std::vector<Todo> added = one->AddTodos(amy, std::move(items), 1);
  ASSERT_TRUE(one->DeleteTodo(amy, added[0].id, 2));
  std::vector<NewTodo> more;
  more.push_back(Item("c", 3));
  more[0].images[2].bytes = std::string(12, 'p');  // 24 bytes: fits only while a's are not counted
  std::string c = two->AddTodos(amy, std::move(more), 3)[0].id;
  const int64_t version = one->TodosVersion(amy);
  try {
    two->RestoreTodo(amy, added[0].id, 4);
    ADD_FAILURE() << "restored past the item quota";
  } catch (const QuotaExceeded& e) {
    EXPECT_EQ(e.kind(), QuotaExceeded::Kind::kItems);
  }
  ASSERT_TRUE(one->DeleteTodo(amy, added[1].id, 5));
  try {
    two->RestoreTodo(amy, added[0].id, 6);
    ADD_FAILURE() << "restored past the picture quota";
  } catch (const QuotaExceeded& e) {
    EXPECT_EQ(e.kind(), QuotaExceeded::Kind::kPictureBytes);
  }
  EXPECT_EQ(one->TodosVersion(amy), version + 1) << "only the deletion wrote";
  EXPECT_EQ(one->TodosSince(amy, version).deleted, std::vector<std::string>{added[1].id});
  ASSERT_TRUE(one->UpdateTodo(amy, c, [](Todo&) {}, std::vector<Picture>{}, 7));
  ASSERT_TRUE(two->RestoreTodo(amy, added[0].id, 8));
  EXPECT_EQ(Ids(one->Todos(amy)), (std::vector<std::string>{added[0].id, c}));
}

// A database the schema before kept no deleted items: it keeps its items and pictures, and its
// deletions (ids only) stay in the changes though none of them can be restored.
TEST_P(StoreContract, TheSchemaBeforeRestoringKeepsItsDataAndItsDeletionsStayDeletions) {
  int64_t amy = 0;
  std::vector<Todo> added;
  int64_t version = 0;
  {
    auto store = Open();
    amy = *store->CreateAccount(NewAccount("amy"), 1);
    std::vector<NewTodo> items;
    items.push_back(Item("a", 2));
    items.push_back(Item("b", 1));
    added = store->AddTodos(amy, std::move(items), 5);
    version = store->TodosVersion(amy);
  }
  GoBackBeforeRestoring();
  // A deletion as that service made it: the rows gone, a tombstone left.
  Raw("DELETE FROM images WHERE todo_id = " + added[1].id + "; DELETE FROM todos WHERE id = " + added[1].id +
      "; UPDATE accounts SET todos_version = todos_version + 1 WHERE id = " + std::to_string(amy) +
      "; INSERT INTO tombstones (account_id, todo_id, version, deleted_at) VALUES (" + std::to_string(amy) + ", " +
      added[1].id + ", " + std::to_string(version + 1) + ", 6)");

  auto store = Open();
  std::vector<Todo> todos = store->Todos(amy);
  ASSERT_EQ(Ids(todos), std::vector<std::string>{added[0].id});
  EXPECT_EQ(todos[0].created_at, 5);
  ASSERT_EQ(todos[0].image_ids.size(), 2u);
  EXPECT_EQ(store->Image(amy, todos[0].image_ids[1])->bytes, "bytes1");
  EXPECT_EQ(store->TodosSince(amy, version).deleted, std::vector<std::string>{added[1].id});
  EXPECT_FALSE(store->RestoreTodo(amy, added[1].id, 7));
  EXPECT_EQ(store->Accounts()[0].items, 1);
  // Items from before are live ones: deleted and restored as any.
  ASSERT_TRUE(store->DeleteTodo(amy, added[0].id, 8));
  ASSERT_TRUE(store->RestoreTodo(amy, added[0].id, 9));
  EXPECT_EQ(store->Image(amy, store->Todos(amy)[0].image_ids[0])->bytes, "bytes0");
  // The old tombstone is pruned on time, with no row to purge.
  ASSERT_TRUE(store->UpdateTodo(amy, added[0].id, [](Todo&) {}, std::nullopt, 6 + kTombstoneMillis + 1));
  EXPECT_EQ(Raw("SELECT count(*) FROM tombstones"), "0");
  EXPECT_EQ(Ids(store->Todos(amy)), std::vector<std::string>{added[0].id});
}

TEST_P(StoreContract, ARepeatingItemKeepsItsRuleAndItsCompletionsThroughDeletionRestoreAndPurge) {
  auto one = Open();
  auto two = Open();
  int64_t amy = *one->CreateAccount(NewAccount("amy"), 1);
  int64_t bob = *one->CreateAccount(NewAccount("bob"), 1);
  const int64_t t0 = 1'800'000'000'000;
  NewTodo weekly = Item("周报", 1);
  weekly.todo.time_millis = t0;
  weekly.todo.repeat = "FREQ=WEEKLY;BYDAY=MO";
  weekly.todo.repeat_from = t0 - 7 * kDay;
  std::vector<NewTodo> items;
  items.push_back(std::move(weekly));
  items.push_back(Item("once"));
  std::vector<Todo> added = one->AddTodos(amy, std::move(items), t0);
  const std::string id = added[0].id;
  Todo read = two->Todos(amy)[0];
  EXPECT_EQ(read.repeat, "FREQ=WEEKLY;BYDAY=MO");
  EXPECT_EQ(read.repeat_from, t0 - 7 * kDay);
  EXPECT_FALSE(read.last_completed_at);
  EXPECT_FALSE(two->Todos(amy)[1].repeat);
  EXPECT_EQ(two->FindTodo(amy, id)->image_ids, read.image_ids);
  EXPECT_FALSE(two->FindTodo(bob, id));

  // A write whose change sets a new completion records it; other writes record none.
  auto complete = [&](Store& store, int64_t at) {
    return store.UpdateTodo(
        amy, id,
        [&](Todo& t) {
          t.new_completion = Completion{t.time_millis, at};
          t.last_completed_at = at;
          t.time_millis = *t.time_millis + 7 * kDay;
        },
        std::nullopt, at);
  };
  std::optional<Todo> completed = complete(*one, t0 + 10);
  ASSERT_TRUE(completed);
  EXPECT_FALSE(completed->new_completion);
  ASSERT_TRUE(two->UpdateTodo(amy, id, [](Todo& t) { t.content = "周报!"; }, std::nullopt, t0 + 20));
  ASSERT_TRUE(complete(*two, t0 + 30));
  std::vector<Completion> done = one->Completions(amy, id);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].due, t0);
  EXPECT_EQ(done[0].completed_at, t0 + 10);
  EXPECT_EQ(done[1].due, t0 + 7 * kDay);
  EXPECT_EQ(done[1].completed_at, t0 + 30);
  EXPECT_TRUE(one->Completions(bob, id).empty());
  // A change that throws writes nothing, completion included.
  EXPECT_THROW(one->UpdateTodo(
                   amy, id,
                   [](Todo& t) {
                     t.new_completion = Completion{1, 5};
                     throw std::invalid_argument("refused");
                   },
                   std::nullopt, t0 + 40),
               std::invalid_argument);
  EXPECT_EQ(two->Completions(amy, id).size(), 2u);
  EXPECT_EQ(two->FindTodo(amy, id)->last_completed_at, t0 + 30);

  // Deleted and restored, it keeps its rule and its completions; purged, both go.
  ASSERT_TRUE(one->DeleteTodo(amy, id, t0 + 50));
  EXPECT_FALSE(two->FindTodo(amy, id));
  EXPECT_EQ(two->Completions(amy, id).size(), 2u);
  std::optional<Todo> restored = two->RestoreTodo(amy, id, t0 + 60);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->repeat, "FREQ=WEEKLY;BYDAY=MO");
  EXPECT_EQ(restored->repeat_from, t0 - 7 * kDay);
  EXPECT_EQ(restored->time_millis, t0 + 14 * kDay);
  EXPECT_EQ(one->Todos(amy)[0].repeat, "FREQ=WEEKLY;BYDAY=MO");
  ASSERT_TRUE(one->DeleteTodo(amy, id, t0 + 70));
  ASSERT_TRUE(one->UpdateTodo(amy, added[1].id, [](Todo&) {}, std::nullopt, t0 + 71 + kTombstoneMillis));
  EXPECT_EQ(Raw("SELECT count(*) FROM completions WHERE todo_id = " + id), "0");
  // An account's deletion takes its items' completions with it.
  std::string other = one->AddTodos(amy, Items({"daily"}), t0)[0].id;
  ASSERT_TRUE(complete(*one, t0 + 80) == std::nullopt);  // the purged one is no more
  ASSERT_TRUE(one->UpdateTodo(amy, other, [](Todo& t) { t.new_completion = Completion{std::nullopt, 1}; },
                              std::nullopt, t0 + 90));
  EXPECT_EQ(Raw("SELECT count(*) FROM completions"), "1");
  ASSERT_TRUE(one->DeleteAccount(amy));
  EXPECT_EQ(Raw("SELECT count(*) FROM completions"), "0");
}

TEST_P(StoreContract, TheSchemaBeforeCalendarClientsKeepsItsItemsAndTakesUidsAndAppPasswords) {
  int64_t amy = 0;
  std::vector<Todo> added;
  {
    auto store = Open();
    amy = *store->CreateAccount(NewAccount("amy"), 1);
    std::vector<NewTodo> items;
    items.push_back(Item("a", 1));
    added = store->AddTodos(amy, std::move(items), 5);
  }
  GoBackBeforeCalendarClients();

  auto store = Open();
  std::vector<Todo> todos = store->Todos(amy);
  ASSERT_EQ(Ids(todos), std::vector<std::string>{added[0].id});
  EXPECT_FALSE(todos[0].caldav_uid);
  EXPECT_FALSE(todos[0].caldav_extra);
  ASSERT_TRUE(store->UpdateTodo(
      amy, added[0].id,
      [](Todo& t) {
        t.caldav_uid = "phone-1";
        t.caldav_extra = "BEGIN:VCALENDAR";
        t.caldav_name = "phone-1.ics";
      },
      std::nullopt, 8));
  EXPECT_EQ(store->Todos(amy)[0].caldav_uid, "phone-1");
  EXPECT_EQ(store->FindTodo(amy, added[0].id)->caldav_extra, "BEGIN:VCALENDAR");
  // A deleted item's resource name is still told, so that a client hears of the deletion by its name.
  ASSERT_TRUE(store->DeleteTodo(amy, added[0].id, 9));
  using Uids = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(store->CalendarNames(amy), (Uids{{added[0].id, "phone-1.ics"}}));
  EXPECT_TRUE(store->AppPasswords(amy).empty());
}

TEST_P(StoreContract, AppPasswordsAreKeptByDigestForTheirAccountOnly) {
  auto store = Open();
  int64_t amy = *store->CreateAccount(NewAccount("amy"), 1);
  int64_t bob = *store->CreateAccount(NewAccount("bob"), 1);
  std::string digest("\x00\xff binary", 9);
  int64_t phone = store->AddAppPassword(AppPassword{0, amy, "手机", digest, 10, std::nullopt});
  int64_t laptop = store->AddAppPassword(AppPassword{0, amy, "laptop", "other-digest", 11, std::nullopt});
  EXPECT_NE(phone, laptop);
  std::vector<AppPassword> listed = store->AppPasswords(amy);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, laptop);  // newest first
  EXPECT_EQ(listed[1].name, "手机");
  EXPECT_FALSE(listed[1].last_used);
  EXPECT_TRUE(store->AppPasswords(bob).empty());

  std::optional<AppPassword> found = store->FindAppPassword(digest);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->account_id, amy);
  EXPECT_EQ(found->digest, digest);
  EXPECT_FALSE(store->FindAppPassword("nothing"));
  store->TouchAppPassword(phone, 99);
  EXPECT_EQ(store->FindAppPassword(digest)->last_used, 99);

  EXPECT_FALSE(store->DeleteAppPassword(bob, phone));  // not bob's
  EXPECT_TRUE(store->DeleteAppPassword(amy, phone));
  EXPECT_FALSE(store->FindAppPassword(digest));
  EXPECT_FALSE(store->DeleteAppPassword(amy, phone));
  // They go with their account.
  EXPECT_TRUE(store->DeleteAccount(amy));
  EXPECT_FALSE(store->FindAppPassword("other-digest"));
}

TEST_P(StoreContract, TheSchemaBeforeRepeatingKeepsItsDataAndItsItemsRepeatNot) {
  int64_t amy = 0;
  std::vector<Todo> added;
  {
    auto store = Open();
    amy = *store->CreateAccount(NewAccount("amy"), 1);
    std::vector<NewTodo> items;
    items.push_back(Item("a", 1));
    items.back().todo.time_millis = 1000;
    items.back().todo.completed_at = 2000;
    items.push_back(Item("b"));
    added = store->AddTodos(amy, std::move(items), 5);
    ASSERT_TRUE(store->DeleteTodo(amy, added[1].id, 6));
  }
  GoBackBeforeRepeating();

  auto store = Open();
  std::vector<Todo> todos = store->Todos(amy);
  ASSERT_EQ(Ids(todos), std::vector<std::string>{added[0].id});
  EXPECT_EQ(todos[0].time_millis, 1000);
  EXPECT_EQ(todos[0].completed_at, 2000);
  EXPECT_EQ(todos[0].image_ids.size(), 1u);
  EXPECT_FALSE(todos[0].repeat);
  EXPECT_FALSE(todos[0].repeat_from);
  EXPECT_FALSE(todos[0].last_completed_at);
  EXPECT_TRUE(store->Completions(amy, added[0].id).empty());
  std::optional<Todo> restored = store->RestoreTodo(amy, added[1].id, 7);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->content, "b");
  // And items from before take a rule as any.
  ASSERT_TRUE(store->UpdateTodo(
      amy, added[0].id,
      [](Todo& t) {
        t.repeat = "FREQ=DAILY";
        t.new_completion = Completion{t.time_millis, 3000};
      },
      std::nullopt, 8));
  EXPECT_EQ(store->Todos(amy)[0].repeat, "FREQ=DAILY");
  EXPECT_EQ(store->Completions(amy, added[0].id).size(), 1u);
}

class PostgresStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = PostgresServer::Shared(&why);
    if (!server_) GTEST_SKIP() << why;
    url_ = server_->NewDatabase();
  }
  // A statement of the test's own on the test's database; the first column of the first row.
  std::string Query(const std::string& sql) {
    PGconn* conn = PQconnectdb(url_.c_str());
    PGresult* r = PQexec(conn, sql.c_str());
    std::string value = PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    EXPECT_TRUE(PQresultStatus(r) == PGRES_TUPLES_OK || PQresultStatus(r) == PGRES_COMMAND_OK)
        << PQerrorMessage(conn);
    PQclear(r);
    PQfinish(conn);
    return value;
  }

  PostgresServer* server_ = nullptr;
  std::string url_;
};

TEST_F(PostgresStoreTest, InstancesStartingTogetherMigrateOnceAndANewerSchemaIsLeftAlone) {
  std::vector<std::thread> starters;
  std::atomic<int> failures{0};
  for (int i = 0; i < 6; ++i) {
    starters.emplace_back([&] {
      try {
        PostgresStore store(url_, "");
        store.CreateAccount(NewAccount("amy"), 1);
      } catch (const StoreError& e) {
        ADD_FAILURE() << e.what();
        ++failures;
      }
    });
  }
  for (auto& t : starters) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(Query("SELECT count(*) FROM schema_migrations"), std::to_string(PostgresStore::SchemaVersion()));
  EXPECT_EQ(Query("SELECT max(version) FROM schema_migrations"), std::to_string(PostgresStore::SchemaVersion()));
  EXPECT_EQ(Query("SELECT count(*) FROM accounts"), "1");

  Query("INSERT INTO schema_migrations VALUES (99, 0)");
  try {
    PostgresStore store(url_, "");
    FAIL() << "opened a newer database";
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("newer vetrio-service (schema 99"), std::string::npos) << e.what();
  }
}

TEST_F(PostgresStoreTest, AttemptLimitsHoldAcrossInstances) {
  PostgresStore one(url_, "");
  PostgresStore two(url_, "");
  ASSERT_TRUE(one.SharesAttempts());
  const int64_t minute = 60'000;
  EXPECT_TRUE(one.BeginAttempt("name:amy", 1000, 3, minute));
  EXPECT_TRUE(two.BeginAttempt("name:amy", 1001, 3, minute));
  EXPECT_TRUE(one.BeginAttempt("name:amy", 1002, 3, minute));
  EXPECT_FALSE(two.BeginAttempt("name:amy", 1003, 3, minute));
  EXPECT_TRUE(two.BeginAttempt("name:bob", 1003, 3, minute));  // other keys are their own
  two.RefundAttempt("name:amy");
  EXPECT_TRUE(one.BeginAttempt("name:amy", 1004, 3, minute));
  EXPECT_FALSE(one.BeginAttempt("name:amy", 1005, 3, minute));
  EXPECT_TRUE(two.BeginAttempt("name:amy", 1000 + minute, 3, minute));  // the first left the window

  // Many callers at once through both instances: exactly the limit gets through.
  std::atomic<int> allowed{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 12; ++i) {
    PostgresStore* store = i % 2 ? &one : &two;
    callers.emplace_back([&, store] {
      if (store->BeginAttempt("address:192.0.2.7", 5000, 5, minute)) ++allowed;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(allowed, 5);
}

TEST_F(PostgresStoreTest, TheStoreReconnectsByItselfAfterTheServerComesBack) {
  PostgresStore store(url_, "", 4);
  int64_t id = *store.CreateAccount(NewAccount("amy"), 1);
  auto add = [&](const std::string& content) {
    std::vector<NewTodo> v;
    v.push_back(Item(content, 1));
    return store.AddTodos(id, std::move(v), 2);
  };
  // Fill the pool with connections that the restart will cut.
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) readers.emplace_back([&] { store.Todos(id); });
  for (auto& t : readers) t.join();
  add("before");

  ASSERT_TRUE(server_->Restart());
  // Every pooled connection is dead now; writes and reads still go through, on new ones.
  for (int i = 0; i < 6; ++i) {
    add("after restart " + std::to_string(i));
    EXPECT_EQ(store.Todos(id).size(), 2u + static_cast<size_t>(i));
  }

  // While the server is away, calls fail as unavailable, soon; then work again by themselves.
  ASSERT_TRUE(server_->Stop());
  try {
    add("while away");
    ADD_FAILURE() << "wrote without a server";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.kind(), StoreError::Kind::kUnavailable);
  }
  EXPECT_THROW(store.Todos(id), StoreError);
  try {
    store.Ping();
    ADD_FAILURE() << "answered without a server";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.kind(), StoreError::Kind::kUnavailable);
  }
  ASSERT_TRUE(server_->StartAgain());
  EXPECT_NO_THROW(store.Ping());
  add("back");
  auto todos = store.Todos(id);
  ASSERT_EQ(todos.size(), 8u);
  EXPECT_EQ(todos.back().content, "back");
  EXPECT_EQ(todos.back().image_ids.size(), 1u);
}

// A server that is there but does not answer (stopped with SIGSTOP, as a hung machine or a
// stalled disk would leave it): every kind of call fails as unavailable within the limit, a
// new store too; once the server goes on, the same store works again by itself.
TEST_F(PostgresStoreTest, AFrozenServerFailsEveryCallWithinTheLimitAndTheStoreComesBackAfter) {
  constexpr auto kLimit = 2s;
  constexpr auto kWithin = kLimit + 3s;  // room for a loaded machine
  PostgresStore store(url_, "", 4, kLimit);
  int64_t id = *store.CreateAccount(NewAccount("amy"), 1);
  Sessions sessions(store, kDay);
  std::string token = sessions.Start(id, 1000);
  store.Ping();

  ASSERT_TRUE(server_->Freeze());
  struct Thaw {
    PostgresServer* server;
    ~Thaw() { server->Thaw(); }
  } thaw{server_};
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"a read on a pooled connection", [&] { store.Todos(id); }},
      {"a ping that must connect", [&] { store.Ping(); }},
      {"a session read", [&] { sessions.Account(token, 2000); }},
      {"a write", [&] { store.AddTodos(id, [] {
                   std::vector<NewTodo> v;
                   v.push_back(Item("frozen", 1));
                   return v;
                 }(), 3); }},
      {"a new store", [&] { PostgresStore fresh(url_, "", 1, kLimit); }},
  };
  for (const auto& [what, call] : calls) {
    auto [kind, took] = Timed(call, 60s, [this] { server_->Thaw(); });
    EXPECT_EQ(kind, StoreError::Kind::kUnavailable) << what;
    EXPECT_LT(took, kWithin) << what;
  }

  ASSERT_TRUE(server_->Thaw());
  EXPECT_NO_THROW(store.Ping());
  EXPECT_EQ(sessions.Account(token, 2000), id);
  EXPECT_EQ(store.AddTodos(id, [] {
    std::vector<NewTodo> v;
    v.push_back(Item("after", 1));
    return v;
  }(), 4).size(), 1u);
  auto todos = store.Todos(id);
  ASSERT_FALSE(todos.empty());
  EXPECT_EQ(todos.back().content, "after");
}

TEST(PostgresUrl, ThePasswordNeverReachesTheLog) {
  const std::pair<const char*, const char*> cases[] = {
      {"postgresql://vetrio:s3cret@db.example.org:5432/vetrio", "postgresql://vetrio:***@db.example.org:5432/vetrio"},
      {"postgres://vetrio:p%40ss:w@db/vetrio?sslmode=require", "postgres://vetrio:***@db/vetrio?sslmode=require"},
      {"postgresql://vetrio@db/vetrio?password=s3cret&sslmode=require",
       "postgresql://vetrio@db/vetrio?password=***&sslmode=require"},
      {"postgresql://db/vetrio?sslmode=require&password=s3cret", "postgresql://db/vetrio?sslmode=require&password=***"},
      {"postgresql://vetrio@db/vetrio", "postgresql://vetrio@db/vetrio"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(PostgresStore::MaskedUrl(url), shown) << url;
}

}  // namespace
}  // namespace vetrio::service::testing
