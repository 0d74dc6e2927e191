// The quick-entry box on GTK 3, with the X11 calls that give the focus back.
#include "capture_box_gtk.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace vetrio {
namespace {

constexpr int kBoxWidth = 520;
// The field holds as much as the page's clipboard offer may be (4000 UTF-16 units).
constexpr int kFieldChars = 4000;
// How much of the offer's first line the box shows.
constexpr glong kOfferShownChars = 40;

// "剪贴板：" with the first line of `text`, cut with "…" when longer.
std::string OfferLine(const std::string& text) {
  const std::string first = text.substr(0, text.find_first_of("\r\n"));
  const bool cut = first.size() < text.size() || g_utf8_strlen(first.c_str(), -1) > kOfferShownChars;
  gchar* shown = g_utf8_substring(first.c_str(), 0, std::min(g_utf8_strlen(first.c_str(), -1), kOfferShownChars));
  std::string line = "剪贴板：" + std::string(shown) + (cut ? "…" : "") + "　Tab 填入";
  g_free(shown);
  return line;
}

Display* XDisplay() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_X11_DISPLAY(display) ? GDK_DISPLAY_XDISPLAY(display) : nullptr;
}

// The monitor the pointer is on, or the primary one.
GdkRectangle PointerMonitorArea() {
  GdkRectangle area{0, 0, 0, 0};
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return area;
  GdkMonitor* monitor = nullptr;
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      int x = 0;
      int y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
  }
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

}  // namespace

CaptureBox::CaptureBox(CaptureSend send) : send_(std::move(send)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), "记一条");
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), TRUE);
  gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_default_size(GTK_WINDOW(window_), kBoxWidth, -1);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(column), 12);
  entry_ = gtk_entry_new();
  gtk_entry_set_max_length(GTK_ENTRY(entry_), kFieldChars);
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), "记一条：回车保存，Esc 关闭");
  note_ = gtk_label_new("请先在理迅里登录，这句还在框里。");
  gtk_label_set_xalign(GTK_LABEL(note_), 0);
  offer_label_ = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(offer_label_), 0);
  gtk_label_set_ellipsize(GTK_LABEL(offer_label_), PANGO_ELLIPSIZE_END);
  gtk_style_context_add_class(gtk_widget_get_style_context(offer_label_), GTK_STYLE_CLASS_DIM_LABEL);
  gtk_box_pack_start(GTK_BOX(column), entry_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), offer_label_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), note_, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window_), column);
  gtk_widget_show_all(column);
  gtk_widget_hide(note_);
  gtk_widget_hide(offer_label_);
  g_signal_connect(entry_, "activate", G_CALLBACK(OnActivate), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKey), this);
  // The box is hidden, never destroyed, when closed.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<CaptureBox*>(self)->Close();
                     return TRUE;
                   }), this);
}

CaptureBox::~CaptureBox() {
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void CaptureBox::Open(std::uint32_t time) {
  if (!open_) {
    previous_ = 0;
    if (Display* display = XDisplay()) {
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(display, &focus, &revert);
      if (focus != None && focus != PointerRoot) previous_ = focus;
    }
    const GdkRectangle area = PointerMonitorArea();
    gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - kBoxWidth) / 2, area.y + area.height / 4);
    open_ = true;
    offer_.clear();
    gtk_widget_hide(offer_label_);
  }
  gtk_widget_show(window_);
  gtk_window_present_with_time(GTK_WINDOW(window_), time);
  gtk_widget_grab_focus(entry_);
}

void CaptureBox::Offer(const std::string& text) {
  if (!open_ || text.empty() || !g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) return;
  offer_ = text;
  gtk_label_set_text(GTK_LABEL(offer_label_), OfferLine(text).c_str());
  gtk_widget_show(offer_label_);
}

void CaptureBox::Close() {
  if (!open_) return;
  open_ = false;
  offer_.clear();
  gtk_widget_hide(offer_label_);
  gtk_widget_hide(note_);
  gtk_widget_hide(window_);
  Display* display = XDisplay();
  if (display == nullptr || previous_ == 0) return;
  // The window may have gone meanwhile: trap the error that would be.
  GdkDisplay* gdk_display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk_display);
  XSetInputFocus(display, previous_, RevertToParent, CurrentTime);
  XSync(display, False);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

gboolean CaptureBox::OnKey(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto& box = *static_cast<CaptureBox*>(self);
  if (event->keyval == GDK_KEY_Escape) {
    box.Close();
    return TRUE;
  }
  // Tab takes the clipboard's offer into the field, caret at its end.
  if (event->keyval == GDK_KEY_Tab && !box.offer_.empty()) {
    gtk_entry_set_text(GTK_ENTRY(box.entry_), box.offer_.c_str());
    gtk_editable_set_position(GTK_EDITABLE(box.entry_), -1);
    box.offer_.clear();
    gtk_widget_hide(box.offer_label_);
    return TRUE;
  }
  return FALSE;
}

void CaptureBox::OnActivate(GtkEntry* entry, gpointer self) {
  auto& box = *static_cast<CaptureBox*>(self);
  gchar* stripped = g_strstrip(g_strdup(gtk_entry_get_text(entry)));
  const std::string text(stripped);
  g_free(stripped);
  if (text.empty()) return;
  box.send_(text, [&box, text](bool taken) {
    if (!taken) {
      gtk_widget_show(box.note_);
      return;
    }
    // Cleared only when the field still holds what was sent.
    gchar* now = g_strstrip(g_strdup(gtk_entry_get_text(GTK_ENTRY(box.entry_))));
    if (text == now) gtk_entry_set_text(GTK_ENTRY(box.entry_), "");
    g_free(now);
    box.Close();
  });
}

}  // namespace vetrio
