// The capture hotkey on X11: Ctrl+Alt+Space from any program, through a
// passive grab of the key on the root window.
#ifndef VETRIO_SRC_LINUX_HOTKEY_X11_H_
#define VETRIO_SRC_LINUX_HOTKEY_X11_H_

#include <cstdint>

namespace vetrio {

// Called on the main thread with the X server time of the key press.
using HotkeyHandler = void (*)(std::uint32_t time, void* data);

// Grabs Ctrl+Alt+Space on the default display's root window, whatever the
// state of Num Lock and Caps Lock, and calls `handler` on every press. Returns
// false, having said so once on stderr, when another program holds the key;
// false without a word on a display that is not X11 (Wayland: the desktop's
// own shortcut settings bind a key to the command `vetrio`). Call once, on
// the main thread, after GTK is initialised.
bool GrabCaptureHotkey(HotkeyHandler handler, void* data);

}  // namespace vetrio

#endif  // VETRIO_SRC_LINUX_HOTKEY_X11_H_
