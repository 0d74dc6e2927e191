// Finishes the icon set that rsvg-convert rendered from icons/icon.svg into a
// folder: rewrites every NxN.png with our own encoder (the same bytes for the
// same pixels, whatever wrote them), writes icon.ico from them and, when given,
// the C++ include with the pixels the host builds in (host/icon_pixels.inc).
//
// Usage: vetrio-icons ICONS_DIR [PIXELS_FILE]
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "icon.h"
#include "image_files.h"

namespace {

bool WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  return static_cast<bool>(out.flush());
}

std::string PixelsInclude(const std::map<int, std::vector<std::uint8_t>>& pixels) {
  std::string text =
      "// The icon's RGBA pixels at the sizes the host builds in, from icons/NxN.png.\n"
      "// Written by vetrio-icons (cmake --build <dir> --target icons); do not edit.\n";
  static constexpr char kHex[] = "0123456789abcdef";
  for (const int size : vetrio::kWindowIconSizes) {
    const std::vector<std::uint8_t>& rgba = pixels.at(size);
    text += "constexpr std::uint8_t kIconPixels" + std::to_string(size) + "[" + std::to_string(rgba.size()) + "] = {";
    for (std::size_t i = 0; i < rgba.size(); ++i) {
      text += i % 16 == 0 ? "\n   " : "";
      text += " 0x";
      text += kHex[rgba[i] >> 4];
      text += kHex[rgba[i] & 15];
      text += ",";
    }
    text += "\n};\n";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: vetrio-icons ICONS_DIR [PIXELS_FILE]\n";
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<vetrio::IcoImage> ico_images;
  std::map<int, std::vector<std::uint8_t>> pixels;
  for (const int size : vetrio::kPngSizes) {
    const std::string path = dir + "/" + vetrio::PngName(size);
    std::ifstream in(path, std::ios::binary);
    const std::string rendered{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string error;
    std::optional<vetrio::DecodedPng> image = vetrio::DecodePng(rendered, &error);
    if (!in || !image) {
      std::cerr << "vetrio-icons: cannot read " << path << ": " << (in ? error : "no such file") << '\n';
      return 1;
    }
    if (image->width != size || image->height != size) {
      std::cerr << "vetrio-icons: " << path << " is " << image->width << "x" << image->height << '\n';
      return 1;
    }
    const std::string png = vetrio::EncodePng(size, image->rgba);
    if (!WriteFile(path, png)) {
      std::cerr << "vetrio-icons: cannot write " << path << '\n';
      return 1;
    }
    for (const int ico_size : vetrio::kIcoSizes) {
      if (ico_size == size) ico_images.push_back({size, png});
    }
    pixels[size] = std::move(image->rgba);
  }
  if (!WriteFile(dir + "/icon.ico", vetrio::EncodeIco(ico_images))) {
    std::cerr << "vetrio-icons: cannot write " << dir << "/icon.ico\n";
    return 1;
  }
  if (argc == 3 && !WriteFile(argv[2], PixelsInclude(pixels))) {
    std::cerr << "vetrio-icons: cannot write " << argv[2] << '\n';
    return 1;
  }
  return 0;
}
