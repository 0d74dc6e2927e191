// The window shell on Win32 + WebView2: one top-level window whose client
// area is a WebView2 controller; the stored files served on the fixed origin
// http://vetrio.localhost through a web-resource-requested filter; the bridge
// as a document-created script and web messages; the page's exports saved in
// the user's download folder, any other download cancelled. The WebView2
// interfaces are our own declarations (webview2_abi.h); the runtime is found
// without the SDK's loader (webview2_runtime.h).
#include <windows.h>
#include <dwmapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "assets.h"
#include "capture_box_win.h"
#include "com_callback.h"
#include "desktop.h"
#include "downloads.h"
#include "icon.h"
#include "json_text.h"
#include "recovery.h"
#include "shell.h"
#include "tray_win.h"
#include "webview2_abi.h"
#include "webview2_bridge.h"
#include "webview2_runtime.h"
#include "wide_text.h"
#include "window_size.h"

namespace vetrio {
namespace {

constexpr std::string_view kOrigin = "http://vetrio.localhost";
constexpr wchar_t kWindowClass[] = L"vetrio.main";
constexpr int kFailedStatus = 1;
// A second start looks for the first one's window this often, this long apart.
constexpr int kActivateAttempts = 50;
constexpr DWORD kActivatePauseMs = 100;
constexpr UINT kLogicalDpi = USER_DEFAULT_SCREEN_DPI;  // 96: one logical pixel
// DWMWA_USE_IMMERSIVE_DARK_MODE (Windows 10 20H1 and later).
constexpr DWORD kDwmUseImmersiveDarkMode = 20;

// What the dialog says when no runtime is installed: not found, must be
// installed, where to get it, and that it may be installed for another user only.
constexpr std::string_view kRuntimeMissingText =
    "找不到 Microsoft Edge WebView2 运行时，理迅无法打开窗口。\n\n"
    "请先安装 WebView2 运行时，下载地址：\n"
    "https://developer.microsoft.com/microsoft-edge/webview2/\n\n"
    "如果已经安装过，它可能只安装在另一个用户帐户中，请为当前用户再安装一次。";

// What the dialog says when the page keeps failing: it stopped several times,
// the program ends, start it again (and, if it goes on, reinstall the runtime).
constexpr std::string_view kGaveUpText =
    "理迅的页面多次意外停止，无法继续显示，程序将退出。\n\n"
    "请重新启动理迅。如果问题反复出现，请重新安装 Microsoft Edge WebView2 运行时。";

// Posted to the window when the web view has failed too often; the dialog is
// shown from the window procedure, not from inside the runtime's callback.
constexpr UINT kGiveUpMessage = WM_APP + 1;
// Sent by a second launch: the window to the front with the capture field focused, as on Linux
// (the hotkey and the tray's 记一条 open the capture box instead).
constexpr UINT kFocusCaptureMessage = WM_APP + 2;
constexpr wchar_t kFocusCaptureScript[] = L"document.getElementById('capture-text')?.focus();";

// ---- Text --------------------------------------------------------------------

std::string HresultText(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// ---- COM helpers -------------------------------------------------------------

// Owns one reference to a COM object.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() { Reset(); }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;

  // Takes a new reference to `object`.
  void Hold(T* object) {
    if (object != nullptr) object->AddRef();
    Reset();
    object_ = object;
  }
  void Reset() {
    if (object_ != nullptr) std::exchange(object_, nullptr)->Release();
  }
  // For out-parameters that hand over a reference.
  T** Receive() {
    Reset();
    return &object_;
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// A string the runtime allocated with CoTaskMemAlloc.
class CoTaskText {
 public:
  CoTaskText() = default;
  ~CoTaskText() { CoTaskMemFree(text_); }
  CoTaskText(const CoTaskText&) = delete;
  CoTaskText& operator=(const CoTaskText&) = delete;
  LPWSTR* Receive() { return &text_; }
  std::string Utf8() const { return Narrow(text_); }

 private:
  LPWSTR text_ = nullptr;
};

// ---- The runtime -------------------------------------------------------------

// Starts creating a WebView2 environment for `user_data_folder`; the handler
// gets the result.
using EnvironmentStarter = std::function<HRESULT(
    PCWSTR user_data_folder, wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)>;

std::wstring ExeFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

std::wstring KnownFolder(REFKNOWNFOLDERID id, DWORD flags = KF_FLAG_DEFAULT) {
  PWSTR path = nullptr;
  std::wstring out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, flags, nullptr, &path))) out = path;
  CoTaskMemFree(path);
  return out;
}

std::string RegistryText(HKEY root, const std::wstring& key, const wchar_t* name, DWORD flags) {
  DWORD size = 0;
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ | flags, nullptr, nullptr, &size) != ERROR_SUCCESS ||
      size < sizeof(wchar_t)) {
    return {};
  }
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ | flags, nullptr, value.data(), &size) != ERROR_SUCCESS) {
    return {};
  }
  return Narrow(value.c_str());
}

// The runtime's registrations: per machine (the 32-bit registry view, where
// its updater writes on x64) and per user, each with the folder the runtime's
// installer uses for that kind of install.
std::vector<WebView2Registration> ReadWebView2Registrations() {
  const std::wstring client_key = Widen(kWebView2ClientKey);
  const std::string machine_root = Narrow(KnownFolder(FOLDERID_ProgramFilesX86).c_str());
  const std::string user_root = Narrow(KnownFolder(FOLDERID_LocalAppData).c_str());
  const std::string tail = "\\Microsoft\\EdgeWebView\\Application";
  std::vector<WebView2Registration> found;
  const struct {
    HKEY root;
    DWORD view;
    std::string folder;
  } places[] = {
      {HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6432KEY, machine_root.empty() ? "" : machine_root + tail},
      {HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6464KEY, machine_root.empty() ? "" : machine_root + tail},
      {HKEY_CURRENT_USER, 0, user_root.empty() ? "" : user_root + tail},
  };
  for (const auto& place : places) {
    const std::wstring key = (place.root == HKEY_CURRENT_USER ? L"Software\\" : L"SOFTWARE\\") + client_key;
    std::string version = RegistryText(place.root, key, L"pv", place.view);
    if (version.empty()) continue;
    std::string location = RegistryText(place.root, key, L"location", place.view);
    found.push_back({version, location.empty() ? place.folder : location});
  }
  return found;
}

