// A stand-in WebView2Loader.dll for the wine suite. Wine has no WebView2
// runtime, so this DLL plays one: the shell finds it beside vetrio.exe, as it
// would find the real loader, and talks to it through the same interface
// declarations (host/windows/webview2_abi.h). Once the shell has navigated to its
// start page, the stand-in drives a scenario: navigations, stored-file
// requests, bridge calls and window sizing. It records what the shell did in
// "<this DLL>.results.txt" as PASS/FAIL lines, then closes the window.
// It checks the shell's logic on Windows; it cannot check our declarations
// against the real runtime.
#include <windows.h>
#include <commctrl.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include "capture_box_win.h"
#include "tray_win.h"
#include "webview2_abi.h"

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"  // COM objects, deleted by Release

namespace {

using namespace vetrio::wv2;

// ---- Recording -------------------------------------------------------------------

FILE* results = nullptr;
int failures = 0;

// Check appends one line to the results file, and a false `ok` also raises `failures`. Until
// CreateCoreWebView2EnvironmentWithOptions has opened the file, `results` is null and a check
// leaves no trace. The flush after each line matters because several scenarios end the process, or
// provoke its failure paths, shortly after a check: what was recorded by then is already out of
// the C library's buffer.
void Check(bool ok, const std::string& name, const std::string& why = "") {
  if (results == nullptr) return;
  // The two formats take different numbers of strings. The PASS format has one %s, so the `why`
  // argument is passed and ignored, which printf allows; a FAIL line carries the reason after the
  // colon.
  std::fprintf(results, ok ? "PASS %s\n" : "FAIL %s: %s\n", name.c_str(), why.c_str());
  std::fflush(results);
  if (!ok) ++failures;
}

// With a length of -1 the first call counts the terminator too, so the string is made one byte
// shorter than `size`. For "理迅" the call answers 7 (two characters of 3 bytes and the NUL) and
// `out` gets 6; the second call's NUL lands on the string's own terminator. Null, empty and
// unconvertible input all come back as "".
std::string Utf8(const wchar_t* wide) {
  if (wide == nullptr) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), size, nullptr, nullptr);
  return out;
}

// The reverse of Utf8 above, with the same handling of the terminator in `size`. The conversion
// reads from c_str() with length -1, so text after an embedded NUL is dropped. A character outside
// the basic plane becomes two units, since wchar_t has 16 bits on Windows.
std::wstring Wide(const std::string& utf8) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(size > 0 ? size - 1 : 0), L'\0');
  if (size > 1) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), size);
  return out;
}

// Strings that a getter hands out are freed by the receiver with CoTaskMemFree, the COM rule for
// returned strings, so they have to come from CoTaskMemAlloc and be a fresh copy on each call. The
// +1 in both the allocation and the copy carries the terminator: "理迅" takes 3 units, 6 bytes.
LPWSTR CoTaskCopy(const std::string& utf8) {
  const std::wstring wide = Wide(utf8);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
  std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, copy);
  return copy;
}

// ---- The shell's notification-area calls ---------------------------------------------
// Wine's notification area shows no balloons a test can read, so the stand-in puts itself
// between vetrio.exe and shell32's Shell_NotifyIconW (the exe's import table, patched when this
// DLL loads) and notes each call, what it carried and what shell32 answered, then passes it on.
// Under the null graphics driver wine has no notification area at all and shell32 refuses
// every icon; in modes "tray" and "quit-key" the stand-in then answers as a notification area that takes it,
// so that the shell's side can be followed (the real answer is noted as well).

struct NotifyCall {
  DWORD verb;
  UINT flags;
  // The texts are converted and copied at the time of the call, so a record stays readable after
  // the caller has reused or dropped its NOTIFYICONDATAW.
  std::string tip, info_title, info;
  bool icon;
  BOOL answer;       // what the shell was told
  BOOL real_answer;  // what shell32 said
};
// Set once in DllMain from the mode file, for "tray", "quit-key", "in-tray" and "toast". In the
// other modes the shell gets shell32's own answer, which is what "in-tray-no-tray" depends on.
bool stand_in_tray = false;
// The calls in the order they were made. A scenario notes size() before an action and looks from
// that index on, so that earlier calls cannot satisfy a later check. A pointer into the vector
// holds until the next recorded call, because push_back may move the elements.
std::vector<NotifyCall> notify_calls;
using NotifyFunction = BOOL(WINAPI*)(DWORD, PNOTIFYICONDATAW);
// What the exe's import slot held before HookNotifyIcon replaced it. It is null when the exe does
// not import the function, and then no slot points at RecordNotify either.
NotifyFunction real_notify = nullptr;

// Stands in the exe's import slot for Shell_NotifyIconW. The real function is called first and its
// answer kept beside the one given to the shell. With shell32 refusing (0) and `stand_in_tray`
// set, the shell is told 1 while `real_answer` records 0, so the results can show both.
BOOL WINAPI RecordNotify(DWORD verb, PNOTIFYICONDATAW data) {
  const BOOL real_answer = real_notify(verb, data);
  const BOOL answer = real_answer || stand_in_tray;
  // The texts are noted whatever `uFlags` says about their being valid. A reader has to test the
  // flags first, as WaitForBalloon does with NIF_INFO, rather than go by whether a text is empty.
  notify_calls.push_back({verb, data->uFlags, Utf8(data->szTip), Utf8(data->szInfoTitle), Utf8(data->szInfo),
                          data->hIcon != nullptr, answer, real_answer});
  return answer;
}

// The wall clock as vetrio.exe reads it, moved on by `clock_shift` (100 ns ticks): mode "toast"
// sets it forward as a user who changes the clock would, so a snooze's ten minutes need not pass.
std::int64_t clock_shift = 0;
using PreciseTimeFunction = void(WINAPI*)(LPFILETIME);
PreciseTimeFunction real_precise_time = nullptr;

// Put in place of GetSystemTimePreciseAsFileTime in the exe's import table only. Calls that this
// DLL makes itself go through its own imports, so WallNowMs keeps giving the unshifted time while
// the exe sees the clock moved.
void WINAPI ShiftedPreciseTime(LPFILETIME out) {
  real_precise_time(out);
  // The two halves have to be joined before the shift is added, or a carry would be lost: a low
  // part of 0xFFFFFFFF plus one tick must raise the high part by one. A tick is 100 ns, so 10'000
  // of them move the clock by a millisecond.
  const std::int64_t ticks = ((static_cast<std::int64_t>(out->dwHighDateTime) << 32) | out->dwLowDateTime) + clock_shift;
  out->dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
  out->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

// Points the exe's import of `dll`!`function` at `replacement`; returns what it pointed at
// (null when the exe does not import it).
void* HookImport(const char* dll, const char* function, void* replacement) {
  // A null module name gives the program's own image, not this DLL. From there the walk follows
  // the PE layout: the DOS header's e_lfanew leads to the NT headers and these to the import
  // directory. The offsets in the tables are relative to the image's base, hence `base +` at each
  // step.
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return nullptr;
  void* original = nullptr;
  // The descriptors, one for each imported DLL, end with an entry whose Name is 0; there is no
  // count to go by. DLL names are compared without regard to case, since an import table may spell
  // them either way, whereas function names are case-sensitive and are compared exactly with
  // lstrcmpA.
  for (auto* module = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); module->Name != 0;
       ++module) {
    if (lstrcmpiA(reinterpret_cast<char*>(base + module->Name), dll) != 0) continue;
    // Two parallel arrays. The one at OriginalFirstThunk still holds the names, while the loader
    // has overwritten the one at FirstThunk with the functions' addresses. Both pointers have to
    // advance together: the name found at position 5 belongs to the address in slot 5.
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by number has no name record. Its value is the ordinal with a flag bit, and
      // reading it as an offset to a name would go to a meaningless address.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (lstrcmpA(reinterpret_cast<const char*>(name->Name), function) != 0) continue;
      DWORD old = 0;
      // The import slots may lie in a page that the loader left read-only, so the page is made
      // writable for the one store and then given back its former protection. The loop goes on
      // after a match, so further entries for the same function are redirected as well.
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
      original = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
    }
  }
  return original;
}

// Has to run before the shell makes its first Shell_NotifyIconW call, or that NIM_ADD would miss
// from `notify_calls`. DllMain calls it while the DLL is being attached.
void HookNotifyIcon() {
  real_notify = reinterpret_cast<NotifyFunction>(
      HookImport("shell32.dll", "Shell_NotifyIconW", reinterpret_cast<void*>(&RecordNotify)));
}

// DllMain installs this for mode "toast" alone; in every other mode the exe reads the clock
// directly. Until the scenario sets `clock_shift`, the redirected function returns the true time.
void HookWallClock() {
  real_precise_time = reinterpret_cast<PreciseTimeFunction>(HookImport(
      "kernel32.dll", "GetSystemTimePreciseAsFileTime", reinterpret_cast<void*>(&ShiftedPreciseTime)));
}

// ---- Work run later from the window's message loop, as the runtime does -------------

std::deque<std::function<void()>> tasks;
HWND task_window = nullptr;
// WM_APP and above is the range Windows leaves to programs for their own messages, so this number
// cannot collide with a system message sent to the task window.
constexpr UINT kRunTasks = WM_APP + 7;

// One message empties the whole queue, so messages and tasks need not match in number. After two
// calls of Later the first message runs both tasks and the second finds the queue empty and does
// nothing.
LRESULT CALLBACK TaskProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunTasks) {
    while (!tasks.empty()) {
      // The task is taken off the queue before it runs. Tasks add further tasks, and a scenario,
      // itself a task, pumps messages and so enters this procedure again; were the entry still at
      // the front, the nested loop would run it a second time.
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Queues a task and posts a message for it, so the caller returns first and a completion handler
// does not run inside the call it was given to. The message-only window is made on first use and
// belongs to the thread that made it; tasks run when that thread dispatches its messages.
void Later(std::function<void()> task) {
  if (task_window == nullptr) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = TaskProc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"vetrio.fake-webview2";
    RegisterClassW(&window_class);
    task_window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  window_class.hInstance, nullptr);
  }
  tasks.push_back(std::move(task));
  PostMessageW(task_window, kRunTasks, 0, 0);
}

// ---- COM basics ----------------------------------------------------------------------

template <typename Interface>
class Object : public Interface {
 public:
  // The base knows IUnknown alone and answers E_NOINTERFACE with a null pointer for the rest.
  // Settings and WebView, which the shell may ask for a newer interface, override this and fall
  // back to it. A successful answer carries a reference that the caller has to release.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied to a local because `delete this` ends the object: reading `references_`
    // for the return value after that would touch freed memory.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Virtual, so that the `delete this` in Release runs the derived destructor, where ResourceArgs,
  // Download and DownloadArgs give back the references they hold. Protected, so that code outside
  // the class cannot delete an object others still refer to.
  virtual ~Object() = default;

 private:
  // The count starts at one, which is the reference of whoever wrote `new`. That is why the
  // scenario calls Release on its args after Invoke: if the handler kept no reference, the count
  // reaches zero and the object goes.
  ULONG references_ = 1;
};

#define STUB(name, ...) \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }

// ---- Event args ----------------------------------------------------------------------

class Request final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  // An empty `uri` stands for a request whose address cannot be read.
  explicit Request(std::string uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    // The unreadable address used by the row "a request whose address cannot be read gets 500" in
    // RunScenario. The pointer is set to null along with the failure, so the caller has nothing to
    // free.
    if (uri_.empty()) {
      *uri = nullptr;
      return E_OUTOFMEMORY;
    }
    *uri = CoTaskCopy(uri_);
    return S_OK;
  }

 private:
  std::string uri_;
};

// What the shell answered a request with.
class Response final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  // Filled by Environment::CreateWebResourceResponse and read by the scenario after the handler
  // has returned. The body is already read out of the shell's stream by then, so it can be
  // compared with the file as a plain string.
  int status = 0;
  std::string reason, headers, body;
};

// Carries one request to the shell's handler and its answer back. The object owns the request it
// makes and, once put_Response was called, a reference to the response; both go in the destructor.
// `response` stays null when the shell gives no answer, which the checks count as a failure.
class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::string uri) : request_(new Request(std::move(uri))) {}
  ~ResourceArgs() override {
    request_->Release();
    if (response != nullptr) response->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    request_->AddRef();
    *request = request_;
    return S_OK;
  }
  STUB(get_Response, ICoreWebView2WebResourceResponse**)
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* given) override {
    // The new response is referenced before the old one is released. Given the same object twice,
    // the opposite order could drop its last reference and destroy it just before it is stored
    // again.
    given->AddRef();
    if (response != nullptr) response->Release();
    // The interface pointer is cast down to read the fields. This holds because the responses come
    // from Environment::CreateWebResourceResponse, which creates this class.
    response = static_cast<Response*>(given);
    return S_OK;
  }
  Response* response = nullptr;

 private:
  Request* request_;
};

// One message from a page: the address it claims to come from and the raw JSON. Both are free text
// here, so the scenario can play a foreign origin, a wrong key or a message that is no call at all
// without a page to send it.
class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::string source, std::string json) : source_(std::move(source)), json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = CoTaskCopy(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    *json = CoTaskCopy(json_);
    return S_OK;
  }

 private:
  std::string source_, json_;
};

// `cancel` begins as FALSE, so a handler that does nothing lets the navigation go ahead. A fresh
// object is needed for each handler, since a cancel set by one would otherwise be read as the next
// one's decision.
class NavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::string uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = CoTaskCopy(uri_);
    return S_OK;
  }
  STUB(get_IsUserInitiated, BOOL*)
  STUB(get_IsRedirected, BOOL*)
  STUB(get_RequestHeaders, IUnknown**)
  STUB(get_Cancel, BOOL*)
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }
  BOOL cancel = FALSE;

 private:
  std::string uri_;
};

// Records whether the shell took the request over. The address and the window to use are stubs, so
// a handler that asks for them gets E_NOTIMPL and has to decide without them.
class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  STUB(get_Uri, LPWSTR*)
  STUB(put_NewWindow, ICoreWebView2*)
  STUB(get_NewWindow, ICoreWebView2**)
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  BOOL handled = FALSE;
};

// A fixed request, geolocation asked for by the start page with a user gesture. `state` keeps the
// default until the shell calls put_State, so a handler that decides nothing is told apart from
// one that denies.
class PermissionArgs final : public Object<ICoreWebView2PermissionRequestedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = CoTaskCopy("http://vetrio.localhost/index.html");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(int* kind) override {
    *kind = 3;  // COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(int* value) override {
    *value = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(int value) override {
    state = value;
    return S_OK;
  }
  STUB(GetDeferral, IUnknown**)
  int state = 0;  // COREWEBVIEW2_PERMISSION_STATE_DEFAULT
};

class FailureArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit FailureArgs(int kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* kind) override {
    *kind = kind_;
    return S_OK;
  }

 private:
  int kind_;
};

