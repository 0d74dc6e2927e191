// The few WebView2 COM interfaces the Windows shell uses, declared from the
// WebView2 Win32 reference (no SDK header is used). Each interface lists its
// methods in the interface's own order, because the order is the vtable; an
// interface is declared only up to the last method the shell calls, and
// methods the shell never calls keep their slot with opaque parameters.
#ifndef VETRIO_SRC_WEBVIEW2_ABI_H_
#define VETRIO_SRC_WEBVIEW2_ABI_H_

#include <windows.h>
#include <objidl.h>

#include <cstdint>

// COM objects are destroyed by their own Release, never through an interface
// pointer, so the interfaces have no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace vetrio::wv2 {

// Passed by value to the remove_ methods and filled in through a pointer by the add_ ones, so its
// layout is part of the ABI: one 64-bit integer and nothing else. Added fields would shift the
// arguments of the remove_ calls. A token means something only to the object and event that issued
// it, so keep one for each registration that is to be removed.
struct EventRegistrationToken {
  std::int64_t value;
};

// COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL
inline constexpr int kWebResourceContextAll = 0;
// COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC
inline constexpr int kMoveFocusProgrammatic = 0;
// COREWEBVIEW2_PERMISSION_STATE_DENY
inline constexpr int kPermissionStateDeny = 2;
// COREWEBVIEW2_PROCESS_FAILED_KIND: the kinds the shell tells apart.
inline constexpr int kBrowserProcessExited = 0;       // ..._BROWSER_PROCESS_EXITED
// The browser process is still alive in this case, so the same web view can be brought back with
// Reload; after kBrowserProcessExited its interfaces are of no more use and a new web view has to
// be created.
inline constexpr int kRenderProcessExited = 1;        // ..._RENDER_PROCESS_EXITED
// The process still exists here and may recover by itself, so this kind does not mean that the
// page's state is lost.
inline constexpr int kRenderProcessUnresponsive = 2;  // ..._RENDER_PROCESS_UNRESPONSIVE
// COREWEBVIEW2_DOWNLOAD_STATE
inline constexpr int kDownloadInProgress = 0;   // ..._IN_PROGRESS
// A final-looking state with a cause: get_InterruptReason on the operation tells why, and is
// meaningful only while the state is this one.
inline constexpr int kDownloadInterrupted = 1;  // ..._INTERRUPTED
inline constexpr int kDownloadCompleted = 2;    // ..._COMPLETED

// The handlers below name these types in their Invoke parameters before the full definitions come.
// A pointer to an incomplete type is enough for a declaration; only code that calls through the
// pointer needs the definition.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2DownloadOperation;
struct ICoreWebView2Environment;
struct ICoreWebView2WebResourceResponse;

// ---- Handlers the shell implements: IUnknown + Invoke ----------------------

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  // The id that an implementing class compares against in its QueryInterface, next to
  // IID_IUnknown. As a static constexpr member it is implicitly inline and takes no room in the
  // object or the vtable, so it can be bound to a REFIID without a separate definition.
  static constexpr GUID kIid = {0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
  // Slot 3 of the vtable, after QueryInterface, AddRef and Release. `result` is only usable when
  // `error_code` is a success, and it is borrowed for the call: a handler that keeps the
  // environment must AddRef it. STDMETHODCALLTYPE has to be repeated in every override, because on
  // 32-bit x86 it decides who clears the stack.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, ICoreWebView2Environment* result) = 0;
};

// Second step of the asynchronous start: the environment from the first handler is asked for a
// controller, and the controller delivered here gives the web view through get_CoreWebView2.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  static constexpr GUID kIid = {0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
  // Called later from the message loop of the thread that asked, so the parent window may have
  // been destroyed in the meantime; an implementation has to cope with that as well as with a
  // failed `error_code`. The controller must be AddRef'ed to outlive the call, as releasing the
  // last reference closes the web view.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, ICoreWebView2Controller* result) = 0;
};

