// Draws the default window icon at any size from one 16-cell layout.
#include "icon.h"

namespace vetrio {
namespace {

// Parts of the 16 x 16 layout. The frame's corner cells are those on both a
// frame row and a frame column.
constexpr int kFrameLow = 3;    // frame row above, column to the left
constexpr int kSquareLow = 4;   // first row and column of the white square
constexpr int kSquareHigh = 13; // last row and column of the white square
constexpr int kFrameHigh = 14;  // frame row below, column to the right

// The level of the pixel at (x, y) of a `size`-pixel icon. `cell_*` say where
// the pixel falls in the 16-cell layout; the ground and the square darken
// slowly from the top-left to the bottom-right corner.
std::uint8_t Level(int x, int y, int size) {
  // The cell whose span holds the pixel's centre: floor((x + 0.5) * 16 / size).
  const int cell_x = (2 * x + 1) * kWindowIconSize / (2 * size);
  const int cell_y = (2 * y + 1) * kWindowIconSize / (2 * size);
  const int diagonal = x + y;          // 0 .. 2 * size - 2
  const int diagonal_max = 2 * size - 2;
  const bool frame_x = cell_x == kFrameLow || cell_x == kFrameHigh;
  const bool frame_y = cell_y == kFrameLow || cell_y == kFrameHigh;
  const bool within_x = cell_x >= kFrameLow && cell_x <= kFrameHigh;
  const bool within_y = cell_y >= kFrameLow && cell_y <= kFrameHigh;
  if (frame_x && frame_y) {
    // Corners: 20 top-left, 21 top-right, 22 bottom-left, 23 bottom-right.
    return static_cast<std::uint8_t>(20 + (cell_x == kFrameHigh ? 1 : 0) + (cell_y == kFrameHigh ? 2 : 0));
  }
  if (frame_y && within_x) return cell_y == kFrameLow ? 43 : 53;
  if (frame_x && within_y) return cell_x == kFrameLow ? 42 : 54;
  if (cell_x >= kSquareLow && cell_x <= kSquareHigh && cell_y >= kSquareLow && cell_y <= kSquareHigh) {
    return static_cast<std::uint8_t>(255 - diagonal * 15 / diagonal_max);
  }
  return static_cast<std::uint8_t>(19 - diagonal * 10 / diagonal_max);
}

}  // namespace

std::vector<std::uint8_t> DrawIcon(int size) {
  if (size < kWindowIconSize) size = kWindowIconSize;
  const auto edge = static_cast<std::size_t>(size);
  std::vector<std::uint8_t> rgba(edge * edge * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const std::uint8_t level = Level(x, y, size);
      std::uint8_t* pixel = &rgba[(static_cast<std::size_t>(y) * edge + static_cast<std::size_t>(x)) * 4];
      pixel[0] = pixel[1] = pixel[2] = level;
      pixel[3] = 255;
    }
  }
  return rgba;
}

}  // namespace vetrio
