// The autostart entry, read with GLib's key files and written in one piece.
#include "autostart_gtk.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "autostart.h"

namespace vetrio {

std::string AutostartPath(const std::string& identifier) {
  const std::string file = identifier + ".desktop";
  gchar* path = g_build_filename(g_get_user_config_dir(), "autostart", file.c_str(), nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

bool AutostartOn(const std::string& path) {
  GKeyFile* entry = g_key_file_new();
  bool on = g_key_file_load_from_file(entry, path.c_str(), G_KEY_FILE_NONE, nullptr) != FALSE;
  const auto flag = [&](const char* key, bool otherwise) {
    GError* error = nullptr;
    const gboolean value = g_key_file_get_boolean(entry, G_KEY_FILE_DESKTOP_GROUP, key, &error);
    if (error != nullptr) {
      g_error_free(error);
      return otherwise;
    }
    return value != FALSE;
  };
  if (on) on = !flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) && flag("X-GNOME-Autostart-enabled", true);
  g_key_file_free(entry);
  return on;
}

std::string SetAutostart(const std::string& path, bool start, const std::string& name, const std::string& comment,
                         const std::string& icon) {
  if (!start) {
    if (g_unlink(path.c_str()) != 0 && errno != ENOENT) {
      return "the autostart entry could not be removed: " + std::string(std::strerror(errno));
    }
    return "";
  }
  gchar* program = g_file_read_link("/proc/self/exe", nullptr);
  const std::optional<std::string> text = program != nullptr ? AutostartEntry(program, name, comment, icon)
                                                             : std::nullopt;
  g_free(program);
  if (!text) return "this program's path cannot be written into an autostart entry";
  gchar* folder = g_path_get_dirname(path.c_str());
  const bool made = g_mkdir_with_parents(folder, 0700) == 0;
  g_free(folder);
  if (!made) return "the autostart folder could not be made: " + std::string(std::strerror(errno));
  GError* error = nullptr;
  if (!g_file_set_contents(path.c_str(), text->data(), static_cast<gssize>(text->size()), &error)) {
    std::string fault = "the autostart entry could not be written: " + std::string(error->message);
    g_error_free(error);
    return fault;
  }
  return "";
}

}  // namespace vetrio