// Finds a way to start the runtime: WebView2Loader.dll beside the executable
// (the documented entry), else the installed runtime's own DLL. Nothing when
// no runtime is installed for this user.
std::optional<EnvironmentStarter> FindWebView2() {
  const std::wstring loader_path = ExeFolder() + L"WebView2Loader.dll";
  if (const HMODULE loader = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
    const auto create = reinterpret_cast<wv2::CreateEnvironmentWithOptionsFn>(
        reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (create != nullptr) {
      return [create](PCWSTR folder, wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
        return create(nullptr, folder, nullptr, handler);
      };
    }
  }
  const std::vector<WebView2Registration> registrations = ReadWebView2Registrations();
  for (const std::string& path : WebView2DllCandidates(registrations)) {
    const HMODULE runtime = LoadLibraryExW(Widen(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (runtime == nullptr) continue;
    const auto create = reinterpret_cast<wv2::CreateEnvironmentInternalFn>(
        reinterpret_cast<void*>(GetProcAddress(runtime, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (create == nullptr) {
      FreeLibrary(runtime);
      continue;
    }
    return [create](PCWSTR folder, wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
      return create(true, 0, folder, nullptr, handler);
    };
  }
  return std::nullopt;
}

bool MeansRuntimeMissing(HRESULT result) {
  return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || result == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) ||
         result == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
}

// ---- Saved files -------------------------------------------------------------

// True when `path` names a file or folder, or when that cannot be told (so that
// nothing is ever written over).
bool PathTaken(const std::string& path) {
  if (GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// `path` with Windows separators: FreePath joins with '/'.
std::string Backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// ---- Window helpers ----------------------------------------------------------

int Scale(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), static_cast<int>(kLogicalDpi)); }

// The outer size of a window whose client area is `width` x `height` logical
// pixels at `dpi`.
SIZE OuterSize(int width, int height, DWORD style, DWORD ex_style, UINT dpi) {
  RECT rect{0, 0, Scale(width, dpi), Scale(height, dpi)};
  AdjustWindowRectExForDpi(&rect, style, FALSE, ex_style, dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

// The work area (the screen less the taskbar) of the monitor that holds most
// of `window`, in physical pixels; 0 by 0 when not known.
Extent WorkArea(HWND window) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info) == 0) return {};
  return {info.rcWork.right - info.rcWork.left, info.rcWork.bottom - info.rcWork.top};
}

bool SystemUsesDarkApps() {
  DWORD light = 1;
  DWORD size = sizeof light;
  RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
               L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return light == 0;
}

// An icon from `size` x `size` RGBA pixels, rows top to bottom.
HICON IconFromRgba(const std::vector<std::uint8_t>& rgba, int size) {
  if (rgba.size() != static_cast<size_t>(4 * size * size)) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = size;
  header.bV5Height = -size;  // top-down
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (color == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (size_t i = 0; i < rgba.size(); i += 4) {  // RGBA -> BGRA
    out[i] = rgba[i + 2];
    out[i + 1] = rgba[i + 1];
    out[i + 2] = rgba[i];
    out[i + 3] = rgba[i + 3];
  }
  HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(mask);
  DeleteObject(color);
  return icon;
}

// ---- One instance per user ----------------------------------------------------

// The SID of the user a process runs as, as text; "" when it cannot be read
// (a process of another user, for one).
std::wstring ProcessUserSid(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  std::wstring text;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  LPWSTR sid = nullptr;
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
    text = sid;
    LocalFree(sid);
  }
  CloseHandle(token);
  return text;
}

std::wstring ProcessUserSid(DWORD process_id) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) return {};
  std::wstring sid = ProcessUserSid(process);
  CloseHandle(process);
  return sid;
}

// Marks this program as running for this user in this session; the mutex
// lives as long as the process. Two starts by the same user share one
// profile (and its store), so only the first may open a window.
class InstanceGuard {
 public:
  InstanceGuard(std::string_view identifier, const std::wstring& user_sid) {
    const std::wstring name = L"Local\\" + Widen(identifier) + L"." + user_sid;
    mutex_ = CreateMutexW(nullptr, FALSE, name.c_str());
    first_ = mutex_ == nullptr || GetLastError() != ERROR_ALREADY_EXISTS;
  }
  ~InstanceGuard() {
    if (mutex_ != nullptr) CloseHandle(mutex_);
  }
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // False when another instance of this user holds the mark.
  bool first() const { return first_; }

 private:
  HANDLE mutex_ = nullptr;
  bool first_ = true;
};

// Brings the main window of this user's running instance to the front,
// restoring it when minimised; false when there is no such window (yet).
bool ActivateRunningInstance(const std::wstring& user_sid) {
  for (HWND window = nullptr; (window = FindWindowExW(nullptr, window, kWindowClass, nullptr)) != nullptr;) {
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    if (process_id == GetCurrentProcessId() || ProcessUserSid(process_id) != user_sid) continue;
    // We were just started by the user, so we may hand the foreground on.
    AllowSetForegroundWindow(process_id);
    ShowWindowAsync(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(window);
    PostMessageW(window, kFocusCaptureMessage, 0, 0);
    return true;
  }
  return false;
}

// ---- The shell ---------------------------------------------------------------

class WinShell final : public Shell {
 public:
  WinShell(const AppContext& context, const Bridge& bridge, StartOptions options)
      : context_(context), bridge_(bridge), options_(options) {}
  ~WinShell() override {
    if (CurrentDesktop() == tray_.get()) SetCurrentDesktop(nullptr);
    tray_.reset();
    capture_box_.reset();
    if (small_icon_ != nullptr) DestroyIcon(small_icon_);
  }

  int Run() override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);

  bool CreateMainWindow();
  void ApplyFrameTheme();
  void FocusCapture();
  // The capture box in front (the hotkey, the tray's 记一条); the page is told when it opens.
  void OpenCaptureBox();
  // Hands a sentence from the capture box to the page, which captures it when signed in (and
  // says so by cancelling the event); signed out, or with no page yet, the window comes forward
  // behind the box to sign in.
  void QuickCapture(const std::string& text, std::function<void(bool)> done);
  // The window shown and raised without taking the activation (the capture box keeps it).
  void ShowBehindBox();
  // Ctrl+Q in the web view ends the client.
  void ListenForQuitKey();
  // The tray's icon and the reminders, and the page's way to both.
  void StartTray();
  // The window shown again (from the tray, or restored) and in front.
  void ShowFromTray();
  // The user closes the window: it goes to the tray when the icon is there and the user keeps
  // it there; otherwise the client ends.
  void Close();
  // Ends the client: the tray's 退出, Ctrl+Q, and closing the window when it is not kept.
  void Quit();
  // Hands the page a host event: a "vetrio-host" CustomEvent with `detail_json` as detail.
  void TellPage(const std::string& detail_json);
  // The per-user folder of the client's data (the web view's profile among it); "" when unknown.
  std::wstring DataFolder() const;
  void StartWebView(const EnvironmentStarter& start);
  void OnEnvironment(HRESULT result, wv2::ICoreWebView2Environment* environment);
  void OnController(HRESULT result, wv2::ICoreWebView2Controller* controller);
  bool Succeeded(HRESULT result, std::string_view what);
  // The locked-down settings of the shipped build; false after a failure.
  bool ApplySettings();
  // The request filter, the navigation and window guards and the bridge's
  // messages; false after a failure.
  bool RegisterGuards();
  void ServeStoredFile(wv2::ICoreWebView2WebResourceRequestedEventArgs* args);
  // Puts a response with `body` on the request; false when it cannot be made.
  bool Answer(wv2::ICoreWebView2WebResourceRequestedEventArgs* args, int status, LPCWSTR reason,
              const std::string& headers, std::string_view body);
  void AnswerInternalError(wv2::ICoreWebView2WebResourceRequestedEventArgs* args);
  void OnWebMessage(wv2::ICoreWebView2WebMessageReceivedEventArgs* args);
  // Saves a file the page made in the download folder without the runtime's
  // dialog; cancels any other download.
  void OnDownloadStarting(wv2::ICoreWebView2DownloadStartingEventArgs* args);
  // Where a file the page saves goes: the user's download folder (made when
  // missing) and the file name of `proposed` (the runtime's path, which ends in
  // the name the page suggested) as Windows can store it, numbered when a file
  // or a download still running has that name; "" when there is no folder or
  // no free name.
  std::string FreeDownloadPath(const std::string& proposed) const;
  // A saved file is written or has failed: its name is free again for the
  // numbering, and a failure is written to stderr.
  void OnDownloadStateChanged(wv2::ICoreWebView2DownloadOperation* download, const std::string& path);
  // Tells the page how a save ended: the file at `saved_path`, or "" when nothing was written.
  void TellPageOfDownload(const std::string& saved_path);
  void ResizeWebView();
  // A process of the web view failed: reload the page, or make the web view
  // anew when the browser process is gone, at most 3 times a minute.
  void OnProcessFailed(wv2::ICoreWebView2ProcessFailedEventArgs* args);
  // Drops the web view (closing it first when `close_old`) and starts a new
  // environment and web view on the same profile.
  void RecreateWebView(bool close_old);
  // Ends the event loop with a failure: the text goes to stderr.
  void Fail(const std::string& text);

  const AppContext& context_;
  const Bridge& bridge_;
  const StartOptions options_;
  HWND window_ = nullptr;
  HICON small_icon_ = nullptr;
  int exit_status_ = 0;
  std::optional<EnvironmentStarter> start_;
  RecoveryLimit recoveries_{kPageRecoveries, kPageRecoveryPeriod};
  bool giving_up_ = false;
  // The paths of the page's downloads still being written, taken for the numbering
  // as if the files were there already.
  std::set<std::string> running_downloads_;
  ComRef<wv2::ICoreWebView2Environment> environment_;
  ComRef<wv2::ICoreWebView2Controller> controller_;
  ComRef<wv2::ICoreWebView2> webview_;
  std::unique_ptr<WinTray> tray_;
  std::unique_ptr<CaptureBox> capture_box_;
};

void ShowRuntimeMissingDialog(HWND owner, std::string_view title) {
  MessageBoxW(owner, Widen(kRuntimeMissingText).c_str(), Widen(title).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

int WinShell::Run() {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com)) {
    std::cerr << "vetrio: COM could not be initialised (" << HresultText(com) << ")\n";
    return kFailedStatus;
  }
  // A second start by the same user brings the first window forward and
  // ends. The first instance may still be making its window: wait a little.
  const std::wstring user_sid = ProcessUserSid(GetCurrentProcess());
  const InstanceGuard instance(context_.manifest->identifier, user_sid);
  if (!instance.first()) {
    for (int attempt = 0; attempt < kActivateAttempts; ++attempt) {
      if (ActivateRunningInstance(user_sid)) {
        CoUninitialize();
        return 0;
      }
      Sleep(kActivatePauseMs);
    }
    std::cerr << "vetrio: another instance is running for this user, but its window was not found\n";
    CoUninitialize();
    return kFailedStatus;
  }

  start_ = FindWebView2();
  if (!start_) {
    ShowRuntimeMissingDialog(nullptr, context_.main_window->title);
    std::cerr << "vetrio: the Microsoft Edge WebView2 runtime is not installed for this user\n";
    CoUninitialize();
    return kFailedStatus;
  }
  if (!CreateMainWindow()) {
    CoUninitialize();
    return kFailedStatus;
  }
  capture_box_ = std::make_unique<CaptureBox>(
      [this](const std::string& text, std::function<void(bool)> done) { QuickCapture(text, std::move(done)); });
  StartTray();
  StartWebView(*start_);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  webview_.Reset();
  controller_.Reset();
  environment_.Reset();
  CoUninitialize();
  return exit_status_;
}

bool WinShell::CreateMainWindow() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  small_icon_ = IconFromRgba(context_.window_icon, kWindowIconSize);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  // The taskbar and Alt+Tab take the large icon from the executable's icon
  // group, the title bar the small one drawn by the host.
  window_class.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0,
                                                     LR_DEFAULTSIZE | LR_SHARED));
  window_class.hIconSm = small_icon_;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kWindowClass;
  if (RegisterClassExW(&window_class) == 0) {
    std::cerr << "vetrio: the window class could not be registered (error " << GetLastError() << ")\n";
    return false;
  }

  const WindowConfig& config = *context_.main_window;
  DWORD style = WS_OVERLAPPEDWINDOW;
  if (!config.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME);
  if (!config.maximizable) style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
  // The system chooses the place; the size follows from the display's scale,
  // which is known only once the window exists.
  window_ = CreateWindowExW(0, kWindowClass, Widen(config.title).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
  if (window_ == nullptr) {
    std::cerr << "vetrio: the main window could not be created (error " << GetLastError() << ")\n";
    return false;
  }
  const UINT dpi = GetDpiForWindow(window_);
  const SIZE outer = OuterSize(config.width, config.height, style, 0, dpi);
  const SIZE minimum = OuterSize(config.min_width, config.min_height, style, 0, dpi);
  const Extent size = FitToWorkArea({outer.cx, outer.cy}, {minimum.cx, minimum.cy}, WorkArea(window_)).initial;
  SetWindowPos(window_, nullptr, 0, 0, size.width, size.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (RegisterHotKey(window_, kCaptureHotkeyId, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, VK_SPACE) == 0) {
    std::cerr << "理迅: Ctrl+Alt+Space is held by another program; the capture hotkey is off\n";
  }
  SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_));
  ApplyFrameTheme();
  // Started at login the window waits in the tray (StartTray shows it when there is none).
  if (options_.in_tray) return true;
  if (config.visible) {
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
  }
  if (config.focus) SetForegroundWindow(window_);
  return true;
}

