// Protecting secrets for the current Windows user with DPAPI, written against
// a table of the three calls it makes so that it is tested with a fake and
// built for Windows against the real functions unchanged.
#ifndef VETRIO_SRC_SECRET_DPAPI_H_
#define VETRIO_SRC_SECRET_DPAPI_H_

#include <string_view>

#include "text_result.h"
#include "win_types.h"

namespace vetrio {

// Layout of DATA_BLOB: { DWORD cbData; BYTE* pbData; }.
struct DpapiBlob {
  WinDword size;
  unsigned char* data;
};

inline constexpr WinDword kCryptProtectUiForbidden = 0x1;  // CRYPTPROTECT_UI_FORBIDDEN

// The crypt32/kernel32 functions used, with the parameters of the documented
// functions; the Windows build fills it with thin wrappers, tests with a fake.
struct DpapiApi {
  WinBool (*crypt_protect_data)(DpapiBlob* data_in, const char16_t* description,  // CryptProtectData
                                DpapiBlob* optional_entropy, void* reserved,
                                void* prompt_struct, WinDword flags, DpapiBlob* data_out);
  WinBool (*crypt_unprotect_data)(DpapiBlob* data_in, char16_t** description,  // CryptUnprotectData
                                  DpapiBlob* optional_entropy, void* reserved,
                                  void* prompt_struct, WinDword flags, DpapiBlob* data_out);
  void* (*local_free)(void* mem);  // LocalFree
};

// Protects `plain` for the current user (no prompt, this program's entropy)
// and returns kSealedMarker + base64 of the DPAPI blob. Runs on the calling
// thread. Fails with a message when DPAPI refuses.
TextResult ProtectWithDpapi(std::string_view plain, const DpapiApi& api);

// Turns a value made by ProtectWithDpapi back into its plain text. Fails when
// the marker or base64 is wrong, or DPAPI cannot open the blob (altered, or
// protected for another user or program).
TextResult UnprotectWithDpapi(std::string_view sealed, const DpapiApi& api);

}  // namespace vetrio

#endif  // VETRIO_SRC_SECRET_DPAPI_H_