// Declared ahead of its definition so that the handler can name it; the same pattern is used for
// the other event arguments.
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  static constexpr GUID kIid = {0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
  // Runs for requests that match a filter set with AddWebResourceRequestedFilter; registering the
  // handler alone brings no calls. The answer is given by putting a response into `args`, and if
  // none is put the request goes on as usual.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  static constexpr GUID kIid = {0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
  // Receives what the page posts with window.chrome.webview.postMessage. The sending document is
  // known only through get_Source of `args`, so that is the value to check before the message is
  // acted on.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  static constexpr GUID kIid = {0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
  // The same handler type serves add_NavigationStarting and add_FrameNavigationStarting, and
  // nothing in the arguments tells a main-frame navigation from one in a frame. Where the two need
  // different treatment, use separate handler objects.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  static constexpr GUID kIid = {0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
  // Called for window.open and for links that target a new window. If the handler neither marks
  // the arguments handled nor supplies a window, the runtime opens a window of its own.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

struct ICoreWebView2PermissionRequestedEventArgs;
struct ICoreWebView2PermissionRequestedEventHandler : IUnknown {
  static constexpr GUID kIid = {0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}};
  // Called when a page asks for something like the camera, location or notifications. Leaving the
  // state untouched keeps the runtime's default, which is normally to ask the user, so a refusal
  // has to be set explicitly with kPermissionStateDeny.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2PermissionRequestedEventArgs* args) = 0;
};

struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  static constexpr GUID kIid = {0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
  // Covers failures of different weight in one event, so get_ProcessFailedKind has to be read
  // before choosing between a reload and building the web view anew.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

struct ICoreWebView2DownloadStartingEventArgs;
struct ICoreWebView2DownloadStartingEventHandler : IUnknown {
  static constexpr GUID kIid = {0xefedc989, 0xc396, 0x41ca, {0x83, 0xf7, 0x07, 0xf8, 0x45, 0xa5, 0x57, 0x24}};
  // Runs before the download's file is settled, which makes it the place to change the path,
  // cancel, or take the ICoreWebView2DownloadOperation for following the progress.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2DownloadStartingEventArgs* args) = 0;
};

// A download's StateChanged: `args` is always null.
struct ICoreWebView2AcceleratorKeyPressedEventArgs;
struct ICoreWebView2AcceleratorKeyPressedEventHandler : IUnknown {
  static constexpr GUID kIid = {0xb29c7e28, 0xfa79, 0x41a8, {0x8e, 0x44, 0x65, 0x81, 0x1c, 0x76, 0xdc, 0xb2}};
  // The sender is the controller and not the web view, since keys are reported by the object that
  // hosts it in the window. The browser waits for this call before it handles the key, so slow
  // work here is felt as delay in typing.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller* sender,
                                           ICoreWebView2AcceleratorKeyPressedEventArgs* args) = 0;
};

struct ICoreWebView2StateChangedEventHandler : IUnknown {
  static constexpr GUID kIid = {0x81336594, 0x7ede, 0x4ba9, {0xbf, 0x71, 0xac, 0xf0, 0xa9, 0x5b, 0x58, 0xdd}};
  // Says only that the state changed, not to what: the new value comes from get_State on `sender`.
  // It can be kDownloadCompleted or kDownloadInterrupted, and the handler should be removed with
  // its token once no more changes are of interest.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2DownloadOperation* sender, IUnknown* args) = 0;
};

struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  static constexpr GUID kIid = {0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
  // `id` is the key that RemoveScriptToExecuteOnDocumentCreated takes. The string belongs to the
  // caller and has to be copied if it is wanted after the call.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, LPCWSTR id) = 0;
};

// ExecuteScript's answer: the script's value as JSON ("null" for undefined or a value JSON cannot hold).
struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
  static constexpr GUID kIid = {0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};
  // `result_json` is JSON text even for a plain string: a script that yields ab arrives as "ab"
  // with its quotes, so it needs parsing and not just copying. The pointer is valid for the call
  // only.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, LPCWSTR result_json) = 0;
};

