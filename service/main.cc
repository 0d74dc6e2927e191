// vetrio-service: the to-do service the desktop client signs in to.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "domain/gate.h"
#include "domain/passwords.h"
#include "http/service.h"
#include "config.h"
#include "domain/pictures.h"
#include "handlers/handlers.h"
#include "util/crypto.h"
#include "http/server.h"
#include "store/postgres_store.h"
#include "store/sqlite_store.h"
#include "util/address.h"
#include "util/text.h"

namespace {

using namespace vetrio::service;

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// mkdir -p, each new folder private to its owner.
bool MakeFolders(const std::string& path, std::string* error) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = part + ": " + std::strerror(errno);
      return false;
    }
  }
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *error = path + ": not a folder";
    return false;
  }
  return true;
}

// A data folder that cannot be written (read-only file system, another owner) is found at
// start, with its reason, rather than at a user's first write. 0, or the errno of the failure.
int WriteCheck(const std::string& folder) {
  std::string probe = folder + "/.write-check";
  int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int reason = fd < 0 ? errno : write(fd, "x", 1) == 1 ? 0 : errno;
  if (fd >= 0) close(fd);
  unlink(probe.c_str());
  return reason;
}

int Fail(const std::string& message, int code = 1) {
  std::fprintf(stderr, "vetrio-service: %s\n", message.c_str());
  return code;
}

bool IsPostgres(const Config& config) { return config.database.starts_with("postgres"); }

std::string SqlitePath(const Config& config) {
  return config.database.empty() ? config.data_dir + "/vetrio.db" : config.database.substr(7);
}

// The password from --database-password-file: its first line.
bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error) {
  if (path.empty()) return true;
  std::ifstream in(path);
  if (!in || !std::getline(in, *password)) {
    *error = "--database-password-file: cannot read " + path;
    return false;
  }
  if (!password->empty() && password->back() == '\r') password->pop_back();
  return true;
}

int Backup(const Config& config, const std::string& file) {
  if (IsPostgres(config)) {
    return Fail("backup copies SQLite databases; for PostgreSQL use pg_dump (see the README)", 2);
  }
  try {
    SqliteStore store(SqlitePath(config), 1);
    store.Backup(file);
  } catch (const StoreError& e) {
    return Fail(std::string("backup failed: ") + e.what());
  }
  std::fprintf(stderr, "vetrio-service: wrote %s\n", file.c_str());
  return 0;
}

// The store the service would open, for the operator's commands: the same file or database,
// each write in its own transaction, so they are safe beside a running service.
std::unique_ptr<Store> OpenStore(const Config& config, std::string* error) {
  const std::chrono::milliseconds timeout = std::chrono::seconds(config.database_timeout_seconds);
  if (IsPostgres(config)) {
    std::string password;
    if (!ReadPasswordFile(config.database_password_file, &password, error)) return nullptr;
    return std::make_unique<PostgresStore>(config.database, password, 1, timeout);
  }
  return std::make_unique<SqliteStore>(SqlitePath(config), 1, timeout);
}

// An operator's command: `user list`, or `user disable|enable|delete|reset-password NAME`.
struct UserCommand {
  std::string action;
  std::string name;
};

// Items are those the account sees; deleted ones kept for restoring are counted apart, and their
// pictures are among the picture bytes (what the store holds).
void PrintAccounts(Store& store) {
  std::printf("%-24s %-24s %8s %14s %8s %8s %s\n", "name", "display name", "items", "picture bytes", "sessions",
              "disabled", "deleted (restorable)");
  for (const AccountUsage& u : store.Accounts()) {
    std::printf("%-24s %-24s %8lld %14lld %8lld %8s %lld\n", u.account.username.c_str(),
                u.account.display_name.c_str(), static_cast<long long>(u.items),
                static_cast<long long>(u.picture_bytes), static_cast<long long>(u.sessions),
                u.account.disabled ? "yes" : "no", static_cast<long long>(u.deleted_items));
  }
}

