// PNG and ICO files for the icon set, written by our own small encoder.
#ifndef VETRIO_TOOLS_IMAGE_FILES_H_
#define VETRIO_TOOLS_IMAGE_FILES_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vetrio {

// Returns a PNG file (8-bit RGBA, no interlace, filter "Up" on every row) of
// the `size`-pixel square image `rgba` (4 * size * size bytes).
std::string EncodePng(int size, std::span<const std::uint8_t> rgba);

struct DecodedPng {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // 4 * width * height bytes, rows top to bottom
};

// Reads an 8-bit RGBA PNG without interlace (what EncodePng and rsvg-convert
// write). Anything else gives nullopt and, when `error` is given, why.
std::optional<DecodedPng> DecodePng(std::string_view png, std::string* error = nullptr);

struct IcoImage {
  int size = 0;     // edge length, 1..256
  std::string png;  // the image as a whole PNG file
};

// Returns an ICO file whose images are stored as PNG, in the order given.
std::string EncodeIco(const std::vector<IcoImage>& images);

// The sizes of the icon files: every PNG, and those the ICO holds.
inline constexpr int kPngSizes[] = {16, 24, 32, 48, 64, 128, 256, 512};
inline constexpr int kIcoSizes[] = {16, 24, 32, 48, 64, 256};

// File name of the PNG of `size` pixels: "16x16.png".
std::string PngName(int size);

}  // namespace vetrio

#endif  // VETRIO_TOOLS_IMAGE_FILES_H_