// ---- Interfaces the runtime implements --------------------------------------

struct ICoreWebView2Environment : IUnknown {
  // Slot 3, directly after the three IUnknown methods. S_OK means only that creation has begun;
  // the outcome comes through `handler`.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent_window, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  // Builds a response without sending it: the result goes to put_Response of a pending request.
  // `headers` is one string with the header lines separated by line breaks. The caller owns a
  // reference to `*response` and must release it.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status_code,
                                                              LPCWSTR reason_phrase, LPCWSTR headers,
                                                              ICoreWebView2WebResourceResponse** response) = 0;
};

// Holds the web view's place in its parent window: visibility, bounds, focus and lifetime. Its
// methods fill slots 3 to 25, and get_CoreWebView2 is last, so a line lost anywhere above it would
// turn that call into a call of another method.
struct ICoreWebView2Controller : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* is_visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL is_visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
  // The rectangle is relative to the client area of the parent window. The web view does not
  // follow its parent by itself, so this has to be called whenever the parent is resized.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom_factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom_factor) = 0;
  // The event methods with an IUnknown* handler hold a slot and give no type checking: any COM
  // pointer compiles, whatever its Invoke expects.
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom_factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) = 0;
  // Takes an ICoreWebView2AcceleratorKeyPressedEventHandler, although the parameter is a plain
  // IUnknown*. The compiler will not object to a different handler, whose Invoke would then be
  // called with the wrong argument types.
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent_window) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent_window) = 0;
  // Needed when the parent window moves without a change of size; otherwise pop-ups the browser
  // places on the screen, such as drop-down lists, can appear at the old position.
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  // Ends the web view at once, whatever references are still held. Those references must still be
  // released, but calls through them can be expected to fail.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // Returns a counted reference, like the other getters that give an interface, so the caller
  // releases it.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** core_web_view2) = 0;
};

// Nine get/put pairs in slots 3 to 20. The later settings interfaces continue from slot 21, so a
// method added or dropped here moves all of theirs. Changes generally take effect with the next
// navigation, so settings belong before the first Navigate.
struct ICoreWebView2Settings : IUnknown {
  static constexpr GUID kIid = {0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) = 0;
  // Governs both directions of messaging: with FALSE the page's posts do not reach
  // WebMessageReceived and the host's PostWebMessage calls do not reach the page.
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) = 0;
};

// Runtime 1.0.864.35 and later; got from the settings with QueryInterface.
struct ICoreWebView2Settings2 : ICoreWebView2Settings {
  // Hides the kIid inherited from ICoreWebView2Settings. Without a line like this,
  // ICoreWebView2Settings2::kIid would still compile but name the base's id, and QueryInterface
  // could return a vtable that ends before slot 21.
  static constexpr GUID kIid = {0xee9a0f68, 0xf46c, 0x4e32, {0xac, 0x23, 0xef, 0x8c, 0xac, 0x22, 0x4d, 0x2a}};
  // Slot 21, the first after the base's 18 methods (3 + 18 = 21). The returned string is allocated
  // for the caller, who frees it with CoTaskMemFree, as with the other LPWSTR* getters.
  virtual HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* user_agent) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR user_agent) = 0;
};

// Extends the chain by slots 23 and 24. An older runtime may offer ICoreWebView2Settings2 without
// this one, so a separate QueryInterface is needed and its failure has to be handled.
struct ICoreWebView2Settings3 : ICoreWebView2Settings2 {
  static constexpr GUID kIid = {0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
  virtual HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* value) = 0;
  // FALSE turns off browser shortcuts such as find, print and reload, but leaves editing keys like
  // copy and paste working.
  virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) = 0;
};

