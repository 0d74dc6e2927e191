// Quick entry on Windows: a small box to write one item in, above the other windows
// (WS_EX_TOPMOST), with no taskbar entry (WS_EX_TOOLWINDOW), in the upper part of the work
// area of the monitor with the pointer. Enter hands the trimmed sentence on; once it is taken
// the box closes and the foreground goes back to the window that had it before the box
// opened. Esc closes it the same way; losing the activation (a click elsewhere) only hides it.
// While open it can show the clipboard's text as an offer under the field, which Tab fills in.
// The main window is left where it is. Main thread only: the thread that runs the message loop
// of the main window; `send` and its `done` are called on it too.
#ifndef VETRIO_SRC_WINDOWS_CAPTURE_BOX_WIN_H_
#define VETRIO_SRC_WINDOWS_CAPTURE_BOX_WIN_H_

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

namespace vetrio {

// The window class of the box, and the ids of its lines (GetDlgItem): the Windows test
// runtime finds them so.
inline constexpr wchar_t kCaptureBoxClass[] = L"vetrio.capture";
inline constexpr int kCaptureFieldId = 1;
inline constexpr int kCaptureNoteId = 2;
inline constexpr int kCaptureOfferId = 3;
// The capture hotkey's id, Ctrl+Alt+Space as registered for the main window (the Windows test
// runtime posts WM_HOTKEY with it).
inline constexpr int kCaptureHotkeyId = 1;

// Hands `text` (UTF-8, trimmed, not empty) on; `done(true)` when it was taken, `done(false)`
// when there is nothing to take it (signed out): the box then keeps it and says so. `done` may
// be called later, from the message loop, or not at all once the box is gone.
using CaptureSend = std::function<void(const std::string& text, std::function<void(bool taken)> done)>;

class CaptureBox {
 public:
  // Makes the (hidden) box; main thread only, after COM and the process's DPI awareness are set.
  explicit CaptureBox(CaptureSend send);
  ~CaptureBox();
  CaptureBox(const CaptureBox&) = delete;
  CaptureBox& operator=(const CaptureBox&) = delete;

  // Shows the box in front with the keyboard focus in its field (its text, kept from a sentence
  // that was not taken, selected). Call it where the process may take the foreground (a
  // hotkey's message, a menu command). True when the box was closed and opens now (its offer
  // cleared, the window in front remembered); false when it was open already and is only
  // brought to the front again.
  bool Open();

  // Shows `text` (UTF-8) as the offer line under the field while the box is open: "剪贴板：",
  // its first line cut with "…" to fit, and the hint "Tab 填入". Tab then puts the whole text
  // in the field (its line breaks as spaces, as the field has one line; its ends trimmed) and
  // the line goes. Nothing when the box is closed or `text` is blank.
  void Offer(const std::string& text);

  bool IsOpen() const { return open_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK FieldProc(HWND field, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);

  // Enter: sends the field's trimmed text, unless it is blank or a sentence is on its way.
  void Submit();
  // Tab: the offer into the field.
  void TakeOffer();
  // Hides the box; with `give_back`, the remembered window gets the foreground again first.
  void Close(bool give_back);
  // Puts the box on the monitor with the pointer, sized for that monitor's scale.
  void Place();
  // Makes the fonts for `dpi` and lays the lines out; the client height they need.
  int Layout(UINT dpi);
  // Resizes the box to its lines after one was shown or hidden.
  void Refit();
  void ShowLine(HWND line, bool show);
  void WriteOfferLine();

  CaptureSend send_;
  HWND window_ = nullptr;
  HWND field_ = nullptr;
  HWND note_ = nullptr;
  HWND offer_line_ = nullptr;
  WNDPROC field_proc_ = nullptr;
  HFONT field_font_ = nullptr;
  HFONT line_font_ = nullptr;
  UINT dpi_ = 0;
  HWND previous_ = nullptr;  // the window in front before the box opened
  std::wstring offer_;
  bool open_ = false;
  bool sending_ = false;
  // Dropped with the box: a `done` that comes after that finds it expired.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace vetrio

#endif  // VETRIO_SRC_WINDOWS_CAPTURE_BOX_WIN_H_
