/*
 * Turns the service's environment variables and command-line options into one filled Config, or
 * into a single message that says what was wrong. ParseConfig drives it: it picks a data folder,
 * applies the environment, lays the flags over that, and then checks what depends on several
 * settings at once. Both sources go through the same small setters, which check a value before
 * they store it and return false with the error text set. Plain integer settings come from one
 * table that serves the environment pass and the flag pass alike. Parsing stops at the first
 * failure, and the Config may by then hold part of the new settings, so a caller should use it
 * only after a true result.
 */
#include "config.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

#include "recognition/model/model_client.h"
#include "util/address.h"
#include "util/text.h"

namespace vetrio::service {

// The ranges and variable names in this text are written by hand and nothing ties them to the
// code, so a change in kNumberFlags or in a setter has to be made here too. ParseConfig knows only
// the options: a command word, a FILE or --user left in its arguments is refused as an unknown
// option. The text must not contain a closing parenthesis directly followed by a double quote,
// since that ends the raw string.
const char kUsage[] = R"(Usage: vetrio-service [options]
       vetrio-service backup FILE [--data DIR]
       vetrio-service user list|disable NAME|enable NAME|delete NAME|reset-password NAME
                      [--data DIR] [--database URL]
       vetrio-service export|import --user NAME FILE [--data DIR] [--database URL]

The vetrio to-do service: accounts, items and pictures in one SQLite file, or in
PostgreSQL for several instances (--database).

Options (each also read from the environment variable in brackets; a flag wins):
  --listen HOST:PORT     where to listen [VETRIO_LISTEN] (default 127.0.0.1:8790;
                         use 0.0.0.0:8790 or [::]:8790 to serve other machines,
                         behind a TLS reverse proxy)
  --data DIR             data folder [VETRIO_DATA]
                         (default $XDG_DATA_HOME/vetrio-service, else
                         ~/.local/share/vetrio-service)
  --database sqlite:PATH | postgresql://USER@HOST:PORT/DB
                         where the accounts and items live [VETRIO_DATABASE]
                         (default sqlite:DIR/vetrio.db in the data folder); on
                         PostgreSQL several instances may share one database
  --database-password-file FILE
                         the PostgreSQL password, read from FILE
                         [VETRIO_DATABASE_PASSWORD_FILE] (else from the URL or
                         PGPASSFILE)
  --database-timeout SECONDS
                         how long one database call may wait for a lock, a
                         connection or the server's answer before the request
                         fails with 503, 1 to 600 [VETRIO_DATABASE_TIMEOUT]
                         (default 5)
  --allow-origin ORIGIN  also allow pages of this origin, e.g. https://todo.example.org;
                         repeatable [VETRIO_ALLOW_ORIGIN, separated by commas]
                         (the desktop client's origins are always allowed)
  --registration open|closed
                         whether new accounts may register [VETRIO_REGISTRATION]
                         (default open)
  --threads N            worker threads for requests that wait on the database,
                         password hashing or a model, 4 to 1024 [VETRIO_THREADS]
                         (default 64); connections do not hold one
  --model-endpoint URL   the model of accounts that have none of their own: an
                         OpenAI-compatible interface, e.g. https://api.x.ai/v1
                         [VETRIO_MODEL_ENDPOINT]; needs --model and --model-key-file
  --model NAME           its model name [VETRIO_MODEL]
  --model-key-file PATH  a file holding its API key, readable by this user only
                         [VETRIO_MODEL_KEY_FILE]
  --model-allow-private  let accounts' own model endpoints be on loopback or private
                         addresses (a model on the home network) [VETRIO_MODEL_ALLOW_PRIVATE=1];
                         off by default, since an account could make the service
                         reach any machine of this network
  --model-timeout SECONDS
                         how long one model attempt may take, 1 to 600
                         [VETRIO_MODEL_TIMEOUT] (default 30); past it the capture
                         is read offline
  --time-zone ZONE       IANA time zone captures are read in, e.g. Asia/Shanghai
                         [VETRIO_TIME_ZONE] (default the machine's)
  --metrics-listen HOST:PORT
                         serve /metrics (Prometheus text format) on this second
                         listener [VETRIO_METRICS_LISTEN] (default off; keep it on
                         loopback or a private network)
  --help                 show this text

Accounts (each also from the environment):
  --session-idle-days N  days a session may go unused before it ends, 1 to 3650
                         [VETRIO_SESSION_IDLE_DAYS] (default 30)
  --session-max-days N   days a session lives however often it is used, 1 to 36500
                         [VETRIO_SESSION_MAX_DAYS] (default 365)
  --max-sessions N       sessions one account may hold, 1 to 100000 [VETRIO_MAX_SESSIONS]
                         (default 50); a new sign-in beyond it ends the session used
                         longest ago rather than being refused
  --max-items N          items one account may hold, 1 to 100000000 [VETRIO_MAX_ITEMS]
                         (default 20000); beyond it 413
  --max-picture-mb N     MB of pictures one account may hold, 1 to 1048576
                         [VETRIO_MAX_PICTURE_MB] (default 1024); beyond it 507
  --trusted-proxy CIDR   a reverse proxy whose X-Forwarded-For (or Forwarded: for=)
                         names the client, e.g. 127.0.0.1/32; repeatable
                         [VETRIO_TRUSTED_PROXY, separated by commas]; from any other
                         peer those headers are ignored (default none)

Operator commands, on the same data folder or database, safe while the service runs:
  user list              every account: name, display name, items, picture bytes,
                         sessions, whether disabled
  user disable NAME      no more sign-ins (403), and its sessions end
  user enable NAME       sign-ins again
  user delete NAME       the account with its items, pictures and sessions, at once
  user reset-password NAME
                         a new random password, printed once; every session ends
  export --user NAME FILE
                         the account's items with their pictures as an export
                         file (JSON) to FILE, or to stdout when FILE is -
  import --user NAME FILE
                         every item of an export file (stdin when FILE is -)
                         added with new ids, all or nothing, under the quotas;
                         the file is read whole into memory, with no size limit
  An unknown NAME exits with status 2.

Transport limits (each also from the environment; what passes one is answered):
  --io-threads N         threads running the sockets, 1 to 256 [VETRIO_IO_THREADS]
                         (default one per core)
  --queue N              requests waiting for a worker, 1 to 100000 [VETRIO_QUEUE]
                         (default 256); beyond it 503 with Retry-After at once
  --max-connections N    open connections, 16 to 1000000 [VETRIO_MAX_CONNECTIONS]
                         (default 20000, and at most what the open-file limit
                         allows); beyond it 503 and close
  --max-header-bytes N   request line and headers together, 1024 to 1048576
                         [VETRIO_MAX_HEADER_BYTES] (default 16384); beyond it 431
  --max-header-lines N   header lines, 8 to 10000 [VETRIO_MAX_HEADER_LINES]
                         (default 100); beyond it 431
  --header-timeout S     seconds from a request's first byte to its last header,
                         1 to 3600 [VETRIO_HEADER_TIMEOUT] (default 10); then 408
  --idle-timeout S       seconds a kept-alive connection may wait for its next
                         request, 1 to 3600 [VETRIO_IDLE_TIMEOUT] (default 60)
  --body-min-rate KIB    KiB a second a body must arrive at, on average, once its
                         grace has passed, 0 to 1048576 [VETRIO_BODY_MIN_RATE]
                         (default 4; 0: no minimum); slower: 408
  --body-grace S         seconds a body may take before its rate counts, 1 to 3600
                         [VETRIO_BODY_GRACE] (default 10)
  --body-memory MIB      request bodies held in memory at once by this instance,
                         1 to 65536 [VETRIO_BODY_MEMORY] (default 160); beyond it
                         sockets wait unread until bodies are answered
  --events-keepalive S   seconds of quiet on an event stream (GET /api/events)
                         before a keepalive comment and a look at its session,
                         1 to 3600 [VETRIO_EVENTS_KEEPALIVE] (default 25)

Commands:
  backup FILE            write a consistent copy of the database to FILE while
                         the service may be running
)";

namespace {

// Leaves *port alone unless the whole text is a number in range. Zero is accepted and means that a
// free port is picked.
bool ParsePort(const std::string& text, int* port) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars skips no blanks and stops at the first character that is no digit, so the end check
  // is what refuses "80x". Empty text and numbers too large for an int come back as an error code,
  // and "-1" parses but fails the range.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 65535) return false;
  *port = value;
  return true;
}

// Splits the value into host and port, checks both, and stores them only when both are good, so a
// refused value leaves the earlier address whole. Names are not looked up: apart from localhost
// the host must be a literal IPv4 or IPv6 address.
bool ParseListen(const std::string& value, Config* config, std::string* error) {
  std::string host;
  std::string port;
  // Brackets keep the colons of an IPv6 address apart from the one before the port.
  if (value.starts_with("[")) {
    size_t close = value.find(']');
    if (close == std::string::npos || close + 1 >= value.size() || value[close + 1] != ':') {
      *error = "--listen: expected [IPv6]:PORT, got '" + value + "'";
      return false;
    }
    // For "[::1]:8790" the bracket closes at index 4, so the host is the 3 characters from index
    // 1, "::1", and the port starts at index 6. With nothing after the colon the port is empty and
    // ParsePort refuses it.
    host = value.substr(1, close - 1);
    port = value.substr(close + 2);
  } else {
    size_t colon = value.rfind(':');
    // The first and the last colon must be the same one. In "::1:8790" they are at 0 and 3, so an
    // IPv6 address without brackets is refused instead of being split at a guess.
    if (colon == std::string::npos || value.find(':') != colon) {
      *error = "--listen: expected HOST:PORT, got '" + value + "'";
      return false;
    }
    host = value.substr(0, colon);
    port = value.substr(colon + 1);
  }
  // Sized for an IPv6 address, the larger of the two. Only inet_pton's result counts here; the
  // bytes are not used.
  unsigned char buffer[16];
  if (host != "localhost" && inet_pton(AF_INET, host.c_str(), buffer) != 1 &&
      inet_pton(AF_INET6, host.c_str(), buffer) != 1) {
    *error = "--listen: '" + host + "' is not an IP address";
    return false;
  }
  // ParsePort writes into the Config directly, so this has to stay the last check that can fail.
  // Moved before the host check, it could leave a new port beside the old host.
  if (!ParsePort(port, &config->port)) {
    *error = "--listen: '" + port + "' is not a port (0-65535; 0 picks a free one)";
    return false;
  }
  // localhost is stored as the IPv4 loopback address, so the stored host is an IP literal
  // whichever way it was given.
  config->host = host == "localhost" ? "127.0.0.1" : host;
  return true;
}

// The second listener, for /metrics only; read like --listen.
bool ParseMetricsListen(const std::string& value, Config* config, std::string* error) {
  // ParseListen writes to host and port, so it gets a throwaway Config; given the real one it
  // would overwrite the main listener's address.
  Config scratch;
  if (!ParseListen(value, &scratch, error)) {
    // Relies on each ParseListen message starting with "--listen". A new message there without
    // that prefix would lose its first 8 characters here.
    error->replace(0, std::string("--listen").size(), "--metrics-listen");
    return false;
  }
  config->metrics_host = scratch.host;
  config->metrics_port = scratch.port;
  return true;
}

// scheme://host[:port], without a path; what a browser sends in Origin.
bool ValidOrigin(const std::string& origin) {
  // A value without "://", such as "null" or "*", is refused, and so is one with nothing before
  // it.
  size_t scheme_end = origin.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) return false;
  for (size_t i = 0; i < scheme_end; ++i) {
    char c = origin[i];
    // The cast matters: isalnum is undefined for negative values, which a plain char can hold for
    // bytes above 127.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  std::string rest = origin.substr(scheme_end + 3);
  if (rest.empty()) return false;
  for (char c : rest) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' && c != '[' && c != ']') {
      return false;
    }
  }
  return true;
}

