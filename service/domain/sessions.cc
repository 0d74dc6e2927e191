#include "domain/sessions.h"

#include "util/crypto.h"

namespace vetrio::service {
namespace {

// Whether a failed housekeeping write may pass: the disk is full or the store read-only, while
// reads still work. A store that does not answer fails the request, which would not get far.
bool Forgivable(const StoreError& error) {
  return error.kind() == StoreError::Kind::kFull || error.kind() == StoreError::Kind::kReadOnly;
}

}  // namespace

Sessions::Sessions(Store& store, SessionLimits limits) : store_(store), limits_(limits) {}

std::string Sessions::Digest(std::string_view token) { return Sha256(token); }

std::string Sessions::PublicId(const std::string& digest) { return Hex(Sha256("session-id:" + digest)).substr(0, 12); }

std::string Sessions::Start(int64_t account_id, int64_t now, const SignIn& sign_in) {
  std::string token = NewToken();
  store_.InsertSession(Session{Digest(token), account_id, now, now, sign_in.kind, sign_in.address, sign_in.address},
                       limits_.max_per_account);
  return token;
}

bool Sessions::Live(const std::string& digest, int64_t now) {
  std::optional<Session> session = store_.FindSession(digest);
  return session && now - session->used_at <= limits_.idle_ms && now - session->created_at <= limits_.max_age_ms;
}

std::optional<int64_t> Sessions::Account(std::string_view token, int64_t now, const std::string& address) {
  std::string digest = Digest(token);
  std::optional<Session> session = store_.FindSession(digest);
  if (!session) return std::nullopt;
  if (now - session->used_at > limits_.idle_ms || now - session->created_at > limits_.max_age_ms) {
    try {
      store_.DeleteSession(digest);
    } catch (const StoreError& error) {
      if (!Forgivable(error)) throw;
    }
    return std::nullopt;
  }
  bool moved = !address.empty() && address != session->used_address;
  if (now - session->used_at > kMarkEveryMs || moved) {
    try {
      store_.TouchSession(digest, now, address);
    } catch (const StoreError& error) {
      if (!Forgivable(error)) throw;
    }
  }
  return session->account_id;
}

}  // namespace vetrio::service
