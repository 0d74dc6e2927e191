// PNG (zlib-compressed, RFC 1950/1951 through zlib) and ICO encoding.
#include "image_files.h"

#include <zlib.h>

namespace vetrio {
namespace {

void AppendBigEndian32(std::string* out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>((value >> shift) & 0xFF));
}

void AppendLittleEndian(std::string* out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A PNG chunk: length, type, data, CRC of type and data.
void AppendChunk(std::string* out, const char (&type)[5], const std::string& data) {
  AppendBigEndian32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out->append(body);
  const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(body.data()),
                          static_cast<uInt>(body.size()));
  AppendBigEndian32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::string EncodePng(int size, std::span<const std::uint8_t> rgba) {
  const auto edge = static_cast<std::size_t>(size);
  const std::size_t stride = edge * 4;
  // Each row: filter type 2 ("Up": the difference to the row above), which
  // turns the icon's slow gradients into runs that deflate well.
  std::string filtered;
  filtered.reserve((stride + 1) * edge);
  for (std::size_t y = 0; y < edge; ++y) {
    filtered.push_back(2);
    for (std::size_t i = 0; i < stride; ++i) {
      const std::uint8_t above = y == 0 ? 0 : rgba[(y - 1) * stride + i];
      filtered.push_back(static_cast<char>(static_cast<std::uint8_t>(rgba[y * stride + i] - above)));
    }
  }
  uLongf compressed_size = compressBound(static_cast<uLong>(filtered.size()));
  std::string compressed(compressed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(compressed.data()), &compressed_size,
            reinterpret_cast<const Bytef*>(filtered.data()), static_cast<uLong>(filtered.size()), 9);
  compressed.resize(compressed_size);

  std::string header;
  AppendBigEndian32(&header, static_cast<std::uint32_t>(size));
  AppendBigEndian32(&header, static_cast<std::uint32_t>(size));
  header += std::string("\x08\x06\x00\x00\x00", 5);  // depth 8, RGBA, deflate, adaptive filters, no interlace

  std::string png = "\x89PNG\r\n\x1a\n";
  AppendChunk(&png, "IHDR", header);
  AppendChunk(&png, "IDAT", compressed);
  AppendChunk(&png, "IEND", "");
  return png;
}

std::string EncodeIco(const std::vector<IcoImage>& images) {
  std::string ico;
  AppendLittleEndian(&ico, 0, 2);  // reserved
  AppendLittleEndian(&ico, 1, 2);  // type: icon
  AppendLittleEndian(&ico, static_cast<std::uint32_t>(images.size()), 2);
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (const IcoImage& image : images) {
    // A width or height of 256 is written as 0.
    ico.push_back(static_cast<char>(image.size >= 256 ? 0 : image.size));
    ico.push_back(static_cast<char>(image.size >= 256 ? 0 : image.size));
    ico.push_back(0);                  // no palette
    ico.push_back(0);                  // reserved
    AppendLittleEndian(&ico, 1, 2);    // colour planes
    AppendLittleEndian(&ico, 32, 2);   // bits per pixel
    AppendLittleEndian(&ico, static_cast<std::uint32_t>(image.png.size()), 4);
    AppendLittleEndian(&ico, offset, 4);
    offset += static_cast<std::uint32_t>(image.png.size());
  }
  for (const IcoImage& image : images) ico += image.png;
  return ico;
}

std::string PngName(int size) { return std::to_string(size) + "x" + std::to_string(size) + ".png"; }

}  // namespace vetrio
