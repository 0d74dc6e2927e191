// The Windows clipboard text read over a table of Win32 calls.
#include "clipboard_read.h"

#include <climits>
#include <cstring>

#include "json_text.h"

namespace vetrio {
namespace {

// Another program may hold the clipboard open for a moment; try again a few
// times with a short pause rather than give up at once.
bool OpenWithRetries(const ClipboardApi& api) {
  for (WinDword attempt = 1;; ++attempt) {
    if (api.open_clipboard(nullptr)) return true;
    if (attempt == kOpenAttempts) return false;
    api.sleep(kOpenPauseMs);
  }
}

// Closes the clipboard when it leaves scope. The close runs under the
// anonymous logon token, so the clipboard's owner cannot learn anything about
// our token from the close; we revert only when the impersonation took hold.
class ClipboardCloser {
 public:
  explicit ClipboardCloser(const ClipboardApi& api) : api_(api) {}
  ClipboardCloser(const ClipboardCloser&) = delete;
  ClipboardCloser& operator=(const ClipboardCloser&) = delete;
  ~ClipboardCloser() {
    const bool impersonating = api_.impersonate_anonymous_token(api_.get_current_thread()) != 0;
    api_.close_clipboard();  // a failed close changes nothing for the caller
    if (impersonating) api_.revert_to_self();
  }

 private:
  const ClipboardApi& api_;
};

// Unlocks the locked clipboard block when it leaves scope.
class BlockUnlocker {
 public:
  BlockUnlocker(const ClipboardApi& api, WinHandle block) : api_(api), block_(block) {}
  BlockUnlocker(const BlockUnlocker&) = delete;
  BlockUnlocker& operator=(const BlockUnlocker&) = delete;
  ~BlockUnlocker() { api_.global_unlock(block_); }

 private:
  const ClipboardApi& api_;
  WinHandle block_;
};

// Converts the whole locked block to UTF-8: measure first, then convert into
// a buffer of exactly that size. Returns "" when the converter reports 0.
std::string ConvertBlock(const ClipboardApi& api, WinHandle block, const char16_t* units) {
  // The count covers the whole block: the terminating NUL and anything behind
  // it are converted too; UsableClipboardText cuts them off.
  const std::size_t unit_count = api.global_size(block) / 2;
  if (unit_count > INT_MAX) return "";
  const int count = static_cast<int>(unit_count);
  const int length =
      api.wide_char_to_multi_byte(kCpUtf8, 0, units, count, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return "";
  std::string text(static_cast<std::size_t>(length), '\0');
  const int written =
      api.wide_char_to_multi_byte(kCpUtf8, 0, units, count, text.data(), length, nullptr, nullptr);
  text.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return text;
}

// The formats of the secret marks, registered (a registered format keeps its
// number for the whole session).
struct SecretMarks {
  WinUint exclude_from_monitor = 0;
  WinUint history = 0;
  WinUint cloud = 0;
  bool known() const { return exclude_from_monitor != 0 && history != 0 && cloud != 0; }
};

SecretMarks RegisterSecretMarks(const ClipboardApi& api) {
  return {api.register_clipboard_format(kExcludeFromMonitorFormat),
          api.register_clipboard_format(kClipboardHistoryFormat),
          api.register_clipboard_format(kCloudClipboardFormat)};
}

// True when the open clipboard holds `format` with a DWORD 0, or holds it in
// a form that cannot be read (which counts as the mark, to be safe).
bool HoldsZeroDword(const ClipboardApi& api, WinUint format) {
  if (!api.is_clipboard_format_available(format)) return false;
  WinHandle block = api.get_clipboard_data(format);
  if (block == nullptr) return true;
  const void* bytes = api.global_lock(block);
  if (bytes == nullptr) return true;
  BlockUnlocker unlocker(api, block);
  if (api.global_size(block) < sizeof(WinDword)) return true;
  WinDword value;
  std::memcpy(&value, bytes, sizeof value);
  return value == 0;
}

// True when the clipboard's owner marked its content as a secret.
bool MarkedSecret(const ClipboardApi& api, const SecretMarks& marks) {
  return api.is_clipboard_format_available(marks.exclude_from_monitor) || HoldsZeroDword(api, marks.history) ||
         HoldsZeroDword(api, marks.cloud);
}

std::string ReadOpenClipboard(const ClipboardApi& api, const SecretMarks& marks) {
  if (MarkedSecret(api, marks)) return "";
  if (!api.is_clipboard_format_available(kCfUnicodeText)) return "";
  WinHandle block = api.get_clipboard_data(kCfUnicodeText);
  if (block == nullptr) return "";
  const void* units = api.global_lock(block);
  if (units == nullptr) return "";  // not locked, so not unlocked
  std::string converted;
  {
    BlockUnlocker unlocker(api, block);
    converted = ConvertBlock(api, block, static_cast<const char16_t*>(units));
  }
  return UsableClipboardText(converted);
}

}  // namespace

std::string UsableClipboardText(std::string_view bytes) {
  const std::string_view text = bytes.substr(0, bytes.find('\0'));
  return IsValidUtf8(text) ? std::string(text) : std::string();
}

std::string ReadClipboardTextWith(const ClipboardApi& api) noexcept {
  // Without the marks' formats a secret could not be told apart: nothing.
  const SecretMarks marks = RegisterSecretMarks(api);
  if (!marks.known()) return "";
  if (!OpenWithRetries(api)) return "";
  try {
    ClipboardCloser closer(api);
    return ReadOpenClipboard(api, marks);
  } catch (...) {
    // Only the buffer's allocation can throw; the guards have unlocked and
    // closed by the time we get here.
    return "";
  }
}

}  // namespace vetrio
