// The bridge's page end on WebView2: the script injected into every document,
// the web messages it sends and the answers the host posts back. Pure text
// work, so it is tested without Windows.
#ifndef VETRIO_SRC_WEBVIEW2_BRIDGE_H_
#define VETRIO_SRC_WEBVIEW2_BRIDGE_H_

#include <optional>
#include <string>
#include <string_view>

namespace vetrio {

// Returns the script that defines the frozen `window.vetrioHost` with its one
// method `invoke(command, args)`, in the top document of `origin` only. Calls
// go out as web messages {key, id, command, args} (all strings, `args` the
// arguments as JSON text); answers come back as {id, ok, value} (see
// WebView2Reply). The key lives only in the script's closure.
std::string WebView2BridgeScript(std::string_view call_key, std::string_view origin);

// One call as its web message carries it.
struct WebView2Call {
  std::string key;
  std::string id;
  std::string command;
  std::string args_json;
};

// Reads a call from the JSON text of a web message; nothing when it is not
// one (not an object, a member missing or not a string).
std::optional<WebView2Call> ParseWebView2Call(std::string_view message_json);

// The JSON answer to call `id`: `ok` with the resolved text, or not with the
// rejection's message.
// Example: WebView2Reply("7", true, "hi") == R"({"id":"7","ok":true,"value":"hi"})"
std::string WebView2Reply(std::string_view id, bool ok, std::string_view value);

}  // namespace vetrio

#endif  // VETRIO_SRC_WEBVIEW2_BRIDGE_H_
