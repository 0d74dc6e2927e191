// The few Windows Runtime interfaces the toasts use (Windows.UI.Notifications and
// Windows.Data.Xml.Dom), declared here because mingw-w64 ships no header for either
// namespace. IInspectable, HSTRING and EventRegistrationToken come from mingw's own
// headers. Each interface lists its methods in the order of its vtable (after IUnknown's
// three and IInspectable's three slots); an interface is declared up to the last method
// called, and methods never called keep their slot with opaque parameters.
//
// The delegates TypedEventHandler<ToastNotification, ...> are parameterized interfaces:
// their IIDs are derived from the type signature (the Windows Runtime's UUID v5 over
// "pinterface({9de1c534-6ae1-11e0-84e1-18a905bcc53f};rc(Windows.UI.Notifications.
// ToastNotification;{997e2675-...});<argument>)"), and were computed so.
#ifndef VETRIO_SRC_WINDOWS_TOAST_ABI_H_
#define VETRIO_SRC_WINDOWS_TOAST_ABI_H_

#include <windows.h>
#include <eventtoken.h>
#include <inspectable.h>

// COM objects are destroyed by their own Release, never through an interface
// pointer, so the interfaces have no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace vetrio::winrt {

inline constexpr wchar_t kToastNotificationManagerClass[] = L"Windows.UI.Notifications.ToastNotificationManager";
inline constexpr wchar_t kToastNotificationClass[] = L"Windows.UI.Notifications.ToastNotification";
inline constexpr wchar_t kXmlDocumentClass[] = L"Windows.Data.Xml.Dom.XmlDocument";

// ToastDismissalReason
inline constexpr int kToastUserCanceled = 0;
inline constexpr int kToastApplicationHidden = 1;
inline constexpr int kToastTimedOut = 2;

// The factory every activatable class has: RoGetActivationFactory hands it out.
struct IActivationFactory : IInspectable {
  static constexpr GUID kIid = {0x00000035, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  virtual HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) = 0;
};

// ---- Windows.Data.Xml.Dom --------------------------------------------------------

// XmlDocument's default interface; only passed on, no method is called.
struct IXmlDocument : IInspectable {
  static constexpr GUID kIid = {0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
};

struct IXmlDocumentIO : IInspectable {
  static constexpr GUID kIid = {0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
  virtual HRESULT STDMETHODCALLTYPE LoadXmlWithSettings(HSTRING xml, IInspectable* settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE SaveToFileAsync(IInspectable* file, IInspectable** operation) = 0;
};

// ---- Windows.UI.Notifications ----------------------------------------------------

struct IToastNotification;

// TypedEventHandler<ToastNotification*, IInspectable*>: Activated. The argument is a
// ToastActivatedEventArgs.
struct IToastActivatedHandler : IUnknown {
  static constexpr GUID kIid = {0xab54de2d, 0x97d9, 0x5528, {0xb6, 0xad, 0x10, 0x5a, 0xfe, 0x15, 0x65, 0x30}};
  static constexpr bool kAgile = true;  // called on the runtime's thread
  virtual HRESULT STDMETHODCALLTYPE Invoke(IToastNotification* sender, IInspectable* args) = 0;
};

// TypedEventHandler<ToastNotification*, ToastDismissedEventArgs*>: Dismissed.
struct IToastDismissedHandler : IUnknown {
  static constexpr GUID kIid = {0x61c2402f, 0x0ed0, 0x5a18, {0xab, 0x69, 0x59, 0xf4, 0xaa, 0x99, 0xa3, 0x68}};
  static constexpr bool kAgile = true;  // called on the runtime's thread
  virtual HRESULT STDMETHODCALLTYPE Invoke(IToastNotification* sender, IInspectable* args) = 0;
};

// TypedEventHandler<ToastNotification*, ToastFailedEventArgs*>: Failed.
struct IToastFailedHandler : IUnknown {
  static constexpr GUID kIid = {0x95e3e803, 0xc969, 0x5e3a, {0x97, 0x53, 0xea, 0x2a, 0xd2, 0x2a, 0x9a, 0x33}};
  static constexpr bool kAgile = true;  // called on the runtime's thread
  virtual HRESULT STDMETHODCALLTYPE Invoke(IToastNotification* sender, IInspectable* args) = 0;
};

struct IToastActivatedEventArgs : IInspectable {
  static constexpr GUID kIid = {0xe3bf92f3, 0xc197, 0x436f, {0x82, 0x65, 0x06, 0x25, 0x82, 0x4f, 0x8d, 0xac}};
  virtual HRESULT STDMETHODCALLTYPE get_Arguments(HSTRING* arguments) = 0;
};

struct IToastDismissedEventArgs : IInspectable {
  static constexpr GUID kIid = {0x3f89d935, 0xd9cb, 0x4538, {0xa0, 0xf0, 0xff, 0xe7, 0x65, 0x99, 0x38, 0xf8}};
  virtual HRESULT STDMETHODCALLTYPE get_Reason(int* reason) = 0;  // ToastDismissalReason
};

struct IToastFailedEventArgs : IInspectable {
  static constexpr GUID kIid = {0x35176862, 0xcfd4, 0x44f8, {0xad, 0x64, 0xf5, 0x00, 0xfd, 0x89, 0x6c, 0x3b}};
  virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* error) = 0;
};

struct IToastNotification : IInspectable {
  static constexpr GUID kIid = {0x997e2675, 0x059e, 0x4e60, {0x8b, 0x06, 0x17, 0x60, 0x91, 0x7c, 0x8b, 0x80}};
  virtual HRESULT STDMETHODCALLTYPE get_Content(IXmlDocument** content) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ExpirationTime(IInspectable* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ExpirationTime(IInspectable** time) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Dismissed(IToastDismissedHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Dismissed(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Activated(IToastActivatedHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Activated(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Failed(IToastFailedHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Failed(EventRegistrationToken token) = 0;
};

// The activation factory of ToastNotification: its constructor from XML.
struct IToastNotificationFactory : IInspectable {
  static constexpr GUID kIid = {0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content, IToastNotification** toast) = 0;
};

struct IToastNotifier : IInspectable {
  static constexpr GUID kIid = {0x75927b93, 0x03f3, 0x41ec, {0x91, 0xd3, 0x6e, 0x5b, 0xac, 0x1b, 0x38, 0xe7}};
  virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* toast) = 0;
  virtual HRESULT STDMETHODCALLTYPE Hide(IToastNotification* toast) = 0;
};

// The statics of ToastNotificationManager.
struct IToastNotificationManagerStatics : IInspectable {
  static constexpr GUID kIid = {0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** notifier) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING app_id, IToastNotifier** notifier) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTemplateContent(int type, IXmlDocument** content) = 0;
};

// combase.dll's entries, found at run time (the executable imports no WinRT DLL).
using RoGetActivationFactoryFn = HRESULT(WINAPI*)(HSTRING class_id, REFIID iid, void** factory);
using WindowsCreateStringFn = HRESULT(WINAPI*)(LPCWSTR text, UINT32 length, HSTRING* string);
using WindowsDeleteStringFn = HRESULT(WINAPI*)(HSTRING string);
using WindowsGetStringRawBufferFn = PCWSTR(WINAPI*)(HSTRING string, UINT32* length);

}  // namespace vetrio::winrt

#pragma GCC diagnostic pop

#endif  // VETRIO_SRC_WINDOWS_TOAST_ABI_H_
