// WebKit automation (WebDriver) for the test build. The shipped host links
// automation_off_gtk.cc, which has none; the test build links automation_gtk.cc.
#ifndef VETRIO_SRC_AUTOMATION_GTK_H_
#define VETRIO_SRC_AUTOMATION_GTK_H_

#include <webkit2/webkit2.h>

namespace vetrio {

// True in the test build: the web view is then created controlled by automation.
bool AutomationEnabled();

// Lets a WebDriver session drive `context`; the session's browsing context is
// the view `*view` points to once it exists. No-op in the shipped host.
void AllowAutomation(WebKitWebContext* context, WebKitWebView* const* view);

}  // namespace vetrio

#endif  // VETRIO_SRC_AUTOMATION_GTK_H_
