// The host's command handler: the commands the page may call through the bridge.
#ifndef VETRIO_SRC_COMMANDS_H_
#define VETRIO_SRC_COMMANDS_H_

#include "host_api.h"

namespace vetrio {

// Returns the one handler the host registers with the bridge. It takes exactly
// the commands it knows (names compared byte for byte) and leaves every other.
CommandHandler MakeCommandHandler();

}  // namespace vetrio

#endif  // VETRIO_SRC_COMMANDS_H_
