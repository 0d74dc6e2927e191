// The shipped host: no automation.
#include "automation_gtk.h"

namespace vetrio {

bool AutomationEnabled() { return false; }

void AllowAutomation(WebKitWebContext*, WebKitWebView* const*) {}

}  // namespace vetrio
