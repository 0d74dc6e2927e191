// Ctrl+Alt+Space grabbed on the X11 root window; GDK hands the key events to a
// filter on that window.
#include "hotkey_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace vetrio {
namespace {

constexpr unsigned kModifiers = ControlMask | Mod1Mask;
// The modifiers that decide whether a press is ours; Num Lock, Caps Lock and
// the others are ignored.
constexpr unsigned kRelevant = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;

struct Grab {
  KeyCode key = 0;
  HotkeyHandler handler = nullptr;
  void* data = nullptr;
};
Grab grab;

// The modifier bit that Num Lock sets on this server (Mod2 on most), or 0.
unsigned NumLockMask(Display* display) {
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  unsigned mask = 0;
  for (int modifier = 0; modifier < 8 && num_lock != 0; ++modifier) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      if (map->modifiermap[modifier * map->max_keypermod + i] == num_lock) mask = 1u << modifier;
    }
  }
  XFreeModifiermap(map);
  return mask;
}

GdkFilterReturn FilterRootEvent(GdkXEvent* native, GdkEvent*, gpointer) {
  const auto* event = static_cast<XEvent*>(native);
  if (event->type != KeyPress || event->xkey.keycode != grab.key) return GDK_FILTER_CONTINUE;
  if ((event->xkey.state & kRelevant) != kModifiers) return GDK_FILTER_CONTINUE;
  grab.handler(static_cast<std::uint32_t>(event->xkey.time), grab.data);
  return GDK_FILTER_REMOVE;
}

}  // namespace

bool GrabCaptureHotkey(HotkeyHandler handler, void* data) {
  GdkDisplay* gdk_display = gdk_display_get_default();
  if (gdk_display == nullptr || !GDK_IS_X11_DISPLAY(gdk_display)) return false;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  const Window root = DefaultRootWindow(display);
  const KeyCode key = XKeysymToKeycode(display, XK_space);
  if (key == 0) return false;
  const unsigned num_lock = NumLockMask(display);
  const unsigned variants[] = {0, LockMask, num_lock, num_lock | LockMask};
  // A key another client grabbed already gives BadAccess, reported later: trap it.
  gdk_x11_display_error_trap_push(gdk_display);
  for (const unsigned extra : variants) {
    XGrabKey(display, key, kModifiers | extra, root, False, GrabModeAsync, GrabModeAsync);
  }
  XSync(display, False);
  if (gdk_x11_display_error_trap_pop(gdk_display) != 0) {
    gdk_x11_display_error_trap_push(gdk_display);
    for (const unsigned extra : variants) XUngrabKey(display, key, kModifiers | extra, root);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    g_printerr("理迅: Ctrl+Alt+Space is held by another program; the capture hotkey is off\n");
    return false;
  }
  grab = {key, handler, data};
  gdk_window_add_filter(gdk_get_default_root_window(), FilterRootEvent, nullptr);
  return true;
}

}  // namespace vetrio
