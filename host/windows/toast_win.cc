// Toasts through the Windows Runtime's ABI (our declarations, toast_abi.h), its entries taken
// from combase.dll with GetProcAddress. An unpackaged program's toasts show when its
// AppUserModelID is registered under HKCU\Software\Classes\AppUserModelId (a display name and
// an icon) and the notifier is made for that id; no Start-menu shortcut is needed then.
// Clicks reach the program through the toast object's Activated event as long as the program
// runs and holds the toast; a toast clicked in the action centre after the program ended
// does nothing (that would need a COM activator).
#include "toast_win.h"

#include <shobjidl.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <mutex>
#include <utility>

#include "com_callback.h"
#include "icon.h"
#include "toast_content.h"
#include "wide_text.h"

namespace vetrio {

struct Toasts::Inbox {
  std::mutex mutex;
  std::vector<std::wstring> clicks;
  std::vector<std::uint64_t> ended;
};

namespace {

// The icon the registration points to: large enough for the toast's header.
constexpr int kRegisteredIconSize = 48;
// What an inbox keeps at most between two looks; more is dropped (nobody clicks that fast).
constexpr size_t kMaxPending = 64;
// The longest arguments taken from a click: ours are far shorter.
constexpr UINT32 kMaxArgumentsLength = 1024;


template <typename Interface>
Interface* Query(IUnknown* object) {
  void* out = nullptr;
  if (object == nullptr || FAILED(object->QueryInterface(Interface::kIid, &out))) return nullptr;
  return static_cast<Interface*>(out);
}

template <typename T>
void ReleaseNow(T*& object) {
  if (object != nullptr) std::exchange(object, nullptr)->Release();
}

bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(file);
  return ok;
}

bool SetRegistryText(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  return RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_SZ, value.c_str(),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

}  // namespace

Toasts::Toasts(HWND window, std::wstring app_id, std::wstring display_name, const std::wstring& data_folder)
    : window_(window), app_id_(std::move(app_id)), inbox_(std::make_shared<Inbox>()) {
  // Kept loaded for the life of the process: the handlers call into it from any thread.
  const HMODULE combase = LoadLibraryW(L"combase.dll");
  if (combase == nullptr || app_id_.empty()) return;
  auto find = [combase](const char* name) { return reinterpret_cast<void*>(GetProcAddress(combase, name)); };
  combase_.get_factory = reinterpret_cast<winrt::RoGetActivationFactoryFn>(find("RoGetActivationFactory"));
  combase_.create_string = reinterpret_cast<winrt::WindowsCreateStringFn>(find("WindowsCreateString"));
  combase_.delete_string = reinterpret_cast<winrt::WindowsDeleteStringFn>(find("WindowsDeleteString"));
  combase_.string_buffer = reinterpret_cast<winrt::WindowsGetStringRawBufferFn>(find("WindowsGetStringRawBuffer"));
  if (combase_.get_factory == nullptr || combase_.create_string == nullptr || combase_.delete_string == nullptr ||
      combase_.string_buffer == nullptr) {
    return;
  }
  auto* manager = static_cast<winrt::IToastNotificationManagerStatics*>(
      Factory(winrt::kToastNotificationManagerClass, winrt::IToastNotificationManagerStatics::kIid));
  if (manager == nullptr) return;  // no toasts on this system: balloons
  toast_factory_ = static_cast<winrt::IToastNotificationFactory*>(
      Factory(winrt::kToastNotificationClass, winrt::IToastNotificationFactory::kIid));
  xml_factory_ = static_cast<winrt::IActivationFactory*>(Factory(winrt::kXmlDocumentClass, winrt::IActivationFactory::kIid));
  if (toast_factory_ != nullptr && xml_factory_ != nullptr) {
    Register(display_name, data_folder);
    HSTRING id = nullptr;
    if (SUCCEEDED(combase_.create_string(app_id_.c_str(), static_cast<UINT32>(app_id_.size()), &id))) {
      const HRESULT made = manager->CreateToastNotifierWithId(id, &notifier_);
      if (FAILED(made)) notifier_ = nullptr;
      combase_.delete_string(id);
    }
  }
  manager->Release();
  if (notifier_ == nullptr) {
    std::cerr << "理迅: the Windows toasts could not be set up; reminders are shown as balloons\n";
    ReleaseNow(toast_factory_);
    ReleaseNow(xml_factory_);
  }
}

Toasts::~Toasts() {
  for (Live& live : live_) Drop(live);
  live_.clear();
  ReleaseNow(notifier_);
  ReleaseNow(toast_factory_);
  ReleaseNow(xml_factory_);
}

// The per-user registration of the AppUserModelID, written at every start (the icon's path
// follows the data folder). The notifier names the id itself, so the process keeps the id
// Windows gives it from its path: an explicit one would part its taskbar button from the
// installer's Start-menu shortcut, which carries none.
void Toasts::Register(const std::wstring& display_name, const std::wstring& data_folder) const {
  const std::wstring key = L"Software\\Classes\\AppUserModelId\\" + app_id_;
  if (!SetRegistryText(key, L"DisplayName", display_name)) {
    std::cerr << "理迅: the app's name for its toasts could not be registered\n";
  }
  if (data_folder.empty()) return;
  const std::wstring icon_path = data_folder + L"\\toast-icon.png";
  if (WriteWholeFile(icon_path, PngOfRgba(DrawIcon(kRegisteredIconSize), kRegisteredIconSize))) {
    SetRegistryText(key, L"IconUri", icon_path);
  }
}

void* Toasts::Factory(const wchar_t* class_name, const GUID& iid) const {
  HSTRING name = nullptr;
  if (FAILED(combase_.create_string(class_name, static_cast<UINT32>(wcslen(class_name)), &name))) return nullptr;
  void* factory = nullptr;
  if (FAILED(combase_.get_factory(name, iid, &factory))) factory = nullptr;
  combase_.delete_string(name);
  return factory;
}

winrt::IXmlDocument* Toasts::LoadXml(const std::wstring& xml) const {
  IInspectable* instance = nullptr;
  if (FAILED(xml_factory_->ActivateInstance(&instance)) || instance == nullptr) return nullptr;
  winrt::IXmlDocumentIO* io = Query<winrt::IXmlDocumentIO>(instance);
  winrt::IXmlDocument* document = Query<winrt::IXmlDocument>(instance);
  instance->Release();
  HSTRING text = nullptr;
  bool loaded = false;
  if (io != nullptr && document != nullptr &&
      SUCCEEDED(combase_.create_string(xml.c_str(), static_cast<UINT32>(xml.size()), &text))) {
    loaded = SUCCEEDED(io->LoadXml(text));
    combase_.delete_string(text);
  }
  ReleaseNow(io);
  if (!loaded) ReleaseNow(document);
  return document;
}

bool Toasts::Show(const std::string& title, const std::string& body, const std::string& id) {
  if (!Available()) return false;
  winrt::IXmlDocument* document = LoadXml(Widen(ToastXml(title, body, id)));
  if (document == nullptr) {
    std::cerr << "理迅: the toast's XML was refused; a balloon instead\n";
    return false;
  }
  Live live{next_serial_++, id, nullptr, {}, {}, {}};
  const HRESULT made = toast_factory_->CreateToastNotification(document, &live.toast);
  document->Release();
  if (FAILED(made) || live.toast == nullptr) return false;
  if (!Listen(live)) {
    Drop(live);
    return false;
  }
  if (const HRESULT shown = notifier_->Show(live.toast); FAILED(shown)) {
    std::cerr << "理迅: the toast could not be shown (0x" << std::hex << static_cast<unsigned long>(shown) << std::dec
              << "); a balloon instead\n";
    Drop(live);
    return false;
  }
  for (auto it = live_.begin(); it != live_.end();) {
    if (it->id != id) {
      ++it;
      continue;
    }
    notifier_->Hide(it->toast);
    Drop(*it);
    it = live_.erase(it);
  }
  live_.push_back(live);
  while (live_.size() > kMaxLiveToasts) {
    Drop(live_.front());
    live_.pop_front();
  }
  return true;
}

// Registers the toast's three events; false when one was refused.
bool Toasts::Listen(Live& live) {
  const HWND window = window_;
  const std::weak_ptr<Inbox> weak_inbox = inbox_;
  const winrt::WindowsGetStringRawBufferFn string_buffer = combase_.string_buffer;
  const winrt::WindowsDeleteStringFn delete_string = combase_.delete_string;
  // Runs on the runtime's thread: copies, queues and posts, nothing else.
  auto deliver = [window, weak_inbox](auto&& put) {
    const std::shared_ptr<Inbox> inbox = weak_inbox.lock();
    if (!inbox) return;
    {
      const std::lock_guard<std::mutex> lock(inbox->mutex);
      if (inbox->clicks.size() + inbox->ended.size() >= kMaxPending) return;
      put(*inbox);
    }
    PostMessageW(window, kToastMessage, 0, 0);
  };
  const std::uint64_t serial = live.serial;

  using Sender = winrt::IToastNotification*;
  auto* activated = Callback<winrt::IToastActivatedHandler, Sender, IInspectable*>::Make([=](Sender, IInspectable* args) {
    std::wstring arguments;
    if (auto* event = Query<winrt::IToastActivatedEventArgs>(args)) {
      HSTRING text = nullptr;
      if (SUCCEEDED(event->get_Arguments(&text))) {
        UINT32 length = 0;
        const wchar_t* buffer = string_buffer(text, &length);
        if (buffer != nullptr && length <= kMaxArgumentsLength) arguments.assign(buffer, length);
        delete_string(text);
      }
      event->Release();
    }
    deliver([&](Inbox& inbox) { inbox.clicks.push_back(std::move(arguments)); });
    return S_OK;
  });
  auto* dismissed = Callback<winrt::IToastDismissedHandler, Sender, IInspectable*>::Make([=](Sender, IInspectable* args) {
    // A toast that timed out stays in the action centre, where it can still be clicked.
    int reason = winrt::kToastUserCanceled;
    if (auto* event = Query<winrt::IToastDismissedEventArgs>(args)) {
      event->get_Reason(&reason);
      event->Release();
    }
    if (reason != winrt::kToastTimedOut) deliver([&](Inbox& inbox) { inbox.ended.push_back(serial); });
    return S_OK;
  });
  auto* failed = Callback<winrt::IToastFailedHandler, Sender, IInspectable*>::Make([=](Sender, IInspectable*) {
    deliver([&](Inbox& inbox) { inbox.ended.push_back(serial); });
    return S_OK;
  });
  const bool ok = SUCCEEDED(live.toast->add_Activated(activated, &live.activated)) &&
                  SUCCEEDED(live.toast->add_Dismissed(dismissed, &live.dismissed)) &&
                  SUCCEEDED(live.toast->add_Failed(failed, &live.failed));
  activated->Release();
  dismissed->Release();
  failed->Release();
  return ok;
}

void Toasts::Drop(Live& live) {
  if (live.toast == nullptr) return;
  if (live.activated.value != 0) live.toast->remove_Activated(live.activated);
  if (live.dismissed.value != 0) live.toast->remove_Dismissed(live.dismissed);
  if (live.failed.value != 0) live.toast->remove_Failed(live.failed);
  ReleaseNow(live.toast);
}

std::vector<std::string> Toasts::Take() {
  std::vector<std::wstring> clicks;
  std::vector<std::uint64_t> ended;
  {
    const std::lock_guard<std::mutex> lock(inbox_->mutex);
    clicks.swap(inbox_->clicks);
    ended.swap(inbox_->ended);
  }
  for (const std::uint64_t serial : ended) {
    for (auto it = live_.begin(); it != live_.end(); ++it) {
      if (it->serial != serial) continue;
      Drop(*it);
      live_.erase(it);
      break;
    }
  }
  std::vector<std::string> arguments;
  arguments.reserve(clicks.size());
  for (const std::wstring& click : clicks) arguments.push_back(Narrow(click.c_str()));
  return arguments;
}

}  // namespace vetrio
