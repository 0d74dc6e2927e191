// Reminders as Windows toasts (Windows.UI.Notifications; the XML's ToastGeneric and actions are
// Windows 10's): the item's content and time, the buttons 完成 and 10分钟后再提醒, and a click on
// the body that shows the item. The runtime is found at run time through combase.dll, so the
// executable starts where it is missing (wine, a Windows without it); there Available() is false
// and the caller shows a balloon instead.
//
// Threads: constructed, used and destroyed on the main window's thread, a COM STA. The
// runtime raises a toast's events on a thread of its own; they only copy what they carry into
// a shared inbox and post kToastMessage to the window, whose thread hands the message to Take.
#ifndef VETRIO_SRC_WINDOWS_TOAST_WIN_H_
#define VETRIO_SRC_WINDOWS_TOAST_WIN_H_

#include <windows.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "toast_abi.h"

namespace vetrio {

// Posted to the main window when a toast was clicked, dismissed or failed (no parameters: a
// forged one only makes Take look into an empty inbox).
inline constexpr UINT kToastMessage = WM_APP + 11;

// The most toasts kept alive (their events registered) at once; older ones are let go first.
inline constexpr size_t kMaxLiveToasts = 20;

class Toasts {
 public:
  // Finds the runtime; when it is there, registers `app_id` for this user (shown as
  // `display_name` with the app's icon, a PNG written into `data_folder`, which must exist),
  // makes it the process's AppUserModelID and makes its notifier. Toasts' events are posted
  // to `window`.
  Toasts(HWND window, std::wstring app_id, std::wstring display_name, const std::wstring& data_folder);
  ~Toasts();
  Toasts(const Toasts&) = delete;
  Toasts& operator=(const Toasts&) = delete;

  // Whether toasts can be shown at all.
  bool Available() const { return notifier_ != nullptr; }

  // Shows a toast of ToastXml(title, body, id); it takes the place of an earlier toast of the
  // same `id`. False when it could not be shown (or toasts are not available).
  bool Show(const std::string& title, const std::string& body, const std::string& id);

  // On kToastMessage: lets go of toasts that were dismissed or failed, and returns the
  // arguments of the clicks since the last call (UTF-8, oldest first, not yet checked).
  std::vector<std::string> Take();

  // What the events hand over to the window's thread; shared with the event handlers, which may
  // outlive this object.
  struct Inbox;

 private:
  struct Live {
    std::uint64_t serial;
    std::string id;
    winrt::IToastNotification* toast;
    EventRegistrationToken activated, dismissed, failed;
  };
  struct Combase {
    winrt::RoGetActivationFactoryFn get_factory = nullptr;
    winrt::WindowsCreateStringFn create_string = nullptr;
    winrt::WindowsDeleteStringFn delete_string = nullptr;
    winrt::WindowsGetStringRawBufferFn string_buffer = nullptr;
  };

  void* Factory(const wchar_t* class_name, const GUID& iid) const;
  winrt::IXmlDocument* LoadXml(const std::wstring& xml) const;
  bool Listen(Live& live);
  void Drop(Live& live);
  void Register(const std::wstring& display_name, const std::wstring& data_folder) const;

  HWND window_;
  std::wstring app_id_;
  Combase combase_;
  std::shared_ptr<Inbox> inbox_;
  winrt::IToastNotifier* notifier_ = nullptr;
  winrt::IToastNotificationFactory* toast_factory_ = nullptr;
  winrt::IActivationFactory* xml_factory_ = nullptr;
  std::uint64_t next_serial_ = 1;
  std::deque<Live> live_;
};

}  // namespace vetrio

#endif  // VETRIO_SRC_WINDOWS_TOAST_WIN_H_
