// The icon's pixels at the sizes the host uses, rendered from icons/icon.svg.
#include "icon.h"

#include <span>

namespace vetrio {
namespace {

#include "icon_pixels.inc"

std::span<const std::uint8_t> Pixels(int size) {
  switch (size) {
    case 16: return kIconPixels16;
    case 32: return kIconPixels32;
    case 48: return kIconPixels48;
    default: return {};
  }
}

}  // namespace

std::vector<std::uint8_t> DrawIcon(int size) {
  const std::span<const std::uint8_t> pixels = Pixels(size);
  return {pixels.begin(), pixels.end()};
}

}  // namespace vetrio
