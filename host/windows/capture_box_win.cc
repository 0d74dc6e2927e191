// The quick-entry box on Win32: a bordered WS_POPUP with a single-line EDIT (comctl32 6, for
// its cue banner) subclassed for Enter, Esc and Tab, and two STATIC lines, the note and the
// clipboard's offer, shown when needed.
#include "capture_box_win.h"

#include <commctrl.h>

#include <algorithm>
#include <cwctype>
#include <utility>

#include "wide_text.h"

namespace vetrio {
namespace {

// In logical pixels (96 dpi).
constexpr int kBoxWidth = 520;
constexpr int kPadding = 12;
constexpr int kLineGap = 6;
constexpr int kFieldInset = 10;  // the field's height beyond its font's
// As much as the page offers from the clipboard (4000 UTF-16 units).
constexpr int kMaxLength = 4000;
constexpr DWORD kStyle = WS_POPUP | WS_BORDER | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
constexpr wchar_t kPlaceholder[] = L"记一条：回车保存，Esc 关闭";
constexpr wchar_t kSignedOutNote[] = L"请先在理迅里登录，这句还在框里。";
constexpr wchar_t kOfferHead[] = L"剪贴板：";
constexpr wchar_t kOfferTail[] = L"   Tab 填入";
constexpr wchar_t kEllipsis[] = L"…";
// The most of the offer's first line that is measured for the line.
constexpr size_t kLongestOfferLine = 400;

int Scale(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

// The scale of `monitor`, from shcore when the system has it (loaded by name, so that the
// executable imports nothing more); else the system's.
UINT MonitorDpi(HMONITOR monitor) {
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static const auto get = [] {
    const HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return shcore == nullptr ? nullptr
                             : reinterpret_cast<GetDpiForMonitorFn>(
                                   reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
  }();
  UINT x = 0;
  UINT y = 0;
  if (get != nullptr && SUCCEEDED(get(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)) && x != 0) return x;
  const UINT system = GetDpiForSystem();
  return system != 0 ? system : USER_DEFAULT_SCREEN_DPI;
}

// The system's message font at `dpi`, `percent` of its size.
HFONT MessageFont(UINT dpi, int percent) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
    metrics.lfMessageFont = LOGFONTW{};
    metrics.lfMessageFont.lfHeight = -Scale(12, dpi);
    metrics.lfMessageFont.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(metrics.lfMessageFont.lfFaceName, L"Microsoft YaHei UI", LF_FACESIZE);
  }
  metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, percent, 100);
  return CreateFontIndirectW(&metrics.lfMessageFont);
}

// The height of a line of text in `font`, in pixels.
int TextHeight(HFONT font) {
  HDC dc = GetDC(nullptr);
  const HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return metrics.tmHeight;
}

bool IsBlank(wchar_t c) { return std::iswspace(c) != 0 || c == L'\u3000' || c == L'\u00A0'; }

std::wstring Trimmed(const std::wstring& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// `text`'s first `length` code units, one less when that would split a surrogate pair.
std::wstring Prefix(const std::wstring& text, size_t length) {
  length = std::min(length, text.size());
  if (length > 0 && length < text.size() && IS_HIGH_SURROGATE(text[length - 1])) --length;
  return text.substr(0, length);
}

// `text` on one line: each line break (CR LF, CR or LF) a space; at most kMaxLength units.
std::wstring OneLine(const std::wstring& text) {
  std::wstring line;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') continue;
    line += text[i] == L'\r' || text[i] == L'\n' ? L' ' : text[i];
  }
  return Prefix(line, kMaxLength);
}

}  // namespace

CaptureBox::CaptureBox(CaptureSend send) : send_(std::move(send)) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kCaptureBoxClass;
  RegisterClassExW(&window_class);
  window_ = CreateWindowExW(kExStyle, kCaptureBoxClass, L"记一条", kStyle, 0, 0, 0, 0, nullptr, nullptr, instance,
                            this);
  if (window_ == nullptr) return;
  field_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 0,
                           0, 0, 0, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kCaptureFieldId)), instance,
                           nullptr);
  note_ = CreateWindowExW(0, L"STATIC", kSignedOutNote, WS_CHILD | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0, window_,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(kCaptureNoteId)), instance, nullptr);
  offer_line_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0, window_,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kCaptureOfferId)), instance, nullptr);
  if (field_ == nullptr) return;
  SendMessageW(field_, EM_SETLIMITTEXT, kMaxLength, 0);
  SendMessageW(field_, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(kPlaceholder));
  field_proc_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(field_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CaptureBox::FieldProc)));
}

CaptureBox::~CaptureBox() {
  if (window_ != nullptr) DestroyWindow(window_);
  if (field_font_ != nullptr) DeleteObject(field_font_);
  if (line_font_ != nullptr) DeleteObject(line_font_);
}

