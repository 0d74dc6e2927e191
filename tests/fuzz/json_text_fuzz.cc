// The JSON text writer on any bytes: the literal is UTF-8, holds no character
// that could end a script element or a line in script source, and reads back
// as the input when that was UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "json_args.h"
#include "json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string quoted = vetrio::JsonQuote(bytes);
  FUZZ_CHECK(vetrio::IsValidUtf8(quoted));
  FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  for (const char c : std::string_view(quoted).substr(1, quoted.size() - 2)) {
    FUZZ_CHECK(c != '<' && c != '>' && c != '&' && static_cast<unsigned char>(c) >= 0x20);
  }
  FUZZ_CHECK(quoted.find("\xE2\x80\xA8") == std::string::npos && quoted.find("\xE2\x80\xA9") == std::string::npos);
  const vetrio::TextResult back = vetrio::ReadStringMember(R"({"value":)" + quoted + "}", "value");
  FUZZ_CHECK(back.ok);
  if (vetrio::IsValidUtf8(bytes)) FUZZ_CHECK(back.text == bytes);
  return 0;
}
