// The service's settings: command-line flags, each with an environment variable.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vetrio::service {

struct Config {
  std::string host = "127.0.0.1";
  int port = 8790;
  std::string data_dir;
  // "sqlite:PATH", or a postgresql:// or postgres:// URL; empty means the file in the data folder.
  std::string database;
  std::string database_password_file;
  // How long one database call may wait (a lock, a connection, the server's answer) before the
  // request gets 503.
  int database_timeout_seconds = 5;
  std::vector<std::string> allowed_origins;
  bool registration_open = true;
  int threads = 64;
  // Where /metrics is served; off (port -1) unless asked. Never on the main listener.
  std::string metrics_host;
  int metrics_port = -1;
  bool help = false;
  // The model of accounts without their own; the key is read from `model_key_file`, trimmed.
  std::string model_endpoint;
  std::string model_name;
  std::string model_key_file;
  std::string model_key;
  bool model_allow_private = false;  // may accounts' endpoints be on private addresses?
  int model_timeout = 30;            // seconds one model attempt may take
  std::string time_zone;             // IANA name; empty: the machine's
  std::vector<std::string> warnings; // for the log at start
  // The transport's limits; see kUsage.
  int io_threads = 0;  // 0: one per core
  int queue = 256;
  int max_connections = 20'000;
  int max_header_bytes = 16 * 1024;
  int max_header_lines = 100;
  int header_timeout = 10;  // seconds
  int idle_timeout = 60;    // seconds
  int body_min_rate = 4;    // KiB a second
  int body_grace = 10;      // seconds
  int body_memory = 160;    // MiB
  // Accounts: session lifetimes, quotas, and the proxies whose forwarded addresses are believed.
  int session_idle_days = 30;
  int session_max_days = 365;
  int max_sessions = 50;
  int max_items = 20'000;
  int max_picture_mb = 1024;
  int events_keepalive = 25;  // seconds of quiet on an event stream before a keepalive
  std::vector<std::string> trusted_proxies;  // CIDR ranges, checked by ParseConfig
};

// Reads `args` (without the program name) over the environment, read through `env`.
// Returns false with `error` set for the user when a flag or value is wrong.
bool ParseConfig(const std::vector<std::string>& args, const std::function<const char*(const char*)>& env,
                 Config* config, std::string* error);

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopback(const std::string& host);

extern const char kUsage[];

}  // namespace vetrio::service
