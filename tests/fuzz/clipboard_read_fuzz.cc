// The Win32 clipboard read on its fake table, with any block, any size the
// block reports, and any failures: the clipboard is closed exactly when it was
// opened, a lock is always undone, the waits stay bounded, and the text is the
// block's text up to its first NUL, or "".
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "clipboard_read.h"
#include "fuzz_check.h"

namespace {

using vetrio::WinBool;
using vetrio::WinDword;
using vetrio::WinHandle;
using vetrio::WinUint;

struct Fake {
  // Set-up, from the input.
  int held_until_ms = 0;
  bool has_text = true, data_fails = false, lock_fails = false, impersonation_fails = false;
  std::vector<char16_t> block;
  std::size_t block_bytes = 0;
  // Observed.
  int now_ms = 0, sleeps = 0;
  bool open = false, opened = false, locked = false, impersonating = false;
  int unlocks = 0, locks = 0, closes = 0;
} fake;

char data_storage, thread_storage;

// What WideCharToMultiByte with CP_UTF8 and no flags makes: a lone surrogate becomes U+FFFD.
std::string Utf8(const char16_t* units, int count) {
  std::string out;
  const auto put = [&out](char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  for (int i = 0; i < count; ++i) {
    const char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      put(0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      put(c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c);
    }
  }
  return out;
}

const vetrio::ClipboardApi kApi = {
    // The secret marks get numbers of their own and are never on this clipboard: the
    // harness fuzzes the text read (the marks have their table in the unit tests).
    .register_clipboard_format = [](const char16_t* name) -> WinUint {
      FUZZ_CHECK(name != nullptr && !fake.open);
      WinUint length = 0;
      while (name[length] != 0) ++length;
      return 0xC000 + length;  // the three names differ in length
    },
    .open_clipboard = [](WinHandle owner) -> WinBool {
      FUZZ_CHECK(owner == nullptr && !fake.open);
      if (fake.now_ms < fake.held_until_ms) return 0;
      fake.open = fake.opened = true;
      return 1;
    },
    .is_clipboard_format_available = [](WinUint format) -> WinBool {
      FUZZ_CHECK(fake.open);
      return format == vetrio::kCfUnicodeText && fake.has_text;
    },
    .get_clipboard_data = [](WinUint) -> WinHandle {
      FUZZ_CHECK(fake.open);
      return fake.data_fails ? nullptr : &data_storage;
    },
    .global_lock = [](WinHandle mem) -> void* {
      FUZZ_CHECK(mem == &data_storage && !fake.locked);
      ++fake.locks;
      if (fake.lock_fails) return nullptr;
      fake.locked = true;
      return fake.block.data();
    },
    .global_size = [](WinHandle) -> std::size_t {
      FUZZ_CHECK(fake.locked);
      return fake.block_bytes;
    },
    .wide_char_to_multi_byte = [](WinUint code_page, WinDword flags, const char16_t* wide, int count, char* out,
                                  int out_size, const char* default_char, WinBool* used_default) -> int {
      FUZZ_CHECK(fake.locked && code_page == vetrio::kCpUtf8 && flags == 0);
      FUZZ_CHECK(default_char == nullptr && used_default == nullptr);
      // The read may only look at the locked block, as far as its size goes.
      FUZZ_CHECK(count >= 0 && static_cast<std::size_t>(count) * 2 <= fake.block_bytes && wide == fake.block.data());
      if (count == 0) return 0;  // ERROR_INVALID_PARAMETER
      const std::string bytes = Utf8(wide, count);
      if (out_size == 0) return static_cast<int>(bytes.size());
      if (out == nullptr || static_cast<std::size_t>(out_size) < bytes.size()) return 0;
      std::memcpy(out, bytes.data(), bytes.size());
      return static_cast<int>(bytes.size());
    },
    .global_unlock = [](WinHandle) -> WinBool {
      FUZZ_CHECK(fake.locked);
      fake.locked = false;
      ++fake.unlocks;
      return 0;
    },
    .get_current_thread = []() -> WinHandle { return &thread_storage; },
    .impersonate_anonymous_token = [](WinHandle thread) -> WinBool {
      FUZZ_CHECK(thread == &thread_storage && fake.open);
      if (fake.impersonation_fails) return 0;
      fake.impersonating = true;
      return 1;
    },
    .close_clipboard = []() -> WinBool {
      FUZZ_CHECK(fake.open && !fake.locked);
      fake.open = false;
      ++fake.closes;
      return 1;
    },
    .revert_to_self = []() -> WinBool {
      FUZZ_CHECK(fake.impersonating && !fake.open);
      fake.impersonating = false;
      return 1;
    },
    .sleep = [](WinDword ms) {
      FUZZ_CHECK(!fake.open);
      fake.now_ms += static_cast<int>(ms);
      ++fake.sleeps;
    },
};

}  // namespace

// Input: a flags byte, the time the clipboard stays held (ms), how many bytes
// the block's size differs from its units (0 to 3 more), then the units.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  fake = Fake{};
  fake.has_text = (data[0] & 1) == 0;
  fake.data_fails = (data[0] & 2) != 0;
  fake.lock_fails = (data[0] & 4) != 0;
  fake.impersonation_fails = (data[0] & 8) != 0;
  fake.held_until_ms = data[1] % 40;
  for (std::size_t i = 3; i + 1 < size; i += 2) fake.block.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  fake.block_bytes = fake.block.size() * 2 + data[2] % 2;  // an odd size: the last byte is not a unit
  if (fake.block.empty()) fake.block.push_back(0);  // GlobalLock never gives a null for a live block

  const std::string text = vetrio::ReadClipboardTextWith(kApi);

  FUZZ_CHECK(!fake.open && !fake.locked && !fake.impersonating);
  FUZZ_CHECK(fake.closes == (fake.opened ? 1 : 0));
  FUZZ_CHECK(fake.unlocks == (fake.locks > 0 && !fake.lock_fails ? 1 : 0));
  FUZZ_CHECK(fake.sleeps <= 5);
  FUZZ_CHECK(text.find('\0') == std::string::npos);
  std::string expected;
  if (fake.opened && fake.has_text && !fake.data_fails && !fake.lock_fails) {
    expected = vetrio::UsableClipboardText(Utf8(fake.block.data(), static_cast<int>(fake.block_bytes / 2)));
  }
  FUZZ_CHECK(text == expected);
  return 0;
}
