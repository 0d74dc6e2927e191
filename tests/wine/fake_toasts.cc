// A stand-in for the toast runtime of Windows, for the wine suite: wine 8 has no
// Windows.UI.Notifications. tests/wine/run.sh registers this DLL in the test prefix as the
// in-process server of Windows.UI.Notifications.ToastNotificationManager,
// Windows.UI.Notifications.ToastNotification and Windows.Data.Xml.Dom.XmlDocument
// (HKLM\Software\Microsoft\WindowsRuntime\ActivatableClassId\<class>, DllPath), where wine's
// combase looks for them when the shell calls RoGetActivationFactory. It speaks the shell's own
// declarations (host/windows/toast_abi.h), so it checks the shell's use of them, not the
// declarations against Windows. It records the XML of each toast shown and the AppUserModelID
// its notifier was made for; the scenario (fake_webview2.cc, mode "toast") reads them and
// raises a toast's events from a thread of its own, as Windows does, through the functions
// exported below.
#include <windows.h>

#include <atomic>
#include <deque>
#include <string>
#include <tuple>
#include <utility>

#include "toast_abi.h"

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"  // COM objects, deleted by Release

namespace {

using namespace vetrio::winrt;

constexpr GUID kIidInspectable = {0xaf86e2e0, 0xb12d, 0x4c6a, {0x9c, 0x5a, 0xd7, 0xaa, 0x65, 0x10, 0x1e, 0x90}};

std::string Utf8(const wchar_t* wide, int length) {
  if (wide == nullptr || length <= 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, length, out.data(), size, nullptr, nullptr);
  return out;
}

WindowsGetStringRawBufferFn string_buffer = nullptr;
WindowsCreateStringFn create_string = nullptr;

std::string Text(HSTRING text) {
  UINT32 length = 0;
  const wchar_t* buffer = string_buffer != nullptr ? string_buffer(text, &length) : nullptr;
  return Utf8(buffer, static_cast<int>(length));
}

// What one toast shown was and what became of it.
struct Record {
  std::string xml;
  bool alive = true;   // the shell still holds the toast object
  bool hidden = false;  // the shell took it away (ToastNotifier.Hide)
  class Toast* toast = nullptr;
};
std::deque<Record> records;
std::string app_id;
std::atomic<LONG64> next_token{100};

// IUnknown and IInspectable once for every interface the object has.
template <typename... Interfaces>
class Object : public Interfaces... {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIidInspectable)) {
      *out = static_cast<IInspectable*>(static_cast<std::tuple_element_t<0, std::tuple<Interfaces...>>*>(this));
    } else {
      ((IsEqualIID(iid, Interfaces::kIid) ? (*out = static_cast<Interfaces*>(this), true) : false) || ...);
    }
    if (*out == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
    *level = BaseTrust;
    return S_OK;
  }

 protected:
  virtual ~Object() = default;

 private:
  std::atomic<ULONG> references_{1};
};

class Xml final : public Object<IXmlDocument, IXmlDocumentIO> {
 public:
  HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) override {
    text = Text(xml);
    return text.empty() ? E_INVALIDARG : S_OK;
  }
  HRESULT STDMETHODCALLTYPE LoadXmlWithSettings(HSTRING, IInspectable*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SaveToFileAsync(IInspectable*, IInspectable**) override { return E_NOTIMPL; }
  std::string text;
};

// One handler slot of a toast's event.
template <typename Handler>
struct Slot {
  Handler* handler = nullptr;
  EventRegistrationToken token{};
  HRESULT Add(Handler* added, EventRegistrationToken* out) {
    if (added == nullptr || out == nullptr || handler != nullptr) return E_INVALIDARG;
    added->AddRef();
    handler = added;
    token.value = ++next_token;
    *out = token;
    return S_OK;
  }
  HRESULT Remove(EventRegistrationToken removed) {
    if (handler == nullptr || removed.value != token.value) return E_INVALIDARG;
    std::exchange(handler, nullptr)->Release();
    return S_OK;
  }
};