bool CaptureBox::Open() {
  if (window_ == nullptr) return false;
  const bool opening = !open_;
  if (opening) {
    const HWND front = GetForegroundWindow();
    previous_ = front != window_ && front != nullptr && IsWindowVisible(front) ? front : nullptr;
    offer_.clear();
    ShowWindow(note_, SW_HIDE);
    ShowWindow(offer_line_, SW_HIDE);
    Place();
    open_ = true;
  }
  ShowWindow(window_, SW_SHOW);
  SetForegroundWindow(window_);
  SetFocus(field_);
  if (opening) SendMessageW(field_, EM_SETSEL, 0, -1);
  return opening;
}

void CaptureBox::Offer(const std::string& text) {
  if (!open_) return;
  std::wstring offer = Widen(text);
  if (Trimmed(offer).empty()) return;
  offer_ = std::move(offer);
  WriteOfferLine();
  ShowLine(offer_line_, true);
}

void CaptureBox::WriteOfferLine() {
  std::wstring first = Trimmed(offer_);
  const size_t line_end = first.find_first_of(L"\r\n");
  // More lines after the first: the line shown says so.
  const std::wstring more = line_end != std::wstring::npos ? kEllipsis : L"";
  first = Prefix(first.substr(0, line_end), kLongestOfferLine);
  RECT client{};
  GetClientRect(window_, &client);
  const int room = client.right - 2 * Scale(kPadding, dpi_);
  HDC dc = GetDC(window_);
  const HGDIOBJ old = SelectObject(dc, line_font_);
  const auto fits = [&](const std::wstring& line) {
    SIZE size{};
    GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &size);
    return size.cx <= room;
  };
  std::wstring line = kOfferHead + first + more + kOfferTail;
  if (!fits(line)) {
    // The longest start of the first line that fits with the ellipsis.
    size_t low = 0;
    size_t high = first.size();
    while (low < high) {
      const size_t middle = (low + high + 1) / 2;
      if (fits(kOfferHead + Prefix(first, middle) + kEllipsis + kOfferTail)) {
        low = middle;
      } else {
        high = middle - 1;
      }
    }
    line = kOfferHead + Prefix(first, low) + kEllipsis + kOfferTail;
  }
  SelectObject(dc, old);
  ReleaseDC(window_, dc);
  SetWindowTextW(offer_line_, line.c_str());
}

void CaptureBox::TakeOffer() {
  if (offer_.empty()) return;
  const std::wstring text = Trimmed(OneLine(offer_));
  SetWindowTextW(field_, text.c_str());
  SendMessageW(field_, EM_SETSEL, static_cast<WPARAM>(text.size()), static_cast<LPARAM>(text.size()));
  SendMessageW(field_, EM_SCROLLCARET, 0, 0);
  offer_.clear();
  ShowLine(offer_line_, false);
}

void CaptureBox::Submit() {
  const std::wstring text = Trimmed(WindowText(field_));
  if (text.empty() || sending_) return;
  sending_ = true;
  std::weak_ptr<char> alive = alive_;
  send_(Narrow(text.c_str()), [this, alive, text](bool taken) {
    if (alive.expired()) return;
    sending_ = false;
    if (!taken) {
      if (open_) ShowLine(note_, true);
      return;
    }
    // Cleared only when the field still holds what was sent.
    if (Trimmed(WindowText(field_)) == text) SetWindowTextW(field_, L"");
    Close(true);
  });
}

void CaptureBox::Close(bool give_back) {
  if (!open_) return;
  open_ = false;
  const HWND back = give_back ? previous_ : nullptr;
  previous_ = nullptr;
  // The box is still in front, so its process may hand the foreground on.
  if (back != nullptr && IsWindow(back) && IsWindowVisible(back)) SetForegroundWindow(back);
  ShowWindow(window_, SW_HIDE);
  ShowWindow(note_, SW_HIDE);
  ShowWindow(offer_line_, SW_HIDE);
  offer_.clear();
}

void CaptureBox::Place() {
  POINT pointer{};
  GetCursorPos(&pointer);
  const HMONITOR monitor = MonitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) {
    info.rcWork = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  const UINT dpi = MonitorDpi(monitor);
  RECT outer{0, 0, Scale(kBoxWidth, dpi), Layout(dpi)};
  AdjustWindowRectExForDpi(&outer, kStyle, FALSE, kExStyle, dpi);
  const RECT& work = info.rcWork;
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  const int x = work.left + std::max(0, static_cast<int>(work.right - work.left - width) / 2);
  const int y = work.top + (work.bottom - work.top) / 4;
  SetWindowPos(window_, HWND_TOPMOST, x, y, width, height, SWP_NOACTIVATE);
  // Placed there, the window may have taken another scale than the monitor's answer.
  if (const UINT taken = GetDpiForWindow(window_); taken != 0 && taken != dpi) {
    Layout(taken);
    Refit();
  }
}