// The window in front (the second launch let this process take the
// foreground) with the keyboard focus in the page's capture field.
void WinShell::FocusCapture() {
  ShowFromTray();
  SetForegroundWindow(window_);
  if (controller_) controller_->MoveFocus(wv2::kMoveFocusProgrammatic);
  if (webview_) webview_->ExecuteScript(kFocusCaptureScript, nullptr);
}

void WinShell::OpenCaptureBox() {
  if (capture_box_ && capture_box_->Open()) TellPage(R"({"type":"quick-open"})");
}

void WinShell::QuickCapture(const std::string& text, std::function<void(bool)> done) {
  auto finish = std::make_shared<std::function<void(bool)>>(std::move(done));
  auto refused = [this, finish] {
    ShowBehindBox();
    (*finish)(false);
  };
  if (!webview_) {
    refused();
    return;
  }
  const std::string script =
      "(() => { const event = new CustomEvent('vetrio-host', { cancelable: true, detail: "
      "{ type: 'quick-capture', text: " + JsonQuote(text) + " } }); return !window.dispatchEvent(event); })()";
  const HRESULT started = WithHandler<wv2::ICoreWebView2ExecuteScriptCompletedHandler>(
      std::function<HRESULT(HRESULT, LPCWSTR)>([this, finish](HRESULT error, LPCWSTR result_json) {
        const bool taken = SUCCEEDED(error) && result_json != nullptr && lstrcmpW(result_json, L"true") == 0;
        if (!taken) ShowBehindBox();
        (*finish)(taken);
        return S_OK;
      }),
      [&](auto* handler) { return webview_->ExecuteScript(Widen(script).c_str(), handler); });
  if (FAILED(started)) refused();
}

