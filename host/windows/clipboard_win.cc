// Reading the clipboard's text on Windows: the shared read (clipboard_read.cc)
// over the real user32, kernel32 and advapi32 functions.
#include <windows.h>

#include <string>
#include <utility>

#include "clipboard.h"
#include "clipboard_read.h"
#include "clipboard_win.h"

namespace vetrio {
namespace {

// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION (Windows 10 1803 and later), not in
// mingw-w64's headers.
constexpr DWORD kHighResolutionTimer = 0x00000002;

// One pause between attempts to open. Sleep() rounds up to the system tick
// (15.6 ms unless a program asked for finer), which would stretch the five
// 5 ms pauses to some 80 ms; a high-resolution timer keeps them at 5 ms.
// Where the system has no such timer, Sleep() it is.
void Pause(WinDword milliseconds) {
  if (HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS)) {
    LARGE_INTEGER due;
    due.QuadPart = -10'000LL * milliseconds;  // relative, in 100 ns units
    const bool waited = SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
                        WaitForSingleObject(timer, milliseconds + 1000) == WAIT_OBJECT_0;
    CloseHandle(timer);
    if (waited) return;
  }
  Sleep(milliseconds);
}

static_assert(sizeof(WinBool) == sizeof(BOOL) && sizeof(WinUint) == sizeof(UINT) &&
              sizeof(WinDword) == sizeof(DWORD) && sizeof(char16_t) == sizeof(WCHAR));

// Thin wrappers: the table's neutral types differ from <windows.h>'s only in
// name (DWORD is unsigned long, WCHAR is wchar_t).
const ClipboardApi kSystemClipboard = {
    .register_clipboard_format = [](const char16_t* name) -> WinUint {
      return RegisterClipboardFormatW(reinterpret_cast<const WCHAR*>(name));
    },
    .open_clipboard = [](WinHandle owner) -> WinBool { return OpenClipboard(static_cast<HWND>(owner)); },
    .is_clipboard_format_available = [](WinUint format) -> WinBool {
      return IsClipboardFormatAvailable(format);
    },
    .get_clipboard_data = [](WinUint format) -> WinHandle { return GetClipboardData(format); },
    .global_lock = [](WinHandle mem) -> void* { return GlobalLock(mem); },
    .global_size = [](WinHandle mem) -> std::size_t { return GlobalSize(mem); },
    .wide_char_to_multi_byte = [](WinUint code_page, WinDword flags, const char16_t* wide, int wide_count,
                                  char* multi_byte, int multi_byte_size, const char* default_char,
                                  WinBool* used_default_char) -> int {
      return WideCharToMultiByte(code_page, flags, reinterpret_cast<const WCHAR*>(wide), wide_count,
                                 multi_byte, multi_byte_size, default_char, used_default_char);
    },
    .global_unlock = [](WinHandle mem) -> WinBool { return GlobalUnlock(mem); },
    .get_current_thread = []() -> WinHandle { return GetCurrentThread(); },
    .impersonate_anonymous_token = [](WinHandle thread) -> WinBool {
      return ImpersonateAnonymousToken(thread);
    },
    .close_clipboard = []() -> WinBool { return CloseClipboard(); },
    .revert_to_self = []() -> WinBool { return RevertToSelf(); },
    .sleep = Pause,
};

}  // namespace

const ClipboardApi& SystemClipboardApi() { return kSystemClipboard; }

void ReadClipboardText(std::function<void(std::string text)> done) {
  // Synchronous: at most 5 pauses of 5 ms, on the event loop's thread.
  done(ReadClipboardTextWith(kSystemClipboard));
}

}  // namespace vetrio
