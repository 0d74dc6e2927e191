// The WebView2 bridge's message parser on any text: never crashes, and every
// call it reads can be answered with a reply that carries its id back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz_check.h"
#include "json_args.h"
#include "json_text.h"
#include "webview2_bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<vetrio::WebView2Call> call = vetrio::ParseWebView2Call(text);
  if (!call) return 0;
  for (const auto* member : {&call->key, &call->id, &call->command, &call->args_json}) {
    FUZZ_CHECK(vetrio::IsValidUtf8(*member));
  }
  const std::string reply = vetrio::WebView2Reply(call->id, true, call->args_json);
  const vetrio::TextResult id = vetrio::ReadStringMember(reply, "id");
  FUZZ_CHECK(id.ok && id.text == call->id);
  return 0;
}
