// The clipboard read's table bound to the real Win32 functions, for the
// Windows build and its Win32 checks (tests/wine/checks.cc).
#ifndef VETRIO_SRC_CLIPBOARD_WIN_H_
#define VETRIO_SRC_CLIPBOARD_WIN_H_

#include "clipboard_read.h"

namespace vetrio {

// The table ReadClipboardText() reads through: user32, kernel32 and advapi32,
// and a 5 ms pause that really lasts about 5 ms.
const ClipboardApi& SystemClipboardApi();

}  // namespace vetrio

#endif  // VETRIO_SRC_CLIPBOARD_WIN_H_
