// The client's tray item on Linux: a StatusNotifierItem (org.kde.StatusNotifierItem)
// with its menu (com.canonical.dbusmenu) served straight over GDBus and registered
// with the session's org.kde.StatusNotifierWatcher: no library beyond GIO, and the
// item is there exactly while a watcher answers.
#ifndef VETRIO_SRC_LINUX_TRAY_GTK_H_
#define VETRIO_SRC_LINUX_TRAY_GTK_H_

#include <gio/gio.h>

#include <cstdint>
#include <functional>

namespace vetrio {

struct TrayActions {
  std::function<void(std::uint32_t time)> show;     // 显示理迅, and a click on the icon
  std::function<void(std::uint32_t time)> capture;  // 记一条
  std::function<void()> quit;                       // 退出
  std::function<void(bool available)> changed;      // the first answer, then a watcher came or went
};

class Tray {
 public:
  // Puts the item on the session bus and registers it whenever a watcher is there.
  // Without a session bus the tray is never available. Main thread only, as every
  // call of `actions`.
  explicit Tray(TrayActions actions);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // True while a watcher has the item registered.
  bool available() const { return available_; }
  // Whether there is a session bus to look for a tray on (without one, `changed` never comes).
  bool connected() const { return bus_ != nullptr; }

 private:
  static void OnWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void OnWatcherVanished(GDBusConnection*, const gchar*, gpointer self);
  static void OnItemCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* OnItemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                  GError**, gpointer self);
  static void OnMenuCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* OnMenuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                  GError**, gpointer self);
  void SetAvailable(bool available);
  void Clicked(int id, std::uint32_t time);

  TrayActions actions_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* item_info_ = nullptr;
  GDBusNodeInfo* menu_info_ = nullptr;
  guint item_object_ = 0;
  guint menu_object_ = 0;
  guint watch_ = 0;
  GCancellable* cancel_ = nullptr;
  bool available_ = false;
  bool answered_ = false;  // whether `changed` told the first state yet
};

}  // namespace vetrio

#endif  // VETRIO_SRC_LINUX_TRAY_GTK_H_
