// Follows the desktop's light or dark preference (the freedesktop setting
// org.freedesktop.appearance color-scheme, read through the settings portal):
// GTK's dark variant is asked for while the desktop prefers dark, which turns
// the window frame dark and makes WebKit answer prefers-color-scheme: dark.
#ifndef VETRIO_SRC_LINUX_COLOR_SCHEME_GTK_H_
#define VETRIO_SRC_LINUX_COLOR_SCHEME_GTK_H_

#include <cstdint>

namespace vetrio {

// What the freedesktop colour-scheme value (0 no preference, 1 prefer dark,
// 2 prefer light) asks of gtk-application-prefer-dark-theme, given its value
// before the app touched it: no preference (or a value not known) leaves the
// theme's own choice.
bool PreferDarkTheme(std::uint32_t color_scheme, bool theme_default);

// Starts following the setting: reads it once, without waiting, then on every
// change. Without a session bus or a portal nothing changes: the GTK theme
// (GTK_THEME=Adwaita:dark, the gtk-3.0 settings file) decides alone. Call on
// the main thread after GTK is initialised.
void FollowDesktopColorScheme();

}  // namespace vetrio

#endif  // VETRIO_SRC_LINUX_COLOR_SCHEME_GTK_H_