void WinShell::ShowBehindBox() {
  ShowWindow(window_, SW_SHOWNOACTIVATE);
  SetWindowPos(window_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (controller_) controller_->put_IsVisible(TRUE);
}

void WinShell::StartTray() {
  WinTrayActions actions;
  actions.show = [this] { ShowFromTray(); };
  actions.capture = [this] { OpenCaptureBox(); };
  actions.offer_clip = [this](const std::string& text) {
    if (capture_box_) capture_box_->Offer(text);
  };
  actions.quit = [this] { Quit(); };
  actions.show_item = [this](const std::string& id) {
    TellPage(R"({"type":"show-item","id":)" + JsonQuote(id) + "}");
  };
  actions.complete_item = [this](const std::string& id) {
    TellPage(R"({"type":"complete-item","id":)" + JsonQuote(id) + "}");
  };
  tray_ = std::make_unique<WinTray>(window_, small_icon_, Widen(context_.main_window->title), DataFolder(),
                                    Widen(context_.manifest->identifier), std::move(actions));
  if (!tray_->TrayAvailable()) {
    std::cerr << "理迅: the notification area icon could not be added\n";
    if (options_.in_tray) ShowFromTray();
  }
  SetCurrentDesktop(tray_.get());
}

void WinShell::ShowFromTray() {
  if (!IsWindowVisible(window_)) ShowWindow(window_, SW_SHOW);
  if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
  if (controller_) controller_->put_IsVisible(TRUE);
  SetForegroundWindow(window_);
}

void WinShell::Close() {
  if (!tray_ || !tray_->TrayAvailable() || !tray_->KeepInTray()) {
    Quit();
    return;
  }
  ShowWindow(window_, SW_HIDE);
  // Hidden, the web view throttles its work, as when minimised.
  if (controller_) controller_->put_IsVisible(FALSE);
}

void WinShell::Quit() {
  if (tray_) tray_->Flush();
  DestroyWindow(window_);
}

void WinShell::TellPage(const std::string& detail_json) {
  if (!webview_) return;
  const std::string script = "window.dispatchEvent(new CustomEvent('vetrio-host', { detail: " + detail_json + " }));";
  webview_->ExecuteScript(Widen(script).c_str(), nullptr);
}

std::wstring WinShell::DataFolder() const {
  std::wstring folder = KnownFolder(FOLDERID_LocalAppData);
  if (!folder.empty()) folder += L"\\" + Widen(context_.manifest->identifier);
  return folder;
}

// Ctrl+Q reaches the web view, which has the keyboard focus, not the window: the controller
// hands it over as an accelerator key. Without the event (a runtime that refuses it) the tray's
// 退出 is the way out.
void WinShell::ListenForQuitKey() {
  wv2::EventRegistrationToken token{};
  WithHandler<wv2::ICoreWebView2AcceleratorKeyPressedEventHandler>(
      std::function<HRESULT(wv2::ICoreWebView2Controller*, wv2::ICoreWebView2AcceleratorKeyPressedEventArgs*)>(
          [this](wv2::ICoreWebView2Controller*, wv2::ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
            int kind = -1;
            UINT key = 0;
            if (SUCCEEDED(args->get_KeyEventKind(&kind)) && kind == wv2::kKeyEventKindKeyDown &&
                SUCCEEDED(args->get_VirtualKey(&key)) && key == 'Q' && (GetKeyState(VK_CONTROL) & 0x8000) != 0 &&
                (GetKeyState(VK_MENU) & 0x8000) == 0 && (GetKeyState(VK_SHIFT) & 0x8000) == 0) {
              args->put_Handled(TRUE);
              PostMessageW(window_, WM_COMMAND, kTrayQuitCommand, 0);
            }
            return S_OK;
          }),
      [&](auto* handler) { return controller_->add_AcceleratorKeyPressed(handler, &token); });
}

void WinShell::ApplyFrameTheme() {
  const BOOL dark = SystemUsesDarkApps() ? TRUE : FALSE;
  DwmSetWindowAttribute(window_, kDwmUseImmersiveDarkMode, &dark, sizeof dark);
}

void WinShell::StartWebView(const EnvironmentStarter& start) {
  // A persistent profile per user, so the page's local store survives restarts.
  const std::wstring profile = DataFolder();
  if (!profile.empty()) CreateDirectoryW(profile.c_str(), nullptr);
  const HRESULT result = WithHandler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      std::function<HRESULT(HRESULT, wv2::ICoreWebView2Environment*)>(
          [this](HRESULT error, wv2::ICoreWebView2Environment* environment) {
            OnEnvironment(error, environment);
            return S_OK;
          }),
      [&](auto* handler) { return start(profile.empty() ? nullptr : profile.c_str(), handler); });
  if (FAILED(result)) OnEnvironment(result, nullptr);
}

