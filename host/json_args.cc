// A strict reader for the JSON arguments the page sends with a command.
#include "json_args.h"

#include <cstdint>
#include <optional>
#include <string>

#include "json_text.h"

namespace vetrio {
namespace {

constexpr int kMaxDepth = 64;

void AppendUtf8(std::uint32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Recursive-descent reader over one JSON text. Each Read* returns false after
// recording the first error; `pos_` is then where reading stopped.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  TextResult StringMember(std::string_view name) {
    SkipSpace();
    if (!Peek('{')) {
      // Tell a non-object apart from text that is not JSON at all.
      if (!ReadValue(0) || !AtEnd()) return Failure();
      return TextResult::Error("arguments must be a JSON object");
    }
    std::optional<std::string> found;
    bool found_other_kind = false;
    if (!ReadObject(0, name, &found, &found_other_kind) || !AtEnd()) return Failure();
    if (found_other_kind) return TextResult::Error("\"" + std::string(name) + "\" must be a string");
    if (!found) return TextResult::Error("arguments lack the string \"" + std::string(name) + "\"");
    return TextResult::Ok(std::move(*found));
  }

 private:
  TextResult Failure() const {
    return TextResult::Error("arguments are not valid JSON: " + error_ + " at byte " +
                             std::to_string(pos_));
  }

  bool Fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool Peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  bool Expect(char c) {
    SkipSpace();
    if (!Peek(c)) return Fail(std::string("expected '") + c + "'");
    ++pos_;
    return true;
  }

  bool AtEnd() {
    SkipSpace();
    return pos_ == text_.size() || Fail("unexpected text after the value");
  }

  // `depth` counts the objects and arrays around the value.
  bool ReadValue(int depth) {
    SkipSpace();
    if (pos_ == text_.size()) return Fail("unexpected end");
    switch (text_[pos_]) {
      case '{': return ReadObject(depth, {}, nullptr, nullptr);
      case '[': return ReadArray(depth);
      case '"': {
        std::string ignored;
        return ReadString(&ignored);
      }
      case 't': return ReadWord("true");
      case 'f': return ReadWord("false");
      case 'n': return ReadWord("null");
      default: return ReadNumber();
    }
  }

  // Reads an object. When `found` is given, the last member called `name`
  // lands in `*found` if it is a string, else sets `*found_other_kind`.
  bool ReadObject(int depth, std::string_view name, std::optional<std::string>* found,
                  bool* found_other_kind) {
    if (depth + 1 > kMaxDepth) return Fail("nested too deeply");
    ++pos_;  // '{'
    SkipSpace();
    if (Peek('}')) {
      ++pos_;
      return true;
    }
    while (true) {
      SkipSpace();
      if (!Peek('"')) return Fail("expected a member name");
      std::string key;
      if (!ReadString(&key) || !Expect(':')) return false;
      SkipSpace();
      if (found != nullptr && key == name) {
        if (Peek('"')) {
          std::string value;
          if (!ReadString(&value)) return false;
          *found = std::move(value);
          *found_other_kind = false;
        } else {
          if (!ReadValue(depth + 1)) return false;
          found->reset();
          *found_other_kind = true;
        }
      } else if (!ReadValue(depth + 1)) {
        return false;
      }
      SkipSpace();
      if (Peek(',')) {
        ++pos_;
        continue;
      }
      return Expect('}');
    }
  }

  bool ReadArray(int depth) {
    if (depth + 1 > kMaxDepth) return Fail("nested too deeply");
    ++pos_;  // '['
    SkipSpace();
    if (Peek(']')) {
      ++pos_;
      return true;
    }
    while (true) {
      if (!ReadValue(depth + 1)) return false;
      SkipSpace();
      if (Peek(',')) {
        ++pos_;
        continue;
      }
      return Expect(']');
    }
  }

  bool ReadWord(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return Fail("unexpected character");
    pos_ += word.size();
    return true;
  }

  bool ReadNumber() {
    const std::size_t start = pos_;
    if (Peek('-')) ++pos_;
    if (Peek('0')) {
      ++pos_;
    } else if (pos_ < text_.size() && IsDigit(text_[pos_])) {
      while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    } else {
      pos_ = start;
      return Fail("unexpected character");
    }
    if (Peek('.')) {
      ++pos_;
      if (!(pos_ < text_.size() && IsDigit(text_[pos_]))) return Fail("expected a digit");
      while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    }
    if (Peek('e') || Peek('E')) {
      ++pos_;
      if (Peek('+') || Peek('-')) ++pos_;
      if (!(pos_ < text_.size() && IsDigit(text_[pos_]))) return Fail("expected a digit");
      while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    }
    return true;
  }

  // Reads four hex digits after "\u".
  bool ReadHex4(std::uint32_t* unit) {
    if (text_.size() - pos_ < 4) return Fail("incomplete \\u escape");
    *unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_];
      int digit;
      if (IsDigit(c)) digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return Fail("bad \\u escape");
      *unit = *unit << 4 | static_cast<std::uint32_t>(digit);
      ++pos_;
    }
    return true;
  }

  // Reads "\uXXXX" (pos_ after the backslash's 'u'), joining a surrogate pair.
  bool ReadUnicodeEscape(std::string* out) {
    std::uint32_t unit;
    if (!ReadHex4(&unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return Fail("unpaired surrogate in a string");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (text_.substr(pos_, 2) != "\\u") return Fail("unpaired surrogate in a string");
      pos_ += 2;
      std::uint32_t low;
      if (!ReadHex4(&low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return Fail("unpaired surrogate in a string");
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(unit, out);
    return true;
  }

  bool ReadString(std::string* out) {
    ++pos_;  // opening quote
    while (true) {
      const std::size_t run = pos_;
      while (pos_ < text_.size() && text_[pos_] != '"' && text_[pos_] != '\\' &&
             static_cast<unsigned char>(text_[pos_]) >= 0x20) {
        ++pos_;
      }
      const std::string_view plain = text_.substr(run, pos_ - run);
      if (!IsValidUtf8(plain)) {
        pos_ = run;
        return Fail("bytes that are not UTF-8 in a string");
      }
      out->append(plain);
      if (pos_ == text_.size()) return Fail("unterminated string");
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        --pos_;
        return Fail("control character in a string");
      }
      if (pos_ == text_.size()) return Fail("unterminated string");
      switch (text_[pos_++]) {
        case '"': *out += '"'; break;
        case '\\': *out += '\\'; break;
        case '/': *out += '/'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u':
          if (!ReadUnicodeEscape(out)) return false;
          break;
        default:
          --pos_;
          return Fail("bad escape in a string");
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace

TextResult ReadStringMember(std::string_view args_json, std::string_view name) {
  return Reader(args_json).StringMember(name);
}

}  // namespace vetrio
