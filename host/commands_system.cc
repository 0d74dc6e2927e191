// The command handler wired to this platform's clipboard and secret protection.
#include "clipboard.h"
#include "commands.h"
#include "secrets.h"

namespace vetrio {

CommandHandler MakeCommandHandler() {
  return MakeCommandHandler({ReadClipboardText, ProtectSecret, UnprotectSecret});
}

}  // namespace vetrio