class Toast final : public Object<IToastNotification> {
 public:
  explicit Toast(std::string xml) : xml(std::move(xml)) {}
  ~Toast() override {
    if (record != nullptr) record->alive = false;
    for (IUnknown* handler : {static_cast<IUnknown*>(activated.handler), static_cast<IUnknown*>(dismissed.handler),
                              static_cast<IUnknown*>(failed.handler)}) {
      if (handler != nullptr) handler->Release();
    }
  }
  HRESULT STDMETHODCALLTYPE get_Content(IXmlDocument**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ExpirationTime(IInspectable*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ExpirationTime(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_Dismissed(IToastDismissedHandler* handler, EventRegistrationToken* token) override {
    return dismissed.Add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_Dismissed(EventRegistrationToken token) override { return dismissed.Remove(token); }
  HRESULT STDMETHODCALLTYPE add_Activated(IToastActivatedHandler* handler, EventRegistrationToken* token) override {
    return activated.Add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_Activated(EventRegistrationToken token) override { return activated.Remove(token); }
  HRESULT STDMETHODCALLTYPE add_Failed(IToastFailedHandler* handler, EventRegistrationToken* token) override {
    return failed.Add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_Failed(EventRegistrationToken token) override { return failed.Remove(token); }

  std::string xml;
  Record* record = nullptr;
  Slot<IToastActivatedHandler> activated;
  Slot<IToastDismissedHandler> dismissed;
  Slot<IToastFailedHandler> failed;
};

class Notifier final : public Object<IToastNotifier> {
 public:
  HRESULT STDMETHODCALLTYPE Show(IToastNotification* toast) override {
    if (toast == nullptr) return E_INVALIDARG;
    auto* ours = static_cast<Toast*>(toast);  // made by ToastFactory below
    records.push_back({ours->xml, true, false, ours});
    ours->record = &records.back();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Hide(IToastNotification* toast) override {
    if (toast == nullptr) return E_INVALIDARG;
    if (Record* record = static_cast<Toast*>(toast)->record) record->hidden = true;
    return S_OK;
  }
};

class ManagerFactory final : public Object<IActivationFactory, IToastNotificationManagerStatics> {
 public:
  HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING id, IToastNotifier** notifier) override {
    if (notifier == nullptr) return E_POINTER;
    app_id = Text(id);
    *notifier = new Notifier();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTemplateContent(int, IXmlDocument**) override { return E_NOTIMPL; }
};

class ToastFactory final : public Object<IActivationFactory, IToastNotificationFactory> {
 public:
  HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content, IToastNotification** toast) override {
    if (content == nullptr || toast == nullptr) return E_POINTER;
    *toast = new Toast(static_cast<Xml*>(content)->text);  // made by XmlFactory below
    return S_OK;
  }
};

class XmlFactory final : public Object<IActivationFactory> {
 public:
  HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override {
    if (instance == nullptr) return E_POINTER;
    *instance = static_cast<IXmlDocument*>(new Xml());
    return S_OK;
  }
};

class ActivatedArgs final : public Object<IToastActivatedEventArgs> {
 public:
  explicit ActivatedArgs(std::wstring arguments) : arguments_(std::move(arguments)) {}
  HRESULT STDMETHODCALLTYPE get_Arguments(HSTRING* out) override {
    return create_string(arguments_.c_str(), static_cast<UINT32>(arguments_.size()), out);
  }

 private:
  std::wstring arguments_;
};

class DismissedArgs final : public Object<IToastDismissedEventArgs> {
 public:
  explicit DismissedArgs(int reason) : reason_(reason) {}
  HRESULT STDMETHODCALLTYPE get_Reason(int* reason) override {
    *reason = reason_;
    return S_OK;
  }

 private:
  int reason_;
};

// Raises one event of a toast on a new thread, as Windows raises them, and waits for the handler.
template <typename Handler>
bool RaiseOnThread(Toast* toast, Handler* handler, IInspectable* args) {
  if (handler == nullptr) return false;
  struct Call {
    Toast* toast;
    Handler* handler;
    IInspectable* args;
  } call{toast, handler, args};
  const HANDLE thread = CreateThread(
      nullptr, 0,
      [](void* data) -> DWORD {
        auto* c = static_cast<Call*>(data);
        c->handler->Invoke(c->toast, c->args);
        return 0;
      },
      &call, 0, nullptr);
  if (thread == nullptr) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
}

Toast* LiveToast(int index) {
  if (index < 0 || static_cast<size_t>(index) >= records.size() || !records[index].alive) return nullptr;
  return records[index].toast;
}

}  // namespace

// The entry wine's combase calls for a registered class.
extern "C" __declspec(dllexport) HRESULT WINAPI DllGetActivationFactory(HSTRING class_id, IActivationFactory** factory) {
  if (factory == nullptr) return E_POINTER;
  *factory = nullptr;
  if (string_buffer == nullptr) {
    const HMODULE combase = GetModuleHandleW(L"combase.dll");
    string_buffer = reinterpret_cast<WindowsGetStringRawBufferFn>(
        reinterpret_cast<void*>(GetProcAddress(combase, "WindowsGetStringRawBuffer")));
    create_string =
        reinterpret_cast<WindowsCreateStringFn>(reinterpret_cast<void*>(GetProcAddress(combase, "WindowsCreateString")));
  }
  const std::string name = Text(class_id);
  if (name == "Windows.UI.Notifications.ToastNotificationManager") {
    *factory = new ManagerFactory();
  } else if (name == "Windows.UI.Notifications.ToastNotification") {
    *factory = new ToastFactory();
  } else if (name == "Windows.Data.Xml.Dom.XmlDocument") {
    *factory = new XmlFactory();
  } else {
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return S_OK;
}

// ---- For the scenario (same process, same thread as the shell's window) ----------

extern "C" __declspec(dllexport) int FakeToastsCount() { return static_cast<int>(records.size()); }

extern "C" __declspec(dllexport) const char* FakeToastsXml(int index) {
  return index >= 0 && static_cast<size_t>(index) < records.size() ? records[index].xml.c_str() : "";
}

extern "C" __declspec(dllexport) const char* FakeToastsAppId() { return app_id.c_str(); }

// Whether the shell still holds toast `index`, and whether it hid it.
extern "C" __declspec(dllexport) bool FakeToastsAlive(int index) { return LiveToast(index) != nullptr; }
extern "C" __declspec(dllexport) bool FakeToastsHidden(int index) {
  return index >= 0 && static_cast<size_t>(index) < records.size() && records[index].hidden;
}

// A click on toast `index` whose body or button carries `arguments`; false when the toast is gone
// or nobody listens.
extern "C" __declspec(dllexport) bool FakeToastsActivate(int index, const wchar_t* arguments) {
  Toast* toast = LiveToast(index);
  if (toast == nullptr) return false;
  toast->AddRef();
  auto* args = new ActivatedArgs(arguments);
  const bool raised = RaiseOnThread(toast, toast->activated.handler, args);
  args->Release();
  toast->Release();
  return raised;
}

// Toast `index` goes away (ToastDismissalReason `reason`).
extern "C" __declspec(dllexport) bool FakeToastsDismiss(int index, int reason) {
  Toast* toast = LiveToast(index);
  if (toast == nullptr) return false;
  toast->AddRef();
  auto* args = new DismissedArgs(reason);
  const bool raised = RaiseOnThread(toast, toast->dismissed.handler, args);
  args->Release();
  toast->Release();
  return raised;
}