void WinShell::OnEnvironment(HRESULT result, wv2::ICoreWebView2Environment* environment) {
  if (FAILED(result) || environment == nullptr) {
    if (MeansRuntimeMissing(result)) ShowRuntimeMissingDialog(window_, context_.main_window->title);
    Fail("the WebView2 environment could not be created (" + HresultText(result) + ")");
    return;
  }
  environment_.Hold(environment);
  const HRESULT started = WithHandler<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      std::function<HRESULT(HRESULT, wv2::ICoreWebView2Controller*)>(
          [this](HRESULT error, wv2::ICoreWebView2Controller* controller) {
            OnController(error, controller);
            return S_OK;
          }),
      [&](auto* handler) { return environment_->CreateCoreWebView2Controller(window_, handler); });
  if (FAILED(started)) Fail("the web view could not be created (" + HresultText(started) + ")");
}

void WinShell::OnController(HRESULT result, wv2::ICoreWebView2Controller* controller) {
  if (FAILED(result) || controller == nullptr) {
    Fail("the web view could not be created (" + HresultText(result) + ")");
    return;
  }
  controller_.Hold(controller);
  if (FAILED(controller_->get_CoreWebView2(webview_.Receive())) || !webview_) {
    Fail("the web view could not be created");
    return;
  }
  // Every setting and registration below is a guard; if one fails, the
  // start page is never loaded and the program ends.
  if (!ApplySettings() || !RegisterGuards()) return;
  ListenForQuitKey();
  // Dropped files reach the page as ordinary drop events: the controller's
  // AllowExternalDrop is on by default and is left so.
  ResizeWebView();
  controller_->put_IsVisible(IsIconic(window_) ? FALSE : TRUE);

  const std::wstring script = Widen(WebView2BridgeScript(bridge_.call_key(), kOrigin));
  // The start page is loaded once the script is registered, so its document
  // is the first to get the bridge.
  const HRESULT added = WithHandler<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      std::function<HRESULT(HRESULT, LPCWSTR)>([this](HRESULT error, LPCWSTR) {
        if (FAILED(error)) {
          Fail("the bridge could not be installed (" + HresultText(error) + ")");
          return S_OK;
        }
        const std::wstring start = Widen(std::string(kOrigin) + DocumentKey());
        if (!webview_ || FAILED(webview_->Navigate(start.c_str()))) Fail("the start page could not be loaded");
        return S_OK;
      }),
      [&](auto* handler) { return webview_->AddScriptToExecuteOnDocumentCreated(script.c_str(), handler); });
  if (FAILED(added)) Fail("the bridge could not be installed (" + HresultText(added) + ")");
}

// Ends the program with a failure when `result` is one; true when it is not.
bool WinShell::Succeeded(HRESULT result, std::string_view what) {
  if (SUCCEEDED(result)) return true;
  Fail("the web view could not be set up: " + std::string(what) + " failed (" + HresultText(result) + ")");
  return false;
}