int RunUserCommand(const Config& config, const UserCommand& command) {
  try {
    std::string error;
    std::unique_ptr<Store> store = OpenStore(config, &error);
    if (!store) return Fail(error);
    if (command.action == "list") {
      PrintAccounts(*store);
      return 0;
    }
    std::optional<Account> account = store->AccountByKey(UserNameKey(Trim(command.name)));
    if (!account) return Fail("no account named '" + command.name + "'", 2);
    const char* name = account->username.c_str();
    if (command.action == "disable" || command.action == "enable") {
      bool disable = command.action == "disable";
      if (!store->SetDisabled(account->id, disable)) return Fail("no account named '" + command.name + "'", 2);
      std::printf("%s %s%s\n", name, disable ? "disabled" : "enabled", disable ? "; its sessions ended" : "");
      return 0;
    }
    if (command.action == "delete") {
      AccountUsage usage{*account};
      for (const AccountUsage& u : store->Accounts()) {
        if (u.account.id == account->id) usage = u;
      }
      if (!store->DeleteAccount(account->id)) return Fail("no account named '" + command.name + "'", 2);
      std::printf("deleted %s: %lld items, %lld deleted items kept for restoring, %lld picture bytes, %lld sessions\n",
                  name, static_cast<long long>(usage.items), static_cast<long long>(usage.deleted_items),
                  static_cast<long long>(usage.picture_bytes), static_cast<long long>(usage.sessions));
      return 0;
    }
    // reset-password: 20 random characters from an alphabet without look-alikes.
    static constexpr char kAlphabet[] = "abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string random = RandomHex(40), password;
    for (size_t i = 0; i < 20; ++i) {
      password += kAlphabet[std::stoul(random.substr(i * 2, 2), nullptr, 16) % (sizeof kAlphabet - 1)];
    }
    Gate gate(1, 1);
    Passwords passwords(gate);
    auto hash = passwords.Hash(password);
    if (!hash) return Fail("cannot hash the new password: " + hash.failure().message);
    if (!store->SetPassword(account->id, *hash, "")) return Fail("no account named '" + command.name + "'", 2);
    std::printf("%s\n", password.c_str());
    std::fprintf(stderr, "vetrio-service: new password of %s printed above, once; every session of it ended\n", name);
    return 0;
  } catch (const StoreError& e) {
    return Fail(std::string("cannot reach the database: ") + e.what());
  }
}

// Reads `user ACTION [NAME]` off the front of `args`; false with `error` when it is malformed.
bool TakeUserCommand(std::vector<std::string>& args, UserCommand* command, std::string* error) {
  if (args.size() < 2 || args[1].starts_with("--")) {
    *error = "user needs a command: list, disable, enable, delete or reset-password (see --help)";
    return false;
  }
  command->action = args[1];
  bool named = command->action == "disable" || command->action == "enable" || command->action == "delete" ||
               command->action == "reset-password";
  if (!named && command->action != "list") {
    *error = "user: unknown command '" + command->action + "' (see --help)";
    return false;
  }
  size_t used = 2;
  if (named) {
    if (args.size() < 3 || args[2].starts_with("--")) {
      *error = "user " + command->action + " needs a user name";
      return false;
    }
    command->name = args[2];
    used = 3;
  }
  args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(used));
  return true;
}

// `export --user NAME FILE` or `import --user NAME FILE`; FILE "-" is stdout or stdin.
struct FileCommand {
  std::string action;
  std::string name;
  std::string file;
};

// Reads `export|import --user NAME FILE` off the front of `args`; false with `error` when malformed.
bool TakeFileCommand(std::vector<std::string>& args, FileCommand* command, std::string* error) {
  if (args.size() < 4 || args[1] != "--user" || args[2].starts_with("--") ||
      (args[3].starts_with("--") && args[3] != "-")) {
    *error = args[0] + " needs --user NAME and a file name, or - (see --help)";
    return false;
  }
  *command = {args[0], args[2], args[3]};
  args.erase(args.begin(), args.begin() + 4);
  return true;
}

