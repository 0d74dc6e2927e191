// Reminders on the Linux desktop: the schedule run by the wall clock, each due
// reminder a notification through org.freedesktop.Notifications (GDBus, no
// libnotify), with its actions 完成 and 10分钟后再提醒 and a click that shows it.
#ifndef VETRIO_SRC_LINUX_NOTIFIER_GTK_H_
#define VETRIO_SRC_LINUX_NOTIFIER_GTK_H_

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "reminders.h"

namespace vetrio {

// What a user did with a notification: "complete" or "show" an item (`id`), or
// "open" the window for a batch of missed reminders (`id` empty).
using NotificationChoice = std::function<void(const std::string& what, const std::string& id)>;

class Notifier {
 public:
  // `seen_path` is the file that keeps, across runs, when a host last looked at
  // the clock (so reminders due while none ran are shown once at the next
  // start); `snooze_ms` how long 10分钟后再提醒 puts a reminder off. Starts the
  // timer at once. Main thread only, as every method and every `choice` call.
  Notifier(std::string seen_path, std::int64_t snooze_ms, NotificationChoice choice);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Replaces the list and shows whatever is due by now.
  void Set(std::vector<Reminder> list);

  // Notes the time as looked at, for the next start (call when the client ends).
  void Flush();

 private:
  static gboolean OnTimer(gint fd, GIOCondition, gpointer self);
  static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                       GVariant* parameters, gpointer self);
  void Check();
  void Arm();
  void Show(const std::string& summary, const std::string& body, const std::string& id, bool actions);
  void Act(std::uint32_t notification, const std::string& action);
  void WriteSeen(std::int64_t now, bool always);
  void AskCapabilities();

  std::string seen_path_;
  std::int64_t snooze_ms_;
  NotificationChoice choice_;
  ReminderSchedule schedule_;
  GCancellable* cancel_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  bool body_markup_ = false;
  guint signal_id_ = 0;
  int timer_fd_ = -1;
  guint timer_source_ = 0;
  std::int64_t seen_written_ = 0;
  std::map<std::uint32_t, std::string> shown_;  // notification id -> item id ("" for a missed batch)
};

// The notifier's file for `identifier` under the user's data folder.
std::string ReminderSeenPath(const std::string& identifier);

}  // namespace vetrio

#endif  // VETRIO_SRC_LINUX_NOTIFIER_GTK_H_
