// Our Brotli decoder against the reference one (libbrotlidec) on any stream:
// both accept the same streams and give the same bytes, within the output limit.
#include <brotli/decode.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brotli_decode.h"
#include "fuzz_check.h"

namespace {

constexpr std::size_t kLimit = 1 << 20;

// The reference decoder; nothing when it refuses the stream, leaves bytes
// after it, or it decodes to more than kLimit bytes (`over` says which).
std::optional<std::string> Reference(std::string_view encoded, bool& over) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  std::size_t available_in = encoded.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(encoded.data());
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  over = false;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buffer[4096];
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    if (out.size() > kLimit) {
      over = true;
      break;
    }
  }
  BrotliDecoderDestroyInstance(state);
  if (over || result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view encoded(reinterpret_cast<const char*>(data), size);
  bool over = false;
  const std::optional<std::string> expected = Reference(encoded, over);
  const std::optional<std::string> ours = vetrio::BrotliDecode(encoded, kLimit);
  if (over) {
    FUZZ_CHECK(!ours);  // more than the limit: refused, whatever the rest holds
    return 0;
  }
  FUZZ_CHECK(ours.has_value() == expected.has_value());
  if (ours) FUZZ_CHECK(*ours == *expected);
  return 0;
}
