// Quick entry: a small box to write one item in, above the other windows, with
// no taskbar entry, on the monitor with the pointer. Enter hands the sentence
// on and closes the box, Esc closes it; either way the keyboard focus goes back
// to the window that had it (X11). The main window is left where it is. The
// clipboard's text, when the page offers it, shows under the field; Tab puts it
// in the field.
#ifndef VETRIO_SRC_LINUX_CAPTURE_BOX_GTK_H_
#define VETRIO_SRC_LINUX_CAPTURE_BOX_GTK_H_

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>

namespace vetrio {

// Hands `text` (trimmed, not empty) on; `done(true)` when it was taken, `done(false)` when
// there is nothing to take it (signed out): the box then keeps it and says so.
using CaptureSend = std::function<void(const std::string& text, std::function<void(bool taken)> done)>;

class CaptureBox {
 public:
  // Main thread only, after GTK is initialised; `send` is called on it too.
  explicit CaptureBox(CaptureSend send);
  ~CaptureBox();
  CaptureBox(const CaptureBox&) = delete;
  CaptureBox& operator=(const CaptureBox&) = delete;

  // Shows the box with the focus in its field (`time`: the X time of the key press or click).
  void Open(std::uint32_t time);
  // Offers `text` under the field while the box is open (an open box drops an older offer).
  void Offer(const std::string& text);
  bool open() const { return open_; }

 private:
  static gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer self);
  static void OnActivate(GtkEntry*, gpointer self);
  void Close();

  CaptureSend send_;
  GtkWidget* window_ = nullptr;
  GtkWidget* entry_ = nullptr;
  GtkWidget* note_ = nullptr;
  GtkWidget* offer_label_ = nullptr;
  std::string offer_;  // the clipboard's text on offer, "" for none
  unsigned long previous_ = 0;  // the X window that had the focus before the box opened
  bool open_ = false;
};

}  // namespace vetrio

#endif  // VETRIO_SRC_LINUX_CAPTURE_BOX_GTK_H_
