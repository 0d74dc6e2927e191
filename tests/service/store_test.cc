// The SQLite store: schema versions, transactions, ownership and concurrent writers.
#include <sqlite3.h>

#include <set>
#include <thread>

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

class StoreTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.path() + "/vetrio.db"; }
  TempDir dir_;
};

TEST_F(StoreTest, DataOutlivesTheStoreAndTheSchemaIsVersioned) {
  int64_t id = 0;
  {
    SqliteStore store(Path());
    id = *store.CreateAccount(NewAccount("amy"), 1);
    store.AddTodos(id, [] {
      std::vector<NewTodo> v;
      v.push_back(Item("one", 2));
      return v;
    }(), 5);
  }
  SqliteStore store(Path());
  auto todos = store.Todos(id);
  ASSERT_EQ(todos.size(), 1u);
  EXPECT_EQ(todos[0].content, "one");
  EXPECT_EQ(todos[0].image_ids.size(), 2u);
  EXPECT_EQ(store.Image(id, todos[0].image_ids[1])->bytes, "bytes1");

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

TEST_F(StoreTest, NamesAreUniqueByKey) {
  SqliteStore store(Path());
  EXPECT_TRUE(store.CreateAccount(NewAccount("amy"), 1));
  EXPECT_FALSE(store.CreateAccount(NewAccount("amy"), 2));
  EXPECT_TRUE(store.CreateAccount(NewAccount("bob"), 3));
}

TEST_F(StoreTest, AChangeThatFailsHalfwayLeavesNothingBehind) {
  SqliteStore store(Path());
  int64_t id = *store.CreateAccount(NewAccount("amy"), 1);
  std::string todo_id = store.AddTodos(id, [] {
    std::vector<NewTodo> v;
    v.push_back(Item("one", 1));
    return v;
  }(), 1)[0].id;
  EXPECT_THROW(store.UpdateTodo(
                   id, todo_id,
                   [](Todo& t) {
                     t.content = "changed";
                     throw std::runtime_error("refused midway");
                   },
                   std::vector<NewImage>{}, 2),
               std::runtime_error);
  auto todos = store.Todos(id);
  EXPECT_EQ(todos[0].content, "one");
  EXPECT_EQ(todos[0].image_ids.size(), 1u);
  // The connection is usable after the rollback.
  EXPECT_TRUE(store.UpdateTodo(id, todo_id, [](Todo& t) { t.content = "two"; }, std::nullopt, 3));
  EXPECT_EQ(store.Todos(id)[0].content, "two");
}

TEST_F(StoreTest, ItemsBelongToOneAccount) {
  SqliteStore store(Path());
  int64_t amy = *store.CreateAccount(NewAccount("amy"), 1);
  int64_t bob = *store.CreateAccount(NewAccount("bob"), 1);
  Todo todo = store.AddTodos(amy, [] {
    std::vector<NewTodo> v;
    v.push_back(Item("amy's", 1));
    return v;
  }(), 1)[0];
  EXPECT_FALSE(store.UpdateTodo(bob, todo.id, [](Todo& t) { t.content = "x"; }, std::nullopt, 2));
  EXPECT_FALSE(store.DeleteTodo(bob, todo.id));
  EXPECT_FALSE(store.Image(bob, todo.image_ids[0]));
  for (const char* id : {"", "0", "01", "-1", "1e3", "99999999999999999999", "1; DROP TABLE todos"}) {
    EXPECT_FALSE(store.DeleteTodo(amy, id)) << id;
  }
  EXPECT_TRUE(store.DeleteTodo(amy, todo.id));
  EXPECT_FALSE(store.Image(amy, todo.image_ids[0]));  // pictures go with their item
}

TEST_F(StoreTest, ConcurrentWritersAllLand) {
  SqliteStore store(Path());
  int64_t id = *store.CreateAccount(NewAccount("amy"), 1);
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&store, id, w] {
      for (int i = 0; i < 25; ++i) {
        std::vector<NewTodo> v;
        v.push_back(Item("w" + std::to_string(w) + "-" + std::to_string(i)));
        store.AddTodos(id, std::move(v), i);
      }
    });
  }
  for (auto& t : writers) t.join();
  auto todos = store.Todos(id);
  std::set<std::string> ids, contents;
  for (const Todo& t : todos) {
    ids.insert(t.id);
    contents.insert(t.content);
  }
  EXPECT_EQ(todos.size(), 200u);
  EXPECT_EQ(ids.size(), 200u);
  EXPECT_EQ(contents.size(), 200u);
}

TEST_F(StoreTest, IdsAreNeverReused) {
  SqliteStore store(Path());
  int64_t id = *store.CreateAccount(NewAccount("amy"), 1);
  auto add = [&] {
    std::vector<NewTodo> v;
    v.push_back(Item("x"));
    return store.AddTodos(id, std::move(v), 1)[0].id;
  };
  std::string first = add();
  store.DeleteTodo(id, first);
  EXPECT_NE(add(), first);  // a restored item is a new one; an old id never names it
}

}  // namespace
}  // namespace vetrio::service::testing
