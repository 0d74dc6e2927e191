// DPAPI protection of secrets over a table of the Win32 calls.
#include "secret_dpapi.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "sealed_text.h"

namespace vetrio {
namespace {

// Extra entropy that every protect and unprotect passes, so another program of
// the same user cannot open our values with a plain CryptUnprotectData.
constexpr std::string_view kEntropy = "com.vetrio.desktop secret v1";

DpapiBlob BlobOf(std::string_view bytes) {
  return {static_cast<WinDword>(bytes.size()),
          reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()))};
}

// Copies and frees a blob that DPAPI allocated; `wipe` clears it first.
std::string TakeBlob(const DpapiApi& api, DpapiBlob blob, bool wipe) {
  if (blob.data == nullptr) return "";
  std::string bytes(reinterpret_cast<const char*>(blob.data), blob.size);
  if (wipe) std::fill(blob.data, blob.data + blob.size, 0);
  api.local_free(blob.data);
  return bytes;
}

bool TooLarge(std::string_view bytes) {
  return bytes.size() > std::numeric_limits<WinDword>::max();
}

}  // namespace

TextResult ProtectWithDpapi(std::string_view plain, const DpapiApi& api) {
  if (TooLarge(plain)) return TextResult::Error("value is too large to protect");
  DpapiBlob in = BlobOf(plain);
  DpapiBlob entropy = BlobOf(kEntropy);
  DpapiBlob out{0, nullptr};
  if (!api.crypt_protect_data(&in, nullptr, &entropy, nullptr, nullptr, kCryptProtectUiForbidden,
                              &out)) {
    TakeBlob(api, out, false);
    return TextResult::Error("the system could not protect the value");
  }
  return TextResult::Ok(ToSealedText(TakeBlob(api, out, false)));
}

TextResult UnprotectWithDpapi(std::string_view sealed, const DpapiApi& api) {
  if (!sealed.starts_with(kSealedMarker)) return TextResult::Error("not a sealed value");
  const std::optional<std::string> blob = FromSealedText(sealed);
  if (!blob) return TextResult::Error("sealed value is not valid base64");
  if (TooLarge(*blob)) return TextResult::Error("sealed value is too large");
  DpapiBlob in = BlobOf(*blob);
  DpapiBlob entropy = BlobOf(kEntropy);
  DpapiBlob out{0, nullptr};
  if (!api.crypt_unprotect_data(&in, nullptr, &entropy, nullptr, nullptr,
                                kCryptProtectUiForbidden, &out)) {
    TakeBlob(api, out, true);
    return TextResult::Error("sealed value does not open for this user");
  }
  return TextResult::Ok(TakeBlob(api, out, true));
}

}  // namespace vetrio
