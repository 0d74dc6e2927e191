// Reading the system clipboard's text; one implementation per platform
// (clipboard_gtk.cc, clipboard_win.cc).
#ifndef VETRIO_SRC_CLIPBOARD_H_
#define VETRIO_SRC_CLIPBOARD_H_

#include <functional>
#include <string>

namespace vetrio {

// Reads the text on the system clipboard and calls `done` exactly once with
// it: well-formed UTF-8, ending before its first NUL, and "" whenever there is
// no text (an image, files, nothing, no owner) or it cannot be read. Never
// writes, empties or takes the clipboard. Call on the event loop's thread;
// `done` runs on that thread, either before this returns (Windows) or later
// from the loop (GTK), so the window never waits for another program.
void ReadClipboardText(std::function<void(std::string text)> done);

}  // namespace vetrio

#endif  // VETRIO_SRC_CLIPBOARD_H_
