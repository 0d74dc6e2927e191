// The application manifest as built into the program: identity, windows, the
// page's content security policy and the permission set. The build writes its
// values from manifest.json (cmake/Manifest.cmake); nothing is read at run time.
#ifndef VETRIO_SRC_MANIFEST_H_
#define VETRIO_SRC_MANIFEST_H_

#include <span>
#include <string_view>

namespace vetrio {

struct WindowConfig {
  std::string_view label;  // e.g. "main"; permission grants name windows by it
  std::string_view url;    // start page, a stored file relative to the origin
  std::string_view title;
  int width = 0;  // client area, logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool create = false;  // created when the event loop starts
  bool resizable = false;
  bool maximizable = false;
  bool visible = false;
  bool focus = false;
  bool zoom_hotkeys_enabled = false;
};

// One grant: the listed windows may call the listed commands, from the
// application's own content only when `local` is set.
struct Permission {
  std::string_view identifier;
  std::span<const std::string_view> windows;
  std::span<const std::string_view> commands;
  bool local = false;
};

struct Manifest {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;   // reverse-DNS, names the per-user data folder
  std::string_view package_name;
  std::string_view author;
  std::string_view description;  // heads the start-up failure text
  std::string_view code_unit;
  std::string_view csp;          // served with the document
  std::span<const WindowConfig> windows;
  std::span<const Permission> permissions;
};

// The manifest this program was built with. Plain constant data: safe on any thread.
const Manifest& AppManifest();

}  // namespace vetrio

#endif  // VETRIO_SRC_MANIFEST_H_