bool WinShell::ApplySettings() {
  ComRef<wv2::ICoreWebView2Settings> settings;
  if (!Succeeded(webview_->get_Settings(settings.Receive()), "get_Settings")) return false;
  if (!settings) return Succeeded(E_POINTER, "get_Settings");
  // No developer tools, no browser context menu (its Inspect item opens them)
  // and no status bar: nothing gives a console on the trusted origin.
  const BOOL zoom = context_.main_window->zoom_hotkeys_enabled ? TRUE : FALSE;
  if (!Succeeded(settings->put_AreDevToolsEnabled(FALSE), "put_AreDevToolsEnabled") ||
      !Succeeded(settings->put_AreDefaultContextMenusEnabled(FALSE), "put_AreDefaultContextMenusEnabled") ||
      !Succeeded(settings->put_IsStatusBarEnabled(FALSE), "put_IsStatusBarEnabled") ||
      !Succeeded(settings->put_IsZoomControlEnabled(zoom), "put_IsZoomControlEnabled")) {
    return false;
  }
  // The browser's own keys (F12, Ctrl+Shift+C, F5, Ctrl+P, Ctrl+F, ...), on
  // runtimes that can turn them off (1.0.864.35 and later). Editing keys such
  // as Ctrl+C, Ctrl+V and Ctrl+Z keep working.
  ComRef<wv2::ICoreWebView2Settings3> settings3;
  if (SUCCEEDED(settings->QueryInterface(wv2::ICoreWebView2Settings3::kIid,
                                         reinterpret_cast<void**>(settings3.Receive()))) &&
      settings3) {
    if (!Succeeded(settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE), "put_AreBrowserAcceleratorKeysEnabled")) {
      return false;
    }
  }
  return true;
}

bool WinShell::RegisterGuards() {
  wv2::EventRegistrationToken token{};
  const std::wstring filter = Widen(kOrigin) + L"/*";
  if (!Succeeded(webview_->AddWebResourceRequestedFilter(filter.c_str(), wv2::kWebResourceContextAll),
                 "AddWebResourceRequestedFilter")) {
    return false;
  }
  if (!Succeeded(WithHandler<wv2::ICoreWebView2WebResourceRequestedEventHandler>(
                     std::function<HRESULT(wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs*)>(
                         [this](wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
                           ServeStoredFile(args);
                           return S_OK;
                         }),
                     [&](auto* handler) { return webview_->add_WebResourceRequested(handler, &token); }),
                 "add_WebResourceRequested")) {
    return false;
  }

  // Only the app's own origin is ever shown, in the window and in its frames.
  const std::function<HRESULT(wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs*)> guard =
      [](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs* args) {
        CoTaskText uri;
        if (FAILED(args->get_Uri(uri.Receive())) || OriginOf(uri.Utf8()) != kOrigin) args->put_Cancel(TRUE);
        return S_OK;
      };
  if (!Succeeded(WithHandler<wv2::ICoreWebView2NavigationStartingEventHandler>(
                     guard, [&](auto* handler) { return webview_->add_NavigationStarting(handler, &token); }),
                 "add_NavigationStarting") ||
      !Succeeded(WithHandler<wv2::ICoreWebView2NavigationStartingEventHandler>(
                     guard, [&](auto* handler) { return webview_->add_FrameNavigationStarting(handler, &token); }),
                 "add_FrameNavigationStarting")) {
    return false;
  }
  // The host never opens a second window.
  if (!Succeeded(WithHandler<wv2::ICoreWebView2NewWindowRequestedEventHandler>(
                     std::function<HRESULT(wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs*)>(
                         [](wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
                           args->put_Handled(TRUE);
                           return S_OK;
                         }),
                     [&](auto* handler) { return webview_->add_NewWindowRequested(handler, &token); }),
                 "add_NewWindowRequested")) {
    return false;
  }

  // The page needs no permission (camera, location, notifications, ...).
  if (!Succeeded(WithHandler<wv2::ICoreWebView2PermissionRequestedEventHandler>(
                     std::function<HRESULT(wv2::ICoreWebView2*, wv2::ICoreWebView2PermissionRequestedEventArgs*)>(
                         [](wv2::ICoreWebView2*, wv2::ICoreWebView2PermissionRequestedEventArgs* args) {
                           args->put_State(wv2::kPermissionStateDeny);
                           return S_OK;
                         }),
                     [&](auto* handler) { return webview_->add_PermissionRequested(handler, &token); }),
                 "add_PermissionRequested")) {
    return false;
  }
  if (!Succeeded(WithHandler<wv2::ICoreWebView2ProcessFailedEventHandler>(
                     std::function<HRESULT(wv2::ICoreWebView2*, wv2::ICoreWebView2ProcessFailedEventArgs*)>(
                         [this](wv2::ICoreWebView2*, wv2::ICoreWebView2ProcessFailedEventArgs* args) {
                           OnProcessFailed(args);
                           return S_OK;
                         }),
                     [&](auto* handler) { return webview_->add_ProcessFailed(handler, &token); }),
                 "add_ProcessFailed")) {
    return false;
  }

  // The page's exports are saved, without the runtime's dialog; any other
  // download is cancelled. A runtime older than 1.0.902.49 has no such event
  // and keeps its own download dialog.
  ComRef<wv2::ICoreWebView2_4> webview4;
  if (SUCCEEDED(webview_->QueryInterface(wv2::ICoreWebView2_4::kIid, reinterpret_cast<void**>(webview4.Receive()))) &&
      webview4) {
    if (!Succeeded(WithHandler<wv2::ICoreWebView2DownloadStartingEventHandler>(
                       std::function<HRESULT(wv2::ICoreWebView2*, wv2::ICoreWebView2DownloadStartingEventArgs*)>(
                           [this](wv2::ICoreWebView2*, wv2::ICoreWebView2DownloadStartingEventArgs* args) {
                             OnDownloadStarting(args);
                             return S_OK;
                           }),
                       [&](auto* handler) { return webview4->add_DownloadStarting(handler, &token); }),
                   "add_DownloadStarting")) {
      return false;
    }
  } else {
    std::cerr << "vetrio: this WebView2 runtime has no DownloadStarting event; it shows its own download dialog\n";
  }

  // The bridge.
  return Succeeded(WithHandler<wv2::ICoreWebView2WebMessageReceivedEventHandler>(
                       std::function<HRESULT(wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs*)>(
                           [this](wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
                             OnWebMessage(args);
                             return S_OK;
                           }),
                       [&](auto* handler) { return webview_->add_WebMessageReceived(handler, &token); }),
                   "add_WebMessageReceived");
}

