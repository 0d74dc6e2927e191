// The icon: its one drawing (icons/icon.svg), the files rendered from it, and
// the pixels the host builds in.
#include "icon.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "image_files.h"

namespace vetrio {
namespace {

std::string ReadSourceFile(const std::string& relative) {
  std::ifstream in(std::string(VETRIO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative << " is missing";
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

DecodedPng CommittedPng(int size) {
  std::string error;
  std::optional<DecodedPng> image = DecodePng(ReadSourceFile("icons/" + PngName(size)), &error);
  EXPECT_TRUE(image) << "icons/" << PngName(size) << ": " << error;
  if (!image) return {};
  EXPECT_EQ(image->width, size);
  EXPECT_EQ(image->height, size);
  return *image;
}

constexpr char kStale[] = " is stale: run `cmake --build <dir> --target icons`";

TEST(IconTest, TheDrawingIsVectorPathsThatNeedNoFont) {
  const std::string svg = ReadSourceFile("icons/icon.svg");
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  EXPECT_NE(svg.find("viewBox=\"0 0 256 256\""), std::string::npos);
  EXPECT_NE(svg.find("<path"), std::string::npos);
  // A text element would be drawn with whatever font the machine has; a
  // linked image would be a second source.
  for (const char* absent : {"<text", "font-family", "<image", "xlink:href", "@import"}) {
    EXPECT_EQ(svg.find(absent), std::string::npos) << absent;
  }
}

// Every file is the drawing's rendering as written by vetrio-icons: a PNG of
// its size, our encoder's bytes; the ICO holds exactly those PNGs; the host's
// built-in pixels are those of the PNGs.
TEST(IconTest, CommittedFilesAreOneRenderingOfTheDrawing) {
  std::vector<IcoImage> ico_images;
  for (const int size : kPngSizes) {
    const std::string png = ReadSourceFile("icons/" + PngName(size));
    const DecodedPng image = CommittedPng(size);
    EXPECT_TRUE(EncodePng(size, image.rgba) == png) << "icons/" << PngName(size) << kStale;
    for (const int ico_size : kIcoSizes) {
      if (ico_size == size) ico_images.push_back({size, png});
    }
    for (const int built_in : kWindowIconSizes) {
      if (built_in == size) {
        EXPECT_TRUE(DrawIcon(size) == image.rgba) << "host/icon_pixels.inc" << kStale;
      }
    }
  }
  EXPECT_TRUE(ReadSourceFile("icons/icon.ico") == EncodeIco(ico_images)) << "icons/icon.ico" << kStale;
  EXPECT_TRUE(DrawIcon(20).empty());
}

// Renders icons/icon.svg again with rsvg-convert and compares: a drawing
// changed without running the generator shows here. Rasterisers of other
// librsvg versions may differ by a level or two at the edges.
TEST(IconTest, CommittedPngsMatchTheDrawingRenderedAgain) {
  if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed";
  }
  const std::string svg = std::string(VETRIO_SOURCE_DIR) + "/icons/icon.svg";
  char folder[] = "/tmp/vetrio-icon-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  for (const int size : kPngSizes) {
    const std::string out = std::string(folder) + "/" + PngName(size);
    const std::string command = "rsvg-convert -w " + std::to_string(size) + " -h " + std::to_string(size) +
                                " -o '" + out + "' '" + svg + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(out, std::ios::binary);
    const std::optional<DecodedPng> fresh =
        DecodePng(std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    std::remove(out.c_str());
    ASSERT_TRUE(fresh) << size;
    const DecodedPng committed = CommittedPng(size);
    ASSERT_EQ(fresh->rgba.size(), committed.rgba.size()) << size;
    int largest = 0;
    for (std::size_t i = 0; i < committed.rgba.size(); ++i) {
      largest = std::max(largest, std::abs(int{fresh->rgba[i]} - int{committed.rgba[i]}));
    }
    EXPECT_LE(largest, 3) << "icons/" << PngName(size) << kStale;
  }
  rmdir(folder);
}

// Relative luminance of an sRGB colour (WCAG 2).
double Luminance(double r, double g, double b) {
  const auto linear = [](double channel) {
    channel /= 255.0;
    return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

// The mark reads at every size: a white character on an opaque blue ground
// with transparent rounded corners, centred, neither a speck nor a block, and
// with enough contrast against its ground to tell the strokes apart.
TEST(IconTest, TheCharacterIsCentredAndStandsOutAtEverySize) {
  for (const int size : kPngSizes) {
    const DecodedPng image = CommittedPng(size);
    if (image.rgba.empty()) continue;
    const auto at = [&](int x, int y) { return &image.rgba[static_cast<std::size_t>(y * size + x) * 4]; };
    EXPECT_EQ(at(0, 0)[3], 0) << size << " px: the corners are rounded off";
    EXPECT_EQ(at(size - 1, size - 1)[3], 0) << size;
    int ink = 0;
    int ground = 0;
    int left = size, right = -1, top = size, bottom = -1;
    double ink_sum[3] = {0, 0, 0};
    double ground_sum[3] = {0, 0, 0};
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const std::uint8_t* p = at(x, y);
        if (p[3] != 255) continue;
        if (p[0] >= 200 && p[1] >= 200 && p[2] >= 200) {
          ++ink;
          left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
          for (int c = 0; c < 3; ++c) ink_sum[c] += p[c];
        } else if (p[0] < 120 && p[2] > 180) {
          ++ground;
          for (int c = 0; c < 3; ++c) ground_sum[c] += p[c];
        }
      }
    }
    const double area = double(size) * size;
    EXPECT_GT(ink / area, 0.12) << size << " px: the character is a speck";
    EXPECT_LT(ink / area, 0.35) << size << " px: the character is a block";
    EXPECT_GT(ground / area, 0.4) << size << " px: the ground is blue";
    const double slack = std::max(1.0, 0.03 * size);
    EXPECT_LE(std::abs((left + right + 1) / 2.0 - size / 2.0), slack) << size << " px: centred across";
    EXPECT_LE(std::abs((top + bottom + 1) / 2.0 - size / 2.0), slack) << size << " px: centred down";
    if (ink == 0 || ground == 0) continue;
    const double light = Luminance(ink_sum[0] / ink, ink_sum[1] / ink, ink_sum[2] / ink);
    const double dark = Luminance(ground_sum[0] / ground, ground_sum[1] / ground, ground_sum[2] / ground);
    EXPECT_GE((light + 0.05) / (dark + 0.05), 3.0) << size << " px: contrast of character and ground";
  }
}

TEST(IconTest, TheIcoHoldsSixPngImages) {
  const std::string ico = ReadSourceFile("icons/icon.ico");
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

// The decoder that these checks stand on, against the encoder and on a
// damaged file.
TEST(IconTest, PngDecoderReadsWhatTheEncoderWritesAndRefusesDamage) {
  std::vector<std::uint8_t> rgba(5 * 5 * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const std::string png = EncodePng(5, rgba);
  const std::optional<DecodedPng> back = DecodePng(png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 5);
  EXPECT_TRUE(back->rgba == rgba);
  std::string error;
  EXPECT_FALSE(DecodePng(png.substr(0, png.size() / 2), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(DecodePng("GIF89a", &error));
  EXPECT_EQ(error, "not a PNG file");
}

}  // namespace
}  // namespace vetrio