// The operator's export and import. The import reads the whole file into memory, with no
// limit beyond that: it is the operator's own file.
int RunFileCommand(const Config& config, const FileCommand& command) {
  try {
    std::string error;
    std::unique_ptr<Store> store = OpenStore(config, &error);
    if (!store) return Fail(error);
    store->SetQuotas(Quotas{config.max_items, int64_t{config.max_picture_mb} * 1024 * 1024});
    std::optional<Account> account = store->AccountByKey(UserNameKey(Trim(command.name)));
    if (!account) return Fail("no account named '" + command.name + "'", 2);
    if (command.action == "export") {
      std::string text = ExportFile(*store, *account, NowMillis());
      std::FILE* out = command.file == "-" ? stdout : std::fopen(command.file.c_str(), "wb");
      if (!out) return Fail(command.file + ": " + std::strerror(errno));
      bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
      written = (out == stdout ? std::fflush(out) : std::fclose(out)) == 0 && written;
      if (!written) return Fail(command.file + ": cannot write");
      std::fprintf(stderr, "vetrio-service: exported the items of %s\n", account->username.c_str());
      return 0;
    }
    std::string text;
    {
      std::FILE* in = command.file == "-" ? stdin : std::fopen(command.file.c_str(), "rb");
      if (!in) return Fail(command.file + ": " + std::strerror(errno));
      char buffer[1 << 16];
      size_t got;
      while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, got);
      bool failed = std::ferror(in);
      if (in != stdin) std::fclose(in);
      if (failed) return Fail(command.file + ": cannot read");
    }
    nlohmann::json file = nlohmann::json::parse(text, nullptr, false);
    text = std::string();
    if (file.is_discarded()) return Fail(command.file + ": not valid JSON", 2);
    auto count = ImportFile(*store, account->id, std::move(file), NowMillis());
    if (!count) return Fail(command.file + ": " + count.failure().message, 2);
    std::printf("imported %zu items into %s\n", *count, account->username.c_str());
    return 0;
  } catch (const QuotaExceeded& full) {
    return Fail(std::string("nothing imported: the account would pass its ") + full.what() + " (" +
                std::to_string(full.limit()) + ")");
  } catch (const StoreError& e) {
    return Fail(std::string("cannot reach the database: ") + e.what());
  }
}