// Answers every request the resource filter sends here, so that nothing on
// the app's origin ever reaches the network (where *.localhost would find a
// local server on port 80): a stored file, 404 for a path that matches none,
// 500 with an empty body when the request cannot be read or the answer
// cannot be built.
void WinShell::ServeStoredFile(wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComRef<wv2::ICoreWebView2WebResourceRequest> request;
  CoTaskText uri;
  if (FAILED(args->get_Request(request.Receive())) || !request || FAILED(request->get_Uri(uri.Receive()))) {
    AnswerInternalError(args);
    return;
  }
  const std::string url = uri.Utf8();
  std::optional<Asset> asset;
  if (OriginOf(url) == kOrigin) {
    std::string_view path = std::string_view(url).substr(kOrigin.size());
    if (path.empty()) path = "/";
    asset = FindAsset(path);
  }
  if (!asset) {
    if (!Answer(args, 404, L"Not Found", "Content-Type: text/plain", {})) AnswerInternalError(args);
    return;
  }
  std::string headers = "Content-Type: " + std::string(asset->mime);
  if (!asset->csp.empty()) headers += "\r\nContent-Security-Policy: " + std::string(asset->csp);
  if (!Answer(args, 200, L"OK", headers, asset->bytes)) AnswerInternalError(args);
}

bool WinShell::Answer(wv2::ICoreWebView2WebResourceRequestedEventArgs* args, int status, LPCWSTR reason,
                      const std::string& headers, std::string_view body) {
  if (!environment_ || body.size() > UINT_MAX) return false;
  IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size()));
  if (stream == nullptr) return false;
  ComRef<wv2::ICoreWebView2WebResourceResponse> response;
  const HRESULT made =
      environment_->CreateWebResourceResponse(stream, status, reason, Widen(headers).c_str(), response.Receive());
  stream->Release();
  return SUCCEEDED(made) && response && SUCCEEDED(args->put_Response(response.get()));
}

void WinShell::AnswerInternalError(wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (Answer(args, 500, L"Internal Server Error", "Content-Type: text/plain", {})) return;
  // Without a stream of our own: the runtime takes a missing body as empty.
  ComRef<wv2::ICoreWebView2WebResourceResponse> response;
  if (environment_ && SUCCEEDED(environment_->CreateWebResourceResponse(nullptr, 500, L"Internal Server Error",
                                                                         L"Content-Type: text/plain",
                                                                         response.Receive())) &&
      response) {
    args->put_Response(response.get());
  }
}

void WinShell::OnWebMessage(wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
  CoTaskText source;
  CoTaskText json;
  if (FAILED(args->get_WebMessageAsJson(json.Receive()))) return;  // no message, so no id to answer
  const std::optional<WebView2Call> call = ParseWebView2Call(json.Utf8());
  if (!call) return;  // no string id: not the bridge's, nothing to answer
  // The answer goes to the web view's current document, on this thread.
  auto post = [this, id = call->id_json](bool ok, const std::string& value) {
    if (webview_) webview_->PostWebMessageAsJson(Widen(WebView2Reply(id, ok, value)).c_str());
  };
  if (!call->error.empty()) {
    post(false, call->error);
    return;
  }
  if (FAILED(args->get_Source(source.Receive()))) {
    post(false, "vetrioHost: the calling page is not known");
    return;
  }
  const std::string page_url = source.Utf8();
  const PageCall page_call{.call_key = call->key,
                           .window_label = context_.main_window->label,
                           .page_url = page_url,
                           .command = call->command,
                           .args_json = call->args_json};
  bridge_.Dispatch(page_call, Responder{
                                  .resolve = [post](std::string text) { post(true, text); },
                                  .reject = [post](std::string message) { post(false, message); },
                              });
}

void WinShell::OnDownloadStarting(wv2::ICoreWebView2DownloadStartingEventArgs* args) {
  args->put_Handled(TRUE);
  ComRef<wv2::ICoreWebView2DownloadOperation> download;
  CoTaskText uri;
  if (FAILED(args->get_DownloadOperation(download.Receive())) || !download ||
      FAILED(download->get_Uri(uri.Receive())) || !IsPageDownload(uri.Utf8(), kOrigin)) {
    args->put_Cancel(TRUE);
    return;
  }
  CoTaskText proposed;
  args->get_ResultFilePath(proposed.Receive());  // without it the file is called "download"
  const std::string path = FreeDownloadPath(proposed.Utf8());
  if (path.empty() || FAILED(args->put_ResultFilePath(Widen(path).c_str()))) {
    std::cerr << "vetrio: an export was not saved: "
              << (path.empty() ? "the download folder has no free name for it" : "the runtime refused " + path) << '\n';
    args->put_Cancel(TRUE);
    TellPageOfDownload("");
    return;
  }
  running_downloads_.insert(path);
  wv2::EventRegistrationToken token{};
  // Should the runtime not report the end, the name merely stays taken until the program ends.
  WithHandler<wv2::ICoreWebView2StateChangedEventHandler>(
      std::function<HRESULT(wv2::ICoreWebView2DownloadOperation*, IUnknown*)>(
          [this, path](wv2::ICoreWebView2DownloadOperation* sender, IUnknown*) {
            if (sender != nullptr) OnDownloadStateChanged(sender, path);
            return S_OK;
          }),
      [&](auto* handler) { return download->add_StateChanged(handler, &token); });
}

std::string WinShell::FreeDownloadPath(const std::string& proposed) const {
  const std::string folder = Narrow(KnownFolder(FOLDERID_Downloads, KF_FLAG_CREATE).c_str());
  if (folder.empty()) return {};
  const std::string name = WindowsFileName(DownloadFileName(proposed));
  return Backslashed(FreePath(folder, name, [this](const std::string& candidate) {
    const std::string path = Backslashed(candidate);
    return running_downloads_.count(path) > 0 || PathTaken(path);
  }));
}

