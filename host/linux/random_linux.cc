// FillRandom on Linux: getrandom(2) from the kernel's pool.
#include <sys/random.h>

#include <cerrno>

#include "random.h"

namespace vetrio {

bool FillRandom(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // Blocks only until the pool is first initialised; may return short or be
    // interrupted by a signal, so loop.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace vetrio