// Takes a comma-separated list, trims blanks round each entry and appends the valid ones as they
// were written, without removing duplicates or changing case. Entries before a bad one have
// already been added when it returns false.
bool AddOrigins(const std::string& list, Config* config, std::string* error) {
  size_t start = 0;
  // The bound is <= because a trailing comma puts start exactly at the end: for "x," it becomes 2,
  // substr gives an empty item, and that is skipped. An empty list also makes one pass and adds
  // nothing.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front()))) item.erase(0, 1);
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back()))) item.pop_back();
    if (!item.empty()) {
      if (!ValidOrigin(item)) {
        *error = "--allow-origin: '" + item + "' is not an origin like https://todo.example.org";
        return false;
      }
      config->allowed_origins.push_back(item);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

// Same list format as AddOrigins, with blanks and empty entries skipped. Appends to what is there,
// so clearing an earlier list is up to the caller.
bool AddTrustedProxies(const std::string& list, Config* config, std::string* error) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string item = Trim(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!item.empty()) {
      // Parsed only to check it; the Config keeps the text, so whoever matches peers against it
      // has to parse it again.
      if (!ParseAddressRange(item)) {
        *error = "--trusted-proxy: '" + item + "' is not an address or a range like 10.0.0.0/8";
        return false;
      }
      config->trusted_proxies.push_back(item);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

// The match is exact, so "Open" or "yes" is an error and does not silently pick one of the two.
bool SetRegistration(const std::string& value, Config* config, std::string* error) {
  if (value == "open" || value == "closed") {
    config->registration_open = value == "open";
    return true;
  }
  *error = "--registration: expected open or closed, got '" + value + "'";
  return false;
}

// Looks only at the prefix; whether the database can be opened shows later. The 7 is the length of
// "sqlite:", so a bare "sqlite:" without a path is refused. The message leaves the value out,
// unlike those of the other setters, because a database URL can carry a password.
bool SetDatabase(const std::string& value, Config* config, std::string* error) {
  if ((value.starts_with("sqlite:") && value.size() > 7) || value.starts_with("postgresql://") ||
      value.starts_with("postgres://")) {
    config->database = value;
    return true;
  }
  *error = "--database: expected sqlite:PATH or a postgresql:// URL";
  return false;
}

// Both ends of the range are allowed. Trailing text such as "64k" fails the end check, and the
// Config keeps its earlier number.
bool SetThreads(const std::string& value, Config* config, std::string* error) {
  int threads = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), threads);
  if (ec != std::errc() || end != value.data() + value.size() || threads < 4 || threads > 1024) {
    *error = "--threads: expected a number from 4 to 1024, got '" + value + "'";
    return false;
  }
  config->threads = threads;
  return true;
}

