// The notifier: a CLOCK_REALTIME timerfd that ends at the next reminder's
// wall-clock time (so a suspend or a clock change cannot make it late: the
// timer fires on resume, and a clock that is set cancels it, which wakes the
// loop to look again), and notifications over GDBus.
#include "notifier_gtk.h"

#include <glib-unix.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

namespace vetrio {
namespace {

constexpr char kNotifications[] = "org.freedesktop.Notifications";
constexpr char kNotificationsPath[] = "/org/freedesktop/Notifications";
// The longest the loop sleeps without looking at the clock: it also notes, this often at most,
// that it looked (the file the next start reads).
constexpr std::int64_t kLongestSleepMs = 60'000;

std::int64_t WallNow() { return g_get_real_time() / 1000; }

std::int64_t ReadSeen(const std::string& path, std::int64_t fallback) {
  gchar* text = nullptr;
  if (!g_file_get_contents(path.c_str(), &text, nullptr, nullptr)) return fallback;
  const std::int64_t seen = ParseSeen(text, fallback);
  g_free(text);
  return seen;
}

}  // namespace

std::string ReminderSeenPath(const std::string& identifier) {
  gchar* path = g_build_filename(g_get_user_data_dir(), identifier.c_str(), "reminders-seen", nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

Notifier::Notifier(std::string seen_path, std::int64_t snooze_ms, NotificationChoice choice)
    : seen_path_(std::move(seen_path)),
      snooze_ms_(snooze_ms),
      choice_(std::move(choice)),
      schedule_(ReadSeen(seen_path_, WallNow()), WallNow()) {
  cancel_ = g_cancellable_new();
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus_ != nullptr) {
    signal_id_ = g_dbus_connection_signal_subscribe(bus_, kNotifications, kNotifications, nullptr,
                                                    kNotificationsPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                    OnSignal, this, nullptr);
  }
  timer_fd_ = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timer_fd_ >= 0) timer_source_ = g_unix_fd_add(timer_fd_, G_IO_IN, OnTimer, this);
  WriteSeen(WallNow(), true);
  Arm();
  AskCapabilities();
}

// Whether the server reads the body as markup: then the texts are escaped, so that an "&" or a
// "<" in an item's place shows as itself.
void Notifier::AskCapabilities() {
  if (bus_ == nullptr) return;
  g_dbus_connection_call(
      bus_, kNotifications, kNotificationsPath, kNotifications, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancel_,
      [](GObject* source, GAsyncResult* result, gpointer self) {
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (reply == nullptr) return;  // none yet, or the notifier is gone: plain text
        GVariantIter* capabilities = nullptr;
        g_variant_get(reply, "(as)", &capabilities);
        const gchar* capability = nullptr;
        bool markup = false;
        while (g_variant_iter_next(capabilities, "&s", &capability)) markup = markup || g_strcmp0(capability, "body-markup") == 0;
        g_variant_iter_free(capabilities);
        g_variant_unref(reply);
        static_cast<Notifier*>(self)->body_markup_ = markup;
      },
      this);
}

Notifier::~Notifier() {
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  if (timer_source_ != 0) g_source_remove(timer_source_);
  if (timer_fd_ >= 0) close(timer_fd_);
  if (bus_ != nullptr) {
    if (signal_id_ != 0) g_dbus_connection_signal_unsubscribe(bus_, signal_id_);
    g_object_unref(bus_);
  }
}

void Notifier::Set(std::vector<Reminder> list) {
  schedule_.Set(std::move(list));
  Check();
}

void Notifier::Flush() { WriteSeen(WallNow(), true); }

void Notifier::WriteSeen(std::int64_t now, bool always) {
  if (!always && now >= seen_written_ && now - seen_written_ < kLongestSleepMs) return;
  gchar* folder = g_path_get_dirname(seen_path_.c_str());
  g_mkdir_with_parents(folder, 0700);
  g_free(folder);
  const std::string text = std::to_string(now) + "\n";
  if (g_file_set_contents(seen_path_.c_str(), text.c_str(), static_cast<gssize>(text.size()), nullptr)) {
    seen_written_ = now;
  }
}

// Sets the timer to the next reminder, or a minute on when that is later (or there is none).
void Notifier::Arm() {
  if (timer_fd_ < 0) return;
  const std::int64_t now = WallNow();
  std::int64_t at = now + kLongestSleepMs;
  if (const auto next = schedule_.NextDue()) at = std::min(at, std::max(*next, now + 1));
  itimerspec spec{};
  spec.it_value.tv_sec = static_cast<time_t>(at / 1000);
  spec.it_value.tv_nsec = static_cast<long>((at % 1000) * 1'000'000);
  timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr);
}

gboolean Notifier::OnTimer(gint fd, GIOCondition, gpointer self) {
  std::uint64_t expirations = 0;
  // ECANCELED: the clock was set. Either way the clock is read anew and the timer set again.
  if (read(fd, &expirations, sizeof expirations) < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
  static_cast<Notifier*>(self)->Check();
  return G_SOURCE_CONTINUE;
}

void Notifier::Check() {
  const std::int64_t now = WallNow();
  for (const ReminderNotice& notice : NoticesOf(schedule_.TakeDue(now))) {
    Show(notice.title, notice.body, notice.id, !notice.id.empty());
  }
  WriteSeen(now, false);
  Arm();
}

void Notifier::Show(const std::string& summary, const std::string& body, const std::string& id, bool actions) {
  if (bus_ == nullptr) return;
  GVariantBuilder action_list;
  g_variant_builder_init(&action_list, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&action_list, "s", "default");
  g_variant_builder_add(&action_list, "s", "查看");
  if (actions) {
    for (const char* text : {"done", "完成", "snooze", "10分钟后再提醒"}) g_variant_builder_add(&action_list, "s", text);
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string("reminder"));
  gchar* text = body_markup_ ? g_markup_escape_text(body.c_str(), -1) : g_strdup(body.c_str());
  struct Pending {
    Notifier* notifier;
    std::string id;
  };
  g_dbus_connection_call(
      bus_, kNotifications, kNotificationsPath, kNotifications, "Notify",
      g_variant_new("(susssasa{sv}i)", "理迅", 0u, "", summary.c_str(), text, &action_list, &hints, 0),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, cancel_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
          if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_printerr("理迅: the reminder could not be shown: %s\n", error->message);
          }
          g_error_free(error);
          return;
        }
        guint32 notification = 0;
        g_variant_get(reply, "(u)", &notification);
        g_variant_unref(reply);
        pending->notifier->shown_[notification] = pending->id;
      },
      new Pending{this, id});
  g_free(text);
}

void Notifier::OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                        GVariant* parameters, gpointer self) {
  auto& notifier = *static_cast<Notifier*>(self);
  if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 notification = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &notification, &action);
    notifier.Act(notification, action);
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 notification = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &notification, &reason);
    notifier.shown_.erase(notification);
  }
}

void Notifier::Act(std::uint32_t notification, const std::string& action) {
  const auto found = shown_.find(notification);
  if (found == shown_.end()) return;  // another program's notification
  const std::string id = found->second;
  if (id.empty()) {
    choice_("open", "");
  } else if (action == "done") {
    schedule_.Drop(id);
    choice_("complete", id);
  } else if (action == "snooze") {
    if (schedule_.Snooze(id, WallNow() + snooze_ms_)) Arm();
  } else {
    choice_("show", id);
  }
  // The server closes it after an action (unless it is resident); the id is not used again.
  if (action != "default" || id.empty()) shown_.erase(notification);
}

}  // namespace vetrio