// The first version of the web view's interface, slots 3 to 60. It has no kIid because it is
// obtained from the controller's get_CoreWebView2 and not by QueryInterface; the versions below
// build on exactly these 58 methods.
struct ICoreWebView2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  // Returns once the navigation is started, not when the page is loaded. Handlers, filters and
  // start scripts that the first page depends on have to be in place before this call.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html_content) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;
  // Needed besides add_NavigationStarting to see navigations of iframes, which the main event does
  // not report.
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                                EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                            EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                      EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;
  // The script runs in each document created afterwards, before the page's own scripts, and not in
  // the one already loaded. Registration is asynchronous, so wait for `handler` before navigating
  // if the first page must have the script.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR java_script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
  // `handler` is an ICoreWebView2ExecuteScriptCompletedHandler passed as IUnknown*, so its type is
  // not checked here. The script runs asynchronously in the current document and its value comes
  // only through the handler.
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR java_script, IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(int image_format, IStream* image_stream, IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  // The text must be valid JSON and reaches the page as a parsed value, while
  // PostWebMessageAsString delivers it as a plain string.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR web_message_as_json) = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR web_message_as_string) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR method_name, LPCWSTR parameters_as_json,
                                                               IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* can_go_back) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* can_go_forward) = 0;
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR event_name, IUnknown** receiver) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(IUnknown* handler,
                                                                         EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* contains_full_screen_element) = 0;
  // Only half of the setup: without AddWebResourceRequestedFilter no request is reported.
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) = 0;
  // `uri` may hold the wildcards * and ?, and a request is reported only if both it and
  // `resource_context` match; kWebResourceContextAll leaves the choice to the address alone.
  // Removing a filter takes the same pair of values.
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int resource_context) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri, int resource_context) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) = 0;
};

// ICoreWebView2_2 and _3 are declared only for their place in the vtable of
// ICoreWebView2_4; the shell calls none of their methods.
struct ICoreWebView2_2 : ICoreWebView2 {
  // Slot 61, following the 58 methods of ICoreWebView2. The two versions in between take up slots
  // 61 to 72, which is why they must be complete even though they are never called.
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(IUnknown* handler,
                                                                    EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(IUnknown* request) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CookieManager(IUnknown** cookie_manager) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** environment) = 0;
};

struct ICoreWebView2_3 : ICoreWebView2_2 {
  virtual HRESULT STDMETHODCALLTYPE TrySuspend(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE Resume() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* is_suspended) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR host_name, LPCWSTR folder_path,
                                                                      int access_kind) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR host_name) = 0;
};

// Runtime 1.0.902.49 and later; got from the web view with QueryInterface.
struct ICoreWebView2_4 : ICoreWebView2_3 {
  // The id belongs to this version alone. ICoreWebView2_2 and ICoreWebView2_3 declare none, so
  // naming kIid on them is a compile error and not a silent use of another id.
  static constexpr GUID kIid = {0x20d02d59, 0x6df2, 0x42dc, {0xbd, 0x06, 0xf9, 0x8a, 0x69, 0x4b, 0x13, 0x02}};
  virtual HRESULT STDMETHODCALLTYPE add_FrameCreated(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken token) = 0;
  // Slot 75: 61 to 67 belong to ICoreWebView2_2, 68 to 72 to ICoreWebView2_3, and FrameCreated
  // takes 73 and 74. On a runtime too old for this interface the QueryInterface fails and
  // downloads cannot be observed this way.
  virtual HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                                         EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) = 0;
};

// One running download, obtained from the starting event. Keep a counted reference for as long as
// it is followed, because the event's arguments are not meant to outlive their handler.
struct ICoreWebView2DownloadOperation : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE add_BytesReceivedChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_BytesReceivedChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_EstimatedEndTimeChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_EstimatedEndTimeChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                                     EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContentDisposition(LPWSTR* content_disposition) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MimeType(LPWSTR* mime_type) = 0;
  // Can be negative when the server gave no length, so check it before using it as a divisor for a
  // percentage.
  virtual HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* total_bytes_to_receive) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* bytes_received) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_EstimatedEndTime(LPWSTR* estimated_end_time) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* result_file_path) = 0;
  // A COREWEBVIEW2_DOWNLOAD_STATE (kDownload...).
  virtual HRESULT STDMETHODCALLTYPE get_State(int* download_state) = 0;
  // A COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON.
  virtual HRESULT STDMETHODCALLTYPE get_InterruptReason(int* interrupt_reason) = 0;
};

