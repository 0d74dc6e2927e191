// Writes the icon set into a folder: NxN.png for every size and icon.ico.
//
// Usage: vetrio-icons OUTPUT_DIR
#include <fstream>
#include <iostream>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vetrio-icons OUTPUT_DIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<vetrio::IcoImage> ico_images;
  for (const int size : vetrio::kPngSizes) {
    const std::string png = vetrio::EncodePng(size, vetrio::DrawIcon(size));
    if (!WriteFile(dir + "/" + vetrio::PngName(size), png)) {
      std::cerr << "vetrio-icons: cannot write " << dir << "/" << vetrio::PngName(size) << '\n';
      return 1;
    }
    for (const int ico_size : vetrio::kIcoSizes) {
      if (ico_size == size) ico_images.push_back({size, png});
    }
  }
  if (!WriteFile(dir + "/icon.ico", vetrio::EncodeIco(ico_images))) {
    std::cerr << "vetrio-icons: cannot write " << dir << "/icon.ico\n";
    return 1;
  }
  return 0;
}
