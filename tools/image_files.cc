// PNG (zlib-compressed, RFC 1950/1951 through zlib) encoding and decoding, and ICO encoding.
#include "image_files.h"

#include <zlib.h>

namespace vetrio {
namespace {

// Most significant byte first, the order PNG uses for chunk lengths, CRCs and image sizes: 258
// becomes 00 00 01 02.
void AppendBigEndian32(std::string* out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Least significant byte first, for the ICO fields. Only the lowest `bytes` bytes are written and
// higher ones are dropped without notice, so the caller picks a width that holds the value: 38 in
// 4 bytes becomes 26 00 00 00 in hex.
void AppendLittleEndian(std::string* out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A PNG chunk: length, type, data, CRC of type and data.
void AppendChunk(std::string* out, const char (&type)[5], const std::string& data) {
  // The length counts the data alone, not the type or the CRC, so the empty IEND chunk has length
  // 0 yet takes 12 bytes.
  AppendBigEndian32(out, static_cast<std::uint32_t>(data.size()));
  // The array's fifth char is the terminating null, which must stay out of the file.
  const std::string body = std::string(type, 4) + data;
  out->append(body);
  const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(body.data()),
                          static_cast<uInt>(body.size()));
  AppendBigEndian32(out, static_cast<std::uint32_t>(crc));
}

// The caller makes sure that four bytes exist from `at` on; nothing is checked here.
std::uint32_t ReadBigEndian32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  // The cast matters where char is signed: without it a byte of 0x80 or more would sign-extend and
  // set all the higher bits of the value.
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// The Paeth predictor of the PNG filter type 4.
std::uint8_t Paeth(int left, int above, int upper_left) {
  // Computed in int because the estimate can leave the byte range, from -255 up to 510.
  const int estimate = left + above - upper_left;
  const int to_left = estimate > left ? estimate - left : left - estimate;
  const int to_above = estimate > above ? estimate - above : above - estimate;
  const int to_upper_left = estimate > upper_left ? estimate - upper_left : upper_left - estimate;
  // Ties go to left, then above, then upper left, and the order must match the encoder's or the
  // pixels come out different. With left 0, above 15 and upper left 10 the estimate is 5, left and
  // upper left are both 5 away, and left (0) wins.
  if (to_left <= to_above && to_left <= to_upper_left) return static_cast<std::uint8_t>(left);
  if (to_above <= to_upper_left) return static_cast<std::uint8_t>(above);
  return static_cast<std::uint8_t>(upper_left);
}

}  // namespace

// Works in three steps: walk the chunks to collect size and compressed data, inflate everything at
// once, then undo the row filters. Failures return nullopt and put the reason in `error`, which
// may be null.
std::optional<DecodedPng> DecodePng(std::string_view png, std::string* error) {
  const auto fail = [&](const std::string& why) -> std::optional<DecodedPng> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  if (png.size() < 8 || png.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8)) return fail("not a PNG file");
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string compressed;
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const std::uint32_t length = ReadBigEndian32(png, at);
    // The loop condition guarantees 12 bytes from `at`, so the subtraction can't wrap. Comparing
    // this way round also avoids adding an unchecked length to the offset.
    if (length > png.size() - at - 12) return fail("a chunk runs past the end of the file");
    const std::string_view type = png.substr(at + 4, 4);
    const std::string_view data = png.substr(at + 8, length);
    if (type == "IHDR") {
      if (length != 13) return fail("the header chunk is not 13 bytes");
      width = ReadBigEndian32(data, 0);
      height = ReadBigEndian32(data, 4);
      // 8 bits a channel, RGBA, deflate, adaptive filters, no interlace.
      if (data.substr(8, 5) != std::string_view("\x08\x06\x00\x00\x00", 5)) {
        return fail("only 8-bit RGBA images without interlace are read");
      }
    } else if (type == "IDAT") {
      // The IDAT chunks together form one zlib stream that may be split anywhere, so they are
      // joined before inflating.
      compressed.append(data);
    } else if (type == "IEND") {
      break;
    }
    // 12 is the length, type and CRC fields, 4 bytes each.
    at += 12 + length;
  }
  // A file without an IHDR chunk also ends here, since both sizes are still 0. The limit comes
  // before the allocation below and keeps that buffer to at most 16385 * 4096 bytes.
  if (width == 0 || height == 0 || width > 4096 || height > 4096) return fail("no image size, or one too large");
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  // Each row is one filter byte followed by its pixels: a 2x2 image has a stride of 8 and inflates
  // to 18 bytes.
  std::string filtered((stride + 1) * height, '\0');
  uLongf filtered_size = static_cast<uLongf>(filtered.size());
  if (uncompress(reinterpret_cast<Bytef*>(filtered.data()), &filtered_size,
                 reinterpret_cast<const Bytef*>(compressed.data()), static_cast<uLong>(compressed.size())) != Z_OK ||
      filtered_size != filtered.size()) {
    return fail("the image data does not inflate to the image's size");
  }
  DecodedPng image{.width = static_cast<int>(width), .height = static_cast<int>(height),
                   .rgba = std::vector<std::uint8_t>(stride * height)};
  for (std::size_t y = 0; y < height; ++y) {
    const auto filter = static_cast<std::uint8_t>(filtered[y * (stride + 1)]);
    const auto* row = reinterpret_cast<const std::uint8_t*>(&filtered[y * (stride + 1) + 1]);
    std::uint8_t* out = &image.rgba[y * stride];
    // The predictors work on rows already decoded, so this points into the output and not into
    // `filtered`; rows must be decoded top to bottom.
    const std::uint8_t* prior = y == 0 ? nullptr : out - stride;
    for (std::size_t i = 0; i < stride; ++i) {
      // Four bytes back is the same channel of the pixel to the left. Neighbours outside the image
      // count as 0.
      const int left = i >= 4 ? out[i - 4] : 0;
      const int above = prior != nullptr ? prior[i] : 0;
      const int upper_left = prior != nullptr && i >= 4 ? prior[i - 4] : 0;
      int predicted = 0;
      switch (filter) {
        case 0: predicted = 0; break;
        case 1: predicted = left; break;
        case 2: predicted = above; break;
        // The sum is an int, so it doesn't wrap at 255 before it is halved.
        case 3: predicted = (left + above) / 2; break;
        case 4: predicted = Paeth(left, above, upper_left); break;
        default: return fail("row " + std::to_string(y) + " has an unknown filter type");
      }
      // Addition is modulo 256: a stored 250 with a prediction of 10 gives 4.
      out[i] = static_cast<std::uint8_t>(row[i] + predicted);
    }
  }
  return image;
}