// Reports a key-down of one virtual key. The args say nothing of Ctrl or Shift, so a handler has
// to learn these from the keyboard state, which is why QuitKeyScenario sets that state before it
// raises the event.
class KeyArgs final : public Object<ICoreWebView2AcceleratorKeyPressedEventArgs> {
 public:
  explicit KeyArgs(UINT key) : key_(key) {}
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(int* kind) override {
    *kind = kKeyEventKindKeyDown;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) override {
    *key = key_;
    return S_OK;
  }
  STUB(get_KeyEventLParam, INT*)
  STUB(get_PhysicalKeyStatus, void*)
  STUB(get_Handled, BOOL*)
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    // The parameter hides the member of the same name, so `this->` is needed for the value to
    // reach the field that the scenario reads.
    this->handled = handled;
    return S_OK;
  }
  BOOL handled = FALSE;

 private:
  UINT key_;
};

// A download as the runtime runs it: the stand-in writes the file itself, at the
// path the shell chose, when the scenario says so.
class Download final : public Object<ICoreWebView2DownloadOperation> {
 public:
  explicit Download(std::string uri) : uri_(std::move(uri)) {}
  ~Download() override {
    for (auto* handler : state_handlers_) handler->Release();
  }
  STUB(add_BytesReceivedChanged, IUnknown*, EventRegistrationToken*)
  STUB(remove_BytesReceivedChanged, EventRegistrationToken)
  STUB(add_EstimatedEndTimeChanged, IUnknown*, EventRegistrationToken*)
  STUB(remove_EstimatedEndTimeChanged, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                             EventRegistrationToken* token) override {
    // The download keeps a reference to each handler and gives them back in its destructor. The
    // token is the handler's place counted from 1: the first registration gets 1, the second 2.
    handler->AddRef();
    state_handlers_.push_back(handler);
    token->value = static_cast<std::int64_t>(state_handlers_.size());
    return S_OK;
  }
  STUB(remove_StateChanged, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = CoTaskCopy(uri_);
    return S_OK;
  }
  STUB(get_ContentDisposition, LPWSTR*)
  STUB(get_MimeType, LPWSTR*)
  STUB(get_TotalBytesToReceive, INT64*)
  STUB(get_BytesReceived, INT64*)
  STUB(get_EstimatedEndTime, LPWSTR*)
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override {
    *path = CoTaskCopy(result_path);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(int* state) override {
    *state = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_InterruptReason(int* reason) override {
    *reason = reason_;
    return S_OK;
  }

  // Writes `bytes` to the result path, as the runtime does once it has them all
  // (never over a file that is there), and reports the download completed.
  bool Complete(const std::string& bytes) {
    // CREATE_NEW makes the call fail when a file with that name exists. Complete then returns
    // false and leaves the download in progress, without telling the handlers anything.
    const HANDLE file = CreateFileW(Wide(result_path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // A write that stores fewer bytes than asked counts as not ok, though WriteFile itself
    // succeeded. The caller learns this from the return value; the download is reported completed
    // either way.
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    // The file is closed before the handlers hear of the completion. It was opened with a share
    // mode of 0, so a handler that wanted to open it during the event would be refused while this
    // handle was still open.
    CloseHandle(file);
    Finish(kDownloadCompleted, 0);
    return ok;
  }
  // The state and the reason are stored before the handlers run. These receive the download and a
  // null argument, so they have to ask back through get_State and get_InterruptReason, and must
  // find the new values there.
  void Finish(int state, int reason) {
    state_ = state;
    reason_ = reason;
    for (auto* handler : state_handlers_) handler->Invoke(this, nullptr);
  }
  size_t watchers() const { return state_handlers_.size(); }
  // Kept equal to the path in DownloadArgs, which sets it on construction and again in
  // put_ResultFilePath. Complete therefore writes where the shell last said, or at the runtime's
  // proposal if it said nothing.
  std::string result_path;

 private:
  std::string uri_;
  int state_ = kDownloadInProgress;
  int reason_ = 0;
  std::vector<ICoreWebView2StateChangedEventHandler*> state_handlers_;
};

class DownloadArgs final : public Object<ICoreWebView2DownloadStartingEventArgs> {
 public:
  // `proposed` is the path the runtime would save to.
  DownloadArgs(Download* download, std::string proposed) : download_(download), path(std::move(proposed)) {
    // The args hold their own reference to the download until they are destroyed, so the scenario
    // may release either object first.
    download_->AddRef();
    download_->result_path = path;
  }
  ~DownloadArgs() override { download_->Release(); }
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** out) override {
    download_->AddRef();
    *out = download_;
    return S_OK;
  }
  STUB(get_Cancel, BOOL*)
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* out) override {
    *out = CoTaskCopy(path);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR value) override {
    path = Utf8(value);
    // The shell's path goes to the download as well as to the args, so both objects'
    // get_ResultFilePath give the same answer and the file is written at that place.
    download_->result_path = path;
    return S_OK;
  }
  STUB(get_Handled, BOOL*)
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  BOOL cancel = FALSE, handled = FALSE;
  std::string path;

 private:
  Download* download_;
};

// ---- The runtime's objects ----------------------------------------------------------

// How this run goes, from vetrio-fake-mode.txt beside the DLL: "" for the
// whole scenario; "fail <call>" to make one setting or registration fail;
// "old-runtime" for a runtime without ICoreWebView2Settings3 and
// ICoreWebView2_4; "crash-loop"
// for a renderer that keeps failing.
std::string mode;

// What a setting or registration call answers: E_FAIL for the one the mode
// names, recorded so that the suite knows the shell got that far.
HRESULT Outcome(const char* call) {
  // The comparison is with the whole mode text: mode "fail add_ProcessFailed" fails the call named
  // "add_ProcessFailed" and no other. In modes without the "fail " prefix no call name can match,
  // so each one succeeds.
  if (mode != std::string("fail ") + call) return S_OK;
  if (results != nullptr) {
    std::fprintf(results, "FAILED-CALL %s\n", call);
    std::fflush(results);
  }
  return E_FAIL;
}

// `#name` turns the method's name into the text that Outcome compares, so a mode such as "fail
// put_AreDevToolsEnabled" works without a list of names to maintain. On the failing call the field
// keeps its former value.
#define RECORD(name, field)                                \
  HRESULT STDMETHODCALLTYPE name(BOOL value) override {    \
    if (FAILED(Outcome(#name))) return E_FAIL;             \
    field = value;                                         \
    return S_OK;                                           \
  }

// The web view's settings, held as plain fields that CheckLockedDown reads. One object answers for
// all three versions of the interface, because each later version extends the one before it.
class Settings final : public Object<ICoreWebView2Settings3> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // Mode "old-runtime" refuses just the third version. The shell then has no way to switch the
    // accelerator keys off, so that field stays at its default TRUE, which is the value
    // CheckLockedDown expects in that mode.
    if (IsEqualIID(iid, ICoreWebView2Settings::kIid) || IsEqualIID(iid, ICoreWebView2Settings2::kIid) ||
        (IsEqualIID(iid, ICoreWebView2Settings3::kIid) && mode != "old-runtime")) {
      *out = static_cast<ICoreWebView2Settings3*>(this);
      AddRef();
      return S_OK;
    }
    return Object<ICoreWebView2Settings3>::QueryInterface(iid, out);
  }
  STUB(get_IsScriptEnabled, BOOL*)
  STUB(put_IsScriptEnabled, BOOL)
  STUB(get_IsWebMessageEnabled, BOOL*)
  STUB(put_IsWebMessageEnabled, BOOL)
  STUB(get_AreDefaultScriptDialogsEnabled, BOOL*)
  STUB(put_AreDefaultScriptDialogsEnabled, BOOL)
  STUB(get_IsStatusBarEnabled, BOOL*)
  RECORD(put_IsStatusBarEnabled, status_bar)
  STUB(get_AreDevToolsEnabled, BOOL*)
  RECORD(put_AreDevToolsEnabled, dev_tools)
  STUB(get_AreDefaultContextMenusEnabled, BOOL*)
  RECORD(put_AreDefaultContextMenusEnabled, context_menus)
  STUB(get_AreHostObjectsAllowed, BOOL*)
  STUB(put_AreHostObjectsAllowed, BOOL)
  STUB(get_IsZoomControlEnabled, BOOL*)
  RECORD(put_IsZoomControlEnabled, zoom_control)
  STUB(get_IsBuiltInErrorPageEnabled, BOOL*)
  STUB(put_IsBuiltInErrorPageEnabled, BOOL)
  STUB(get_UserAgent, LPWSTR*)
  STUB(put_UserAgent, LPCWSTR)
  STUB(get_AreBrowserAcceleratorKeysEnabled, BOOL*)
  RECORD(put_AreBrowserAcceleratorKeysEnabled, accelerator_keys)
  // The runtime's defaults: everything on.
  BOOL zoom_control = TRUE, dev_tools = TRUE, context_menus = TRUE, status_bar = TRUE, accelerator_keys = TRUE;
};

class Environment;
// Declared ahead because WebView::Navigate queues it, while its definition needs the scenarios,
// which in turn need the complete WebView.
void OnStartPage();

class WebView final : public Object<ICoreWebView2_4> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // Version 4 carries the DownloadStarting event. Refusing it in mode "old-runtime" leaves
    // `download_handler` null, and OnStartPage checks exactly that.
    if (IsEqualIID(iid, ICoreWebView2_4::kIid) && mode != "old-runtime") {
      *out = static_cast<ICoreWebView2_4*>(this);
      AddRef();
      return S_OK;
    }
    return Object<ICoreWebView2_4>::QueryInterface(iid, out);
  }
  Settings* settings = new Settings();
  // Both the page's and the frames' navigation handlers are kept here, so RunScenario can put each
  // address to both guards in one loop. Two entries are expected after the shell's set-up.
  std::vector<ICoreWebView2NavigationStartingEventHandler*> navigation_handlers;
  ICoreWebView2WebResourceRequestedEventHandler* resource_handler = nullptr;
  ICoreWebView2WebMessageReceivedEventHandler* message_handler = nullptr;
  ICoreWebView2NewWindowRequestedEventHandler* new_window_handler = nullptr;
  ICoreWebView2PermissionRequestedEventHandler* permission_handler = nullptr;
  ICoreWebView2ProcessFailedEventHandler* failure_handler = nullptr;
  ICoreWebView2DownloadStartingEventHandler* download_handler = nullptr;
  // What the shell asked for, each list in call order: filters as "address context", scripts to
  // run on every new document, addresses navigated to, answers posted to the page, and scripts run
  // once. The scenarios compare whole lists or look from a remembered size on.
  std::vector<std::string> filters, scripts, navigations, replies, executed;
  int reloads = 0;
  // What a script run with a completion handler gives back, as JSON (the capture scenario sets it).
  std::string script_answer = "null";

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    settings->AddRef();
    *out = settings;
    return S_OK;
  }
  STUB(get_Source, LPWSTR*)
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    navigations.push_back(Utf8(uri));
    // The scenario is queued, not called, so the shell gets its return from Navigate and can
    // finish its set-up first. Any address leads here; whether it was the right one is checked by
    // RunScenario from `navigations`.
    Later(OnStartPage);
    return S_OK;
  }
  STUB(NavigateToString, LPCWSTR)
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    if (FAILED(Outcome("add_NavigationStarting"))) return E_FAIL;
    return Keep(handler, token);
  }
  STUB(remove_NavigationStarting, EventRegistrationToken)
  STUB(add_ContentLoading, IUnknown*, EventRegistrationToken*)
  STUB(remove_ContentLoading, EventRegistrationToken)
  STUB(add_SourceChanged, IUnknown*, EventRegistrationToken*)
  STUB(remove_SourceChanged, EventRegistrationToken)
  STUB(add_HistoryChanged, IUnknown*, EventRegistrationToken*)
  STUB(remove_HistoryChanged, EventRegistrationToken)
  STUB(add_NavigationCompleted, IUnknown*, EventRegistrationToken*)
  STUB(remove_NavigationCompleted, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                        EventRegistrationToken* token) override {
    if (FAILED(Outcome("add_FrameNavigationStarting"))) return E_FAIL;
    return Keep(handler, token);
  }
  STUB(remove_FrameNavigationStarting, EventRegistrationToken)
  STUB(add_FrameNavigationCompleted, IUnknown*, EventRegistrationToken*)
  STUB(remove_FrameNavigationCompleted, EventRegistrationToken)
  STUB(add_ScriptDialogOpening, IUnknown*, EventRegistrationToken*)
  STUB(remove_ScriptDialogOpening, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
    if (FAILED(Outcome("add_PermissionRequested"))) return E_FAIL;
    handler->AddRef();
    permission_handler = handler;
    token->value = 5;
    return S_OK;
  }
  STUB(remove_PermissionRequested, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override {
    if (FAILED(Outcome("add_ProcessFailed"))) return E_FAIL;
    handler->AddRef();
    failure_handler = handler;
    token->value = 6;
    return S_OK;
  }
  STUB(remove_ProcessFailed, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    scripts.push_back(Utf8(script));
    // The lambda captures a bare pointer, so a reference is taken now and given back after the
    // call. Without it the handler could be gone by the time the queue reaches the task.
    handler->AddRef();
    Later([handler] {
      handler->Invoke(S_OK, L"script-1");
      handler->Release();
    });
    return S_OK;
  }
  STUB(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, IUnknown* handler) override {
    executed.push_back(Utf8(script));
    // The handler arrives as IUnknown and is asked for the completion interface. A successful
    // QueryInterface already brings a reference, so the task releases `done` without an AddRef
    // here. A null handler means the script is just noted in `executed`.
    ICoreWebView2ExecuteScriptCompletedHandler* done = nullptr;
    if (handler != nullptr &&
        SUCCEEDED(handler->QueryInterface(ICoreWebView2ExecuteScriptCompletedHandler::kIid,
                                          reinterpret_cast<void**>(&done))) &&
        done != nullptr) {
      // The answer is converted and copied into the task now, so a scenario that changes
      // `script_answer` afterwards affects later scripts and not one already waiting in the queue.
      Later([done, answer = Wide(script_answer)] {
        done->Invoke(S_OK, answer.c_str());
        done->Release();
      });
    }
    return S_OK;
  }
  STUB(CapturePreview, int, IStream*, IUnknown*)
  HRESULT STDMETHODCALLTYPE Reload() override {
    // Counted and nothing more. A reload does not queue OnStartPage, so the process-failure checks
    // can ask for several without starting the scenario over.
    ++reloads;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    replies.push_back(Utf8(json));
    return S_OK;
  }
  STUB(PostWebMessageAsString, LPCWSTR)
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    if (FAILED(Outcome("add_WebMessageReceived"))) return E_FAIL;
    handler->AddRef();
    message_handler = handler;
    token->value = 2;
    return S_OK;
  }
  STUB(remove_WebMessageReceived, EventRegistrationToken)
  STUB(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR, IUnknown*)
  STUB(get_BrowserProcessId, UINT32*)
  STUB(get_CanGoBack, BOOL*)
  STUB(get_CanGoForward, BOOL*)
  STUB(GoBack)
  STUB(GoForward)
  STUB(GetDevToolsProtocolEventReceiver, LPCWSTR, IUnknown**)
  STUB(Stop)
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    if (FAILED(Outcome("add_NewWindowRequested"))) return E_FAIL;
    handler->AddRef();
    new_window_handler = handler;
    token->value = 3;
    return S_OK;
  }
  STUB(remove_NewWindowRequested, EventRegistrationToken)
  STUB(add_DocumentTitleChanged, IUnknown*, EventRegistrationToken*)
  STUB(remove_DocumentTitleChanged, EventRegistrationToken)
  STUB(get_DocumentTitle, LPWSTR*)
  STUB(AddHostObjectToScript, LPCWSTR, VARIANT*)
  STUB(RemoveHostObjectFromScript, LPCWSTR)
  STUB(OpenDevToolsWindow)
  STUB(add_ContainsFullScreenElementChanged, IUnknown*, EventRegistrationToken*)
  STUB(remove_ContainsFullScreenElementChanged, EventRegistrationToken)
  STUB(get_ContainsFullScreenElement, BOOL*)
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    if (FAILED(Outcome("add_WebResourceRequested"))) return E_FAIL;
    handler->AddRef();
    resource_handler = handler;
    token->value = 4;
    return S_OK;
  }
  STUB(remove_WebResourceRequested, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int context) override {
    if (FAILED(Outcome("AddWebResourceRequestedFilter"))) return E_FAIL;
    filters.push_back(Utf8(uri) + " " + std::to_string(context));
    return S_OK;
  }
  STUB(RemoveWebResourceRequestedFilter, LPCWSTR, int)
  STUB(add_WindowCloseRequested, IUnknown*, EventRegistrationToken*)
  STUB(remove_WindowCloseRequested, EventRegistrationToken)
  STUB(add_WebResourceResponseReceived, IUnknown*, EventRegistrationToken*)
  STUB(remove_WebResourceResponseReceived, EventRegistrationToken)
  STUB(NavigateWithWebResourceRequest, IUnknown*)
  STUB(add_DOMContentLoaded, IUnknown*, EventRegistrationToken*)
  STUB(remove_DOMContentLoaded, EventRegistrationToken)
  STUB(get_CookieManager, IUnknown**)
  STUB(get_Environment, ICoreWebView2Environment**)
  STUB(TrySuspend, IUnknown*)
  STUB(Resume)
  STUB(get_IsSuspended, BOOL*)
  STUB(SetVirtualHostNameToFolderMapping, LPCWSTR, LPCWSTR, int)
  STUB(ClearVirtualHostNameToFolderMapping, LPCWSTR)
  STUB(add_FrameCreated, IUnknown*, EventRegistrationToken*)
  STUB(remove_FrameCreated, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                                 EventRegistrationToken* token) override {
    if (FAILED(Outcome("add_DownloadStarting"))) return E_FAIL;
    handler->AddRef();
    download_handler = handler;
    token->value = 7;
    return S_OK;
  }
  STUB(remove_DownloadStarting, EventRegistrationToken)

 private:
  // Shared by the page's and the frames' registration. Each handler is referenced and gets its
  // place in the list as token, so the first is 1 and the second 2.
  HRESULT Keep(ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) {
    handler->AddRef();
    navigation_handlers.push_back(handler);
    token->value = static_cast<std::int64_t>(navigation_handlers.size());
    return S_OK;
  }
};

