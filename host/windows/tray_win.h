// The notification-area icon and the reminders on Windows: the app's icon with its menu
// (显示理迅 / 记一条 / 退出), a ReminderSchedule on the wall clock shown as toasts with 完成 and
// 10分钟后再提醒 (the icon's balloons where toasts are not available), and the user's choice to
// keep the client there when the window closes. Main thread only: it lives in the main
// window's thread and gets that window's messages through Handle.
#ifndef VETRIO_SRC_WINDOWS_TRAY_WIN_H_
#define VETRIO_SRC_WINDOWS_TRAY_WIN_H_

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "autostart_win.h"
#include "desktop.h"
#include "reminders.h"

namespace vetrio {

// The icon's callback message and the menu's commands (WM_COMMAND to the main window; the
// Windows test runtime sends kTrayQuitCommand as a click on 退出 would).
inline constexpr UINT kTrayMessage = WM_APP + 10;
inline constexpr UINT kTrayShowCommand = 101;
inline constexpr UINT kTrayCaptureCommand = 102;
inline constexpr UINT kTrayQuitCommand = 103;
// The timer that looks at the clock for reminders (SetTimer on the main window).
inline constexpr UINT_PTR kReminderTimerId = 7;

struct WinTrayActions {
  std::function<void()> show;                        // the window shown and in front
  std::function<void()> capture;                     // the capture box opened
  std::function<void()> quit;                        // the client ends
  std::function<void(const std::string& id)> show_item;      // a reminder's balloon or toast was clicked
  std::function<void(const std::string& id)> complete_item;  // 完成 on a reminder's toast
  std::function<void(const std::string& text)> offer_clip;   // the page offers the clipboard's text
};

class Toasts;

// How long 10分钟后再提醒 puts a reminder off.
inline constexpr std::int64_t kSnoozeMs = 10 * 60'000;

class WinTray final : public Desktop {
 public:
  // Adds the icon to `window` (whose messages the shell hands to Handle) with `icon` and the
  // tooltip `tip`; `data_folder` holds "keep-in-tray" and "reminders-seen" (made when missing).
  // Toasts are registered as the app `app_id`, named `tip`; 开机时启动 is the Run key's value
  // named `app_id`.
  WinTray(HWND window, HICON icon, std::wstring tip, std::wstring data_folder, std::wstring app_id,
          WinTrayActions actions);
  ~WinTray() override;
  WinTray(const WinTray&) = delete;
  WinTray& operator=(const WinTray&) = delete;

  // Desktop.
  void SetReminders(std::vector<Reminder> list) override;
  bool TrayAvailable() const override { return added_; }
  bool KeepInTray() const override { return keep_; }
  void SetKeepInTray(bool keep) override;
  bool StartsAtLogin() const override { return WinStartsAtLogin(autostart_name_); }
  std::string SetStartAtLogin(bool start) override { return WinSetStartAtLogin(autostart_name_, start); }
  void OfferClip(const std::string& text) override;

  // Takes the window messages of the icon, the menu, the timer and clock or power changes;
  // true when `message` was one of them (then *result is its answer).
  bool Handle(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);

  // Notes that the clock was looked at now (the next start counts what falls due later as missed).
  void Flush();

 private:
  bool AddIcon();
  void ShowMenu();
  void Check();
  void Arm();
  void Balloon(const std::string& title, const std::string& text, const std::string& id);
  // A click on a toast, its arguments as the toast carried them: acted on when they name a
  // known action and (but for the batch's "open") a listed reminder; anything else does nothing.
  void OnToast(const std::string& arguments);
  void WriteSeen(std::int64_t now, bool always);

  HWND window_;
  HICON icon_;
  std::wstring tip_;
  std::wstring keep_path_;
  std::wstring seen_path_;
  std::wstring autostart_name_;
  WinTrayActions actions_;
  UINT taskbar_created_ = 0;
  bool added_ = false;
  bool keep_ = true;
  std::int64_t seen_written_ = 0;
  ReminderSchedule schedule_;
  std::unique_ptr<Toasts> toasts_;
  // The item of the balloon shown last ("" for a missed batch): a newer balloon takes the place
  // of an older one, so a click is on the last.
  std::string balloon_id_;
};

}  // namespace vetrio

#endif  // VETRIO_SRC_WINDOWS_TRAY_WIN_H_
