/*
 * Turns a reminder into toast XML and turns a click's argument string back into an action and an
 * id; separately, wraps raw pixels as a PNG. One word table serves both directions: ToastXml puts
 * ToastArguments strings into its attributes, and ParseToastArguments looks the same words up
 * again. The PNG path adds a filter byte per row, wraps the rows with StoredZlib and frames the
 * result with PutChunk. Apart from the CRC table, built once, nothing is kept between calls.
 */
#include "toast_content.h"

#include <algorithm>
#include <array>

namespace vetrio {
namespace {

// An action needs an entry here to survive the round trip: without one WordOf gives an empty word,
// and ParseToastArguments refuses the resulting ":id".
constexpr struct {
  ToastAction action;
  std::string_view word;
} kActionWords[] = {
    {ToastAction::kOpen, "open"},
    {ToastAction::kShow, "show"},
    {ToastAction::kComplete, "complete"},
    {ToastAction::kSnooze, "snooze"},
};

std::string_view WordOf(ToastAction action) {
  for (const auto& entry : kActionWords) {
    if (entry.action == action) return entry.word;
  }
  return {};
}

// ---- PNG ------------------------------------------------------------------------

std::uint32_t Crc32(std::string_view bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> made{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      made[n] = c;
    }
    return made;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : bytes) crc = table[(crc ^ static_cast<std::uint8_t>(byte)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

void PutBigEndian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void PutChunk(std::string& out, std::string_view type, std::string_view data) {
  PutBigEndian(out, static_cast<std::uint32_t>(data.size()));
  // The CRC covers the type and the data, while the length written before them counts the data
  // alone.
  const std::string typed = std::string(type) + std::string(data);
  out += typed;
  PutBigEndian(out, Crc32(typed));
}

// A zlib stream of stored (uncompressed) deflate blocks.
std::string StoredZlib(std::string_view raw) {
  std::string out("\x78\x01", 2);
  constexpr size_t kBlock = 65535;
  size_t at = 0;
  // The body runs at least once, so empty input still yields the final block the stream must end
  // with.
  do {
    const size_t length = std::min(kBlock, raw.size() - at);
    const bool last = at + length == raw.size();
    out += static_cast<char>(last ? 1 : 0);
    // Deflate wants the length low byte first, then its complement: 9264 (0x2430) becomes 30 24 CF
    // DB.
    out += static_cast<char>(length & 0xFF);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(~length & 0xFF);
    out += static_cast<char>((~length >> 8) & 0xFF);
    out.append(raw.substr(at, length));
    at += length;
  } while (at < raw.size());
  // Adler-32 of the uncompressed bytes; the modulo keeps both sums within 16 bits, so they pack
  // into one word.
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (const char byte : raw) {
    a = (a + static_cast<std::uint8_t>(byte)) % 65521;
    b = (b + a) % 65521;
  }
  PutBigEndian(out, (b << 16) | a);
  return out;
}

}  // namespace

std::string ToastArguments(ToastAction action, std::string_view id) {
  return std::string(WordOf(action)) + ":" + std::string(id);
}

std::optional<ToastChoice> ParseToastArguments(std::string_view arguments) {
  // Only the first colon separates, so an id may hold colons itself: "show:a:b" gives the id
  // "a:b".
  const size_t colon = arguments.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view word = arguments.substr(0, colon);
  const std::string_view id = arguments.substr(colon + 1);
  for (const auto& entry : kActionWords) {
    if (entry.word != word) continue;
    // Refuses both mismatches: "open:7" has an id it must not have, "show:" lacks the one it
    // needs.
    if ((entry.action == ToastAction::kOpen) != id.empty()) return std::nullopt;
    return ToastChoice{entry.action, std::string(id)};
  }
  return std::nullopt;
}

std::string XmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c; break;
    }
  }
  return out;
}

std::string ToastXml(std::string_view title, std::string_view body, std::string_view id) {
  const bool item = !id.empty();
  std::string xml = "<toast launch=\"" +
                    XmlEscaped(ToastArguments(item ? ToastAction::kShow : ToastAction::kOpen, id)) + "\"";
  if (item) xml += " scenario=\"reminder\"";
  xml += "><visual><binding template=\"ToastGeneric\"><text>" + XmlEscaped(title) + "</text>";
  if (!body.empty()) xml += "<text>" + XmlEscaped(body) + "</text>";
  xml += "</binding></visual>";
  if (item) {
    xml += "<actions>";
    for (const auto& [action, caption] : {std::pair{ToastAction::kComplete, "完成"},
                                          std::pair{ToastAction::kSnooze, "10分钟后再提醒"}}) {
      // The captions go in unescaped because they are literals without markup characters; the id
      // comes from the caller and is escaped.
      xml += "<action content=\"" + std::string(caption) + "\" arguments=\"" +
             XmlEscaped(ToastArguments(action, id)) + "\" activationType=\"foreground\"/>";
    }
    xml += "</actions>";
  }
  xml += "</toast>";
  return xml;
}

std::string PngOfRgba(const std::vector<std::uint8_t>& rgba, int size) {
  if (size <= 0) return {};
  const auto edge = static_cast<size_t>(size);
  const size_t row = 4 * edge;
  // The row copies below rely on this exact size to stay inside the buffer.
  if (rgba.size() != row * edge) return {};
  std::string raw;
  raw.reserve((row + 1) * edge);
  for (size_t y = 0; y < edge; ++y) {
    raw += '\0';  // filter: none
    raw.append(reinterpret_cast<const char*>(rgba.data()) + row * y, row);
  }
  std::string header;
  PutBigEndian(header, static_cast<std::uint32_t>(size));
  PutBigEndian(header, static_cast<std::uint32_t>(size));
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter set, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", StoredZlib(raw));
  PutChunk(png, "IEND", "");
  return png;
}

}  // namespace vetrio
