// The app's icon: 迅 in white on a blue rounded square. Its one source is
// icons/icon.svg; the PNG files, icons/icon.ico and the pixels built into the
// host (icon_pixels.inc) are rendered from it by `cmake --build <dir> --target icons`.
#ifndef VETRIO_SRC_ICON_H_
#define VETRIO_SRC_ICON_H_

#include <cstdint>
#include <vector>

namespace vetrio {

// Edge length of the default window icon, in pixels.
inline constexpr int kWindowIconSize = 16;

// The sizes whose pixels are built into the host, for window and taskbar.
inline constexpr int kWindowIconSizes[] = {16, 32, 48};

// Returns the icon at `size` pixels square, one of kWindowIconSizes, as RGBA,
// 8 bits a channel, straight (not premultiplied) alpha, rows top to bottom,
// 4 * size * size bytes: the pixels of icons/<size>x<size>.png. Any other size
// gives an empty vector.
std::vector<std::uint8_t> DrawIcon(int size);

}  // namespace vetrio

#endif  // VETRIO_SRC_ICON_H_
