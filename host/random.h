// The system's random-number generator.
#ifndef VETRIO_SRC_RANDOM_H_
#define VETRIO_SRC_RANDOM_H_

#include <cstdint>
#include <span>

namespace vetrio {

// Fills `bytes` from the operating system's cryptographic random-number
// generator. Returns false, with `bytes` in an unspecified state, when the
// generator cannot be reached. Safe on any thread.
bool FillRandom(std::span<std::uint8_t> bytes);

}  // namespace vetrio

#endif  // VETRIO_SRC_RANDOM_H_