int CaptureBox::Layout(UINT dpi) {
  if (dpi != dpi_ || field_font_ == nullptr) {
    dpi_ = dpi;
    if (field_font_ != nullptr) DeleteObject(field_font_);
    if (line_font_ != nullptr) DeleteObject(line_font_);
    field_font_ = MessageFont(dpi, 130);
    line_font_ = MessageFont(dpi, 100);
    SendMessageW(field_, WM_SETFONT, reinterpret_cast<WPARAM>(field_font_), FALSE);
    SendMessageW(note_, WM_SETFONT, reinterpret_cast<WPARAM>(line_font_), FALSE);
    SendMessageW(offer_line_, WM_SETFONT, reinterpret_cast<WPARAM>(line_font_), FALSE);
  }
  const int padding = Scale(kPadding, dpi);
  const int width = Scale(kBoxWidth, dpi) - 2 * padding;
  const int field_height = TextHeight(field_font_) + Scale(kFieldInset, dpi);
  const int line_height = TextHeight(line_font_) + Scale(2, dpi);
  int y = padding;
  MoveWindow(field_, padding, y, width, field_height, TRUE);
  y += field_height;
  for (const HWND line : {note_, offer_line_}) {
    if ((GetWindowLongPtrW(line, GWL_STYLE) & WS_VISIBLE) == 0) continue;
    y += Scale(kLineGap, dpi);
    MoveWindow(line, padding, y, width, line_height, TRUE);
    y += line_height;
  }
  return y + padding;
}

void CaptureBox::Refit() {
  RECT outer{0, 0, Scale(kBoxWidth, dpi_), Layout(dpi_)};
  AdjustWindowRectExForDpi(&outer, kStyle, FALSE, kExStyle, dpi_);
  SetWindowPos(window_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CaptureBox::ShowLine(HWND line, bool show) {
  if (((GetWindowLongPtrW(line, GWL_STYLE) & WS_VISIBLE) != 0) == show) return;
  ShowWindow(line, show ? SW_SHOWNA : SW_HIDE);
  Refit();
}

LRESULT CALLBACK CaptureBox::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* box = static_cast<CaptureBox*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    box->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(box));
  }
  auto* box = reinterpret_cast<CaptureBox*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (box == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return box->Handle(message, wparam, lparam);
}

LRESULT CaptureBox::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_ACTIVATE:
      // A click elsewhere: the box goes, and the focus stays where the user put it.
      if (LOWORD(wparam) == WA_INACTIVE) {
        Close(false);
      } else if (field_ != nullptr) {
        SetFocus(field_);
      }
      return 0;
    case WM_SETFOCUS:
      if (field_ != nullptr) SetFocus(field_);
      return 0;
    case WM_CLOSE:  // Alt+F4: as Esc; the box is hidden, never destroyed, when closed
      Close(true);
      return 0;
    case WM_CTLCOLORSTATIC: {
      const auto dc = reinterpret_cast<HDC>(wparam);
      SetTextColor(dc, GetSysColor(reinterpret_cast<HWND>(lparam) == offer_line_ ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(COLOR_WINDOW));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    }
    case WM_DPICHANGED: {
      // Moved to a display with another scale: the box keeps its place and takes that scale.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      Layout(HIWORD(wparam));
      SetWindowPos(window_, nullptr, suggested->left, suggested->top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      Refit();
      if (!offer_.empty()) WriteOfferLine();
      return 0;
    }
    default:
      return DefWindowProcW(window_, message, wparam, lparam);
  }
}

// Enter, Esc and Tab are the box's; taken at the key press, and their characters dropped,
// so that the single-line field does not beep at them.
LRESULT CALLBACK CaptureBox::FieldProc(HWND field, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* box = reinterpret_cast<CaptureBox*>(GetWindowLongPtrW(GetParent(field), GWLP_USERDATA));
  if (box == nullptr) return DefWindowProcW(field, message, wparam, lparam);
  if (message == WM_KEYDOWN) {
    switch (wparam) {
      case VK_RETURN:
        box->Submit();
        return 0;
      case VK_ESCAPE:
        box->Close(true);
        return 0;
      case VK_TAB:
        box->TakeOffer();
        return 0;
      default:
        break;
    }
  } else if (message == WM_CHAR && (wparam == L'\r' || wparam == L'\n' || wparam == 0x1B || wparam == L'\t')) {
    return 0;
  } else if (message == WM_GETDLGCODE) {
    return CallWindowProcW(box->field_proc_, field, message, wparam, lparam) | DLGC_WANTALLKEYS;
  }
  return CallWindowProcW(box->field_proc_, field, message, wparam, lparam);
}

}  // namespace vetrio
