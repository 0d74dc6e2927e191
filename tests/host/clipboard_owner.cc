// A small GTK program that owns the CLIPBOARD selection with a text and any
// number of extra targets, as password managers do when they mark what they
// copy. Prints "ready" once it owns the selection and stays until killed.
//
// Usage: vetrio-clipboard-owner TEXT [TARGET VALUE]...
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// info 0 is the text (UTF8_STRING); info i > 0 is extra target i.
std::vector<std::pair<std::string, std::string>> offers;

void OnGet(GtkClipboard*, GtkSelectionData* data, guint info, gpointer) {
  const auto& [target, value] = offers.at(info);
  gtk_selection_data_set(data, gdk_atom_intern(target.c_str(), FALSE), 8,
                         reinterpret_cast<const guchar*>(value.data()), static_cast<gint>(value.size()));
}

void OnClear(GtkClipboard*, gpointer) { gtk_main_quit(); }

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2 || argc % 2 != 0) {
    std::fputs("usage: vetrio-clipboard-owner TEXT [TARGET VALUE]...\n", stderr);
    return 2;
  }
  offers.emplace_back("UTF8_STRING", argv[1]);
  for (int i = 2; i + 1 < argc; i += 2) offers.emplace_back(argv[i], argv[i + 1]);
  std::vector<GtkTargetEntry> targets;
  for (guint i = 0; i < offers.size(); ++i) {
    targets.push_back({const_cast<gchar*>(offers[i].first.c_str()), 0, i});
  }
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!gtk_clipboard_set_with_data(clipboard, targets.data(), static_cast<guint>(targets.size()), OnGet, OnClear,
                                   nullptr)) {
    std::fputs("vetrio-clipboard-owner: could not own the clipboard\n", stderr);
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
