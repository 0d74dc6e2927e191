// The window shell: native window, event loop and web view, with the stored
// files served from the app's origin and the bridge wired in. One
// implementation per platform (shell_gtk.cc, shell_win.cc).
#ifndef VETRIO_SRC_SHELL_H_
#define VETRIO_SRC_SHELL_H_

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "bridge.h"
#include "context.h"

namespace vetrio {

// The fixed origin the stored files are served from on this platform.
std::string_view AppOrigin();

class Shell {
 public:
  virtual ~Shell() = default;

  // Runs the event loop. When it is ready, creates the main window with its
  // web view and loads the start page; returns when the window has closed,
  // with the process's exit status. Call once, on the main thread.
  virtual int Run() = 0;
};

// How this launch opens its window.
struct StartOptions {
  // Started at login: the window stays hidden in the tray, and shows when there is no tray.
  bool in_tray = false;
};

// Builds the shell (start-up step 4) from `context`, answering page calls
// through `bridge`; both must outlive the shell. Returns the shell or the
// description of why it could not be built. Call on the main thread.
std::variant<std::unique_ptr<Shell>, std::string> BuildShell(const AppContext& context, const Bridge& bridge,
                                                                  StartOptions options);

}  // namespace vetrio

#endif  // VETRIO_SRC_SHELL_H_
