// The desktop's colour scheme, read from the settings portal with GDBus.
#include "color_scheme_gtk.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace vetrio {
namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kSettingsInterface[] = "org.freedesktop.portal.Settings";
constexpr char kNamespace[] = "org.freedesktop.appearance";
constexpr char kKey[] = "color-scheme";

// gtk-application-prefer-dark-theme as it was before the portal was heard.
bool theme_default = false;

void Apply(GVariant* value) {
  // Read() wraps the value in one more variant than SettingChanged does.
  GVariant* inner = value;
  while (inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    if (inner != value) g_variant_unref(inner);
    inner = next;
  }
  if (inner == nullptr) return;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    const bool dark = PreferDarkTheme(g_variant_get_uint32(inner), theme_default);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  }
  if (inner != value) g_variant_unref(inner);
}

void OnSettingChanged(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                      gpointer) {
  const char* name_space = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  if (g_strcmp0(name_space, kNamespace) == 0 && g_strcmp0(key, kKey) == 0) Apply(value);
  g_variant_unref(value);
}

void OnRead(GObject* source, GAsyncResult* result, gpointer) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply == nullptr) return;  // no portal, or one without the setting
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  Apply(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

}  // namespace

bool PreferDarkTheme(std::uint32_t color_scheme, bool theme_default_value) {
  switch (color_scheme) {
    case 1: return true;
    case 2: return false;
    default: return theme_default_value;
  }
}

void FollowDesktopColorScheme() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  gboolean prefer_dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
  theme_default = prefer_dark != FALSE;
  // The connection stays for the process's life, as the subscription does.
  g_dbus_connection_signal_subscribe(bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kNamespace,
                                     G_DBUS_SIGNAL_FLAGS_NONE, OnSettingChanged, nullptr, nullptr);
  g_dbus_connection_call(bus, kPortalName, kPortalPath, kSettingsInterface, "Read",
                         g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, OnRead, nullptr);
}

}  // namespace vetrio
