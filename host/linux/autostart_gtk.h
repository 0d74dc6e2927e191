// 开机时启动 on Linux: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<identifier>.desktop,
// which starts this program with "--in-tray" when the user logs in. Any thread.
#ifndef VETRIO_SRC_LINUX_AUTOSTART_GTK_H_
#define VETRIO_SRC_LINUX_AUTOSTART_GTK_H_

#include <string>

namespace vetrio {

// Where the entry for `identifier` lives.
std::string AutostartPath(const std::string& identifier);

// Whether the entry at `path` starts the client: it exists and neither hides itself (Hidden=true,
// the desktop's own way to turn an entry off) nor is switched off (X-GNOME-Autostart-enabled=false).
bool AutostartOn(const std::string& path);

// Writes the entry for the running program (start), or removes it; "" when done, else why not.
std::string SetAutostart(const std::string& path, bool start, const std::string& name, const std::string& comment,
                         const std::string& icon);

}  // namespace vetrio

#endif  // VETRIO_SRC_LINUX_AUTOSTART_GTK_H_
