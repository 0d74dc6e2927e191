// The application context: everything the manifest holds, gathered and checked
// before any window exists. Plain data; built on the start-up thread.
#ifndef VETRIO_SRC_CONTEXT_H_
#define VETRIO_SRC_CONTEXT_H_

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "assets.h"
#include "manifest.h"

namespace vetrio {

struct AppContext {
  const Manifest* manifest = nullptr;
  const WindowConfig* main_window = nullptr;  // the window the manifest creates at start
  std::span<const StoredFile> files;
  std::vector<std::uint8_t> window_icon;      // RGBA, kWindowIconSize square
};

// Builds the context from `manifest` and `files`, or returns the reason it
// cannot be built: no window to create, a start page that is not stored, a
// stored key listed twice, a window smaller than its minimum. Safe on any thread.
std::variant<AppContext, std::string> BuildContext(const Manifest& manifest,
                                                   std::span<const StoredFile> files);

}  // namespace vetrio

#endif  // VETRIO_SRC_CONTEXT_H_