struct ICoreWebView2DownloadStartingEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** download_operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
  // TRUE stops the download before anything is kept. Cancel and Handled are separate: Handled
  // concerns only what the user is shown.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  // The path the runtime would save to: the download folder and the name the page suggested.
  virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* result_file_path) = 0;
  // Expects a full path including the file name. It counts only while the starting event is being
  // handled; later the path can just be read from the operation.
  virtual HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR result_file_path) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
  // TRUE hides the runtime's own download dialog.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

// Cut off after get_Uri, so only the address of a request can be read here. Further methods would
// have to be added in the interface's order, starting at slot 4.
struct ICoreWebView2WebResourceRequest : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
};

// Used as an opaque object: it is made by CreateWebResourceResponse, handed to put_Response and
// released, for which the IUnknown methods suffice.
struct ICoreWebView2WebResourceResponse : IUnknown {};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) = 0;
  // Must be called before the handler's Invoke returns, as the interface is declared here without
  // a deferral that would allow a later answer.
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
};

// COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN
inline constexpr int kKeyEventKindKeyDown = 0;

struct ICoreWebView2AcceleratorKeyPressedEventArgs : IUnknown {
  // Distinguishes press from release, so one keystroke can arrive more than once. Combinations
  // with Alt come as a system-key kind, which a comparison with kKeyEventKindKeyDown leaves out.
  virtual HRESULT STDMETHODCALLTYPE get_KeyEventKind(int* kind) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* lparam) = 0;
  // The untyped pointer stands for a structure that the runtime writes to, so a call would need a
  // buffer of the right size; the slot is kept so that get_Handled and put_Handled stay in place.
  virtual HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(void* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
  // TRUE keeps the key from the browser and the page; it has to be set during Invoke, for the key
  // is passed on right after.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  // The address of the document that posted the message, not necessarily the one now shown by the
  // web view. Free the string with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* web_message_as_json) = 0;
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* is_user_initiated) = 0;
  // A server redirect raises the event again with the new address, so a check of get_Uri has to be
  // made each time and not only for the first address.
  virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* is_redirected) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(IUnknown** request_headers) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
  // Effective only during Invoke. TRUE leaves the current page in place.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* new_window) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** new_window) = 0;
  // TRUE without a put_NewWindow means that no window opens, which lets the host open the address
  // elsewhere or drop it.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PermissionKind(int* kind) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* is_user_initiated) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_State(int* state) = 0;
  // Takes a COREWEBVIEW2_PERMISSION_STATE such as kPermissionStateDeny, passed as an int because
  // the COM enums have the size of one.
  virtual HRESULT STDMETHODCALLTYPE put_State(int state) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(IUnknown** deferral) = 0;
};

struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  // Yields one of the kinds listed at the top or another value: the runtime has more kinds than
  // those three, so a caller needs a default case.
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* kind) = 0;
};

// ---- Entry points ------------------------------------------------------------

// WebView2Loader.dll's documented entry.
using CreateEnvironmentWithOptionsFn = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_executable_folder, PCWSTR user_data_folder, IUnknown* environment_options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// The installed runtime's own entry in EmbeddedBrowserWebView.dll, which the
// loader calls: `runtime_type` 0 is an installed (Evergreen) runtime.
using CreateEnvironmentInternalFn = HRESULT(STDAPICALLTYPE*)(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* environment_options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace vetrio::wv2

#pragma GCC diagnostic pop

#endif  // VETRIO_SRC_WEBVIEW2_ABI_H_
