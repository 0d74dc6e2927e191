// Types shared by the bridge, the command handler and the platform shells.
#ifndef VETRIO_SRC_HOST_API_H_
#define VETRIO_SRC_HOST_API_H_

#include <functional>
#include <string>

namespace vetrio {

// Answers one page call. Exactly one of the two is called, exactly once, on the
// thread that runs the shell's event loop (GTK main thread / Win32 UI thread).
struct Responder {
  std::function<void(std::string text)> resolve;     // the promise resolves to `text`
  std::function<void(std::string message)> reject;   // the promise rejects with `message`
};

// The host's one command handler. The bridge calls it for every call that passed
// its checks. It either takes the call (answers it through `responder`, now or
// later, and returns true) or leaves it (returns false and never touches
// `responder`); the bridge then answers the page as for an unknown command.
// `args_json` is the call's arguments as JSON text ("{}" when none were given).
using CommandHandler = std::function<bool(const std::string& command,
                                          const std::string& args_json,
                                          const Responder& responder)>;

}  // namespace vetrio

#endif  // VETRIO_SRC_HOST_API_H_
