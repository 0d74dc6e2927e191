// Reading the clipboard's text on GTK 3 (X11 or Wayland), asynchronously;
// nothing of what a password manager marks as secret.
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "clipboard.h"
#include "clipboard_read.h"

namespace vetrio {
namespace {

// The UTF-8 targets asked for as raw bytes, in this order. gtk_clipboard_request_text
// is not used for them because it turns CRLF into LF for text/plain;charset=utf-8 and,
// for UTF8_STRING, skips a malformed part before a NUL and answers the part after it.
constexpr const char* kUtf8Targets[] = {"UTF8_STRING", "text/plain;charset=utf-8"};
constexpr int kUtf8TargetCount = 2;

struct PendingRead {
  std::function<void(std::string)> done;
  int target = 0;  // index into kUtf8Targets
};

void Finish(std::unique_ptr<PendingRead> pending, std::string text) {
  auto done = std::move(pending->done);
  pending.reset();
  done(std::move(text));
}

// Last resort for owners that offer text only in legacy encodings (STRING,
// COMPOUND_TEXT), which GTK converts to UTF-8 for us.
void OnLegacyText(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<PendingRead> pending(static_cast<PendingRead*>(data));
  Finish(std::move(pending), text == nullptr ? "" : UsableClipboardText(text));
}

void RequestTarget(GtkClipboard* clipboard, std::unique_ptr<PendingRead> pending);

// Password managers mark what they copy with this target holding "secret"
// (KDE's convention, which KeePassXC and others follow on X11 and Wayland).
constexpr char kPasswordManagerHint[] = "x-kde-passwordManagerHint";
constexpr std::string_view kSecretHint = "secret";

// The mark's answer: a secret is never read; anything else goes on to the text.
void OnHint(GtkClipboard* clipboard, GtkSelectionData* selection, gpointer data) {
  std::unique_ptr<PendingRead> pending(static_cast<PendingRead*>(data));
  const gint length = gtk_selection_data_get_length(selection);
  if (length >= 0 &&
      gtk_selection_data_get_data_type(selection) == gdk_atom_intern_static_string(kPasswordManagerHint)) {
    std::string_view hint(reinterpret_cast<const char*>(gtk_selection_data_get_data(selection)),
                          static_cast<std::size_t>(length));
    if (hint.ends_with('\0')) hint.remove_suffix(1);
    if (hint == kSecretHint) {
      Finish(std::move(pending), "");
      return;
    }
  }
  RequestTarget(clipboard, std::move(pending));
}

void OnContents(GtkClipboard* clipboard, GtkSelectionData* selection, gpointer data) {
  std::unique_ptr<PendingRead> pending(static_cast<PendingRead*>(data));
  const GdkAtom asked = gdk_atom_intern_static_string(kUtf8Targets[pending->target]);
  const gint length = gtk_selection_data_get_length(selection);
  // Some owners answer every request with their one format (xclip -t image/png
  // sends the image for UTF8_STRING), so the answer's type must be the one asked.
  if (length >= 0 && gtk_selection_data_get_data_type(selection) == asked) {
    const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(selection));
    Finish(std::move(pending),
           UsableClipboardText(std::string_view(bytes, static_cast<std::size_t>(length))));
    return;
  }
  if (++pending->target < kUtf8TargetCount) {
    RequestTarget(clipboard, std::move(pending));
    return;
  }
  gtk_clipboard_request_text(clipboard, OnLegacyText, pending.release());
}

void RequestTarget(GtkClipboard* clipboard, std::unique_ptr<PendingRead> pending) {
  const GdkAtom target = gdk_atom_intern_static_string(kUtf8Targets[pending->target]);
  gtk_clipboard_request_contents(clipboard, target, OnContents, pending.release());
}

}  // namespace

void ReadClipboardText(std::function<void(std::string text)> done) {
  auto pending = std::make_unique<PendingRead>();
  pending->done = std::move(done);
  gtk_clipboard_request_contents(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                                 gdk_atom_intern_static_string(kPasswordManagerHint), OnHint, pending.release());
}

}  // namespace vetrio
