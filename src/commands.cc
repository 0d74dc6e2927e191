// Placeholder handler: takes no command yet.
#include "commands.h"

namespace vetrio {

CommandHandler MakeCommandHandler() {
  return [](const std::string&, const std::string&, const Responder&) { return false; };
}

}  // namespace vetrio
