// Filling bytes from the Windows generators, written against the two calls
// it may make, so that the choice between them is tested with fakes and
// built for Windows against the real functions (random_win.cc).
#ifndef VETRIO_SRC_RANDOM_FILL_H_
#define VETRIO_SRC_RANDOM_FILL_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "win_types.h"

namespace vetrio {

inline constexpr WinUint kBcryptUseSystemPreferredRng = 0x2;  // BCRYPT_USE_SYSTEM_PREFERRED_RNG

struct WindowsRandomApi {
  // ProcessPrng from bcryptprimitives.dll; null where the system has none.
  WinBool (*process_prng)(std::uint8_t* data, std::size_t size);
  // BCryptGenRandom; returns an NTSTATUS, negative on failure.
  std::int32_t (*bcrypt_gen_random)(void* algorithm, std::uint8_t* buffer, WinUint size, WinUint flags);
};

// Fills `bytes` with ProcessPrng when there is one, else with BCryptGenRandom
// on the system's preferred generator, in parts of at most `part_size` bytes
// (its count is 32 bits). Returns false when the generator reports a failure.
bool FillRandomWith(const WindowsRandomApi& api, std::span<std::uint8_t> bytes,
                    std::size_t part_size = std::size_t{1} << 30);

}  // namespace vetrio

#endif  // VETRIO_SRC_RANDOM_FILL_H_
