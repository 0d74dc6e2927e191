// The bridge's two ends inside WebKitGTK: the page-side script that defines
// window.vetrioHost, and the script-message handler that hands calls to Bridge.
#ifndef VETRIO_SRC_BRIDGE_GTK_H_
#define VETRIO_SRC_BRIDGE_GTK_H_

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "bridge.h"

namespace vetrio {

// Name of the script-message handler for page calls.
inline constexpr char kBridgeMessageName[] = "vetrio";

// Returns the page-side script: a frozen global `vetrioHost` whose
// `invoke(command, args)` posts {key, command, args: JSON text} to the host and
// returns the host's promise.
std::string BridgeScript(std::string_view call_key);

// Wires `bridge` into the views that use `content`: injects the page-side
// script into every document from the app's origin (top frame, at document
// start) and answers each call through Bridge::Dispatch. Main thread only.
class GtkBridgeEnd {
 public:
  GtkBridgeEnd(const Bridge& bridge, WebKitUserContentManager* content, std::string_view window_label);
  ~GtkBridgeEnd();
  GtkBridgeEnd(const GtkBridgeEnd&) = delete;
  GtkBridgeEnd& operator=(const GtkBridgeEnd&) = delete;

  // The view whose address calls are checked against; set once it exists.
  void Attach(WebKitWebView* view) { view_ = view; }

 private:
  static gboolean OnMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self);

  const Bridge& bridge_;
  WebKitUserContentManager* content_;
  std::string window_label_;
  WebKitWebView* view_ = nullptr;
  gulong handler_id_ = 0;
};

// Reads the string member `name` of a message object; "" when it is absent or not a string.
std::string MessageString(JSCValue* message, const char* name);

// The length in UTF-16 units of the string member `name`, read without
// copying it; 0 when it is absent or not a string.
std::size_t MessageStringLength(JSCValue* message, const char* name);

}  // namespace vetrio

#endif  // VETRIO_SRC_BRIDGE_GTK_H_