// `rgba` must hold size * size * 4 bytes, top row first; the length is not checked here.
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
      // The difference wraps modulo 256, which the decoder's addition undoes: 3 below 5 is stored
      // as 254, and 254 + 5 wraps back to 3.
      filtered.push_back(static_cast<char>(static_cast<std::uint8_t>(rgba[y * stride + i] - above)));
    }
  }
  // compressBound gives the worst case, so the output fits in a single call; compress2 then
  // replaces the size with the bytes really used, and the resize trims the rest.
  uLongf compressed_size = compressBound(static_cast<uLong>(filtered.size()));
  std::string compressed(compressed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(compressed.data()), &compressed_size,
            reinterpret_cast<const Bytef*>(filtered.data()), static_cast<uLong>(filtered.size()), 9);
  compressed.resize(compressed_size);

  std::string header;
  AppendBigEndian32(&header, static_cast<std::uint32_t>(size));
  AppendBigEndian32(&header, static_cast<std::uint32_t>(size));
  // The explicit length is needed because the literal contains zero bytes, at which a plain
  // conversion would stop.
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
  // Image data starts after the 6-byte header and one 16-byte entry per image, so with two images
  // the first offset is 38. Each entry then moves it on by its PNG's size.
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
  // Must follow the same order as the entries above, whose offsets assume the PNGs lie back to
  // back.
  for (const IcoImage& image : images) ico += image.png;
  return ico;
}

std::string PngName(int size) { return std::to_string(size) + "x" + std::to_string(size) + ".png"; }

}  // namespace vetrio
