// The test build: WebKitWebDriver may start a session that drives the one
// existing web view. Nothing here runs unless a driver connects.
#include "automation_gtk.h"

#include <charconv>
#include <string>

#include "manifest.h"

namespace vetrio {
namespace {

WebKitWebView* OnCreateWebView(WebKitAutomationSession*, gpointer view) {
  // The session asks for a browsing context; the only one there is to give is
  // the main window's view (WebKit does not take a reference of its own).
  return *static_cast<WebKitWebView* const*>(view);
}

void OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  const std::string name(AppManifest().code_unit);
  webkit_application_info_set_name(info, name.c_str());
  guint64 parts[3] = {0, 0, 0};
  const std::string_view version = AppManifest().version;  // "major.minor.patch", checked at build time
  const char* at = version.data();
  for (guint64& part : parts) {
    at = std::from_chars(at, version.data() + version.size(), part).ptr;
    if (at != version.data() + version.size()) ++at;  // the dot
  }
  webkit_application_info_set_version(info, parts[0], parts[1], parts[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(OnCreateWebView), view);
}

}  // namespace

bool AutomationEnabled() { return true; }

void AllowAutomation(WebKitWebContext* context, WebKitWebView* const* view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(OnAutomationStarted),
                   const_cast<WebKitWebView**>(view));
}

}  // namespace vetrio