TransportOptions TransportOf(const Config& config) {
  TransportOptions options;
  options.io_threads = config.io_threads;
  options.workers = config.threads;
  options.queue = config.queue;
  options.max_connections = config.max_connections;
  options.max_header_bytes = static_cast<size_t>(config.max_header_bytes);
  options.max_header_lines = config.max_header_lines;
  options.header_seconds = config.header_timeout;
  options.idle_seconds = config.idle_timeout;
  options.body_min_rate = static_cast<size_t>(config.body_min_rate) * 1024;
  options.body_grace_seconds = config.body_grace;
  options.body_memory = static_cast<size_t>(config.body_memory) * 1024 * 1024;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string backup_file;
  if (!args.empty() && args[0] == "backup") {
    if (args.size() < 2 || args[1].starts_with("--")) return Fail("backup needs a file name (see --help)", 2);
    backup_file = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  std::string error;
  UserCommand user_command;
  if (!args.empty() && args[0] == "user" && !TakeUserCommand(args, &user_command, &error)) return Fail(error, 2);
  FileCommand file_command;
  if (!args.empty() && (args[0] == "export" || args[0] == "import") && !TakeFileCommand(args, &file_command, &error)) {
    return Fail(error, 2);
  }
  Config config;
  if (!ParseConfig(args, [](const char* name) { return std::getenv(name); }, &config, &error)) {
    return Fail(error, 2);
  }
  if (config.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Blocks of a MiB and more (request bodies, pictures, list bodies) are mapped on their own and
  // given back when freed. Left to glibc, the threshold rises after the first large free, and
  // such blocks then stay in the heaps of the worker threads: a burst of picture uploads would
  // leave gigabytes resident after it was answered.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // Fixing that threshold also fixes the trim threshold at its small default, and every
  // answer of a few hundred KB would then give its pages back and fault them in again.
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
  // Everything the service writes (database, its journal, the key) is for its own user only.
  umask(077);
  if (!InitCrypto()) return Fail("libsodium cannot start (no random source)");
  if (!StartPictureDecoder()) return Fail("libvips cannot start (pictures could not be checked)");
  if (!MakeFolders(config.data_dir, &error)) return Fail("data folder: " + error);
  if (!backup_file.empty()) return Backup(config, backup_file);
  if (!user_command.action.empty()) return RunUserCommand(config, user_command);
  if (!file_command.action.empty()) return RunFileCommand(config, file_command);
  if (int reason = WriteCheck(config.data_dir); reason == ENOSPC || reason == EDQUOT) {
    // Reads still work on a full disk: serve them, and say why writes will fail.
    std::fprintf(stderr, "vetrio-service: data folder %s is full; writes will fail until space is freed\n",
                 config.data_dir.c_str());
  } else if (reason != 0) {
    return Fail("data folder " + config.data_dir + " cannot be written (" + std::strerror(reason) + ")");
  }

  // SIGINT and SIGTERM are taken by one thread with sigwait; every other thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto key = SealingKey::LoadOrCreate(config.data_dir + "/service.key", &error);
  if (!key) return Fail(error);
  std::unique_ptr<Store> store;
  const std::chrono::milliseconds database_timeout = std::chrono::seconds(config.database_timeout_seconds);
  std::string shown_database = IsPostgres(config) ? PostgresStore::MaskedUrl(config.database) : SqlitePath(config);
  try {
    if (IsPostgres(config)) {
      std::string password;
      if (!ReadPasswordFile(config.database_password_file, &password, &error)) return Fail(error);
      auto postgres = std::make_unique<PostgresStore>(config.database, password, 16, database_timeout);
      if (!postgres->SameSealingKey(*key)) {
        return Fail(config.data_dir +
                    "/service.key differs from the key of the other instances on this database; give every "
                    "instance the same service.key");
      }
      store = std::move(postgres);
    } else {
      store = std::make_unique<SqliteStore>(SqlitePath(config), 16, database_timeout);
    }
  } catch (const StoreError& e) {
    return Fail(std::string("cannot open the database: ") + e.what());
  }

  ServiceOptions options;
  options.allowed_origins = config.allowed_origins;
  options.registration_open = config.registration_open;
  options.default_model = {config.model_endpoint, config.model_name, config.model_key};
  options.model_configured = options.default_model.Complete();
  options.model_limits.allow_private = config.model_allow_private;
  options.model_limits.attempt_ms = config.model_timeout * 1000LL;
  options.time_zone = config.time_zone;
  constexpr int64_t kDayMs = 24LL * 3600 * 1000;
  options.session_idle_ms = config.session_idle_days * kDayMs;
  options.session_max_ms = config.session_max_days * kDayMs;
  options.max_sessions = config.max_sessions;
  options.quotas = Quotas{config.max_items, int64_t{config.max_picture_mb} * 1024 * 1024};
  for (const std::string& range : config.trusted_proxies) options.trusted_proxies.push_back(*ParseAddressRange(range));
  options.events_keepalive = std::chrono::seconds(config.events_keepalive);
  {
    // The transport goes before the service it serves, and the service before the store.
    Service service(*store, *key, options, NowMillis);
    HttpServer server(service, TransportOf(config));
    int port = server.Bind(config.host, config.port, &error);
    if (port < 0) return Fail(error);

    // /metrics has its own listener, off unless asked: the public one never serves it.
    std::unique_ptr<MetricsServer> metrics;
    std::thread metrics_thread;
    if (config.metrics_port >= 0) {
      metrics = std::make_unique<MetricsServer>();
      int metrics_port = metrics->Bind(config.metrics_host, config.metrics_port, &error);
      if (metrics_port < 0) return Fail(error);
      std::string shown = config.metrics_host.find(':') != std::string::npos ? "[" + config.metrics_host + "]"
                                                                             : config.metrics_host;
      std::fprintf(stderr, "vetrio-service: metrics on http://%s:%d/metrics\n", shown.c_str(), metrics_port);
      metrics_thread = std::thread([&metrics] { metrics->Run(); });
    }

    std::thread stopper([&server, &metrics, stop_signals] {
      int signal_number = 0;
      sigwait(&stop_signals, &signal_number);
      std::fprintf(stderr, "vetrio-service: stopping (%s)\n", strsignal(signal_number));
      if (metrics) metrics->Stop();
      server.Stop();
    });
    stopper.detach();

    std::string shown_host = config.host.find(':') != std::string::npos ? "[" + config.host + "]" : config.host;
    std::fprintf(stderr, "vetrio-service: listening on http://%s:%d (data in %s, database %s, registration %s)\n",
                 shown_host.c_str(), port, config.data_dir.c_str(), shown_database.c_str(),
                 config.registration_open ? "open" : "closed");
    for (const std::string& warning : config.warnings) std::fprintf(stderr, "vetrio-service: %s\n", warning.c_str());
    // The endpoint and the name only: never the key.
    if (options.model_configured) {
      std::fprintf(stderr, "vetrio-service: default model %s at %s\n", config.model_name.c_str(),
                   config.model_endpoint.c_str());
    }
    if (!IsLoopback(config.host)) {
      std::fprintf(stderr,
                   "vetrio-service: reachable from other machines; serve it to them through a TLS reverse proxy, "
                   "since passwords and tokens travel in every request\n");
    }
    server.Run();
    if (metrics) {
      metrics->Stop();
      metrics_thread.join();
    }
  }
  store.reset();
  std::fprintf(stderr, "vetrio-service: stopped\n");
  return 0;
}