class Controller final : public Object<ICoreWebView2Controller> {
 public:
  WebView* webview = new WebView();
  HWND parent = nullptr;
  RECT bounds{};
  // Counts the calls, so that a web view whose bounds were never set is told apart from one that
  // was given an empty rectangle.
  int bounds_set = 0;
  bool visible = false;
  bool closed = false;

  STUB(get_IsVisible, BOOL*)
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    visible = value != FALSE;
    return S_OK;
  }
  STUB(get_Bounds, RECT*)
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
    bounds = value;
    ++bounds_set;
    return S_OK;
  }
  STUB(get_ZoomFactor, double*)
  STUB(put_ZoomFactor, double)
  STUB(add_ZoomFactorChanged, IUnknown*, EventRegistrationToken*)
  STUB(remove_ZoomFactorChanged, EventRegistrationToken)
  STUB(SetBoundsAndZoomFactor, RECT, double)
  HRESULT STDMETHODCALLTYPE MoveFocus(int) override { return S_OK; }
  STUB(add_MoveFocusRequested, IUnknown*, EventRegistrationToken*)
  STUB(remove_MoveFocusRequested, EventRegistrationToken)
  STUB(add_GotFocus, IUnknown*, EventRegistrationToken*)
  STUB(remove_GotFocus, EventRegistrationToken)
  STUB(add_LostFocus, IUnknown*, EventRegistrationToken*)
  STUB(remove_LostFocus, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown* handler, EventRegistrationToken* token) override {
    // QueryInterface turns the IUnknown into the key handler and takes the reference in one step.
    // `key_handler` stays null if the shell registers nothing, which QuitKeyScenario tests before
    // it raises a key.
    handler->QueryInterface(ICoreWebView2AcceleratorKeyPressedEventHandler::kIid, reinterpret_cast<void**>(&key_handler));
    token->value = 9;
    return S_OK;
  }
  ICoreWebView2AcceleratorKeyPressedEventHandler* key_handler = nullptr;
  STUB(remove_AcceleratorKeyPressed, EventRegistrationToken)
  STUB(get_ParentWindow, HWND*)
  STUB(put_ParentWindow, HWND)
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    closed = true;
    // A window on its way out is hidden before WM_DESTROY.
    Check(!IsWindowVisible(parent), "fake runtime: the shell closes the web view when its window goes, and only then");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    webview->AddRef();
    *out = webview;
    return S_OK;
  }
};

// The most recent controller, from which the scenarios reach the web view and the window. After
// the browser process is reported gone the shell makes another one and this pointer moves on, so a
// reference taken from it earlier still means the old web view.
Controller* controller = nullptr;
int controllers_created = 0;
// Counts the calls of this DLL's entry. The first call opens the results file and reads the mode;
// a higher count marks the shell's new start after its browser process was gone and skips that
// part.
int environments_created = 0;
std::string user_data_folder;

class Environment final : public Object<ICoreWebView2Environment> {
 public:
  int failing_responses = 0;  // how many of the next responses cannot be made
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    controller = new Controller();  // an earlier one is left to the shell's references
    controller->parent = parent;
    ++controllers_created;
    handler->AddRef();
    // The controller is delivered through the queue, after this call has returned, and the handler
    // is held by a reference until then. The shell registers its handlers and navigates once it
    // has the controller, which in turn queues the scenario.
    Later([handler] {
      handler->Invoke(S_OK, controller);
      handler->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                      LPCWSTR headers, ICoreWebView2WebResourceResponse** out) override {
    // Each failure uses up one of the count. With 1 set and an unknown path asked for, making the
    // 404 fails and the next attempt, the 500, succeeds; that is the last row of RunScenario's
    // `answers`.
    if (failing_responses > 0) {
      --failing_responses;
      *out = nullptr;
      return E_OUTOFMEMORY;
    }
    auto* response = new Response();
    response->status = status;
    response->reason = Utf8(reason);
    response->headers = Utf8(headers);
    // The stream is read to its end in blocks: 10'000 bytes come as 4096, 4096 and 1808, and a
    // read of 0 ends the loop. A response without a stream keeps an empty body.
    if (content != nullptr) {
      char buffer[4096];
      ULONG read = 0;
      while (SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0) response->body.append(buffer, read);
    }
    *out = response;
    return S_OK;
  }
};

Environment* environment = nullptr;

// ---- The scenario --------------------------------------------------------------------

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened gives the same "" as an empty one, so callers that need the file
  // test for empty. It is read in binary mode because the bytes are compared with what the shell
  // served; text mode would turn CR LF into LF.
  std::string bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t read;
    while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, read);
    std::fclose(file);
  }
  return bytes;
}

std::string ui_folder;  // the repository's ui/, from vetrio-fake-ui.txt beside the DLL

// The developer tools, the browser's context menus, its status bar, zoom
// shortcuts and (where the runtime has the setting) its accelerator keys are
// all off.
void CheckLockedDown(const Settings& settings, bool accelerator_keys_offered, const std::string& when) {
  // Each row pairs a setting's value with what it should be. Where the runtime lacks the third
  // settings interface, the last row expects TRUE: the default must be untouched, which shows that
  // the shell did not reach the setting some other way.
  const struct {
    std::string what;
    BOOL value;
    BOOL expected;
  } checks[] = {
      {"developer tools are off", settings.dev_tools, FALSE},
      {"the browser's context menus are off", settings.context_menus, FALSE},
      {"the status bar is off", settings.status_bar, FALSE},
      {"zoom shortcuts are off", settings.zoom_control, FALSE},
      {accelerator_keys_offered ? "the browser's accelerator keys are off"
                                : "the accelerator keys are not asked for where the runtime lacks them",
       settings.accelerator_keys, accelerator_keys_offered ? FALSE : TRUE},
  };
  for (const auto& c : checks) Check(c.value == c.expected, "fake runtime" + when + ": " + c.what);
}

RECT ClientRect(HWND window) {
  RECT rect{};
  GetClientRect(window, &rect);
  return rect;
}

// Runs the messages of this thread for `ms` milliseconds.
void Pump(DWORD ms) {
  // The elapsed time is an unsigned difference, which stays right when the tick count wraps: from
  // 0xFFFFFFF0 to 0x10 gives 32 ms. The time is a minimum, since a message dispatched near the end
  // may take longer, and the time is looked at again after the queue is empty.
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < ms) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(10);
  }
}

// Waits for `handle` while this thread's messages keep running, as a
// runtime's would (the other process may talk to our window meanwhile).
bool WaitPumping(HANDLE handle, DWORD ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD spent = GetTickCount() - start;
    // Tested before the remaining time is worked out. `ms - spent` is unsigned, and with more time
    // spent than allowed it would wrap to a wait of many days.
    if (spent >= ms) return false;
    const DWORD woke = MsgWaitForMultipleObjects(1, &handle, FALSE, ms - spent, QS_ALLINPUT);
    // With one handle there are two useful results: WAIT_OBJECT_0 means the process ended, and one
    // more means that messages are waiting. A timeout or an error falls to the next line and
    // counts as not ended.
    if (woke == WAIT_OBJECT_0) return true;
    if (woke != WAIT_OBJECT_0 + 1) return false;
    MSG message;
    // The queue is emptied before waiting again. MsgWaitForMultipleObjects wakes for input that is
    // new since the queue was last looked at, so a message left behind could sit there unhandled
    // until another one arrived.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

// Ends the shell as the tray menu's 退出 does (closing the window would only hide it in the tray).
void EndShell() { PostMessageW(controller->parent, WM_COMMAND, vetrio::kTrayQuitCommand, 0); }

// The handler is called directly, so whatever the shell does within it, such as a reload, has been
// counted when this returns. What it asks of a new environment goes through Later and happens once
// messages run.
void FailProcess(int kind) {
  auto* args = new FailureArgs(kind);
  controller->webview->failure_handler->Invoke(controller->webview, args);
  args->Release();
}

Response* Request(const std::string& uri) {
  auto* args = new ResourceArgs(uri);
  controller->webview->resource_handler->Invoke(controller->webview, args);
  Response* response = args->response;
  // The args release the response when they are destroyed, so a reference of its own is taken for
  // the caller first. The caller releases the result when it is not null; null means that the
  // shell left the request unanswered.
  if (response != nullptr) response->AddRef();
  args->Release();
  return response;
}

// Sends one bridge call as the injected script would and returns the reply.
std::string Call(const std::string& source, const std::string& key, const std::string& id,
                 const std::string& command, const std::string& args) {
  const std::string json = R"({"key":")" + key + R"(","id":")" + id + R"(","command":")" + command +
                           R"(","args":)" + args + "}";
  const size_t before = controller->webview->replies.size();
  auto* message = new MessageArgs(source, json);
  controller->webview->message_handler->Invoke(controller->webview, message);
  message->Release();
  // An answer counts when it was posted during the Invoke above, that is, when the list has grown.
  // Without this test a call that got no answer would return the previous call's reply.
  return controller->webview->replies.size() > before ? controller->webview->replies.back() : "(no reply)";
}

void SetClipboard(const std::u16string& units) {
  if (!OpenClipboard(nullptr)) return;
  EmptyClipboard();
  // The size is that of the given units and nothing is added, so the caller has to include the
  // terminating NUL that CF_UNICODETEXT requires. The memory is not freed here, because after a
  // successful SetClipboardData it belongs to the system.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, units.size() * 2);
  std::copy(units.begin(), units.end(), static_cast<char16_t*>(GlobalLock(memory)));
  GlobalUnlock(memory);
  SetClipboardData(CF_UNICODETEXT, memory);
  CloseClipboard();
}

// The value of the JavaScript string literal that follows `prefix` in
// `script`, escapes decoded (the bridge script writes "<", ">" and "&" of the
// key's alphabet as \u003c and so on); "" when there is none or it is
// malformed or holds a raw character outside ASCII.
std::string StringLiteralAfter(const std::string& script, const std::string& prefix) {
  const size_t at = script.find(prefix);
  if (at == std::string::npos) return "";
  size_t i = at + prefix.size();
  if (i >= script.size() || script[i] != '"') return "";
  std::u16string units;
  for (++i; i < script.size(); ++i) {
    const char c = script[i];
    if (c == '"') return Utf8(reinterpret_cast<const wchar_t*>(units.c_str()));
    if (c != '\\') {
      if (static_cast<unsigned char>(c) >= 0x80) return "";  // the key is ASCII
      units += static_cast<char16_t>(c);
      continue;
    }
    if (++i >= script.size()) return "";
    switch (script[i]) {
      case '"': units += u'"'; break;
      case '\\': units += u'\\'; break;
      case '/': units += u'/'; break;
      case 'b': units += u'\b'; break;
      case 'f': units += u'\f'; break;
      case 'n': units += u'\n'; break;
      case 'r': units += u'\r'; break;
      case 't': units += u'\t'; break;
      case 'u': {
        // `i` stands on the 'u' and the digits are at i + 1 to i + 4, so the last of them must
        // still lie inside the script. A literal cut off in the middle of an escape gives "".
        if (i + 4 >= script.size()) return "";
        unsigned value = 0;
        for (int d = 1; d <= 4; ++d) {
          const char h = script[i + d];
          value <<= 4;
          if (h >= '0' && h <= '9') value |= static_cast<unsigned>(h - '0');
          else if (h >= 'a' && h <= 'f') value |= static_cast<unsigned>(h - 'a' + 10);
          else if (h >= 'A' && h <= 'F') value |= static_cast<unsigned>(h - 'A' + 10);
          else return "";
        }
        units += static_cast<char16_t>(value);
        // Moves to the last digit; the loop's own ++i then steps past it.
        i += 4;
        break;
      }
      default:
        return "";
    }
  }
  return "";
}

// The user's download folder as this prefix has it; "" when there is none.
std::string DownloadFolder() {
  PWSTR path = nullptr;
  std::string folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &path))) folder = Utf8(path);
  // The buffer is freed whether or not the call succeeded, as SHGetKnownFolderPath asks of its
  // callers; CoTaskMemFree does nothing with null.
  CoTaskMemFree(path);
  return folder;
}

// Raises DownloadStarting for `uri` with the runtime's proposed path and
// returns the args the shell has decided on (and the download, in `out`).
DownloadArgs* StartDownload(const std::string& uri, const std::string& proposed, Download** out = nullptr) {
  // The download starts with this function's reference and the args add theirs. A caller that
  // passes `out` takes over the first and has to release both objects; otherwise it is released
  // here and the download lives as long as the args, or longer if the shell kept it.
  auto* download = new Download(uri);
  auto* args = new DownloadArgs(download, proposed);
  controller->webview->download_handler->Invoke(controller->webview, args);
  if (out != nullptr) {
    *out = download;
  } else {
    download->Release();
  }
  return args;
}

