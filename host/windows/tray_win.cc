// The tray on Win32: Shell_NotifyIconW (NOTIFYICON_VERSION_4) for the icon and its balloons,
// TrackPopupMenu for its menu, and a SetTimer that looks at the wall clock at the next
// reminder's time and at least once a minute, and again whenever the clock is set or the
// machine wakes. Each notice is a toast (toast_win.h) with 完成 and 10分钟后再提醒 as Linux offers
// them; where no toast can be shown it is the icon's balloon, which has no buttons: a click on
// it shows the item and nothing more.
#include "tray_win.h"

#include <shellapi.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "toast_content.h"
#include "toast_win.h"
#include "wide_text.h"

namespace vetrio {
namespace {

// The longest the timer waits without looking at the clock; also how often, at most, the
// time looked at is written down.
constexpr std::int64_t kLongestSleepMs = 60'000;
constexpr UINT kIconId = 1;
// 100 ns ticks from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116'444'736'000'000'000;

std::int64_t WallNow() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  const std::int64_t ticks = (static_cast<std::int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return (ticks - kUnixEpochTicks) / 10'000;
}

// Copies `text` into a fixed field of NOTIFYICONDATAW, cut to fit (never inside a surrogate pair).
template <size_t N>
void CopyField(wchar_t (&field)[N], const std::wstring& text) {
  size_t length = std::min(text.size(), N - 1);
  if (length < text.size() && length > 0 && IS_HIGH_SURROGATE(text[length - 1])) --length;
  text.copy(field, length);
  field[length] = L'\0';
}

std::string ReadSmallFile(const std::wstring& path) {
  std::string text;
  if (path.empty()) return text;
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return text;
  char buffer[64];
  DWORD read = 0;
  if (ReadFile(file, buffer, sizeof buffer, &read, nullptr)) text.assign(buffer, read);
  CloseHandle(file);
  return text;
}

// Replaces the file's content; false when it could not be written.
bool WriteSmallFile(const std::wstring& path, const std::string& text) {
  if (path.empty()) return false;
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size();
  CloseHandle(file);
  return ok;
}

// The last time a host looked at the clock, or `fallback` when none is written down.
std::int64_t ReadSeen(const std::wstring& path, std::int64_t fallback) {
  return ParseSeen(ReadSmallFile(path), fallback);
}

}  // namespace

WinTray::WinTray(HWND window, HICON icon, std::wstring tip, std::wstring data_folder, std::wstring app_id,
                 WinTrayActions actions)
    : window_(window),
      icon_(icon),
      tip_(std::move(tip)),
      keep_path_(data_folder.empty() ? L"" : data_folder + L"\\keep-in-tray"),
      seen_path_(data_folder.empty() ? L"" : data_folder + L"\\reminders-seen"),
      autostart_name_(app_id),
      actions_(std::move(actions)),
      schedule_(ReadSeen(seen_path_, WallNow()), WallNow()) {
  if (!data_folder.empty()) CreateDirectoryW(data_folder.c_str(), nullptr);
  const std::string keep = ReadSmallFile(keep_path_);
  keep_ = keep.empty() || keep[0] != '0';
  // Explorer sends this to every top-level window when it starts again: the icon is gone then.
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  added_ = AddIcon();
  toasts_ = std::make_unique<Toasts>(window_, std::move(app_id), tip_, data_folder);
  WriteSeen(WallNow(), true);
  Arm();
}

WinTray::~WinTray() {
  KillTimer(window_, kReminderTimerId);
  Flush();
  toasts_.reset();
  if (added_) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = kIconId;
    Shell_NotifyIconW(NIM_DELETE, &data);
  }
}

bool WinTray::AddIcon() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = icon_;
  CopyField(data.szTip, tip_);
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
  data.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &data);
  return true;
}

void WinTray::SetReminders(std::vector<Reminder> list) {
  schedule_.Set(std::move(list));
  Check();
}

void WinTray::SetKeepInTray(bool keep) {
  keep_ = keep;
  WriteSmallFile(keep_path_, keep ? "1\n" : "0\n");
}

void WinTray::OfferClip(const std::string& text) {
  if (actions_.offer_clip) actions_.offer_clip(text);
}

void WinTray::Flush() { WriteSeen(WallNow(), true); }

