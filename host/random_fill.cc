// Filling bytes from the Windows generators.
#include "random_fill.h"

#include <algorithm>

namespace vetrio {

bool FillRandomWith(const WindowsRandomApi& api, std::span<std::uint8_t> bytes, std::size_t part_size) {
  if (bytes.empty()) return true;
  if (api.process_prng != nullptr) {
    // Documented to always succeed; its answer is checked all the same.
    return api.process_prng(bytes.data(), bytes.size()) != 0;
  }
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t part = std::min(bytes.size() - done, part_size);
    if (api.bcrypt_gen_random(nullptr, bytes.data() + done, static_cast<WinUint>(part),
                              kBcryptUseSystemPreferredRng) < 0) {
      return false;
    }
    done += part;
  }
  return true;
}

}  // namespace vetrio