// The page's exports land in the download folder under a free numbered name,
// without the runtime's dialog; every other download is cancelled.
void CheckDownloads() {
  WebView& view = *controller->webview;
  // Without the handler every StartDownload below would call through a null pointer, so the
  // missing registration is recorded as a failure and the rest is left out.
  if (view.download_handler == nullptr) {
    Check(false, "fake runtime: the shell takes the web view's downloads", "no DownloadStarting handler");
    return;
  }
  const std::string folder = DownloadFolder();
  Check(!folder.empty(), "fake runtime: the prefix has a download folder", folder);
  if (folder.empty()) return;
  const std::string blob = "blob:http://vetrio.localhost/2f1c7a2e-0c1b-4c1e-9d2a-1b2c3d4e5f60";
  const std::string json = folder + "\\vetrio-export.json";
  // An earlier export with that name is there already. The folder must start
  // empty: nothing of the user's is ever written over.
  const std::string earlier = "{\"todos\":[\"earlier\"]}";
  const HANDLE file = CreateFileW(Wide(json).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
  DWORD written = 0;
  const bool made = file != INVALID_HANDLE_VALUE &&
                    WriteFile(file, earlier.data(), static_cast<DWORD>(earlier.size()), &written, nullptr) &&
                    written == earlier.size();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  Check(made, "fake runtime: an earlier export is put in the (empty) download folder", json);
  if (!made) return;

  // Two exports in a row, the first still being written when the second starts.
  Download* first = nullptr;
  Download* second = nullptr;
  DownloadArgs* a = StartDownload(blob, json, &first);
  // The first export has not been written yet, so "vetrio-export (2).json" is not on the disk. To
  // answer "(3)" here the shell has to remember the names it gave to running downloads, not just
  // look at the folder.
  DownloadArgs* b = StartDownload(blob + "0", json, &second);
  const std::string numbered2 = folder + "\\vetrio-export (2).json";
  const std::string numbered3 = folder + "\\vetrio-export (3).json";
  Check(!a->cancel && a->handled && a->path == numbered2,
        "fake runtime: an export whose name is taken goes to \"vetrio-export (2).json\" in the download folder, "
        "without the runtime's dialog",
        a->path + (a->cancel ? " (cancelled)" : "") + (a->handled ? "" : " (dialog shown)"));
  Check(!b->cancel && b->handled && b->path == numbered3,
        "fake runtime: an export started while the last one is still written gets the next number", b->path);
  Check(first->watchers() == 1 && second->watchers() == 1, "fake runtime: the shell follows each export to its end");
  // The first is completed before the second, and the second is written only if the first was.
  // Both texts differ from each other and from the earlier file, so the next check would notice
  // contents that ended up under the wrong name.
  const bool done = first->Complete("{\"todos\":[\"first\"]}") && second->Complete("{\"todos\":[\"second\"]}");
  Check(done && ReadFile(json) == earlier && ReadFile(numbered2) == "{\"todos\":[\"first\"]}" &&
            ReadFile(numbered3) == "{\"todos\":[\"second\"]}",
        "fake runtime: both exports are written and the earlier file is left as it was", ReadFile(json));
  for (auto* each : {a, b}) each->Release();
  for (auto* each : {first, second}) each->Release();

  // The shell's own folder, whatever folder the runtime proposes.
  DownloadArgs* ics = StartDownload(blob, "C:\\windows\\vetrio-export.ics");
  Check(!ics->cancel && ics->path == folder + "\\vetrio-export.ics",
        "fake runtime: a calendar export goes to the download folder, not to the folder the runtime proposed",
        ics->path);
  ics->Release();

  // A name Windows would take for a stream of another file is made storable
  // (the rule itself is tested in tests/units/downloads_test.cc).
  DownloadArgs* stream = StartDownload(blob, folder + "\\vetrio-export.json:hidden");
  Check(!stream->cancel && stream->path == folder + "\\vetrio-export.json_hidden",
        "fake runtime: a suggested name with a ':' is saved as a file of its own", stream->path);
  stream->Release();

  // A download that fails frees its name again; the shell says so on stderr.
  Download* failing = nullptr;
  DownloadArgs* c = StartDownload(blob, folder + "\\待办.json", &failing);
  const std::string failed_path = c->path;
  // Nothing was written, so the name is still free on the disk. The next export can get it only if
  // the shell also forgot its own note of the running download when the state changed.
  failing->Finish(kDownloadInterrupted, 40);  // COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED
  DownloadArgs* d = StartDownload(blob, folder + "\\待办.json");
  Check(failed_path == folder + "\\待办.json" && d->path == failed_path,
        "fake runtime: the name of an export that failed is given to the next one", d->path);
  for (auto* each : {c, d}) each->Release();
  failing->Release();

  // Nothing but the page's own files is saved (which addresses are the page's
  // is tested with the rule itself, in tests/units/downloads_test.cc).
  DownloadArgs* foreign = StartDownload("blob:https://example.com/2f1c7a2e", folder + "\\foreign.json");
  // A refused download has to be cancelled and marked handled, since a dialog could otherwise
  // still appear, and the proposed path must be left as it was.
  Check(foreign->cancel && foreign->handled && foreign->path == folder + "\\foreign.json",
        "fake runtime: a download that is not the page's own is cancelled, without a dialog", foreign->path);
  foreign->Release();
}

// The whole scenario in one run on the window's thread, as a task from the queue. The order
// counts: reloads and created objects are totals over the run, and the window's state passes from
// one step to the next. It ends by reporting the browser process gone, which leads to
// AfterRecreate.
void RunScenario() {
  WebView& view = *controller->webview;
  const HWND window = controller->parent;

  // Set-up the shell did before navigating.
  Check(view.navigations == std::vector<std::string>{"http://vetrio.localhost/index.html"},
        "fake runtime: the start page is http://vetrio.localhost/index.html",
        view.navigations.empty() ? "nothing" : view.navigations.back());
  Check(view.filters == std::vector<std::string>{"http://vetrio.localhost/* 0"},
        "fake runtime: one resource filter for the app's origin, all resource kinds");
  CheckLockedDown(*view.settings, true, "");
  Check(controller->visible, "fake runtime: the web view is made visible");
  const std::string script = view.scripts.empty() ? "" : view.scripts.front();
  // The key is taken from the script the shell registered, since that is the one place where a
  // page would get it. An empty result fails the length check below and the bridge calls that need
  // a valid key.
  const std::string key = StringLiteralAfter(script, "const key = ");
  // The key is random, so a literal with every escape the script may write
  // checks the reading itself on every run.
  Check(StringLiteralAfter(R"(const key = "a\u003cb\u003E\u0026\"\\\/z";)", "const key = ") == "a<b>&\"\\/z",
        "fake runtime: the key's string literal is read with its escapes");
  const std::string z85 = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  Check(key.size() == 20 && key.find_first_not_of(z85) == std::string::npos,
        "fake runtime: the bridge script carries a 20-character Z85 key", key);
  Check(view.scripts.size() == 1 && key.size() == 20 && script.find("vetrioHost") != std::string::npos &&
            script.find("\"http://vetrio.localhost\"") != std::string::npos,
        "fake runtime: the bridge script is added before the start page loads, with a 20-character key");

  char expected_profile[MAX_PATH];
  SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, expected_profile);
  const std::string profile = std::string(expected_profile) + "\\com.vetrio.desktop";
  Check(user_data_folder == profile && GetFileAttributesA(profile.c_str()) != INVALID_FILE_ATTRIBUTES,
        "fake runtime: the profile folder is %LOCALAPPDATA%\\com.vetrio.desktop and exists", user_data_folder);

  // The window.
  wchar_t title[64] = L"";
  GetWindowTextW(window, title, 64);
  Check(Utf8(title) == "理迅", "fake runtime: the window's title is 理迅", Utf8(title));
  // The window asks for a 1120 x 760 client area; on a screen too small for it
  // (wine's null driver has 1024 x 768) it gets the largest size that fits
  // the monitor's work area.
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  RECT wanted{0, 0, 1120, 760};
  // Turns the client size into the outer size for the window's own style, so the expected numbers
  // include title bar and borders of this system instead of fixed guesses.
  AdjustWindowRectEx(&wanted, style, FALSE, 0);
  RECT outer{};
  GetWindowRect(window, &outer);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  // The smaller of the wanted and the available size, for each direction by itself. On a work area
  // 1024 wide, a window that needs more than 1120 is expected to be 1024 wide.
  const LONG want_width = std::min<LONG>(wanted.right - wanted.left, monitor.rcWork.right - monitor.rcWork.left);
  const LONG want_height = std::min<LONG>(wanted.bottom - wanted.top, monitor.rcWork.bottom - monitor.rcWork.top);
  RECT client{};
  GetClientRect(window, &client);
  Check(outer.right - outer.left == want_width && outer.bottom - outer.top == want_height,
        "fake runtime: the window is sized for a 1120 x 760 client area at 96 dpi (as far as the screen allows)",
        "outer " + std::to_string(outer.right - outer.left) + " x " + std::to_string(outer.bottom - outer.top) +
            ", client " + std::to_string(client.right) + " x " + std::to_string(client.bottom));
  Check(controller->bounds_set > 0 && EqualRect(&controller->bounds, &client),
        "fake runtime: the web view fills the client area");
  Check(IsWindowVisible(window) && !IsZoomed(window) && !IsIconic(window), "fake runtime: the window is shown, normal");
  Check(SendMessageW(window, WM_GETICON, ICON_SMALL, 0) != 0, "fake runtime: the window has its small icon");
  MINMAXINFO limits{};
  // Asks the window directly for the limits it would impose. The answer is in outer sizes, so the
  // 860 x 600 client area is converted with the same style before the two are compared.
  SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  RECT frame{0, 0, 860, 600};
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  Check(limits.ptMinTrackSize.x == frame.right - frame.left && limits.ptMinTrackSize.y == frame.bottom - frame.top,
        "fake runtime: the minimum track size keeps the client area at 860 x 600 or more",
        std::to_string(limits.ptMinTrackSize.x) + " x " + std::to_string(limits.ptMinTrackSize.y));
  SetWindowPos(window, nullptr, 0, 0, 950, 700, SWP_NOMOVE | SWP_NOZORDER);
  GetClientRect(window, &client);
  // An outer width of 950 must leave a client width under 1000, which shows that the resize took
  // place, and not below the minimum of 860. The web view's bounds are compared with the new
  // client area, not with the old one.
  Check(EqualRect(&controller->bounds, &client) && client.right < 1000 && client.right >= 860,
        "fake runtime: the web view follows the window when it is resized",
        std::to_string(client.right) + " x " + std::to_string(client.bottom));
  SetWindowPos(window, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
  GetClientRect(window, &client);
  Check(client.right >= 860 && client.bottom >= 600, "fake runtime: the window cannot be made smaller than that",
        std::to_string(client.right) + " x " + std::to_string(client.bottom));

  // Navigation guard and new windows.
  for (const auto& [uri, cancelled] : std::vector<std::pair<std::string, bool>>{
           {"http://vetrio.localhost/index.html", false},
           {"https://example.com/", true},
           {"http://vetrio.localhost.example.com/", true},
           {"http://127.0.0.1/", true}}) {
    bool all = true;
    for (auto* handler : view.navigation_handlers) {
      // Each guard gets args of its own and has to reach the expected decision by itself; `all`
      // turns false as soon as one differs. The host that merely begins with the app's host name
      // catches a guard that compares prefixes without looking at where the host ends.
      auto* args = new NavigationArgs(uri);
      handler->Invoke(&view, args);
      all = all && (args->cancel != FALSE) == cancelled;
      args->Release();
    }
    Check(all && view.navigation_handlers.size() == 2,
          std::string("fake runtime: a navigation to ") + uri + (cancelled ? " is cancelled" : " goes ahead"));
  }
  auto* popup = new NewWindowArgs();
  view.new_window_handler->Invoke(&view, popup);
  Check(popup->handled == TRUE, "fake runtime: a request for a new window is taken and no window opens");
  popup->Release();

  // Stored files.
  const struct {
    const char* uri;
    const char* file;
    const char* type;
    bool csp;
  } files[] = {
      {"http://vetrio.localhost/index.html", "index.html", "text/html", true},
      {"http://vetrio.localhost/app.js?v=3", "app.js", "text/javascript", false},
      {"http://vetrio.localhost/app.js", "app.js", "text/javascript", false},
      {"http://vetrio.localhost/styles.css?v=3", "styles.css", "text/css", false},
  };
  const std::string csp =
      "Content-Security-Policy: default-src 'self'; connect-src 'self' http: https:; img-src 'self' blob: data:; "
      "style-src 'self' 'unsafe-inline'";
  for (const auto& f : files) {
    Response* response = Request(f.uri);
    const std::string expected = ReadFile(ui_folder + "\\" + f.file);
    // The file must not be empty, or a wrong ui folder would let an empty body pass as equal.
    // Content-Type has to be at the very start of the headers, and the policy must be present
    // exactly in the row that asks for it, the HTML page.
    const bool ok = response != nullptr && response->status == 200 && !expected.empty() &&
                    response->body == expected &&
                    response->headers.find(std::string("Content-Type: ") + f.type) == 0 &&
                    (response->headers.find(csp) != std::string::npos) == f.csp;
    Check(ok, std::string("fake runtime: ") + f.uri + " is served as " + f.type + (f.csp ? " with the CSP" : ""),
          response ? std::to_string(response->status) + " " + response->headers : "no response");
    if (response != nullptr) response->Release();
  }
  // Every request the filter sends to the shell is answered, so none goes
  // to the network.
  const struct {
    const char* name;
    const char* uri;
    int failing_responses;
    int status;
  } answers[] = {
      {"an unknown path gets 404", "http://vetrio.localhost/missing.js", 0, 404},
      {"an address on another host gets 404", "http://vetrio.localhost.example.com/index.html", 0, 404},
      {"a request whose address cannot be read gets 500", "", 0, 500},
      {"a stored file whose response cannot be made gets 500", "http://vetrio.localhost/index.html", 1, 500},
      {"an unknown path whose 404 cannot be made gets 500", "http://vetrio.localhost/nope", 1, 500},
  };
  for (const auto& a : answers) {
    // Set anew for each row, so that a failure a row did not use up cannot reach the next one; the
    // line after the loop clears it for the rest of the run.
    environment->failing_responses = a.failing_responses;
    Response* response = Request(a.uri);
    Check(response != nullptr && response->status == a.status && (a.status != 500 || response->body.empty()),
          std::string("fake runtime: ") + a.name + (a.status == 500 ? ", with an empty body" : "") +
              " (never the network)",
          response ? std::to_string(response->status) + " " + response->reason : "no response");
    if (response != nullptr) response->Release();
  }
  environment->failing_responses = 0;

  // The bridge, as the injected script would call it.
  const std::string page = "http://vetrio.localhost/index.html";
  // The text has characters of three bytes and one outside the basic plane, which is two units on
  // the clipboard. The trailing NUL is added by hand because SetClipboard copies exactly what it
  // is given.
  SetClipboard(std::u16string(u"理迅 from the clipboard \U0001F600") + u'\0');
  std::string reply = Call(page, key, "1", "read_clipboard", R"("{}")");
  Check(reply == R"({"id":"1","ok":true,"value":"理迅 from the clipboard 😀"})",
        "fake runtime: read_clipboard answers the clipboard's text", reply);
  // The wrong key has the right length of 20, so the refusal has to come from comparing the
  // characters and not from the length.
  reply = Call(page, std::string(20, 'x'), "2", "read_clipboard", R"("{}")");
  Check(reply.find(R"({"id":"2","ok":false)") == 0, "fake runtime: a wrong call key is refused", reply);
  reply = Call("https://example.com/", key, "3", "read_clipboard", R"("{}")");
  Check(reply.find(R"({"id":"3","ok":false)") == 0, "fake runtime: a page from another origin is refused", reply);
  reply = Call(page, key, "4", "Read_Clipboard", R"("{}")");
  Check(reply.find(R"({"id":"4","ok":false)") == 0, "fake runtime: a command name in other letter case is refused",
        reply);
  reply = Call(page, key, "5", "protect_secret", R"("{\"value\":\"s3cret\"}")");
  const std::string marker = R"("value":")";
  const size_t value_at = reply.find(marker);
  // Cuts the value out of the reply: it starts after the marker and ends before the closing quote
  // and brace, hence the 2. With a value of abc, the text after the marker is abc"} with 5
  // characters, and 5 - 2 leaves the 3 wanted.
  const std::string sealed =
      value_at == std::string::npos ? "" : reply.substr(value_at + marker.size(), reply.size() - value_at - marker.size() - 2);
  Check(reply.find(R"({"id":"5","ok":true)") == 0 && sealed.rfind("vetrio-sealed:", 0) == 0 &&
            sealed.find("s3cret") == std::string::npos,
        "fake runtime: protect_secret answers a sealed value", reply);
  reply = Call(page, key, "6", "unprotect_secret", R"("{\"value\":\")" + sealed + R"(\"}")");
  Check(reply == R"({"id":"6","ok":true,"value":"s3cret"})", "fake runtime: unprotect_secret opens it again", reply);
  // A call that cannot be read is still answered when it has a string id,
  // so the page's promise settles (lone surrogates in the command or key).
  for (const auto& [name, command, call_key] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"a lone surrogate in the command", R"(read_clipboard\ud800)", key},
           {"a lone surrogate in the key", "read_clipboard", key.substr(0, 19) + R"(\udc00)"}}) {
    reply = Call(page, call_key, "7", command, R"("{}")");
    Check(reply.find(R"({"id":"7","ok":false,"value":"vetrioHost: )") == 0,
          "fake runtime: a call with " + name + " is answered with an error", reply);
  }
  // A plain JSON string is valid JSON but has no id to answer to. The count of replies before and
  // after shows that the shell kept silent rather than posting an answer that belongs to no call.
  const size_t replies = view.replies.size();
  auto* stray = new MessageArgs(page, R"("just a string")");
  view.message_handler->Invoke(&view, stray);
  stray->Release();
  Check(view.replies.size() == replies, "fake runtime: a message that is not a bridge call gets no answer");

  // Permission requests are denied: the page needs none.
  auto* permission = new PermissionArgs();
  view.permission_handler->Invoke(&view, permission);
  Check(permission->state == kPermissionStateDeny, "fake runtime: a permission request is denied",
        std::to_string(permission->state));
  permission->Release();

  // Minimised, the web view is hidden so that it throttles; shown again on restore.
  ShowWindow(window, SW_MINIMIZE);
  Check(IsIconic(window) && !controller->visible, "fake runtime: minimised, the web view is hidden");
  ShowWindow(window, SW_RESTORE);
  Check(!IsIconic(window) && controller->visible, "fake runtime: restored, the web view is visible again");

  // A second start brings this window back and ends.
  ShowWindow(window, SW_MINIMIZE);
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION second{};
  if (CreateProcessW(exe, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &second)) {
    // The second process may talk to this window before it ends, and this thread is the one that
    // has to answer, so the wait keeps dispatching. One that is still running after 20 s is ended
    // below, so that it does not outlive the test.
    const bool ended = WaitPumping(second.hProcess, 20000);
    DWORD status = STILL_ACTIVE;
    GetExitCodeProcess(second.hProcess, &status);
    if (!ended) TerminateProcess(second.hProcess, 99);
    CloseHandle(second.hThread);
    CloseHandle(second.hProcess);
    Check(ended && status == 0, "fake runtime: a second start ends with status 0",
          ended ? "status " + std::to_string(status) : "still running after 20 s");
  } else {
    Check(false, "fake runtime: a second start ends with status 0", "CreateProcess failed");
  }
  // Gives messages that the second process left for this window time to be handled before the
  // window's state is looked at.
  Pump(500);
  Check(!IsIconic(window) && IsWindowVisible(window) && controller->visible,
        "fake runtime: a second start restores the first window and its web view");
  // These counts belong to this process. A second program that asks for an environment is noticed
  // in the entry function through the named mutex, and is written into the same results file from
  // there.
  Check(controllers_created == 1 && environments_created == 1,
        "fake runtime: a second start makes no web view of its own");

  CheckDownloads();

  // Process failures: a renderer that ends or hangs is reloaded; a helper
  // process is left to the runtime; a browser process that is gone takes a
  // new environment and web view.
  FailProcess(kRenderProcessExited);
  Check(view.reloads == 1, "fake runtime: when the renderer ends, the page is reloaded");
  FailProcess(kRenderProcessUnresponsive);
  Check(view.reloads == 2, "fake runtime: when the renderer hangs, the page is reloaded");
  FailProcess(6);  // COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED
  Check(view.reloads == 2 && controllers_created == 1, "fake runtime: a GPU process that ends is left to the runtime");
  // The shell is expected to ask for a new environment, then a controller, and then to navigate.
  // Each answer comes through Later, so none of it happens before this function has returned and
  // `view` still means the first web view here.
  FailProcess(kBrowserProcessExited);
  // The scenario goes on in AfterRecreate once the new web view loads the start page.
}

