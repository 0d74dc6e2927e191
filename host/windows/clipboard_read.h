// The Windows clipboard text read, written against a table of the Win32 calls
// it makes so that the same code runs on the real functions and on a fake.
#ifndef VETRIO_SRC_CLIPBOARD_READ_H_
#define VETRIO_SRC_CLIPBOARD_READ_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "win_types.h"

namespace vetrio {

inline constexpr WinUint kCfUnicodeText = 13;   // CF_UNICODETEXT
inline constexpr WinUint kCpUtf8 = 65001;       // CP_UTF8
inline constexpr WinDword kOpenAttempts = 6;    // 5 pauses between them
inline constexpr WinDword kOpenPauseMs = 5;

// The registered formats with which password managers mark what they copy:
// the first by being there at all, the other two by holding a DWORD 0.
inline constexpr char16_t kExcludeFromMonitorFormat[] = u"ExcludeClipboardContentFromMonitorProcessing";
inline constexpr char16_t kClipboardHistoryFormat[] = u"CanIncludeInClipboardHistory";
inline constexpr char16_t kCloudClipboardFormat[] = u"CanUploadToCloudClipboard";

// The Win32 functions the read calls, one entry each, with the parameters of
// the documented function. The Windows build fills it with thin wrappers
// around user32/kernel32/advapi32; tests fill it with a fake.
struct ClipboardApi {
  WinUint (*register_clipboard_format)(const char16_t* name);     // RegisterClipboardFormatW
  WinBool (*open_clipboard)(WinHandle new_owner);                  // OpenClipboard
  WinBool (*is_clipboard_format_available)(WinUint format);        // IsClipboardFormatAvailable
  WinHandle (*get_clipboard_data)(WinUint format);                 // GetClipboardData
  void* (*global_lock)(WinHandle mem);                             // GlobalLock
  std::size_t (*global_size)(WinHandle mem);                       // GlobalSize
  int (*wide_char_to_multi_byte)(WinUint code_page, WinDword flags,  // WideCharToMultiByte
                                 const char16_t* wide, int wide_count, char* multi_byte,
                                 int multi_byte_size, const char* default_char,
                                 WinBool* used_default_char);
  WinBool (*global_unlock)(WinHandle mem);                         // GlobalUnlock
  WinHandle (*get_current_thread)();                               // GetCurrentThread
  WinBool (*impersonate_anonymous_token)(WinHandle thread);        // ImpersonateAnonymousToken
  WinBool (*close_clipboard)();                                    // CloseClipboard
  WinBool (*revert_to_self)();                                     // RevertToSelf
  void (*sleep)(WinDword milliseconds);                            // Sleep
};

// Returns the part of `bytes` before the first NUL (all of it without one),
// or "" when that part is not well-formed UTF-8. Both platforms' reads pass
// what the clipboard gave them through it.
// Example: UsableClipboardText(std::string("ab\0cd", 5)) == "ab"
std::string UsableClipboardText(std::string_view bytes);

// Reads the clipboard's Unicode text as UTF-8 through `api`, on the calling
// thread, and returns it; returns "" whenever no text can be read (clipboard
// busy for all 6 attempts, no CF_UNICODETEXT, handle or lock failure, empty
// text, failed conversion, malformed UTF-8) and whenever the clipboard is
// marked as holding a secret: ExcludeClipboardContentFromMonitorProcessing
// present, or CanIncludeInClipboardHistory or CanUploadToCloudClipboard
// holding a DWORD 0 (or a mark that cannot be read, or a format name that
// cannot be registered). The text ends at its first NUL.
// Waits at most 5 pauses of 5 ms. The clipboard is closed on every path on
// which it was opened, under the anonymous token. Never throws.
std::string ReadClipboardTextWith(const ClipboardApi& api) noexcept;

}  // namespace vetrio

#endif  // VETRIO_SRC_CLIPBOARD_READ_H_
