// The store in PostgreSQL, shared by several service instances: items, pictures (bytea),
// sessions and the sign-in and registration counters all live in the database.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/crypto.h"
#include "store/store.h"

namespace vetrio::service {

class PostgresStore final : public Store {
 public:
  // Connects to `url` (postgresql://...; `password`, when not empty, over the URL's) and
  // brings the schema up to date under an advisory lock, so that instances starting together
  // take turns. Throws StoreError with a message for the operator when that fails, or when
  // the database was written by a newer version of the service.
  // Each call waits at most `timeout` in all (for a connection, for the server's answers); the
  // server is told the same limit for each statement. Past it the call fails with kUnavailable.
  PostgresStore(const std::string& url, const std::string& password, int connections = 16,
                std::chrono::milliseconds timeout = kDefaultStoreTimeout);
  ~PostgresStore() override;

  static int SchemaVersion();  // the version this build writes
  // `url` with its password replaced by "***", for the log.
  static std::string MaskedUrl(const std::string& url);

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

  // Whether `key` is the one the instances on this database seal model keys with (the first
  // instance to ask sets it): every instance needs the same service.key to open them.
  bool SameSealingKey(const SealingKey& key);

  // Every instance on the database hears the others' writes (and its own) through one
  // connection of its own that LISTENs: a thread of the store's, connecting again with growing
  // pauses (up to 5 s) when the database goes away, and telling the listener account 0 once it
  // is back. Waits (at most the store's time limit) for the first LISTEN to be in place.
  void WatchTodos(TodosListener listener) override;

  bool SharesAttempts() const override { return true; }
  bool BeginAttempt(const std::string& key, int64_t now, int limit, int64_t window_ms) override;
  void RefundAttempt(const std::string& key) override;

  class Connection;

 private:
  class Lease;
  // Runs `work` on a pooled connection, all by the call's deadline. A connection found dead
  // (the server restarted since it was last used) is replaced and `work` run once more when
  // that cannot repeat a write: when `idempotent`, or when the dead connection failed at the
  // transaction's BEGIN. A server silent past the deadline is not tried again.
  template <typename Work>
  auto Run(bool idempotent, Work&& work);
  std::unique_ptr<Connection> Connect(std::chrono::steady_clock::time_point deadline);
  std::unique_ptr<Connection> Acquire(std::chrono::steady_clock::time_point deadline);
  void Release(std::unique_ptr<Connection> connection);
  void CloseIdle();  // closes the pooled connections not in use
  void Listen();     // the listening thread
  void StopListening();
  // Waits `pause`; false when told to stop meanwhile.
  bool PauseListening(std::chrono::milliseconds pause);

  std::string url_;
  std::string password_;
  std::chrono::milliseconds timeout_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<Connection>> idle_;
  int free_slots_;  // connections that may still be opened
  int64_t last_sweep_ = 0;
  std::thread listen_thread_;
  int wake_fd_ = -1;  // an eventfd that stops the listening thread
  std::mutex listen_mutex_;
  std::condition_variable listen_started_;
  bool first_listen_done_ = false;  // under listen_mutex_
};

}  // namespace vetrio::service
