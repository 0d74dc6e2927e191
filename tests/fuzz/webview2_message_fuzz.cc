// The WebView2 bridge's message parser on any text: never crashes, and every
// call it reads can be answered with a reply that carries its id back as it came.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "json_args.h"
#include "json_text.h"
#include "webview2_bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<vetrio::WebView2Call> call = vetrio::ParseWebView2Call(text);
  if (!call) return 0;
  if (call->error.empty()) {
    for (const auto* member : {&call->key, &call->command, &call->args_json}) {
      FUZZ_CHECK(vetrio::IsValidUtf8(*member));
    }
  }
  FUZZ_CHECK(call->id_json.size() >= 2 && call->id_json.front() == '"' && call->id_json.back() == '"');
  const bool ok = call->error.empty();
  const std::string reply = vetrio::WebView2Reply(call->id_json, ok, ok ? call->args_json : call->error);
  FUZZ_CHECK(reply.find(call->id_json) != std::string::npos);
  // The page reads the reply's id exactly as it would read the id it sent.
  const vetrio::TextResult sent = vetrio::ReadStringMember("{\"id\":" + call->id_json + "}", "id");
  const vetrio::TextResult answered = vetrio::ReadStringMember(reply, "id");
  FUZZ_CHECK(sent.ok == answered.ok && sent.text == answered.text);
  return 0;
}
