// The window shell on GTK 3 + WebKitGTK 4.1: the main window, its web view,
// the stored files on the vetrio://localhost origin, the navigation guard and
// the bridge's two ends.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "assets.h"
#include "autostart_gtk.h"
#include "desktop.h"
#include "json_text.h"
#include "notifier_gtk.h"
#include "tray_gtk.h"
#include "automation_gtk.h"
#include "capture_box_gtk.h"
#include "bridge_gtk.h"
#include "color_scheme_gtk.h"
#include "downloads.h"
#include "drop_gtk.h"
#include "hotkey_x11.h"
#include "icon.h"
#include "recovery.h"
#include "shell.h"
#include "window_size.h"

namespace vetrio {
namespace {

// WebKitGTK refuses to serve "http" itself, so the app's origin is a scheme
// of its own. Not registered as local: a local scheme cannot load module scripts.
constexpr char kScheme[] = "vetrio";
constexpr std::string_view kOrigin = "vetrio://localhost";

// The exit status when the page failed too often to be brought back.
constexpr int kGaveUpStatus = 3;

// How long 10分钟后再提醒 puts a reminder off; the test build may shorten it
// (VETRIO_TEST_SNOOZE_MS) so the real-host suite need not wait ten minutes.
std::int64_t SnoozeMs() {
  constexpr std::int64_t kSnoozeMs = 10 * 60'000;
  if (!AutomationEnabled()) return kSnoozeMs;
  const char* test = g_getenv("VETRIO_TEST_SNOOZE_MS");
  const gint64 value = test != nullptr ? g_ascii_strtoll(test, nullptr, 10) : 0;
  return value > 0 ? value : kSnoozeMs;
}

// The user's choice "关闭窗口时保留在托盘", kept in a file of its own under the data folder:
// "0" (off) or "1"; on when none was made.
std::string KeepInTrayPath(const std::string& identifier) {
  gchar* path = g_build_filename(g_get_user_data_dir(), identifier.c_str(), "keep-in-tray", nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

bool ReadKeepInTray(const std::string& path) {
  gchar* text = nullptr;
  if (!g_file_get_contents(path.c_str(), &text, nullptr, nullptr)) return true;
  const bool keep = text[0] != '0';
  g_free(text);
  return keep;
}

void WriteKeepInTray(const std::string& path, bool keep) {
  gchar* folder = g_path_get_dirname(path.c_str());
  g_mkdir_with_parents(folder, 0700);
  g_free(folder);
  g_file_set_contents(path.c_str(), keep ? "1\n" : "0\n", 2, nullptr);
}

template <typename T>
struct GObjectDeleter {
  void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// Answers a request for vetrio://localhost/<path> from the stored files.
void ServeStoredFile(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<Asset> asset;
  if (OriginOf(uri) == kOrigin) asset = FindAsset(webkit_uri_scheme_request_get_path(request));
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no stored file for %s", uri);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The decoded text moves into the stream's bytes and is freed with them.
  auto* text = new std::string(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                             [](gpointer owned) { delete static_cast<std::string*>(owned); },
                                             text);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(text->size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  const std::string mime(asset->mime);
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  // The type as a header too, so the page's fetch() sees it as it would from a server.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  if (!asset->csp.empty()) {
    const std::string csp(asset->csp);
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The navigation guard: the window and its frames show the app's start page
// and nothing else (another origin, another stored file, a path that is not
// stored); no navigation opens a new window.
gboolean DecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's default
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The page's own exports: a file it made (a blob of this origin), saved, never shown.
  if (uri != nullptr && IsPageDownload(uri, kOrigin)) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  if (uri == nullptr || !IsStartPage(uri, kOrigin)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  webkit_policy_decision_use(decision);
  return TRUE;
}

// The folder a saved file goes to: the user's download folder, else ~/Downloads (made when
// missing, private to the user).
std::string DownloadFolder() {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::string folder = xdg != nullptr ? xdg : std::string(g_get_home_dir()) + "/Downloads";
  g_mkdir_with_parents(folder.c_str(), 0700);
  return folder;
}

// Where a file the page saves goes: its suggested name in the download folder, numbered when
// the name is taken, so that no earlier export is overwritten.
gboolean DecideDestination(WebKitDownload* download, gchar* suggested, gpointer) {
  std::string path = FreePath(DownloadFolder(), DownloadFileName(suggested != nullptr ? suggested : ""),
                              [](const std::string& p) { return g_file_test(p.c_str(), G_FILE_TEST_EXISTS) != 0; });
  if (path.empty()) {
    webkit_download_cancel(download);
    return TRUE;
  }
  gchar* destination = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (destination == nullptr) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, destination);
  g_free(destination);
  return TRUE;
}

// The end of a save: the page is told the file's name as saved, or that nothing was written.
// WebKit emits "failed" (a cancel too) before "finished".
void OnDownloadFailed(WebKitDownload* download, GError*, gpointer) {
  g_object_set_data(G_OBJECT(download), "vetrio-failed", GINT_TO_POINTER(1));
}

void OnDownloadFinished(WebKitDownload* download, gpointer view) {
  std::string path;
  const char* destination = webkit_download_get_destination(download);
  if (g_object_get_data(G_OBJECT(download), "vetrio-failed") == nullptr && destination != nullptr) {
    if (gchar* file = g_filename_from_uri(destination, nullptr, nullptr)) {
      path = file;
      g_free(file);
    }
  }
  const std::string script = DownloadOutcomeScript(path);
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// Only the page's own files are saved; any other download is cancelled before it starts.
// `view`: the window's web view, told how each save ended.
void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer view) {
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  if (uri == nullptr || !IsPageDownload(uri, kOrigin)) {
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(DecideDestination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(OnDownloadFailed), nullptr);
  g_signal_connect_object(download, "finished", G_CALLBACK(OnDownloadFinished), view, static_cast<GConnectFlags>(0));
}

// Keyboard and wheel zoom stay off: WebKitGTK binds neither, and nothing here
// changes the view's zoom level. The page may still handle those keys itself.
void ResetZoom(GObject* view, GParamSpec*, gpointer) {
  WebKitWebView* web_view = WEBKIT_WEB_VIEW(view);
  if (webkit_web_view_get_zoom_level(web_view) != 1.0) webkit_web_view_set_zoom_level(web_view, 1.0);
}

// What WebKit does for this one small page: software drawing (the page has no
// animation or canvas that needs a GPU, and no GL context is made before the
// first paint) and none of the features the page never uses.
WebKitSettings* MakeSettings() {
  return webkit_settings_new_with_settings(
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
      "enable-webgl", FALSE,
      "enable-webaudio", FALSE,
      "enable-media", FALSE,
      "enable-media-stream", FALSE,
      "enable-mediasource", FALSE,
      "enable-encrypted-media", FALSE,
      "enable-webrtc", FALSE,
      "enable-page-cache", FALSE,       // no back and forward: one document for the window's life
      "enable-dns-prefetching", FALSE,
      "enable-site-specific-quirks", FALSE,
      "enable-fullscreen", FALSE,
      nullptr);
}

class GtkShell final : public Shell, public Desktop {
 public:
  GtkShell(const AppContext& context, const Bridge& bridge, WebKitWebContext* web_context, StartOptions options)
      : context_(context), bridge_(bridge), web_context_(web_context), options_(options) {}

  ~GtkShell() override {
    if (CurrentDesktop() == this) SetCurrentDesktop(nullptr);
    if (notifier_) notifier_->Flush();
    if (web_context_ != nullptr) g_object_unref(web_context_);
  }

  // Desktop: what the page's reminder and tray commands reach.
  void SetReminders(std::vector<Reminder> list) override {
    if (notifier_) notifier_->Set(std::move(list));
  }
  bool TrayAvailable() const override { return tray_ && tray_->available(); }
  bool KeepInTray() const override { return keep_in_tray_; }
  void SetKeepInTray(bool keep) override {
    keep_in_tray_ = keep;
    WriteKeepInTray(KeepInTrayPath(std::string(context_.manifest->identifier)), keep);
  }
  bool StartsAtLogin() const override { return AutostartOn(AutostartPath(std::string(context_.manifest->identifier))); }
  std::string SetStartAtLogin(bool start) override {
    const Manifest& manifest = *context_.manifest;
    return SetAutostart(AutostartPath(std::string(manifest.identifier)), start, std::string(manifest.product_name),
                        std::string(manifest.description), std::string(manifest.identifier));
  }
  void OfferClip(const std::string& text) override {
    if (capture_box_) capture_box_->Offer(text);
  }

  // One instance per user session: the application registers the app's
  // identifier on the session bus. A second launch finds the first there,
  // asks it to activate (it brings its window to the front) and ends with 0.
  // Without a session bus every launch runs on its own. No command line is read.
  int Run() override {
    const std::string identifier(context_.manifest->identifier);
    GtkApplication* app = gtk_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app, "activate", G_CALLBACK(OnActivate), this);
    const int status = g_application_run(G_APPLICATION(app), 0, nullptr);
    g_object_unref(app);
    return status != 0 ? status : exit_status_;
  }

  // Lets the automation session (test build only) find the view once it exists.
  WebKitWebView* const* view_slot() const { return &view_; }

 private:
  // The first activation opens the window; later ones (another launch, which
  // is what a desktop shortcut bound to `vetrio` does) bring it to the front
  // with the capture field focused.
  static void OnActivate(GtkApplication* app, gpointer self) {
    auto& shell = *static_cast<GtkShell*>(self);
    if (shell.opened_) {
      shell.BringToFront(GDK_CURRENT_TIME);
      return;
    }
    shell.opened_ = true;
    FollowDesktopColorScheme();
    GrabCaptureHotkey([](std::uint32_t time, void* data) { static_cast<GtkShell*>(data)->OpenCaptureBox(time); },
                      &shell);
    shell.OpenWindow();
    shell.StartDesktop();
    // The application runs while its window lives.
    gtk_application_add_window(app, GTK_WINDOW(shell.window_));
  }

  // The tray item, the reminders and the page's way to both.
  void StartDesktop() {
    const std::string identifier(context_.manifest->identifier);
    keep_in_tray_ = ReadKeepInTray(KeepInTrayPath(identifier));
    notifier_ = std::make_unique<Notifier>(ReminderSeenPath(identifier), SnoozeMs(),
                                           [this](const std::string& what, const std::string& id) {
                                             OnNotificationChoice(what, id);
                                           });
    TrayActions actions;
    actions.show = [this](std::uint32_t time) { ShowWindow(time); };
    actions.capture = [this](std::uint32_t time) { OpenCaptureBox(time); };
    actions.quit = [this] { Quit(); };
    actions.changed = [this](bool available) { OnTrayChanged(available); };
    tray_ = std::make_unique<Tray>(std::move(actions));
    if (options_.in_tray && !tray_->connected()) ShowWindow(GDK_CURRENT_TIME);
    capture_box_ = std::make_unique<CaptureBox>(
        [this](const std::string& text, std::function<void(bool)> done) { QuickCapture(text, std::move(done)); });
    SetCurrentDesktop(this);
  }

  // Opens the box and lets the page look at the clipboard for it (quick_offer answers).
  void OpenCaptureBox(std::uint32_t time) {
    if (!capture_box_) return;
    const bool opening = !capture_box_->open();
    capture_box_->Open(time);
    if (opening) TellPage(R"({"type":"quick-open"})");
  }

  // Hands a sentence from the capture box to the page, which captures it when signed in (and says
  // so by cancelling the event); signed out, the window comes forward to sign in.
  void QuickCapture(const std::string& text, std::function<void(bool)> done) {
    if (view_ == nullptr) {
      done(false);
      return;
    }
    const std::string script =
        "(() => { const event = new CustomEvent('vetrio-host', { cancelable: true, detail: "
        "{ type: 'quick-capture', text: " + JsonQuote(text) + " } }); return !window.dispatchEvent(event); })()";
    struct Pending {
      GtkShell* shell;
      std::function<void(bool)> done;
    };
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          const bool taken = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
          if (value != nullptr) g_object_unref(value);
          if (!taken) pending->shell->ShowWindow(GDK_CURRENT_TIME);
          pending->done(taken);
        },
        new Pending{this, std::move(done)});
  }

  void OnNotificationChoice(const std::string& what, const std::string& id) {
    if (what == "show" || what == "open") ShowWindow(GDK_CURRENT_TIME);
    if (what == "show" || what == "complete") {
      TellPage(R"({"type":)" + JsonQuote(what == "show" ? "show-item" : "complete-item") + R"(,"id":)" +
               JsonQuote(id) + "}");
    }
  }

  // A tray that goes away while the window is hidden would leave the client out of reach; so
  // would starting in a tray that is not there.
  void OnTrayChanged(bool available) {
    if (!available && window_ != nullptr && !gtk_widget_get_visible(window_)) ShowWindow(GDK_CURRENT_TIME);
    TellPage(std::string(R"({"type":"tray","available":)") + (available ? "true" : "false") + "}");
  }

  // Hands the page a host event: a "vetrio-host" CustomEvent on its window with `detail_json` as detail.
  void TellPage(const std::string& detail_json) {
    if (view_ == nullptr) return;
    const std::string script =
        "window.dispatchEvent(new CustomEvent('vetrio-host', { detail: " + detail_json + " }));";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // The window shown again and in front, as it was.
  void ShowWindow(std::uint32_t time) {
    if (window_ != nullptr) gtk_window_present_with_time(GTK_WINDOW(window_), time);
  }

  // Ends the client: Ctrl+Q, the tray's 退出, and closing the window when it is not kept in the tray.
  void Quit() {
    if (notifier_) notifier_->Flush();
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

  // The user closes the window: it goes to the tray when one shows the client's item and the
  // user keeps it there; otherwise the client ends, as it always did.
  static gboolean OnDeleteEvent(GtkWidget* window, GdkEvent*, gpointer self) {
    auto& shell = *static_cast<GtkShell*>(self);
    if (!shell.TrayAvailable() || !shell.keep_in_tray_) {
      shell.Quit();
      return TRUE;
    }
    gtk_widget_hide(window);
    return TRUE;
  }

  static gboolean OnQuitKey(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self) {
    static_cast<GtkShell*>(self)->Quit();
    return TRUE;
  }

  // The window in front with the keyboard focus in the capture field (when
  // the page shows one: signed out there is none, and the page keeps its focus).
  void BringToFront(std::uint32_t time) {
    if (window_ == nullptr) return;
    gtk_window_present_with_time(GTK_WINDOW(window_), time);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    webkit_web_view_evaluate_javascript(view_, "document.getElementById('capture-text')?.focus();", -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  // The work area (the screen less panels) of the monitor the window will
  // most likely open on, in GTK's logical pixels; 0 by 0 when not known.
  static Extent WorkArea() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
    if (monitor == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0) {
      monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor == nullptr) return {};
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return {area.width, area.height};
  }

  void OpenWindow() {
    const WindowConfig& config = *context_.main_window;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window_ = window;
    const std::string title(config.title);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    // Sizes are logical pixels; a screen smaller than the minimum gets the largest window that fits.
    const WindowExtents sizes = FitToWorkArea({config.width, config.height}, {config.min_width, config.min_height},
                                              WorkArea());
    gtk_window_set_default_size(GTK_WINDOW(window), sizes.initial.width, sizes.initial.height);
    GdkGeometry limits{};
    limits.min_width = sizes.minimum.width;
    limits.min_height = sizes.minimum.height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable ? TRUE : FALSE);
    SetIcon(GTK_WINDOW(window));
    g_signal_connect(window, "destroy", G_CALLBACK(OnWindowDestroyed), this);
    g_signal_connect(window, "delete-event", G_CALLBACK(OnDeleteEvent), this);
    // Ctrl+Q ends the client, before the page sees the key.
    GtkAccelGroup* keys = gtk_accel_group_new();
    gtk_accel_group_connect(keys, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags(0),
                            g_cclosure_new(G_CALLBACK(OnQuitKey), this, nullptr));
    gtk_window_add_accel_group(GTK_WINDOW(window), keys);
    g_object_unref(keys);

    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    bridge_end_ = std::make_unique<GtkBridgeEnd>(bridge_, content.get(), config.label);
    GObjectPtr<WebKitSettings> settings(MakeSettings());
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
                                         "web-context", web_context_,
                                         "settings", settings.get(),
                                         "user-content-manager", content.get(),
                                         "is-controlled-by-automation", AutomationEnabled() ? TRUE : FALSE,
                                         nullptr));
    bridge_end_->Attach(view_);
    drops_ = std::make_unique<FileDrops>(view_, content.get(), bridge_.app_origin());
    g_signal_connect(view_, "decide-policy", G_CALLBACK(DecidePolicy), nullptr);
    g_signal_connect(webkit_web_view_get_context(view_), "download-started", G_CALLBACK(OnDownloadStarted), view_);
    // The page cannot close its own window; automation can, as the user's close does.
    g_signal_connect_swapped(view_, "close", G_CALLBACK(gtk_widget_destroy), window);
    g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
    if (!config.zoom_hotkeys_enabled) g_signal_connect(view_, "notify::zoom-level", G_CALLBACK(ResetZoom), nullptr);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));

    LoadStartPage();
    // Started at login the window waits in the tray: shown only when the tray is not there.
    if (options_.in_tray) {
      gtk_widget_show(GTK_WIDGET(view_));
      return;
    }
    if (config.visible) gtk_widget_show_all(window);
    if (config.focus) {
      gtk_window_present(GTK_WINDOW(window));
      gtk_widget_grab_focus(GTK_WIDGET(view_));
    }
  }

  // Runs before the window's children go: the parts that watch the view let
  // go of it while it is still whole.
  static void OnWindowDestroyed(GtkWidget*, gpointer self) {
    auto& shell = *static_cast<GtkShell*>(self);
    shell.drops_.reset();
    shell.bridge_end_.reset();
    shell.view_ = nullptr;
    shell.window_ = nullptr;
  }

  void LoadStartPage() {
    const std::string start = std::string(kOrigin) + DocumentKey();
    webkit_web_view_load_uri(view_, start.c_str());
  }

  // Brings the start page back after `failure`, unless that happened too
  // often lately: then the page cannot run here, and the host says so and ends.
  void Recover(const char* failure) {
    if (exit_status_ == kGaveUpStatus) return;  // already closing
    if (recoveries_.Allow(RecoveryLimit::Clock::now())) {
      g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer self) {
        auto& shell = *static_cast<GtkShell*>(self);
        if (shell.view_ != nullptr) shell.LoadStartPage();
        return G_SOURCE_REMOVE;
      }, this, nullptr);
      return;
    }
    g_printerr("理迅: %s %zu times within %lld seconds; the window cannot show the application, closing it\n",
               failure, kPageRecoveries + 1, static_cast<long long>(kPageRecoveryPeriod.count()));
    exit_status_ = kGaveUpStatus;
    // Not from inside the view's own signal: close the window from the loop.
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer self) {
      auto& shell = *static_cast<GtkShell*>(self);
      if (shell.window_ != nullptr) gtk_widget_destroy(shell.window_);
      return G_SOURCE_REMOVE;
    }, this, nullptr);
  }

  // A load that failed would leave WebKit's error page in the window, with no
  // way back: show the start page again instead. Cancelled loads (a new load
  // replaced them) change nothing.
  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer self) {
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
    static_cast<GtkShell*>(self)->Recover("the page failed to load");
    return TRUE;
  }

  // The page's process died (crashed, killed, out of memory): the window is
  // blank until a load starts a new one.
  static void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    static_cast<GtkShell*>(self)->Recover("the page's web process ended");
  }

  // The icon at each size built in: the window manager picks the one that fits
  // the title bar, the task switcher or the taskbar.
  static void SetIcon(GtkWindow* window) {
    GList* icons = nullptr;
    for (const int size : kWindowIconSizes) {
      const std::vector<std::uint8_t> rgba = DrawIcon(size);
      GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
      icons = g_list_append(icons, gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size,
                                                               size * 4));
      g_bytes_unref(bytes);
    }
    gtk_window_set_icon_list(window, icons);
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
  }

  const AppContext& context_;
  const Bridge& bridge_;
  WebKitWebContext* web_context_;
  const StartOptions options_;
  bool opened_ = false;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  RecoveryLimit recoveries_{kPageRecoveries, kPageRecoveryPeriod};
  std::unique_ptr<GtkBridgeEnd> bridge_end_;
  std::unique_ptr<FileDrops> drops_;
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<CaptureBox> capture_box_;
  bool keep_in_tray_ = true;
  int exit_status_ = 0;
};

// The web context: a persistent profile under the user's data folder for the
// app's identifier, WebKit's sandbox on, and the stored files on the app's scheme.
WebKitWebContext* MakeWebContext(const AppContext& context) {
  const std::string identifier(context.manifest->identifier);
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr);
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr));
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data.get());
  webkit_web_context_set_sandbox_enabled(web_context, TRUE);
  // One small local document: no large memory caches for pages the user will never revisit.
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context, kScheme, ServeStoredFile, nullptr, nullptr);
  return web_context;
}

}  // namespace

std::string_view AppOrigin() { return kOrigin; }

std::variant<std::unique_ptr<Shell>, std::string> BuildShell(const AppContext& context, const Bridge& bridge,
                                                              StartOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open the display");
  WebKitWebContext* web_context = MakeWebContext(context);
  auto shell = std::make_unique<GtkShell>(context, bridge, web_context, options);
  AllowAutomation(web_context, shell->view_slot());
  return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace vetrio