void WinShell::OnDownloadStateChanged(wv2::ICoreWebView2DownloadOperation* download, const std::string& path) {
  int state = wv2::kDownloadInProgress;
  if (FAILED(download->get_State(&state)) || state == wv2::kDownloadInProgress) return;
  running_downloads_.erase(path);
  if (state == wv2::kDownloadInterrupted) {
    int reason = -1;
    download->get_InterruptReason(&reason);
    std::cerr << "vetrio: the export to " << path << " was not saved (interrupt reason " << reason << ")\n";
  }
  TellPageOfDownload(state == wv2::kDownloadInterrupted ? "" : path);
}

void WinShell::TellPageOfDownload(const std::string& saved_path) {
  if (webview_) webview_->ExecuteScript(Widen(DownloadOutcomeScript(saved_path)).c_str(), nullptr);
}

void WinShell::OnProcessFailed(wv2::ICoreWebView2ProcessFailedEventArgs* args) {
  int kind = -1;
  if (FAILED(args->get_ProcessFailedKind(&kind))) return;
  // Other processes (GPU, utility, a child frame's renderer) are restarted
  // by the runtime; the page goes on.
  if (kind != wv2::kBrowserProcessExited && kind != wv2::kRenderProcessExited &&
      kind != wv2::kRenderProcessUnresponsive) {
    return;
  }
  if (giving_up_) return;
  if (!recoveries_.Allow(RecoveryLimit::Clock::now())) {
    giving_up_ = true;  // one dialog, however many failures follow
    std::cerr << "vetrio: the web view failed more than " << kPageRecoveries
              << " times in a minute (process failure kind " << kind << "); giving up\n";
    if (window_ != nullptr) PostMessageW(window_, kGiveUpMessage, 0, 0);
    return;
  }
  std::cerr << "vetrio: a web view process failed (kind " << kind << "); "
            << (kind == wv2::kBrowserProcessExited ? "making the web view anew" : "reloading the page") << '\n';
  if (kind == wv2::kBrowserProcessExited) {
    RecreateWebView(false);
  } else if (!webview_ || FAILED(webview_->Reload())) {
    RecreateWebView(true);
  }
}

void WinShell::RecreateWebView(bool close_old) {
  // A web view whose browser process is gone is closed already; only our
  // references remain.
  if (close_old && controller_) controller_->Close();
  webview_.Reset();
  controller_.Reset();
  environment_.Reset();
  if (start_) StartWebView(*start_);
}

void WinShell::ResizeWebView() {
  if (!controller_) return;
  RECT bounds{};
  GetClientRect(window_, &bounds);
  controller_->put_Bounds(bounds);
}

void WinShell::Fail(const std::string& text) {
  std::cerr << "vetrio: " << text << '\n';
  exit_status_ = kFailedStatus;
  if (window_ != nullptr) {
    DestroyWindow(window_);
  } else {
    PostQuitMessage(kFailedStatus);
  }
}

LRESULT CALLBACK WinShell::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* shell = static_cast<WinShell*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    shell->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(shell));
  }
  auto* shell = reinterpret_cast<WinShell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (shell == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return shell->Handle(message, wparam, lparam);
}

LRESULT WinShell::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (LRESULT result = 0; tray_ && tray_->Handle(message, wparam, lparam, &result)) return result;
  switch (message) {
    case WM_CLOSE:
      Close();
      return 0;
    case WM_GETMINMAXINFO: {
      // The client area never gets smaller than the minimum in logical pixels.
      const WindowConfig& config = *context_.main_window;
      const UINT dpi = GetDpiForWindow(window_);
      const auto style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE));
      const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_EXSTYLE));
      const SIZE minimum = OuterSize(config.min_width, config.min_height, style, ex_style, dpi);
      // On a screen smaller than that, the largest size that fits.
      const Extent fitted = FitToWorkArea({minimum.cx, minimum.cy}, {minimum.cx, minimum.cy}, WorkArea(window_)).minimum;
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMinTrackSize = {fitted.width, fitted.height};
      return 0;
    }
    case WM_KEYDOWN:
      if (wparam == 'Q' && (GetKeyState(VK_CONTROL) & 0x8000) != 0) {
        Quit();
        return 0;
      }
      break;
    case WM_HOTKEY:
      if (wparam == kCaptureHotkeyId) OpenCaptureBox();
      return 0;
    case kFocusCaptureMessage:
      FocusCapture();
      return 0;
    case WM_DPICHANGED: {
      // Moved to a display with another scale: take the size the system suggests.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      // A minimised web view is hidden, so that it throttles its work.
      if (controller_) controller_->put_IsVisible(wparam == SIZE_MINIMIZED ? FALSE : TRUE);
      if (wparam != SIZE_MINIMIZED) ResizeWebView();
      return 0;
    case kGiveUpMessage:
      MessageBoxW(window_, Widen(kGaveUpText).c_str(), Widen(context_.main_window->title).c_str(),
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
      Fail("the page failed too often; the program ends");
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      break;
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(wv2::kMoveFocusProgrammatic);
      return 0;
    case WM_SETTINGCHANGE:
      if (lparam != 0 && lstrcmpW(reinterpret_cast<LPCWSTR>(lparam), L"ImmersiveColorSet") == 0) {
        ApplyFrameTheme();
      }
      break;
    case WM_DESTROY:
      UnregisterHotKey(window_, kCaptureHotkeyId);
      // The icon goes with the window it reports to.
      if (CurrentDesktop() == tray_.get()) SetCurrentDesktop(nullptr);
      tray_.reset();
      capture_box_.reset();
      if (controller_) controller_->Close();
      PostQuitMessage(exit_status_);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace

std::string_view AppOrigin() { return kOrigin; }

std::variant<std::unique_ptr<Shell>, std::string> BuildShell(const AppContext& context, const Bridge& bridge,
                                                              StartOptions options) {
  if (context.main_window == nullptr || context.manifest == nullptr) return std::string("no window to create");
  return std::unique_ptr<Shell>(std::make_unique<WinShell>(context, bridge, options));
}

}  // namespace vetrio
