// The default window icon: a white square in a grey frame on a near-black ground.
#ifndef VETRIO_SRC_ICON_H_
#define VETRIO_SRC_ICON_H_

#include <cstdint>
#include <vector>

namespace vetrio {

// Edge length of the default window icon, in pixels.
inline constexpr int kWindowIconSize = 16;

// Returns the icon drawn `size` pixels square (size >= 16) as RGBA, 8 bits a
// channel, rows top to bottom, 4 * size * size bytes. At 16 pixels: every pixel
// grey and opaque; the ground at levels 9..19; the square in rows and columns
// 4..13 at levels 240..255; around it a one-pixel frame at 43 above, 42 to the
// left, 53 below, 54 to the right, its corners at 20..23. Larger sizes show the
// same picture with every part scaled.
std::vector<std::uint8_t> DrawIcon(int size);

}  // namespace vetrio

#endif  // VETRIO_SRC_ICON_H_
