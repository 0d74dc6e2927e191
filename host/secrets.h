// Protecting secrets for the current operating-system user; one
// implementation per platform (secrets_gtk.cc: Secret Service key + libsodium,
// secrets_win.cc: DPAPI).
#ifndef VETRIO_SRC_SECRETS_H_
#define VETRIO_SRC_SECRETS_H_

#include <functional>
#include <string>

#include "text_result.h"

namespace vetrio {

using SecretDone = std::function<void(TextResult result)>;

// Turns `plain` into a protected text that starts with kSealedMarker and only
// this user can turn back. Fails (never writing anything in the clear) when
// the system's protection is unavailable, e.g. no Secret Service answers.
// Call on the event loop's thread; `done` runs exactly once on that thread,
// before this returns or later from the loop.
void ProtectSecret(std::string plain, SecretDone done);

// Turns a text made by ProtectSecret back into the plain text. Fails when it
// is not such a text, was altered, or was protected for another user or key.
// Threads as for ProtectSecret.
void UnprotectSecret(std::string sealed, SecretDone done);

}  // namespace vetrio

#endif  // VETRIO_SRC_SECRETS_H_
