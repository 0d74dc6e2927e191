// The bridge's page end on WebView2.
#include "webview2_bridge.h"

#include "json_args.h"
#include "json_text.h"

namespace vetrio {
namespace {

// Runs when each document is created, before any page script, so everything
// it keeps is the original: the page cannot replace what the closure captured
// (globals such as String or Promise are taken now, not looked up later).
// Documents of other origins and child frames get nothing.
constexpr std::string_view kScriptHead = R"JS((() => {
'use strict';
const origin = )JS";

constexpr std::string_view kScriptKey = R"JS(;
const key = )JS";

constexpr std::string_view kScriptTail = R"JS(;
if (window !== window.top || window.location.origin !== origin) return;
const webview = window.chrome && window.chrome.webview;
if (!webview) return;
const post = webview.postMessage.bind(webview);
const listen = webview.addEventListener.bind(webview);
const stringify = JSON.stringify;
const isArray = Array.isArray;
const freeze = Object.freeze;
const defineProperty = Object.defineProperty;
const toText = String;
const PromiseType = Promise;
const ErrorType = Error;
const TypeErrorType = TypeError;
const rejected = PromiseType.reject.bind(PromiseType);
const pending = Object.create(null);
let last = 0;
listen('message', (event) => {
  const reply = event.data;
  if (reply === null || typeof reply !== 'object' || typeof reply.id !== 'string') return;
  const call = pending[reply.id];
  if (call === undefined) return;
  delete pending[reply.id];
  if (reply.ok === true) {
    call.resolve(toText(reply.value));
  } else {
    call.reject(new ErrorType(toText(reply.value)));
  }
});
const invoke = (command, args) => {
  let message;
  try {
    if (args !== undefined && args !== null && (typeof args !== 'object' || isArray(args))) {
      throw new TypeErrorType('vetrioHost.invoke: arguments must be a plain object');
    }
    last += 1;
    message = {key, id: toText(last), command: toText(command), args: args == null ? '{}' : stringify(args)};
  } catch (error) {
    return rejected(error);
  }
  return new PromiseType((resolve, reject) => {
    pending[message.id] = {resolve, reject};
    post(message);
  });
};
defineProperty(window, 'vetrioHost', {
  value: freeze({invoke: freeze(invoke)}),
  enumerable: false, configurable: false, writable: false,
});
})();
)JS";

}  // namespace

std::string WebView2BridgeScript(std::string_view call_key, std::string_view origin) {
  std::string script;
  script += kScriptHead;
  script += JsonQuote(origin);
  script += kScriptKey;
  script += JsonQuote(call_key);
  script += kScriptTail;
  return script;
}

std::optional<WebView2Call> ParseWebView2Call(std::string_view message_json) {
  WebView2Call call;
  const struct {
    std::string_view name;
    std::string* out;
  } members[] = {{"key", &call.key}, {"id", &call.id}, {"command", &call.command}, {"args", &call.args_json}};
  for (const auto& member : members) {
    TextResult value = ReadStringMember(message_json, member.name);
    if (!value.ok) return std::nullopt;
    *member.out = std::move(value.text);
  }
  return call;
}

std::string WebView2Reply(std::string_view id, bool ok, std::string_view value) {
  return R"({"id":)" + JsonQuote(id) + R"(,"ok":)" + (ok ? "true" : "false") + R"(,"value":)" + JsonQuote(value) +
         "}";
}

}  // namespace vetrio
