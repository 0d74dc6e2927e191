// 开机时启动 on Windows: a value named after the app's identifier under the user's Run key
// (HKCU\Software\Microsoft\Windows\CurrentVersion\Run) that starts this program with
// "--in-tray". Task Manager's Startup tab turns such a value off under StartupApproved\Run; an
// entry it turned off counts as off, and turning it on again clears that mark. Any thread.
#ifndef VETRIO_SRC_WINDOWS_AUTOSTART_WIN_H_
#define VETRIO_SRC_WINDOWS_AUTOSTART_WIN_H_

#include <string>

namespace vetrio {

// Whether the value `name` is under the Run key and not turned off.
bool WinStartsAtLogin(const std::wstring& name);

// Writes the value for the running program (start), or removes it; "" when done, else why not.
std::string WinSetStartAtLogin(const std::wstring& name, bool start);

}  // namespace vetrio

#endif  // VETRIO_SRC_WINDOWS_AUTOSTART_WIN_H_
