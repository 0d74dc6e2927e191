// The Run key's value, through advapi32's registry calls.
#include "autostart_win.h"

#include <windows.h>

#include <optional>
#include <vector>

#include "autostart.h"
#include "wide_text.h"

namespace vetrio {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kApprovedKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// This program's full path; "" when it cannot be told.
std::wstring ProgramPath() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) return std::wstring(path.data(), length);
    if (path.size() >= 32'768) return {};
    path.resize(path.size() * 2);
  }
}

std::string Fault(const char* what, LSTATUS status) {
  return std::string(what) + " (error " + std::to_string(static_cast<long>(status)) + ")";
}

}  // namespace

bool WinStartsAtLogin(const std::wstring& name) {
  // An expandable string may only be asked for unexpanded (else the call is refused).
  constexpr DWORD kText = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), kText, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // StartupApproved holds 12 bytes per entry; an odd first byte means turned off.
  BYTE approved[12] = {};
  DWORD size = sizeof approved;
  if (RegGetValueW(HKEY_CURRENT_USER, kApprovedKey, name.c_str(), RRF_RT_REG_BINARY, nullptr, approved, &size) ==
          ERROR_SUCCESS &&
      size > 0 && (approved[0] & 1) != 0) {
    return false;
  }
  return true;
}

std::string WinSetStartAtLogin(const std::wstring& name, bool start) {
  if (!start) {
    const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, name.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
      return Fault("the Run key's value could not be removed", status);
    }
    return "";
  }
  const std::optional<std::string> command = RunKeyCommand(Narrow(ProgramPath().c_str()));
  if (!command) return "this program's path cannot be written under the Run key";
  const std::wstring wide = Widen(*command);
  const LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), REG_SZ, wide.c_str(),
                                         static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) return Fault("the Run key's value could not be written", status);
  // An entry Task Manager turned off stays off until its mark goes.
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kApprovedKey, name.c_str());
  return "";
}

}  // namespace vetrio
