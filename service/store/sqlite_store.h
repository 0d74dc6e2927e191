// The store in one SQLite file (write-ahead log, synchronous commits), for one machine.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/store.h"

namespace vetrio::service {

class SqliteStore final : public Store {
 public:
  // Opens (creating when new) the database at `path` and brings its schema up to date.
  // Throws StoreError with a message for the operator when that fails, or when the
  // file was written by a newer version of the service. A call waits at most `timeout` for
  // a connection, for its turn among this process's writers and for another process's lock.
  explicit SqliteStore(const std::string& path, int connections = 16,
                       std::chrono::milliseconds timeout = kDefaultStoreTimeout);
  ~SqliteStore() override;

  static int SchemaVersion();  // the version this build writes

  void Ping() override;
  std::optional<Account> AccountByKey(const std::string& username_key) override;
  std::optional<Account> AccountById(int64_t id) override;
  std::optional<int64_t> CreateAccount(const Account& account, int64_t now) override;
  bool UpdateAccount(int64_t id, const std::function<void(Account&)>& change) override;
  bool SetPassword(int64_t id, const std::string& hash, const std::string& keep_session_digest) override;
  void InsertSession(const Session& session, int keep_at_most = 0) override;
  std::optional<Session> FindSession(const std::string& digest) override;
  std::vector<std::pair<std::string, std::string>> CalendarNames(int64_t account_id) override;
  int64_t AddAppPassword(const AppPassword& password) override;
  std::vector<AppPassword> AppPasswords(int64_t account_id) override;
  std::optional<AppPassword> FindAppPassword(const std::string& digest) override;
  void TouchAppPassword(int64_t id, int64_t used_at) override;
  bool DeleteAppPassword(int64_t account_id, int64_t id) override;
  void TouchSession(const std::string& digest, int64_t used_at, const std::string& address = "") override;
  bool DeleteSession(const std::string& digest) override;
  int64_t DeleteOtherSessions(int64_t account_id, const std::string& keep_digest) override;
  std::vector<Session> AccountSessions(int64_t account_id) override;
  std::vector<AccountUsage> Accounts() override;
  bool SetDisabled(int64_t id, bool disabled) override;
  bool DeleteAccount(int64_t id) override;
  std::vector<Todo> Todos(int64_t account_id, int64_t* version = nullptr) override;
  int64_t TodosVersion(int64_t account_id) override;
  std::vector<Todo> AddTodos(int64_t account_id, std::vector<NewTodo> todos, int64_t now) override;
  TodoChanges TodosSince(int64_t account_id, int64_t since) override;
  TodoWrite UpdateTodoIf(int64_t account_id, const std::string& id, const std::function<void(Todo&)>& change,
                         std::optional<std::vector<Picture>> images, int64_t now,
                         const ExpectedVersions& expected) override;
  TodoWrite DeleteTodoIf(int64_t account_id, const std::string& id, int64_t now,
                         const ExpectedVersions& expected) override;
  std::optional<Todo> RestoreTodo(int64_t account_id, const std::string& id, int64_t now) override;
  std::optional<Todo> FindTodo(int64_t account_id, const std::string& id) override;
  std::vector<Completion> Completions(int64_t account_id, const std::string& id) override;
  std::optional<Picture> Image(int64_t account_id, const std::string& image_id) override;
  std::optional<Thumbnail> ImageThumbnail(int64_t account_id, const std::string& image_id) override;
  void SetImageThumbnail(int64_t account_id, const std::string& image_id, const Thumbnail& thumbnail) override;

  // Writes a consistent copy of the database to `path` while the service runs.
  void Backup(const std::string& path);

 private:
  class Lease;
  sqlite3* Acquire();
  void Release(sqlite3* db);
  // This process's turn to write, or StoreError kUnavailable when it does not come in time.
  std::unique_lock<std::timed_mutex> WriterTurn();

  std::string path_;
  std::chrono::milliseconds timeout_;
  // Writers of this process take turns here instead of in SQLite's busy handler, whose
  // growing sleeps (up to 100 ms) would become the service's slowest answers.
  std::timed_mutex write_mutex_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<sqlite3*> idle_;
  std::vector<sqlite3*> all_;
};

}  // namespace vetrio::service