// After the browser process was gone: the shell made everything anew.
void AfterRecreate() {
  WebView& view = *controller->webview;
  Check(environments_created == 2 && controllers_created == 2,
        "fake runtime: when the browser process is gone, a new environment and web view are made",
        std::to_string(environments_created) + " environments, " + std::to_string(controllers_created) +
            " web views");
  CheckLockedDown(*view.settings, true, " (the new web view)");
  // The new web view starts with empty lists, so exact counts can be asked for: one filter, one
  // script and two navigation guards. A shell that registered twice on the new one would fail as
  // well as one that forgot a handler.
  Check(view.filters == std::vector<std::string>{"http://vetrio.localhost/* 0"} && view.scripts.size() == 1 &&
            view.navigation_handlers.size() == 2 && view.resource_handler != nullptr &&
            view.message_handler != nullptr && view.new_window_handler != nullptr &&
            view.permission_handler != nullptr && view.failure_handler != nullptr &&
            view.download_handler != nullptr,
        "fake runtime: the new web view gets the filter, the guards, the download handler and the bridge again");
  Response* response = Request("http://vetrio.localhost/index.html");
  Check(response != nullptr && response->status == 200, "fake runtime: the new web view is served the stored files");
  if (response != nullptr) response->Release();
  const RECT client = ClientRect(controller->parent);
  Check(controller->visible && EqualRect(&controller->bounds, &client),
        "fake runtime: the new web view is visible and fills the window");

  // The last line of a scenario that went through to its end. It is written and flushed before the
  // shell is told to quit, because the process may be gone soon after.
  std::fprintf(results, "DONE\n");
  std::fflush(results);
  EndShell();
}

// Waits for the dialog titled 理迅 that the shell shows when it gives up,
// checks what it says, and presses OK as the user would.
DWORD WINAPI AnswerGiveUpDialog(void*) {
  // Runs on a thread of its own, because the window's thread may be inside the dialog's message
  // loop. #32770 is the window class of standard dialogs. It looks up to 200 times with 50 ms
  // between, so about ten seconds in all.
  HWND dialog = nullptr;
  for (int i = 0; i < 200 && dialog == nullptr; ++i) {
    dialog = FindWindowW(L"#32770", L"理迅");
    if (dialog == nullptr) Sleep(50);
  }
  Check(dialog != nullptr, "fake runtime: after the fourth failure in a minute, a dialog titled 理迅 appears");
  if (dialog == nullptr) return 0;
  std::string said;
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM out) -> BOOL {
        wchar_t name[32] = L"";
        GetClassNameW(child, name, 32);
        // A message box keeps its text in Static controls, and the icon is one of them too. The
        // texts are joined in the order the children are enumerated, and the checks then look for
        // parts of the whole.
        if (lstrcmpiW(name, L"Static") == 0) {
          wchar_t text[1024] = L"";
          GetWindowTextW(child, text, 1024);
          *reinterpret_cast<std::string*>(out) += Utf8(text);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&said));
  Check(said.find("多次意外停止") != std::string::npos && said.find("重新启动") != std::string::npos,
        "fake runtime: the dialog says the page stopped several times and to start the program again", said);
  // One dialog only, however many failures came after the limit.
  Sleep(500);
  std::vector<HWND> dialogs;
  EnumWindows(
      [](HWND window, LPARAM out) -> BOOL {
        wchar_t name[32] = L"", title[32] = L"";
        GetClassNameW(window, name, 32);
        GetWindowTextW(window, title, 32);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        // Class and title could match a dialog of another program, so just those of this process
        // are counted.
        if (lstrcmpW(name, L"#32770") == 0 && lstrcmpW(title, L"理迅") == 0 && process == GetCurrentProcessId()) {
          reinterpret_cast<std::vector<HWND>*>(out)->push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&dialogs));
  Check(dialogs.size() == 1, "fake runtime: one dialog, however many failures follow",
        std::to_string(dialogs.size()) + " dialogs");
  std::fprintf(results, "DONE\n");
  std::fflush(results);
  // IDOK is posted to every dialog found, also when there is more than one, so that a failed check
  // does not leave the shell waiting in a dialog.
  for (const HWND each : dialogs) PostMessageW(each, WM_COMMAND, IDOK, 0);
  return 0;
}

// A renderer that keeps failing: three reloads, then the shell gives up.
void CrashLoop() {
  WebView& view = *controller->webview;
  for (int i = 1; i <= 3; ++i) {
    FailProcess(kRenderProcessExited);
    Check(view.reloads == i, "fake runtime: crash loop: failure " + std::to_string(i) + " is met with a reload");
  }
  // The watcher has to be running before the fourth failure is reported, since that call may not
  // return until the dialog has been answered. Closing the handle does not stop the thread; it
  // just gives up this side's interest in it.
  if (HANDLE watcher = CreateThread(nullptr, 0, AnswerGiveUpDialog, nullptr, 0, nullptr)) CloseHandle(watcher);
  FailProcess(kRenderProcessExited);
  FailProcess(kRenderProcessUnresponsive);  // a hung renderer is reported again and again
  Check(view.reloads == 3, "fake runtime: crash loop: the fourth and fifth failures in a minute get no reload");
}

std::int64_t WallNowMs() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const std::int64_t ticks = (static_cast<std::int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // A FILETIME counts 100 ns steps from 1601, while the reminders use milliseconds from 1970. The
  // subtraction moves the starting point and the division by 10'000 the unit. The time comes from
  // a function that is not redirected, so `clock_shift` has no effect on it.
  return (ticks - 116'444'736'000'000'000) / 10'000;
}

// Pumps this thread's messages until a Shell_NotifyIconW call with a balloon has been made
// (at most `ms`); the first such call after `from`, or null.
const NotifyCall* WaitForBalloon(size_t from, DWORD ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    // The list is searched before the time is tested, so `ms` of 0 looks exactly once without
    // pumping. The loop goes by index because pumping may add calls and move the vector; the
    // pointer returned is good until the next recorded call.
    for (size_t i = from; i < notify_calls.size(); ++i) {
      if (notify_calls[i].verb == NIM_MODIFY && (notify_calls[i].flags & NIF_INFO) != 0) return &notify_calls[i];
    }
    if (GetTickCount() - start >= ms) return nullptr;
    Pump(20);
  }
}

std::string LocalData(const std::string& name) {
  char folder[MAX_PATH];
  SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, folder);
  return std::string(folder) + "\\com.vetrio.desktop\\" + name;
}

