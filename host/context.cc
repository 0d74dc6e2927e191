// Builds and checks the application context.
#include "context.h"

#include <algorithm>

#include "icon.h"

namespace vetrio {

std::variant<AppContext, std::string> BuildContext(const Manifest& manifest,
                                                   std::span<const StoredFile> files) {
  const auto created = std::ranges::find_if(manifest.windows, &WindowConfig::create);
  if (created == manifest.windows.end()) return std::string("the manifest creates no window");
  const WindowConfig& window = *created;
  if (window.min_width > window.width || window.min_height > window.height) {
    return "window \"" + std::string(window.label) + "\" is smaller than its minimum size";
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (std::size_t j = i + 1; j < files.size(); ++j) {
      if (files[i].key == files[j].key) return "stored file " + std::string(files[i].key) + " is listed twice";
    }
  }
  const std::string start = PageKey(window.url);
  if (std::ranges::none_of(files, [&](const StoredFile& file) { return file.key == start; })) {
    return "start page " + start + " is not among the stored files";
  }
  return AppContext{.manifest = &manifest,
                    .main_window = &window,
                    .files = files,
                    .window_icon = DrawIcon(kWindowIconSize)};
}

}  // namespace vetrio
