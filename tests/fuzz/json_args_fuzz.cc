// The JSON argument reader on any text: never crashes, and what it reads is
// UTF-8 that the writer quotes back to the same member.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "json_args.h"
#include "json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const vetrio::TextResult value = vetrio::ReadStringMember(text, "value");
  if (!value.ok) return 0;
  FUZZ_CHECK(vetrio::IsValidUtf8(value.text));
  const vetrio::TextResult again =
      vetrio::ReadStringMember(R"({"value":)" + vetrio::JsonQuote(value.text) + "}", "value");
  FUZZ_CHECK(again.ok && again.text == value.text);
  return 0;
}