// The tray and the reminders (mode "tray"; run.sh wrote down that a host last looked at the
// clock an hour ago).
void TrayScenario() {
  WebView& view = *controller->webview;
  const HWND window = controller->parent;
  const std::string page = "http://vetrio.localhost/index.html";
  const std::string key = StringLiteralAfter(view.scripts.empty() ? "" : view.scripts.front(), "const key = ");

  const NotifyCall* added = nullptr;
  // The loop keeps the last NIM_ADD, so if the shell added its icon more than once, the checks
  // look at the one now in force.
  for (const NotifyCall& call : notify_calls) {
    if (call.verb == NIM_ADD) added = &call;
  }
  Check(added != nullptr && added->answer && added->icon && added->tip == "理迅" &&
            (added->flags & (NIF_MESSAGE | NIF_ICON | NIF_TIP)) == (NIF_MESSAGE | NIF_ICON | NIF_TIP),
        "fake runtime: tray: the app's icon is added to the notification area with the tooltip 理迅",
        added == nullptr ? "no NIM_ADD" : "answer " + std::to_string(added->answer) + ", tip " + added->tip);
  if (added != nullptr) {
    // Neither PASS nor FAIL: it puts on record whether this wine has a notification area, and so
    // whether the shell's answers came from shell32 or from `stand_in_tray`.
    std::fprintf(results, "NOTE shell32 answered NIM_ADD with %d under this wine (0: no notification area)\n",
                 added->real_answer);
  }
  std::string reply = Call(page, key, "t1", "tray_state", R"("{}")");
  Check(reply == R"({"id":"t1","ok":true,"value":"{\"available\":true,\"keep\":true,\"startAtLogin\":false}"})",
        "fake runtime: tray: tray_state answers that the tray is there and keeps the client by default", reply);

  // Two reminders that fell due while no host ran, and one due in a moment.
  const std::int64_t now = WallNowMs();
  const size_t before = notify_calls.size();
  // The bridge takes its arguments as a JSON string that holds JSON, so every inner quote is
  // written as \" and the outer quotes are added at the call. The three times lie 30 and 20
  // minutes back and 800 ms ahead.
  const std::string list = R"({\"reminders\":[)"
                           R"({\"id\":\"old-1\",\"at\":)" + std::to_string(now - 30 * 60'000) +
                           R"(,\"title\":\"交水费\",\"body\":\"今天 09:00\"},)"
                           R"({\"id\":\"old-2\",\"at\":)" + std::to_string(now - 20 * 60'000) +
                           R"(,\"title\":\"回电话\",\"body\":\"今天 09:10\"},)"
                           R"({\"id\":\"soon\",\"at\":)" + std::to_string(now + 800) +
                           R"(,\"title\":\"买牛奶 & <面包>\",\"body\":\"今天 10:00\"}]})";
  reply = Call(page, key, "t2", "set_reminders", "\"" + list + "\"");
  Check(reply == R"({"id":"t2","ok":true,"value":"{}"})", "fake runtime: tray: set_reminders takes the list", reply);
  // A wait of 0 demands that the balloon for the missed reminders has been shown by the time
  // set_reminders returns. It is expected as the first recorded call after `before`.
  const NotifyCall* missed = WaitForBalloon(before, 0);
  Check(missed != nullptr && missed->answer && missed->info_title == "错过的提醒 2 条" &&
            missed->info == "交水费\n回电话",
        "fake runtime: tray: the reminders missed while no host ran come together in one balloon",
        missed == nullptr ? "none" : missed->info_title + " / " + missed->info);
  // Starts one call later, so the balloon for the missed ones is not found again as the one that
  // is due.
  const NotifyCall* due = WaitForBalloon(before + 1, 15'000);
  Check(due != nullptr && due->answer && due->info_title == "买牛奶 & <面包>" && due->info == "今天 10:00",
        "fake runtime: tray: a reminder due in a moment is shown as the icon's balloon (NIM_MODIFY, NIF_INFO) "
        "with the item's content and time",
        due == nullptr ? "none within 15 s" : due->info_title + " / " + due->info);
  const std::int64_t late = WallNowMs() - (now + 800);
  Check(due != nullptr && late >= 0 && late < 5'000, "fake runtime: tray: the balloon comes at its time, not before",
        std::to_string(late) + " ms after");

  // Closed with keep-in-tray on: hidden, the process goes on; the balloon's click brings it back.
  PostMessageW(window, WM_CLOSE, 0, 0);
  Pump(300);
  Check(!IsWindowVisible(window) && IsWindow(window) && !controller->visible,
        "fake runtime: tray: closing the window hides it in the tray and the client goes on");
  const size_t scripts_before = view.executed.size();
  // Plays the notification area's message: the event is in the low word of lParam and the number 1
  // in the high word. It is sent, not posted, so the window's state can be checked on the next
  // line.
  SendMessageW(window, vetrio::kTrayMessage, 0, MAKELPARAM(NIN_BALLOONUSERCLICK, 1));
  Check(IsWindowVisible(window) && controller->visible, "fake runtime: tray: a click on the balloon shows the window");
  const std::string told = view.executed.size() > scripts_before ? view.executed.back() : "";
  Check(told.find("new CustomEvent('vetrio-host'") != std::string::npos &&
            told.find(R"({"type":"show-item","id":"soon"})") != std::string::npos,
        "fake runtime: tray: and tells the page to show the item", told);

  // The menu's 显示理迅 and a left click on the icon show the window too.
  ShowWindow(window, SW_HIDE);
  SendMessageW(window, WM_COMMAND, vetrio::kTrayShowCommand, 0);
  const bool shown_by_menu = IsWindowVisible(window) != FALSE;
  ShowWindow(window, SW_HIDE);
  SendMessageW(window, vetrio::kTrayMessage, 0, MAKELPARAM(NIN_SELECT, 1));
  Check(shown_by_menu && IsWindowVisible(window), "fake runtime: tray: 显示理迅 and a click on the icon show the window");
  ShowWindow(window, SW_HIDE);
  SendMessageW(window, WM_COMMAND, vetrio::kTrayCaptureCommand, 0);
  const HWND box = FindWindowW(vetrio::kCaptureBoxClass, nullptr);
  Check(box != nullptr && box != window && IsWindowVisible(box) && !IsWindowVisible(window),
        "fake runtime: tray: 记一条 opens the capture box and leaves the window hidden");
  if (box != nullptr) SendMessageW(box, WM_CLOSE, 0, 0);

  // Explorer started again: the icon is added anew.
  const size_t adds = std::count_if(notify_calls.begin(), notify_calls.end(), [](const NotifyCall& c) { return c.verb == NIM_ADD; });
  SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  const size_t adds_after = std::count_if(notify_calls.begin(), notify_calls.end(), [](const NotifyCall& c) { return c.verb == NIM_ADD; });
  Check(adds_after == adds + 1, "fake runtime: tray: on TaskbarCreated the icon is added again");

  // The choice is kept in the data folder.
  reply = Call(page, key, "t3", "keep_in_tray", R"("{\"keep\":false}")");
  const std::string stored = ReadFile(LocalData("keep-in-tray"));
  Check(reply == R"({"id":"t3","ok":true,"value":"{\"available\":true,\"keep\":false,\"startAtLogin\":false}"})" &&
            stored == "0\n",
        "fake runtime: tray: keep_in_tray stores the choice in %LOCALAPPDATA%\\com.vetrio.desktop\\keep-in-tray",
        reply + " / file: " + stored);
  reply = Call(page, key, "t4", "keep_in_tray", R"("{\"keep\":true}")");
  Check(ReadFile(LocalData("keep-in-tray")) == "1\n", "fake runtime: tray: and turned on again", reply);

  std::fprintf(results, "DONE\n");
  std::fflush(results);
  // run.sh sees the client end with status 0 on the menu's 退出 while the window is hidden.
  ShowWindow(window, SW_HIDE);
  EndShell();
}

// Ctrl+Q in the web view (mode "quit-key"): the client ends, though closing would keep it.
void QuitKeyScenario() {
  Check(controller->key_handler != nullptr, "fake runtime: quit key: the shell listens for accelerator keys");
  // Nothing further can be tried without a handler, so the shell is ended through the menu
  // command. No DONE line is written on this path.
  if (controller->key_handler == nullptr) {
    EndShell();
    return;
  }
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  auto* plain = new KeyArgs('Q');
  controller->key_handler->Invoke(controller, plain);
  Check(plain->handled == FALSE, "fake runtime: quit key: Q alone is left to the page");
  plain->Release();
  // The high bit of a key's byte marks it as held down. SetKeyboardState changes the table of this
  // thread, the one on which the handler is called, and the bit is cleared again afterwards so
  // that Ctrl does not stay down for what follows.
  keys[VK_CONTROL] = 0x80;
  SetKeyboardState(keys);
  auto* quit = new KeyArgs('Q');
  controller->key_handler->Invoke(controller, quit);
  Check(quit->handled == TRUE, "fake runtime: quit key: Ctrl+Q is taken by the shell");
  quit->Release();
  keys[VK_CONTROL] = 0;
  SetKeyboardState(keys);
  // EndShell is not called here: the Ctrl+Q raised above has to end the client by itself, and
  // calling it would hide a shell that merely marks the key as handled.
  std::fprintf(results, "DONE\n");
  std::fflush(results);
}

// The Run key's value of 开机时启动, as Windows reads it at login; "" when there is none.
std::wstring RunValue(const wchar_t* key) {
  wchar_t value[1024] = {};
  DWORD size = sizeof value;
  // Accepts both a string and a binary value. A missing value, another type and a value too long
  // for the buffer all give "", which the scenario reads as no entry.
  if (RegGetValueW(HKEY_CURRENT_USER, key, L"com.vetrio.desktop", RRF_RT_REG_SZ | RRF_RT_REG_BINARY, nullptr, value,
                   &size) != ERROR_SUCCESS) {
    return L"";
  }
  return value;
}

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kApprovedKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// Started as the Run key starts it, with "--in-tray" (mode "in-tray", a notification area there):
// the window stays hidden while the page loads; then 开机时启动 through the page's command, with
// Task Manager's own switch.
void InTrayScenario() {
  WebView& view = *controller->webview;
  const std::string page = "http://vetrio.localhost/index.html";
  const std::string key = StringLiteralAfter(view.scripts.empty() ? "" : view.scripts.front(), "const key = ");
  Check(!IsWindowVisible(controller->parent), "fake runtime: in tray: started with --in-tray, the window stays hidden");

  const auto state = [&](const char* id) {
    return Call(page, key, id, "tray_state", R"("{}")");
  };
  // The reply's value is a string that holds JSON, so the quotes inside it appear with backslashes
  // and have to be searched for in that form.
  const auto starts = [](const std::string& reply) { return reply.find(R"(\"startAtLogin\":true)") != std::string::npos; };
  // Removes what an earlier run in the same prefix may have left, so that the check for off at
  // first does not depend on the past. A missing value is no problem, since the result is not
  // looked at.
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, L"com.vetrio.desktop");
  Check(!starts(state("a0")), "fake runtime: in tray: 开机时启动 is off at first");
  std::string reply = Call(page, key, "a1", "start_at_login", R"("{\"start\":true}")");
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  // The path is in quotes because it may contain spaces; without them Windows could take the part
  // before the first space for the program.
  const std::wstring expected = L"\"" + std::wstring(exe) + L"\" --in-tray";
  Check(starts(reply) && RunValue(kRunKey) == expected,
        "fake runtime: in tray: start_at_login writes HKCU\\...\\Run\\com.vetrio.desktop = \"<vetrio.exe>\" --in-tray",
        reply + " / " + Utf8(RunValue(kRunKey).c_str()));
  // Task Manager turns an entry off with an odd first byte under StartupApproved.
  const BYTE off[12] = {3};
  RegSetKeyValueW(HKEY_CURRENT_USER, kApprovedKey, L"com.vetrio.desktop", REG_BINARY, off, sizeof off);
  Check(!starts(state("a2")), "fake runtime: in tray: an entry Task Manager turned off counts as off");
  reply = Call(page, key, "a3", "start_at_login", R"("{\"start\":true}")");
  HKEY approved = nullptr;
  bool mark = false;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kApprovedKey, 0, KEY_READ, &approved) == ERROR_SUCCESS) {
    // Asks just whether the value is there: with null for type, data and size nothing is read. A
    // missing key leaves `mark` false, which counts as the mark being gone.
    mark = RegQueryValueExW(approved, L"com.vetrio.desktop", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(approved);
  }
  Check(starts(reply) && !mark, "fake runtime: in tray: turned on again from the client, Task Manager's mark goes", reply);
  reply = Call(page, key, "a4", "start_at_login", R"("{\"start\":false}")");
  Check(!starts(reply) && RunValue(kRunKey).empty(), "fake runtime: in tray: turned off, the Run key's value goes", reply);
  // Sends a string where a boolean belongs. The command has to refuse it rather than take any
  // non-empty value for true.
  reply = Call(page, key, "a5", "start_at_login", R"("{\"start\":\"yes\"}")");
  Check(reply.find(R"("ok":false)") != std::string::npos, "fake runtime: in tray: start_at_login takes only true or false",
        reply);
  std::fprintf(results, "DONE\n");
  std::fflush(results);
  EndShell();
}

// Started with "--in-tray" where no notification area takes the icon (mode "in-tray-no-tray"):
// the window shows, or the client would be out of reach.
void InTrayWithoutTrayScenario() {
  Check(IsWindowVisible(controller->parent),
        "fake runtime: in tray without a notification area: the window shows after all");
  std::fprintf(results, "DONE\n");
  std::fflush(results);
  EndShell();
}

// Closed with keep-in-tray off (mode "close"): the client ends.
void CloseScenario() {
  WebView& view = *controller->webview;
  const std::string key = StringLiteralAfter(view.scripts.empty() ? "" : view.scripts.front(), "const key = ");
  const std::string reply = Call("http://vetrio.localhost/index.html", key, "c1", "keep_in_tray", R"("{\"keep\":false}")");
  Check(reply.find(R"("ok":true)") != std::string::npos, "fake runtime: close: keep_in_tray off", reply);
  std::fprintf(results, "DONE\n");
  std::fflush(results);
  // An ordinary close is posted instead of the menu's command, because the scenario is about
  // closing itself ending the client once keep-in-tray is off. DONE is written first, as the
  // process may end soon after.
  PostMessageW(controller->parent, WM_CLOSE, 0, 0);
}

// ---- Toasts (mode "toast"): the stand-in toast runtime, tests/wine/fake_toasts.cc ------------

// The stand-in's functions, found in the DLL that wine's combase loaded for the shell.
struct FakeToasts {
  // The signatures have to match the functions exported by fake_toasts.cc, since GetProcAddress
  // returns untyped addresses and the compiler cannot compare them. An index is the toast's place
  // in the order shown, from 0.
  int (*count)();
  const char* (*xml)(int);
  const char* (*app_id)();
  bool (*alive)(int);
  bool (*hidden)(int);
  bool (*activate)(int, const wchar_t*);
  bool (*dismiss)(int, int);
};

// ToastDismissalReason (toast_abi.h, which this file cannot include beside webview2_abi.h).
constexpr int kToastUserCanceled = 0;
constexpr int kToastTimedOut = 2;

bool FindFakeToasts(FakeToasts* out) {
  // GetModuleHandleW does not load anything. A null result therefore means that the shell's own
  // use of the toast classes did not bring the DLL into the process, which is the first thing
  // ToastScenario wants to know.
  const HMODULE dll = GetModuleHandleW(L"vetrio-fake-toasts.dll");
  if (dll == nullptr) return false;
  auto find = [dll](const char* name) { return reinterpret_cast<void*>(GetProcAddress(dll, name)); };
  out->count = reinterpret_cast<int (*)()>(find("FakeToastsCount"));
  out->xml = reinterpret_cast<const char* (*)(int)>(find("FakeToastsXml"));
  out->app_id = reinterpret_cast<const char* (*)()>(find("FakeToastsAppId"));
  out->alive = reinterpret_cast<bool (*)(int)>(find("FakeToastsAlive"));
  out->hidden = reinterpret_cast<bool (*)(int)>(find("FakeToastsHidden"));
  out->activate = reinterpret_cast<bool (*)(int, const wchar_t*)>(find("FakeToastsActivate"));
  out->dismiss = reinterpret_cast<bool (*)(int, int)>(find("FakeToastsDismiss"));
  return out->count && out->xml && out->app_id && out->alive && out->hidden && out->activate && out->dismiss;
}

// Runs this thread's messages that are waiting now (what an event just posted among them).
void RunWaitingMessages() {
  MSG message;
  // Returns as soon as the queue is empty and does not wait for more. That is enough after a toast
  // event, because the raising function returns after the handler has, and whatever it posted is
  // in the queue by then.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Pumps this thread's messages until `done` holds (at most `ms`); whether it does.
bool PumpUntil(const std::function<bool()>& done, DWORD ms) {
  const DWORD start = GetTickCount();
  // The condition is tested before the time, so one that already holds returns true even with `ms`
  // of 0, and the state after the last pump is still looked at before giving up.
  while (!done()) {
    if (GetTickCount() - start >= ms) return false;
    Pump(20);
  }
  return true;
}

// ---- The capture box (mode "capture") --------------------------------------------------

// Key presses as the keyboard makes them (SendInput): each of `keys` down in turn, then up in
// the opposite order.
void PressKeys(std::initializer_list<WORD> keys) {
  // For Ctrl, Alt and Space this builds six events: Ctrl, Alt and Space down, then Space, Alt and
  // Ctrl up. They go in with one SendInput call, so that no other input can come between them.
  std::vector<INPUT> inputs;
  for (const WORD key : keys) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    inputs.push_back(input);
  }
  // An initializer_list has no reverse iterators, so the iterator is moved back inside the body
  // with *--it, and the loop ends when it stands on the first key.
  for (auto it = keys.end(); it != keys.begin();) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = *--it;
    input.ki.dwFlags = KEYEVENTF_KEYUP;
    inputs.push_back(input);
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// Types `text` as an input method would (KEYEVENTF_UNICODE, one UTF-16 unit a key).
void TypeText(const std::wstring& text) {
  std::vector<INPUT> inputs;
  for (const wchar_t unit : text) {
    // Each unit needs a press and a release, so three characters make six events. The virtual key
    // stays 0 from the zeroed INPUT, as KEYEVENTF_UNICODE requires, and the unit travels in wScan.
    for (const DWORD flags : {DWORD{KEYEVENTF_UNICODE}, DWORD{KEYEVENTF_UNICODE | KEYEVENTF_KEYUP}}) {
      INPUT input{};
      input.type = INPUT_KEYBOARD;
      input.ki.wScan = unit;
      input.ki.dwFlags = flags;
      inputs.push_back(input);
    }
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

std::wstring TextOf(HWND window) {
  wchar_t text[2048] = L"";
  GetWindowTextW(window, text, 2048);
  return text;
}

bool Shown(HWND window) { return window != nullptr && IsWindowVisible(window); }

// The host events the page was told since `from`, as the script that dispatched each.
size_t CountEvents(const WebView& view, size_t from, const std::string& detail) {
  size_t count = 0;
  // Both texts must occur in the same script, so an event of another kind or a script that merely
  // mentions the detail is not counted. `from` is the size of the list noted before the action.
  for (size_t i = from; i < view.executed.size(); ++i) {
    if (view.executed[i].find("new CustomEvent('vetrio-host'") != std::string::npos &&
        view.executed[i].find(detail) != std::string::npos) {
      ++count;
    }
  }
  return count;
}

LRESULT CALLBACK OtherProgramProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

// The capture hotkey from another program's window: the box opens in front of it, hands the
// sentence to the page, and gives the foreground back.
void CaptureScenario() {
  WebView& view = *controller->webview;
  const HWND main = controller->parent;
  const std::string page = "http://vetrio.localhost/index.html";
  const std::string key = StringLiteralAfter(view.scripts.empty() ? "" : view.scripts.front(), "const key = ");

  // Another program's window in front; the client's window hidden in the tray.
  WNDCLASSW other_class{};
  other_class.lpfnWndProc = OtherProgramProc;
  other_class.hInstance = GetModuleHandleW(nullptr);
  other_class.lpszClassName = L"vetrio.fake-other-program";
  RegisterClassW(&other_class);
  // The window belongs to this process and only plays another program: for the capture box it is a
  // window that is not the client's main one and had the foreground before.
  const HWND other = CreateWindowExW(0, other_class.lpszClassName, L"另一个程序", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40,
                                     40, 400, 300, nullptr, nullptr, other_class.hInstance, nullptr);
  ShowWindow(main, SW_HIDE);
  SetForegroundWindow(other);
  Check(PumpUntil([&] { return GetForegroundWindow() == other; }, 5000),
        "fake runtime: capture: another program's window is in front to begin with");

  // The hotkey as the keyboard gives it.
  size_t from = view.executed.size();
  PressKeys({VK_CONTROL, VK_MENU, VK_SPACE});
  HWND box = nullptr;
  const bool opened = PumpUntil(
      [&] {
        // The box is looked up again on each round, since it may not exist before the hotkey is
        // handled. It counts as open when it is both visible and in front; one of the two alone
        // would let the typing below go elsewhere.
        box = FindWindowW(vetrio::kCaptureBoxClass, nullptr);
        return Shown(box) && GetForegroundWindow() == box;
      },
      5000);
  const HWND field = box != nullptr ? GetDlgItem(box, vetrio::kCaptureFieldId) : nullptr;
  const HWND note = box != nullptr ? GetDlgItem(box, vetrio::kCaptureNoteId) : nullptr;
  const HWND offer = box != nullptr ? GetDlgItem(box, vetrio::kCaptureOfferId) : nullptr;
  Check(opened && box != main, "fake runtime: capture: Ctrl+Alt+Space opens the capture box in front");
  // The remaining steps type into the field, so they make no sense without it. The failed check is
  // already on record, and DONE with the menu's quit brings the run to an orderly end.
  if (!opened || field == nullptr) {
    std::fprintf(results, "DONE\n");
    std::fflush(results);
    EndShell();
    return;
  }
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(box, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(box, GWL_EXSTYLE));
  // WS_CAPTION consists of two bits, one of which is WS_BORDER. A bordered popup therefore has
  // part of it set, and the test for no caption has to compare with the full value instead of with
  // zero.
  Check((style & (WS_POPUP | WS_BORDER)) == (WS_POPUP | WS_BORDER) && (style & WS_CAPTION) != WS_CAPTION &&
            (ex_style & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW)) == (WS_EX_TOPMOST | WS_EX_TOOLWINDOW) &&
            (ex_style & WS_EX_APPWINDOW) == 0,
        "fake runtime: capture: the box is a bordered popup, top-most, with no taskbar entry (a tool window)");
  Check(!IsWindowVisible(main), "fake runtime: capture: the main window stays hidden");
  Check(GetFocus() == field, "fake runtime: capture: the keyboard focus is in the box's field");
  wchar_t cue[64] = L"";
  SendMessageW(field, EM_GETCUEBANNER, reinterpret_cast<WPARAM>(cue), 64);
  Check(Utf8(cue) == "记一条：回车保存，Esc 关闭", "fake runtime: capture: the field's placeholder says what to do",
        Utf8(cue));
  POINT pointer{};
  GetCursorPos(&pointer);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  RECT at{};
  GetWindowRect(box, &at);
  // The sums of left and right edge are compared rather than the centres, which avoids halving. On
  // a work area from 0 to 1024, a box from 232 to 792 gives 1024 on both sides; a difference of 1
  // allows for rounding with odd widths.
  Check(std::abs((at.left + at.right) - (work.left + work.right)) <= 1 && at.top >= work.top &&
            at.top < work.top + (work.bottom - work.top) / 3 && at.right - at.left >= 520,
        "fake runtime: capture: the box is centred in the upper third of the pointer's monitor's work area",
        std::to_string(at.left) + "," + std::to_string(at.top) + " " + std::to_string(at.right - at.left) + " x " +
            std::to_string(at.bottom - at.top));
  Check(CountEvents(view, from, R"({"type":"quick-open"})") == 1,
        "fake runtime: capture: the page is told that the box opened (quick-open)");

  // Enter with the page signed in: taken; the box closes and the other program is in front again,
  // though a third window came up meanwhile above it (so it is not merely the next in line).
  const HWND third = CreateWindowExW(0, other_class.lpszClassName, L"第三个程序", WS_OVERLAPPEDWINDOW, 80, 80, 300, 200,
                                     nullptr, nullptr, other_class.hInstance, nullptr);
  // Raised without being activated: the other program keeps the foreground until the box closes,
  // while this window lies above it. A shell that left the choice to Windows might then bring up
  // the wrong one.
  SetWindowPos(third, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  // The script the shell runs returns !window.dispatchEvent(event). A page that takes the sentence
  // cancels the event, dispatchEvent gives false and the script true, which is what this answer
  // plays.
  view.script_answer = "true";
  from = view.executed.size();
  TypeText(L"买牛奶 \"明天\"");
  PumpUntil([&] { return TextOf(field) == L"买牛奶 \"明天\""; }, 5000);
  Check(TextOf(field) == L"买牛奶 \"明天\"", "fake runtime: capture: typed text goes into the field",
        Utf8(TextOf(field).c_str()));
  // A trailing space is typed before Enter, so the script found below shows the sentence with the
  // space removed and its quotes escaped.
  PressKeys({VK_SPACE});
  PressKeys({VK_RETURN});
  const bool closed = PumpUntil([&] { return !IsWindowVisible(box); }, 5000);
  std::string sent;
  for (size_t i = from; i < view.executed.size(); ++i) {
    if (view.executed[i].find("quick-capture") != std::string::npos) sent = view.executed[i];
  }
  Check(sent.find("new CustomEvent('vetrio-host', { cancelable: true, detail: { type: 'quick-capture', text: "
                  "\"买牛奶 \\\"明天\\\"\" } }); return !window.dispatchEvent(event);") != std::string::npos,
        "fake runtime: capture: Enter hands the page the trimmed sentence as a cancelable quick-capture event", sent);
  Check(closed && GetForegroundWindow() == other && !IsWindowVisible(main),
        "fake runtime: capture: taken, the box closes, the other program's window is in front again and the main "
        "window stays hidden");
  DestroyWindow(third);

  // Signed out: not taken; the box keeps the sentence and says so, the window comes forward behind it.
  PressKeys({VK_CONTROL, VK_MENU, VK_SPACE});
  PumpUntil([&] { return Shown(box) && GetForegroundWindow() == box; }, 5000);
  // `from` still dates from before the first sentence was typed, so the count of one covers this
  // opening and shows that nothing else told the page in between.
  Check(Shown(box) && TextOf(field).empty() && !Shown(note) && CountEvents(view, from, "quick-open") == 1,
        "fake runtime: capture: opened again, the field is empty and the page told again");
  view.script_answer = "false";
  TypeText(L"回电话");
  PumpUntil([&] { return TextOf(field) == L"回电话"; }, 5000);
  PressKeys({VK_RETURN});
  PumpUntil([&] { return Shown(note); }, 5000);
  Check(Shown(box) && Shown(note) && TextOf(note) == L"请先在理迅里登录，这句还在框里。" && TextOf(field) == L"回电话",
        "fake runtime: capture: not taken, the box keeps the sentence and says to sign in first",
        Utf8(TextOf(note).c_str()));
  // The order matters to the user: the main window shows where to sign in, but the sentence being
  // kept is in the box, so the box has to stay in the foreground.
  Check(IsWindowVisible(main) && GetForegroundWindow() == box,
        "fake runtime: capture: and the main window comes forward behind the box, which keeps the focus");
  // The hotkey again while it is open: the box only comes to the front again.
  from = view.executed.size();
  PressKeys({VK_CONTROL, VK_MENU, VK_SPACE});
  PumpUntil([&] { return GetForegroundWindow() == box; }, 5000);
  Check(Shown(box) && TextOf(field) == L"回电话" && CountEvents(view, from, "quick-open") == 0,
        "fake runtime: capture: the hotkey while the box is open keeps it as it is");
  // Esc: closed, the focus back with the other program (not with the main window, above it now).
  PressKeys({VK_ESCAPE});
  PumpUntil([&] { return !IsWindowVisible(box); }, 5000);
  Check(!IsWindowVisible(box) && GetForegroundWindow() == other,
        "fake runtime: capture: Esc closes the box and the other program's window is in front again");

  // The sentence is still there at the next open, the note gone.
  ShowWindow(main, SW_HIDE);
  SetForegroundWindow(other);
  PressKeys({VK_CONTROL, VK_MENU, VK_SPACE});
  PumpUntil([&] { return Shown(box) && GetForegroundWindow() == box; }, 5000);
  DWORD start = 0, end = 0;
  // The three characters of 回电话 are three units, so a selection from 0 to 3 is the whole text.
  // Typing then replaces the old sentence, while Enter would send it again.
  SendMessageW(field, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  Check(TextOf(field) == L"回电话" && !Shown(note) && start == 0 && end == 3,
        "fake runtime: capture: a sentence not taken is still in the field at the next open, selected");

  // The clipboard's offer, as the page asks for it once told the box opened.
  std::string reply = Call(page, key, "q1", "quick_offer",
                           R"("{\"text\":\"  会议纪要：周五下午三点在二楼会议室讨论下一季度的计划和预算\\n第二行\"}")");
  {
    PumpUntil([&] { return Shown(offer); }, 5000);
    const std::string line = Utf8(TextOf(offer).c_str());
    // Four things at once: the line starts with the label and the text without its leading spaces,
    // leaves out the second line, is shortened with an ellipsis, and ends with the hint. The size
    // test comes first because the last substr counts back from the end.
    Check(reply.find(R"("ok":true)") != std::string::npos && Shown(offer) && line.rfind("剪贴板：会议纪要", 0) == 0 &&
              line.find("第二行") == std::string::npos && line.find("预算…") != std::string::npos && line.size() > 12 &&
              line.substr(line.size() - std::string("Tab 填入").size()) == "Tab 填入",
          "fake runtime: capture: quick_offer shows the clipboard's first line under the field with the hint Tab 填入",
          reply + " / " + line);
    PressKeys({VK_TAB});
    PumpUntil([&] { return !Shown(offer); }, 5000);
    // Tab gives the complete text, not the shortened line shown as the offer: the leading spaces
    // are gone and the line break has become a space, since the field has one line.
    Check(TextOf(field) == L"会议纪要：周五下午三点在二楼会议室讨论下一季度的计划和预算 第二行" && !Shown(offer),
          "fake runtime: capture: Tab fills the field with the offered text", Utf8(TextOf(field).c_str()));
  }

  // A click on another window: the box goes and the focus stays there.
  SetForegroundWindow(other);
  PumpUntil([&] { return !IsWindowVisible(box); }, 5000);
  Check(!IsWindowVisible(box) && GetForegroundWindow() == other && !IsWindowVisible(main),
        "fake runtime: capture: when another window is activated the box closes and leaves it in front");

  // A blank field: Enter sends nothing.
  PressKeys({VK_CONTROL, VK_MENU, VK_SPACE});
  PumpUntil([&] { return Shown(box) && GetForegroundWindow() == box; }, 5000);
  SetWindowTextW(field, L"   ");
  from = view.executed.size();
  // Enter and Esc are sent one after the other and handled in that order. Once the box has closed
  // on Esc, the Enter before it has been dealt with, so the count of zero is not just a matter of
  // looking too early.
  PressKeys({VK_RETURN});
  PressKeys({VK_ESCAPE});
  PumpUntil([&] { return !IsWindowVisible(box); }, 5000);
  Check(CountEvents(view, from, "quick-capture") == 0, "fake runtime: capture: Enter on a blank field sends nothing");

  DestroyWindow(other);
  std::fprintf(results, "DONE\n");
  std::fflush(results);
  EndShell();
}

// ---- The toast scenario --------------------------------------------------------------

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string RegistryText(const wchar_t* key, const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  DWORD size = sizeof value;
  // A value that is missing, is not a string or does not fit the buffer gives "", which then fails
  // the comparison in the scenario.
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) return "";
  return Utf8(value);
}

// Reminders as toasts (run.sh registered the stand-in and wrote down that a host last looked at
// the clock an hour ago): what they show, each button's and the body's click, and clicks that
// must do nothing.
void ToastScenario() {
  WebView& view = *controller->webview;
  const HWND window = controller->parent;
  const std::string page = "http://vetrio.localhost/index.html";
  const std::string key = StringLiteralAfter(view.scripts.empty() ? "" : view.scripts.front(), "const key = ");
  FakeToasts toasts{};
  // Every later step calls through these pointers, so a missing DLL or function ends the scenario
  // here, with the failure recorded and without a DONE line.
  if (!FindFakeToasts(&toasts)) {
    Check(false, "fake runtime: toast: wine's combase loaded the registered stand-in toast runtime",
          "vetrio-fake-toasts.dll is not loaded (or lacks its functions)");
    EndShell();
    return;
  }
  Check(std::string(toasts.app_id()) == "com.vetrio.desktop",
        "fake runtime: toast: the notifier is made for the AppUserModelID com.vetrio.desktop", toasts.app_id());
  const wchar_t* registration = L"Software\\Classes\\AppUserModelId\\com.vetrio.desktop";
  const std::string icon = RegistryText(registration, L"IconUri");
  // rfind with position 0 looks for the text at the very start and nowhere else, so this tests
  // that the file begins with the signature of a PNG. A missing icon path leads to an empty file
  // and fails the same way.
  Check(RegistryText(registration, L"DisplayName") == "理迅" && ReadFile(icon).rfind("\x89PNG\r\n\x1a\n", 0) == 0,
        "fake runtime: toast: the id is registered for this user with the name 理迅 and a PNG icon in the data folder",
        "IconUri " + icon);

  // Two reminders that fell due while no host ran, one due in a moment, one much later.
  const std::int64_t now = WallNowMs();
  const size_t calls_before = notify_calls.size();
  const std::string list = R"({\"reminders\":[)"
                           R"({\"id\":\"old-1\",\"at\":)" + std::to_string(now - 30 * 60'000) +
                           R"(,\"title\":\"交水费\",\"body\":\"今天 09:00\"},)"
                           R"({\"id\":\"old-2\",\"at\":)" + std::to_string(now - 20 * 60'000) +
                           R"(,\"title\":\"回电话\",\"body\":\"今天 09:10\"},)"
                           R"({\"id\":\"soon\",\"at\":)" + std::to_string(now + 800) +
                           R"(,\"title\":\"买牛奶 & <面包> \\\"全脂\\\"\",\"body\":\"今天 10:00\"},)"
                           R"({\"id\":\"later\",\"at\":)" + std::to_string(now + 3'600'000) +
                           R"(,\"title\":\"写周报\",\"body\":\"今天 11:00\"}]})";
  std::string reply = Call(page, key, "n1", "set_reminders", "\"" + list + "\"");
  Check(reply == R"({"id":"n1","ok":true,"value":"{}"})", "fake runtime: toast: set_reminders takes the list", reply);
  const std::string batch = toasts.count() >= 1 ? toasts.xml(0) : "";
  // Exactly one toast must exist at this moment: the two missed reminders in one and none yet for
  // the others. It has no action elements, since a button could refer to just one of the two
  // items.
  Check(toasts.count() == 1 && Holds(batch, "<text>错过的提醒 2 条</text><text>交水费\n回电话</text>") &&
            Holds(batch, R"(launch="open:")") && !Holds(batch, "<action"),
        "fake runtime: toast: the reminders missed while no host ran come together in one toast without buttons", batch);
  const bool due = PumpUntil([&] { return toasts.count() >= 2; }, 15'000);
  const std::int64_t late = WallNowMs() - (now + 800);
  const std::string soon = due ? toasts.xml(1) : "";
  Check(due && toasts.count() == 2 && Holds(soon, "<text>买牛奶 &amp; &lt;面包&gt; &quot;全脂&quot;</text><text>今天 10:00</text>"),
        "fake runtime: toast: a reminder due in a moment is one toast with its content (escaped) and its time", soon);
  Check(Holds(soon, R"(<toast launch="show:soon")") &&
            Holds(soon, R"(<action content="完成" arguments="complete:soon")") &&
            Holds(soon, R"(<action content="10分钟后再提醒" arguments="snooze:soon")"),
        "fake runtime: toast: its body shows the item, its buttons are 完成 and 10分钟后再提醒 on that item", soon);
  Check(due && late >= 0 && late < 5'000, "fake runtime: toast: the toast comes at its time, not before",
        std::to_string(late) + " ms after");
  // Looks at the calls made since the list was set. Other calls for the icon are allowed; it is
  // the NIF_INFO flag that would mean a balloon beside the toast.
  const bool balloons = std::any_of(notify_calls.begin() + static_cast<std::ptrdiff_t>(calls_before), notify_calls.end(),
                                    [](const NotifyCall& call) { return (call.flags & NIF_INFO) != 0; });
  Check(!balloons, "fake runtime: toast: with toasts there, no balloon is shown as well");

  // A click on the body, from the runtime's thread, while the window is hidden in the tray (kept
  // there whatever an earlier run chose).
  reply = Call(page, key, "n2", "keep_in_tray", R"("{\"keep\":true}")");
  Check(reply.find(R"("ok":true)") != std::string::npos, "fake runtime: toast: keep_in_tray on", reply);
  SendMessageW(window, WM_CLOSE, 0, 0);
  // A destroyed window means that the client is already on its way out, so there is nothing left
  // to click and no window to send the quit command to.
  if (!IsWindow(window)) {
    Check(false, "fake runtime: toast: closing the window hides it in the tray", "the window was destroyed");
    return;
  }
  size_t scripts_before = view.executed.size();
  // The call waits until the handler, on a thread of its own, has returned. The window is to be
  // shown by this thread, so the effect can be seen only after messages have been pumped, which
  // PumpUntil does next.
  const bool clicked = toasts.activate(1, L"show:soon");
  const bool shown = PumpUntil([&] { return IsWindowVisible(window) != FALSE && view.executed.size() > scripts_before; }, 5'000);
  std::string told = view.executed.size() > scripts_before ? view.executed.back() : "";
  Check(clicked && shown && controller->visible && Holds(told, R"({"type":"show-item","id":"soon"})"),
        "fake runtime: toast: a click on its body shows the window and tells the page to show the item", told);

  // 10分钟后再提醒: the same reminder again ten minutes on (the clock is set forward), not before.
  toasts.activate(1, L"snooze:soon");
  RunWaitingMessages();
  constexpr std::int64_t kTicksPerMs = 10'000;
  // Two clock positions around the end of the snooze: 5 s short of it, where the count has to stay
  // at 2, and 1 s past it, where the third toast has to be there. WM_TIMECHANGE is sent after each
  // shift, the message Windows uses to announce a changed clock.
  clock_shift = (vetrio::kSnoozeMs - 5'000) * kTicksPerMs;
  SendMessageW(window, WM_TIMECHANGE, 0, 0);
  const int before_span = toasts.count();
  clock_shift = (vetrio::kSnoozeMs + 1'000) * kTicksPerMs;
  SendMessageW(window, WM_TIMECHANGE, 0, 0);
  const std::string again = toasts.count() >= 3 ? toasts.xml(2) : "";
  Check(before_span == 2 && toasts.count() == 3 && again == soon,
        "fake runtime: toast: after 10分钟后再提醒 the same reminder comes again ten minutes on, not before",
        std::to_string(before_span) + " toasts 5 s before, " + std::to_string(toasts.count()) + " after");
  // Two separate facts: the shell asked the notifier to hide the old toast, and it gave up its
  // last reference to it. A toast that was hidden but still held would fail the first half.
  Check(!toasts.alive(1) && toasts.hidden(1), "fake runtime: toast: the new toast takes the place of the old one");

  // 完成: the page completes the item.
  scripts_before = view.executed.size();
  toasts.activate(2, L"complete:soon");
  RunWaitingMessages();
  told = view.executed.size() > scripts_before ? view.executed.back() : "";
  Check(view.executed.size() == scripts_before + 1 && Holds(told, "new CustomEvent('vetrio-host'") &&
            Holds(told, R"({"type":"complete-item","id":"soon"})"),
        "fake runtime: toast: 完成 tells the page to complete the item", told);

  // Clicks that must do nothing: unknown actions, ids not listed (the completed one among them).
  ShowWindow(window, SW_HIDE);
  // Noted after the window was hidden and before the clicks, so that any script, toast or
  // reappearing window from here on can be put down to one of them.
  scripts_before = view.executed.size();
  const int toasts_before = toasts.count();
  for (const wchar_t* bogus : {L"", L"complete", L"delete:later", L"show:", L"open:later", L"show:nope",
                               L"complete:soon", L"snooze:soon", L"show:later\x1b"}) {
    toasts.activate(2, bogus);
  }
  RunWaitingMessages();
  // Goes past the end of another snooze, so that a snooze wrongly accepted above would now produce
  // a toast. It is a little over 20 minutes in all, well short of the hour after which the
  // reminder "later" is due, so that one cannot be mistaken for it.
  clock_shift = (vetrio::kSnoozeMs * 2 + 1'000) * kTicksPerMs;
  SendMessageW(window, WM_TIMECHANGE, 0, 0);
  Check(view.executed.size() == scripts_before && !IsWindowVisible(window) && toasts.count() == toasts_before,
        "fake runtime: toast: a click with arguments of no known action or item does nothing",
        std::to_string(view.executed.size() - scripts_before) + " scripts, visible " +
            std::to_string(IsWindowVisible(window)));
  // The same toast as above with the id of another listed reminder. It proves that toast 2 still
  // has a listener, without which the silence after the other clicks would say nothing, and that
  // the shell goes by the arguments of the click.
  toasts.activate(2, L"show:later");
  RunWaitingMessages();
  told = view.executed.size() > scripts_before ? view.executed.back() : "";
  Check(IsWindowVisible(window) && Holds(told, R"({"type":"show-item","id":"later"})"),
        "fake runtime: toast: while the same toast with a listed item's arguments is heard", told);

  // The missed batch's toast opens the window only.
  ShowWindow(window, SW_HIDE);
  scripts_before = view.executed.size();
  toasts.activate(0, L"open:");
  RunWaitingMessages();
  // The arguments carry no item, so the page must not be told anything: the window appears and the
  // number of scripts stays the same.
  Check(IsWindowVisible(window) && view.executed.size() == scripts_before,
        "fake runtime: toast: a click on the missed batch's toast shows the window");

  // Dismissed by the user: the shell lets go of the toast; timed out (in the action centre), it keeps it.
  toasts.dismiss(0, kToastTimedOut);
  toasts.dismiss(2, kToastUserCanceled);
  RunWaitingMessages();
  Check(toasts.alive(0) && !toasts.alive(2),
        "fake runtime: toast: a toast the user dismissed is let go, one that timed out is kept for the action centre");

  std::fprintf(results, "DONE\n");
  std::fflush(results);
  EndShell();
}

// Runs when the shell loads its start page: what happens next depends on the mode.
void OnStartPage() {
  // Counts the loads of the start page over the process's life. It matters in the whole scenario
  // alone, where the second load is the one after the browser process was reported gone.
  static int start_pages = 0;
  ++start_pages;
  WebView& view = *controller->webview;
  // In a "fail" mode, arriving here is itself the failure: the shell should have stopped when the
  // named call was refused. The name is the mode's text after the five characters of "fail ".
  if (mode.rfind("fail ", 0) == 0) {
    Check(false, "fake runtime: with " + mode.substr(5) + " failing, the start page is not loaded");
    EndShell();
  } else if (mode == "old-runtime") {
    CheckLockedDown(*view.settings, false, " (a runtime without ICoreWebView2Settings3)");
    Check(view.download_handler == nullptr,
          "fake runtime: a runtime without ICoreWebView2_4 is not asked for its DownloadStarting event");
    std::fprintf(results, "DONE\n");
    std::fflush(results);
    EndShell();
  } else if (mode == "crash-loop") {
    CrashLoop();
  } else if (mode == "tray") {
    TrayScenario();
  } else if (mode == "quit-key") {
    QuitKeyScenario();
  } else if (mode == "close") {
    CloseScenario();
  } else if (mode == "in-tray") {
    InTrayScenario();
  } else if (mode == "in-tray-no-tray") {
    InTrayWithoutTrayScenario();
  } else if (mode == "capture") {
    CaptureScenario();
  } else if (mode == "toast") {
    ToastScenario();
  } else if (start_pages == 1) {
    RunScenario();
  } else {
    AfterRecreate();
  }
}

}  // namespace

// WebView2Loader.dll's entry, as the shell calls it.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_executable_folder, PCWSTR user_data, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  wchar_t module_path[MAX_PATH];
  HMODULE self = nullptr;
  // Finds the module that contains this function's address, so the files are looked for beside the
  // DLL whatever the process's current folder is. The flag for the unchanged count means that
  // there is no reference to give back.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&CreateCoreWebView2EnvironmentWithOptions), &self);
  GetModuleFileNameW(self, module_path, MAX_PATH);
  const std::string dll = Utf8(module_path);
  const std::string folder = dll.substr(0, dll.find_last_of('\\'));
  ++environments_created;
  // The results file, the mode and the folders are already set and must be kept: opening the file
  // again with "w" would erase the lines recorded so far. Just a new environment is made and
  // delivered.
  if (environments_created > 1) {  // the shell starts anew after its browser process was gone
    environment = new Environment();
    handler->AddRef();
    Later([handler] {
      handler->Invoke(S_OK, environment);
      handler->Release();
    });
    return S_OK;
  }
  // A second program that gets this far did not leave the first one alone.
  CreateMutexW(nullptr, FALSE, L"vetrio-fake-webview2-running");
  // CreateMutexW succeeds even when the name exists and reports that through the last error, so it
  // has to be read before any other call. The handle stays open until the process ends, which
  // keeps the name taken for as long as the first program runs.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Opened for appending, because the first program is still writing its own results to this
    // file and its lines have to stay.
    if (FILE* shared = std::fopen((folder + "\\fake-webview2.results.txt").c_str(), "a")) {
      std::fprintf(shared, "FAIL fake runtime: a second start made a web view environment of its own\n");
      std::fclose(shared);
    }
    return E_FAIL;
  }
  // Opened before the first Check, which would otherwise be lost, and emptied, so that lines of an
  // earlier run cannot be taken for this one's.
  results = std::fopen((folder + "\\fake-webview2.results.txt").c_str(), "w");
  mode = ReadFile(folder + "\\vetrio-fake-mode.txt");
  while (!mode.empty() && (mode.back() == '\n' || mode.back() == '\r')) mode.pop_back();
  ui_folder = ReadFile(folder + "\\vetrio-fake-ui.txt");
  while (!ui_folder.empty() && (ui_folder.back() == '\n' || ui_folder.back() == '\r')) ui_folder.pop_back();
  user_data_folder = Utf8(user_data);
  Check(browser_executable_folder == nullptr && options == nullptr,
        "fake runtime: the shell asks for the installed runtime with default options");

  environment = new Environment();
  handler->AddRef();
  // The environment is handed over from the message loop, after this function has returned. The
  // handler is held by a reference until then, as with the controller and the script handlers.
  Later([handler] {
    handler->Invoke(S_OK, environment);
    handler->Release();
  });
  return S_OK;
}

// The work is done once, when the DLL is attached to the process; thread notifications and the
// detach are passed over. Returning TRUE on attach is what lets the load succeed.
BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  // The shell adds its icon before it asks for the environment, where the mode is read.
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(self, path, MAX_PATH);
  const std::string dll = Utf8(path);
  // The mode is read here for the hooks and again in the entry function for the scenario. Line
  // ends are stripped in both places, because the mode is compared as a whole and "tray" with a
  // line feed would match nothing.
  std::string run_mode = ReadFile(dll.substr(0, dll.find_last_of('\\')) + "\\vetrio-fake-mode.txt");
  while (!run_mode.empty() && (run_mode.back() == '\n' || run_mode.back() == '\r')) run_mode.pop_back();
  // "in-tray-no-tray" is left out on purpose of its check: there the shell has to see shell32's
  // refusal and show its window after all. In "toast" the icon has to be accepted, since closing
  // the window is expected to hide it in the tray.
  stand_in_tray = run_mode == "tray" || run_mode == "quit-key" || run_mode == "in-tray" || run_mode == "toast";
  HookNotifyIcon();
  if (run_mode == "toast") HookWallClock();
  return TRUE;
}
