// Reading one file dropped from another program: pictures only, of a bounded
// size, opened once and checked through the opened descriptor, so a path that
// is swapped meanwhile (for a pipe, a device, a larger file) is never read.
#ifndef VETRIO_SRC_DROPPED_FILE_LINUX_H_
#define VETRIO_SRC_DROPPED_FILE_LINUX_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vetrio {

// The largest picture handed to the page, the service's limit for one image.
inline constexpr std::size_t kMaxDroppedImageBytes = 8u << 20;  // 8 MiB

struct DroppedFile {
  std::string name;         // the file's name for display, UTF-8
  std::string type;         // its MIME type, always "image/..."
  double last_modified_ms;  // modification time, milliseconds since the epoch
  std::string bytes;
};

// Returns the file at the local `file://` address `uri`, or nothing when it is
// not a picture by its name, not a regular file once opened, larger than
// `max_bytes`, or unreadable. Never blocks on a pipe or a device. Safe on any thread.
std::optional<DroppedFile> ReadDroppedImage(std::string_view uri, std::size_t max_bytes = kMaxDroppedImageBytes);

}  // namespace vetrio

#endif  // VETRIO_SRC_DROPPED_FILE_LINUX_H_
