// The one rule of sessions, over whichever store: a session lives while it is used within the
// idle limit and is younger than the absolute one; one past either is over and deleted. Only
// the digest of a token is ever stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/store.h"

namespace vetrio::service {

struct SessionLimits {
  int64_t idle_ms = 30LL * 24 * 3600 * 1000;
  int64_t max_age_ms = 365LL * 24 * 3600 * 1000;
  // Sessions one account may hold; a new one beyond ends the one used longest ago. 0: no limit.
  int max_per_account = 0;
};

// How a session's client reached the service, for the list of sessions.
struct SignIn {
  std::string kind = "other";  // "desktop", "browser" or "other"
  std::string address;
};

// Safe from any thread at once: the store holds all the state.
class Sessions {
 public:
  // Marking use costs a write; once a minute is plenty for an idle limit counted in days.
  static constexpr int64_t kMarkEveryMs = 60'000;

  Sessions(Store& store, SessionLimits limits);
  Sessions(Store& store, int64_t idle_ms) : Sessions(store, SessionLimits{idle_ms}) {}

  // A new session for the account at `now`: the token to hand out (43 characters); only its
  // digest is stored. Ends the account's session used longest ago when it would pass the
  // limit. Throws StoreError.
  std::string Start(int64_t account_id, int64_t now, const SignIn& sign_in = {});
  // The account of the live session `token` names, or nullopt (unknown, expired: then deleted).
  // A live session is marked used at `now` from `address` (at most once a minute, or when the
  // address changed); a failure to mark it (a full disk, a read-only store) does not fail the
  // request, nor does a failure to delete an expired one. Throws StoreError when the session
  // cannot be read, or when the store does not answer.
  std::optional<int64_t> Account(std::string_view token, int64_t now, const std::string& address = "");

  // How long a session lives from its sign-in, however often it is used.
  int64_t MaxAgeMs() const { return limits_.max_age_ms; }

  // Whether the session the store keeps as `digest` is live at `now`; neither marks it used nor
  // deletes it. Throws StoreError.
  bool Live(const std::string& digest, int64_t now);

  // What the store keeps of `token`.
  static std::string Digest(std::string_view token);
  // The id a session is shown under: 12 hex digits derived from the digest, which tell nothing
  // of the digest or the token.
  static std::string PublicId(const std::string& digest);

 private:
  Store& store_;
  SessionLimits limits_;
};

}  // namespace vetrio::service