// Numeric flags (the transport's limits, the model's timeout): a flag, its variable, the field and its range.
struct NumberFlag {
  const char* flag;
  const char* variable;
  // A pointer to a member, so one table row can name the Config field to fill. It fits int fields
  // only.
  int Config::*field;
  int min;
  int max;
};
// One row is enough to make a setting readable from both sources: ParseConfig walks the table for
// the variables and looks flags up in it by name. Both bounds are inclusive.
constexpr NumberFlag kNumberFlags[] = {
    {"--io-threads", "VETRIO_IO_THREADS", &Config::io_threads, 1, 256},
    {"--queue", "VETRIO_QUEUE", &Config::queue, 1, 100'000},
    {"--max-connections", "VETRIO_MAX_CONNECTIONS", &Config::max_connections, 16, 1'000'000},
    {"--max-header-bytes", "VETRIO_MAX_HEADER_BYTES", &Config::max_header_bytes, 1024, 1024 * 1024},
    {"--max-header-lines", "VETRIO_MAX_HEADER_LINES", &Config::max_header_lines, 8, 10'000},
    {"--header-timeout", "VETRIO_HEADER_TIMEOUT", &Config::header_timeout, 1, 3600},
    {"--idle-timeout", "VETRIO_IDLE_TIMEOUT", &Config::idle_timeout, 1, 3600},
    {"--body-min-rate", "VETRIO_BODY_MIN_RATE", &Config::body_min_rate, 0, 1024 * 1024},
    {"--body-grace", "VETRIO_BODY_GRACE", &Config::body_grace, 1, 3600},
    {"--body-memory", "VETRIO_BODY_MEMORY", &Config::body_memory, 1, 65'536},
    {"--model-timeout", "VETRIO_MODEL_TIMEOUT", &Config::model_timeout, 1, 600},
    {"--session-idle-days", "VETRIO_SESSION_IDLE_DAYS", &Config::session_idle_days, 1, 3650},
    {"--session-max-days", "VETRIO_SESSION_MAX_DAYS", &Config::session_max_days, 1, 36'500},
    {"--max-sessions", "VETRIO_MAX_SESSIONS", &Config::max_sessions, 1, 100'000},
    {"--max-items", "VETRIO_MAX_ITEMS", &Config::max_items, 1, 100'000'000},
    {"--max-picture-mb", "VETRIO_MAX_PICTURE_MB", &Config::max_picture_mb, 1, 1024 * 1024},
    {"--events-keepalive", "VETRIO_EVENTS_KEEPALIVE", &Config::events_keepalive, 1, 3600},
};

// Returns the table row for a flag given without its "=value" part, or null when the flag is not a
// numeric one. The row is static, so the pointer stays valid.
const NumberFlag* FindNumberFlag(const std::string& flag) {
  for (const NumberFlag& entry : kNumberFlags) {
    if (flag == entry.flag) return &entry;
  }
  return nullptr;
}

// Checks the text against the row's own range, so "--queue" with "0" gives "--queue: expected a
// number from 1 to 100000, got '0'". The message names the flag even when the value came from the
// environment variable.
bool SetNumber(const NumberFlag& entry, const std::string& value, Config* config, std::string* error) {
  int number = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (ec != std::errc() || end != value.data() + value.size() || number < entry.min || number > entry.max) {
    *error = std::string(entry.flag) + ": expected a number from " + std::to_string(entry.min) + " to " +
             std::to_string(entry.max) + ", got '" + value + "'";
    return false;
  }
  // entry.field is evaluated first and then applied to config, so this writes whichever field the
  // row names.
  config->*entry.field = number;
  return true;
}

// Whole seconds only: "2.5" stops at the point and is refused.
bool SetDatabaseTimeout(const std::string& value, Config* config, std::string* error) {
  int seconds = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (ec != std::errc() || end != value.data() + value.size() || seconds < 1 || seconds > 600) {
    *error = "--database-timeout: expected seconds from 1 to 600, got '" + value + "'";
    return false;
  }
  config->database_timeout_seconds = seconds;
  return true;
}

// Checks the scheme only, in lower case. That the model's name and key are there as well is left
// to ReadModelKey, since they may not have been read yet.
bool SetModelEndpoint(const std::string& value, Config* config, std::string* error) {
  if (!value.starts_with("http://") && !value.starts_with("https://")) {
    *error = "--model-endpoint: expected an http:// or https:// address, got '" + value + "'";
    return false;
  }
  config->model_endpoint = value;
  return true;
}

// The zone is checked at start-up, so a misspelt name stops the parse instead of showing up when
// the first capture is read. Empty text can only come from a flag, because empty variables are
// skipped.
bool SetTimeZone(const std::string& value, Config* config, std::string* error) {
  if (value.empty() || !KnownTimeZone(value)) {
    *error = "--time-zone: '" + value + "' is not a time zone this machine knows (e.g. Asia/Shanghai)";
    return false;
  }
  config->time_zone = value;
  return true;
}

// Reads the default model's key; a file others may read is used, with a warning.
bool ReadModelKey(Config* config, std::string* error) {
  // The three settings are all or nothing. With none of them there is no default model, which is
  // fine, and no file is touched.
  if (config->model_key_file.empty() && config->model_endpoint.empty() && config->model_name.empty()) return true;
  if (config->model_endpoint.empty() || config->model_name.empty() || config->model_key_file.empty()) {
    *error = "--model-endpoint, --model and --model-key-file go together (see --help)";
    return false;
  }
  const std::string& path = config->model_key_file;
  std::ifstream in(path, std::ios::binary);
  struct stat info {};
  // Opening alone is not enough, since a directory can open as a stream on Linux; S_ISREG refuses
  // it, along with pipes and devices. stat follows links, so a link to a regular file is accepted.
  if (!in || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = "--model-key-file: cannot read '" + path + "'";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // Trimmed first, because a key file usually ends in a newline, which would otherwise count as a
  // control character and get the key refused. The 4096 limit applies to what is left.
  std::string key = Trim(text.str());
  if (key.empty() || key.size() > 4096 || HasControl(key, false)) {
    *error = "--model-key-file: '" + path + "' holds no key (one line of text expected)";
    return false;
  }
  // The mask is octal and covers every group and other bit. Mode 0640 leaves 040 and warns; 0600
  // leaves 0 and does not. The key is used in both cases.
  if (info.st_mode & 077) {
    config->warnings.push_back("the model key file " + path +
                               " may be read by other users of this machine; chmod 600 it");
  }
  config->model_key = std::move(key);
  return true;
}

}  // namespace

bool IsLoopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  unsigned char v4[4];
  // v4 is filled only when inet_pton returns 1, so that test has to come first. The bytes are in
  // network order, which makes v4[0] the first number of the address.
  return inet_pton(AF_INET, host.c_str(), v4) == 1 && v4[0] == 127;
}

bool ParseConfig(const std::vector<std::string>& args, const std::function<const char*(const char*)>& env,
                 Config* config, std::string* error) {
  // Settings named in neither source are left as they are, so the caller's Config has to arrive
  // with its defaults in place. Reading variables through env lets a caller supply them without
  // touching the process's own environment.
  const char* home = env("HOME");
  const char* xdg = env("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask, and HOME is tried
  // instead. With neither, data_dir stays as it came and the check at the end decides.
  if (xdg && *xdg == '/') {
    config->data_dir = std::string(xdg) + "/vetrio-service";
  } else if (home && *home) {
    config->data_dir = std::string(home) + "/.local/share/vetrio-service";
  }

  // The environment first, then the flags over it.
  if (const char* v = env("VETRIO_LISTEN"); v && *v && !ParseListen(v, config, error)) return false;
  // Here and below, an unset variable and an empty one mean the same: the setting is left alone.
  // The flags are not read until this pass is over, so a malformed variable fails the parse even
  // when a flag would have replaced it.
  if (const char* v = env("VETRIO_DATA"); v && *v) config->data_dir = v;
  if (const char* v = env("VETRIO_ALLOW_ORIGIN"); v && *v && !AddOrigins(v, config, error)) return false;
  if (const char* v = env("VETRIO_REGISTRATION"); v && *v && !SetRegistration(v, config, error)) return false;
  if (const char* v = env("VETRIO_THREADS"); v && *v && !SetThreads(v, config, error)) return false;
  if (const char* v = env("VETRIO_MODEL_ENDPOINT"); v && *v && !SetModelEndpoint(v, config, error)) return false;
  if (const char* v = env("VETRIO_MODEL"); v && *v) config->model_name = v;
  if (const char* v = env("VETRIO_MODEL_KEY_FILE"); v && *v) config->model_key_file = v;
  // Only "1" turns this on; any other text, "true" included, sets it to off.
  if (const char* v = env("VETRIO_MODEL_ALLOW_PRIVATE"); v && *v) config->model_allow_private = std::string(v) == "1";
  if (const char* v = env("VETRIO_TRUSTED_PROXY"); v && *v && !AddTrustedProxies(v, config, error)) return false;
  if (const char* v = env("VETRIO_TIME_ZONE"); v && *v && !SetTimeZone(v, config, error)) return false;
  if (const char* v = env("VETRIO_DATABASE"); v && *v && !SetDatabase(v, config, error)) return false;
  if (const char* v = env("VETRIO_DATABASE_PASSWORD_FILE"); v && *v) config->database_password_file = v;
  if (const char* v = env("VETRIO_DATABASE_TIMEOUT"); v && *v && !SetDatabaseTimeout(v, config, error)) return false;
  if (const char* v = env("VETRIO_METRICS_LISTEN"); v && *v && !ParseMetricsListen(v, config, error)) return false;
  for (const NumberFlag& entry : kNumberFlags) {
    if (const char* v = env(entry.variable); v && *v && !SetNumber(entry, v, config, error)) return false;
  }

  // These record whether a flag has already replaced the list. With the variable set to A and the
  // flags giving B and then C, the first flag clears A and the second only adds, which leaves B
  // and C.
  bool origins_from_flags = false;
  bool proxies_from_flags = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i];
    std::string value;
    bool has_value = false;
    if (size_t eq = flag.find('='); flag.starts_with("--") && eq != std::string::npos) {
      value = flag.substr(eq + 1);
      flag = flag.substr(0, eq);
      has_value = true;
    }
    // Does not return at once, so a bad option after --help is still reported.
    if (flag == "--help" || flag == "-h") {
      config->help = true;
      continue;
    }
    // A switch without a value. Written as "--model-allow-private=1" it skips this branch and ends
    // as an unknown option. No flag turns it off again once the variable has set it.
    if (flag == "--model-allow-private" && !has_value) {
      config->model_allow_private = true;
      continue;
    }
    // Numeric flags are settled here and never reach the list of names below, so a new table row
    // needs no entry there.
    if (const NumberFlag* entry = FindNumberFlag(flag)) {
      if (!has_value && i + 1 >= args.size()) {
        *error = flag + " needs a value (see --help)";
        return false;
      }
      // The index moves on only when the value is a separate argument, and the check above has
      // made sure that there is one. The next argument is taken whatever it looks like: in
      // "--queue --io-threads" the second becomes the value and fails as a number.
      if (!SetNumber(*entry, has_value ? value : args[++i], config, error)) return false;
      continue;
    }
    // This list and the if chain below must name the same flags. One added here but not there
    // would fall into the chain's last branch and be read as a thread count.
    bool takes_value = flag == "--listen" || flag == "--data" || flag == "--allow-origin" ||
                       flag == "--registration" || flag == "--threads" || flag == "--model-endpoint" ||
                       flag == "--model" || flag == "--model-key-file" || flag == "--time-zone" ||
                       flag == "--database" || flag == "--database-password-file" ||
                       flag == "--database-timeout" || flag == "--metrics-listen" || flag == "--trusted-proxy";
    if (!takes_value) {
      *error = "unknown option '" + args[i] + "' (see --help)";
      return false;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        *error = flag + " needs a value (see --help)";
        return false;
      }
      // Steps over the value, so the loop does not read it as the next option.
      value = args[++i];
    }
    bool ok = true;
    if (flag == "--listen") {
      ok = ParseListen(value, config, error);
    } else if (flag == "--data") {
      // Reached by "--data=" or an empty argument. An empty variable is skipped, but an empty flag
      // is an error.
      if (value.empty()) {
        *error = "--data needs a folder";
        return false;
      }
      config->data_dir = value;
    } else if (flag == "--allow-origin") {
      // Flags replace the environment's list rather than add to it.
      if (!origins_from_flags) config->allowed_origins.clear();
      origins_from_flags = true;
      ok = AddOrigins(value, config, error);
    } else if (flag == "--trusted-proxy") {
      // Cleared before the new value is parsed, so "--trusted-proxy=" with nothing after it drops
      // the proxies named by the environment.
      if (!proxies_from_flags) config->trusted_proxies.clear();
      proxies_from_flags = true;
      ok = AddTrustedProxies(value, config, error);
    } else if (flag == "--registration") {
      ok = SetRegistration(value, config, error);
    } else if (flag == "--model-endpoint") {
      ok = SetModelEndpoint(value, config, error);
    } else if (flag == "--model") {
      config->model_name = value;
    } else if (flag == "--model-key-file") {
      config->model_key_file = value;
    } else if (flag == "--time-zone") {
      ok = SetTimeZone(value, config, error);
    } else if (flag == "--database") {
      ok = SetDatabase(value, config, error);
    } else if (flag == "--database-password-file") {
      config->database_password_file = value;
    } else if (flag == "--database-timeout") {
      ok = SetDatabaseTimeout(value, config, error);
    } else if (flag == "--metrics-listen") {
      ok = ParseMetricsListen(value, config, error);
    } else {
      // What is left is --threads, the one name in takes_value without a branch of its own.
      ok = SetThreads(value, config, error);
    }
    if (!ok) return false;
  }
  // Runs after both passes, because the endpoint may come from the environment and the key file
  // from a flag. With --help it is skipped, so the usage text does not depend on a readable key
  // file.
  if (!config->help && !ReadModelKey(config, error)) return false;
  // Neither number can be checked against the other while parsing, since they may come in any
  // order. Lowering the maximum alone can fail here: 7 days at most against an idle time of 30 is
  // refused. Equal values pass.
  if (config->session_idle_days > config->session_max_days) {
    *error = "--session-idle-days cannot be longer than --session-max-days";
    return false;
  }
  // The folder is required even when the accounts live in PostgreSQL. Only --help goes without
  // one.
  if (config->data_dir.empty() && !config->help) {
    *error = "no data folder: set --data, VETRIO_DATA, XDG_DATA_HOME or HOME";
    return false;
  }
  return true;
}

}  // namespace vetrio::service
