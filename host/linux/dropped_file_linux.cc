// Dropped pictures: name and type first, then one open, fstat and a bounded read.
#include "dropped_file_linux.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vetrio {
namespace {

// A browser types a dropped file by its name; so does this.
std::string MimeTypeOfName(const char* name) {
  gchar* content_type = g_content_type_guess(name, nullptr, 0, nullptr);
  gchar* mime = g_content_type_get_mime_type(content_type);
  std::string type = mime != nullptr ? mime : "";
  g_free(mime);
  g_free(content_type);
  return type;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<DroppedFile> ReadDroppedImage(std::string_view uri, std::size_t max_bytes) {
  gchar* path = g_filename_from_uri(std::string(uri).c_str(), nullptr, nullptr);
  if (path == nullptr) return std::nullopt;  // not a local file
  DroppedFile file;
  gchar* base = g_path_get_basename(path);
  gchar* display = g_filename_display_name(base);
  file.name = display;
  g_free(display);
  file.type = MimeTypeOfName(base);
  g_free(base);
  if (!file.type.starts_with("image/")) {
    g_free(path);
    return std::nullopt;
  }
  // Non-blocking, so that opening a pipe or a device cannot hang; the checks
  // below are on what was opened, not on the path.
  const Descriptor fd(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  g_free(path);
  struct stat info {};
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > max_bytes) return std::nullopt;
  file.last_modified_ms = static_cast<double>(info.st_mtim.tv_sec) * 1000.0 +
                          static_cast<double>(info.st_mtim.tv_nsec / 1'000'000);
  // The file may grow after fstat: read at most one byte past the limit to see it.
  file.bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t have = 0;
  while (have < file.bytes.size()) {
    const ssize_t got = read(fd.get(), file.bytes.data() + have, file.bytes.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
    if (have > max_bytes) return std::nullopt;
    if (have == file.bytes.size()) file.bytes.resize(std::min(file.bytes.size() * 2, max_bytes + 1));
  }
  file.bytes.resize(have);
  return file;
}

}  // namespace vetrio
