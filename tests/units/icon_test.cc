// The default window icon and the committed icon files.
#include "icon.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "image_files.h"

namespace vetrio {
namespace {

// What a pixel of the 16-pixel icon may be, by where it stands.
struct Range {
  int low;
  int high;
};

Range Expected(int x, int y) {
  const bool frame_x = x == 3 || x == 14;
  const bool frame_y = y == 3 || y == 14;
  const bool within_x = x >= 3 && x <= 14;
  const bool within_y = y >= 3 && y <= 14;
  if (frame_x && frame_y) return {20, 23};           // the frame's corners
  if (y == 3 && within_x) return {42, 43};           // above
  if (x == 3 && within_y) return {42, 43};           // left
  if (y == 14 && within_x) return {53, 54};          // below
  if (x == 14 && within_y) return {53, 54};          // right
  if (x >= 4 && x <= 13 && y >= 4 && y <= 13) return {240, 255};  // the square
  return {9, 19};                                    // the ground
}

TEST(IconTest, DrawsTheSixteenPixelPicture) {
  const std::vector<std::uint8_t> rgba = DrawIcon(kWindowIconSize);
  ASSERT_EQ(rgba.size(), 16u * 16u * 4u);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const std::uint8_t* p = &rgba[static_cast<std::size_t>(y * 16 + x) * 4];
      const Range range = Expected(x, y);
      EXPECT_EQ(p[0], p[1]) << x << "," << y << " is grey";
      EXPECT_EQ(p[1], p[2]) << x << "," << y << " is grey";
      EXPECT_EQ(p[3], 255) << x << "," << y << " is opaque";
      EXPECT_GE(p[0], range.low) << x << "," << y;
      EXPECT_LE(p[0], range.high) << x << "," << y;
    }
  }
}

TEST(IconTest, LargerSizesShowTheSamePictureScaled) {
  for (const int size : kPngSizes) {
    const std::vector<std::uint8_t> rgba = DrawIcon(size);
    ASSERT_EQ(rgba.size(), static_cast<std::size_t>(size * size * 4)) << size;
    // Sample the centre of every 16th part: it must look like that pixel at 16.
    for (int cy = 0; cy < 16; ++cy) {
      for (int cx = 0; cx < 16; ++cx) {
        const int x = (2 * cx + 1) * size / 32;
        const int y = (2 * cy + 1) * size / 32;
        const Range range = Expected(cx, cy);
        const std::uint8_t level = rgba[static_cast<std::size_t>(y * size + x) * 4];
        EXPECT_GE(level, range.low) << size << " px, cell " << cx << "," << cy;
        EXPECT_LE(level, range.high) << size << " px, cell " << cx << "," << cy;
      }
    }
  }
}

std::string ReadIconFile(const std::string& name) {
  std::ifstream in(std::string(VETRIO_SOURCE_DIR) + "/icons/" + name, std::ios::binary);
  EXPECT_TRUE(in) << "icons/" << name << " is missing";
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(IconTest, CommittedIconsAreTheGeneratorsOutput) {
  std::vector<IcoImage> ico_images;
  for (const int size : kPngSizes) {
    const std::string png = EncodePng(size, DrawIcon(size));
    EXPECT_TRUE(ReadIconFile(PngName(size)) == png)
        << "icons/" << PngName(size) << " is stale: run `cmake --build <dir> --target icons`";
    for (const int ico_size : kIcoSizes) {
      if (ico_size == size) ico_images.push_back({size, png});
    }
  }
  EXPECT_TRUE(ReadIconFile("icon.ico") == EncodeIco(ico_images))
      << "icons/icon.ico is stale: run `cmake --build <dir> --target icons`";
}

TEST(IconTest, TheIcoHoldsSixPngImages) {
  const std::string ico = ReadIconFile("icon.ico");
  const auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(ico[at]) | static_cast<unsigned char>(ico[at + 1]) << 8);
  };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  ASSERT_GE(ico.size(), 6u + 6u * 16u);
  EXPECT_EQ(u16(0), 0u);
  EXPECT_EQ(u16(2), 1u);  // an icon, not a cursor
  ASSERT_EQ(u16(4), 6u);
  const int kSizes[] = {16, 24, 32, 48, 64, 256};
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t entry = 6 + 16 * i;
    const unsigned width = static_cast<unsigned char>(ico[entry]);
    EXPECT_EQ(width == 0 ? 256 : static_cast<int>(width), kSizes[i]) << i;
    EXPECT_EQ(u16(entry + 6), 32u) << i;
    const unsigned size = u32(entry + 8);
    const unsigned offset = u32(entry + 12);
    ASSERT_LE(offset + size, ico.size()) << i;
    EXPECT_EQ(ico.substr(offset, 8), "\x89PNG\r\n\x1a\n") << i;
  }
}

}  // namespace
}  // namespace vetrio
