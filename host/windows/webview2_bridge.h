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
  // The call's id as the JSON string literal the message held, quotes
  // included: the answer carries it back unchanged, so that even an id that
  // is not well-formed text finds its call.
  std::string id_json;
  std::string key;
  std::string command;
  std::string args_json;
  // Why the call cannot be dispatched (a member missing, not a string, or not
  // well-formed text, such as a lone surrogate); empty when it can be.
  std::string error;
};

// Reads a call from the JSON text of a web message. Nothing when the message
// carries no top-level string "id" (not an object, not JSON, no id, or an id
// of another kind): there is nothing to answer. Otherwise the call, with
// `error` set when the rest of it cannot be read; such a call is still
// answered, with that error.
std::optional<WebView2Call> ParseWebView2Call(std::string_view message_json);

// The JSON answer to the call whose id literal is `id_json` (as
// WebView2Call::id_json holds it): `ok` with the resolved text, or not with
// the rejection's message.
// Example: WebView2Reply(R"("7")", true, "hi") == R"({"id":"7","ok":true,"value":"hi"})"
std::string WebView2Reply(std::string_view id_json, bool ok, std::string_view value);

}  // namespace vetrio

#endif  // VETRIO_SRC_WEBVIEW2_BRIDGE_H_
