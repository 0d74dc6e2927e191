// The desktop side of the page's reminder and tray commands: whatever the
// window shell puts there once its event loop runs. Main thread only.
#ifndef VETRIO_SRC_DESKTOP_H_
#define VETRIO_SRC_DESKTOP_H_

#include <string>
#include <vector>

#include "reminders.h"

namespace vetrio {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Replaces the reminders the host shows when they fall due.
  virtual void SetReminders(std::vector<Reminder> list) = 0;
  // Whether a tray host shows the client's item right now.
  virtual bool TrayAvailable() const = 0;
  // Whether closing the window keeps the client in the tray (when there is one).
  virtual bool KeepInTray() const = 0;
  virtual void SetKeepInTray(bool keep) = 0;
  // Shows `text`, the clipboard's text the page found worth offering, in the capture box while
  // it is open; nothing otherwise.
  virtual void OfferClip(const std::string& text) {}
};

// The desktop the commands reach, or null before the shell made one (and on a
// platform without). The shell sets it, and clears it before it goes.
Desktop* CurrentDesktop();
void SetCurrentDesktop(Desktop* desktop);

}  // namespace vetrio

#endif  // VETRIO_SRC_DESKTOP_H_