void WinTray::WriteSeen(std::int64_t now, bool always) {
  if (!always && now >= seen_written_ && now - seen_written_ < kLongestSleepMs) return;
  if (WriteSmallFile(seen_path_, std::to_string(now) + "\n")) seen_written_ = now;
}

// The timer counts ticks, not the wall clock; a minute at most keeps a changed clock (one
// Windows did not announce) from making a reminder more than that late.
void WinTray::Arm() {
  const std::int64_t now = WallNow();
  std::int64_t wait = kLongestSleepMs;
  if (const auto next = schedule_.NextDue()) wait = std::clamp<std::int64_t>(*next - now, 1, kLongestSleepMs);
  SetTimer(window_, kReminderTimerId, static_cast<UINT>(wait), nullptr);
}

void WinTray::Check() {
  const std::int64_t now = WallNow();
  for (const ReminderNotice& notice : NoticesOf(schedule_.TakeDue(now))) {
    if (!toasts_->Show(notice.title, notice.body, notice.id)) Balloon(notice.title, notice.body, notice.id);
  }
  WriteSeen(now, false);
  Arm();
}

void WinTray::Balloon(const std::string& title, const std::string& text, const std::string& id) {
  if (!added_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconId;
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
  data.hBalloonIcon = icon_;
  CopyField(data.szInfoTitle, Widen(title));
  // An empty text would take the balloon away instead of showing it.
  CopyField(data.szInfo, Widen(text.empty() ? std::string(" ") : text));
  if (Shell_NotifyIconW(NIM_MODIFY, &data)) balloon_id_ = id;
}

void WinTray::OnToast(const std::string& arguments) {
  const std::optional<ToastChoice> choice = ParseToastArguments(arguments);
  if (!choice) return;
  if (choice->action == ToastAction::kOpen) {
    actions_.show();
    return;
  }
  if (schedule_.Find(choice->id) == nullptr) return;  // an item no longer listed
  switch (choice->action) {
    case ToastAction::kShow:
      actions_.show();
      actions_.show_item(choice->id);
      break;
    case ToastAction::kComplete:
      schedule_.Drop(choice->id);
      actions_.complete_item(choice->id);
      break;
    case ToastAction::kSnooze:
      if (schedule_.Snooze(choice->id, WallNow() + kSnoozeMs)) Arm();
      break;
    case ToastAction::kOpen:
      break;
  }
}

void WinTray::ShowMenu() {
  const HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  AppendMenuW(menu, MF_STRING, kTrayShowCommand, L"显示理迅");
  AppendMenuW(menu, MF_STRING, kTrayCaptureCommand, L"记一条");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, kTrayQuitCommand, L"退出");
  SetMenuDefaultItem(menu, kTrayShowCommand, FALSE);
  POINT at{};
  GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only if its owner is in front.
  SetForegroundWindow(window_);
  TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, window_, nullptr);
  PostMessageW(window_, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

bool WinTray::Handle(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  *result = 0;
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    added_ = AddIcon();
    return true;
  }
  switch (message) {
    case kTrayMessage:
      switch (LOWORD(lparam)) {
        case NIN_SELECT:
        case NIN_KEYSELECT:
          actions_.show();
          break;
        case WM_CONTEXTMENU:
          ShowMenu();
          break;
        case NIN_BALLOONUSERCLICK:
          actions_.show();
          if (!balloon_id_.empty()) actions_.show_item(balloon_id_);
          break;
        default:
          break;
      }
      return true;
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case kTrayShowCommand:
          actions_.show();
          return true;
        case kTrayCaptureCommand:
          actions_.capture();
          return true;
        case kTrayQuitCommand:
          actions_.quit();
          return true;
        default:
          return false;
      }
    case WM_TIMER:
      if (wparam != kReminderTimerId) return false;
      Check();
      return true;
    case kToastMessage:
      for (const std::string& arguments : toasts_->Take()) OnToast(arguments);
      return true;
    case WM_TIMECHANGE:
      Check();
      return true;
    case WM_POWERBROADCAST:
      if (wparam == PBT_APMRESUMEAUTOMATIC || wparam == PBT_APMRESUMESUSPEND) Check();
      *result = TRUE;
      return true;
    default:
      return false;
  }
}

}  // namespace vetrio
