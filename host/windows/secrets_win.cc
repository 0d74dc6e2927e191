// Protecting secrets on Windows: DPAPI for the current user (secret_dpapi.cc)
// over the real crypt32 and kernel32 functions.
#include <windows.h>
#include <dpapi.h>

#include <cstddef>
#include <utility>

#include "secret_dpapi.h"
#include "secrets.h"

namespace vetrio {
namespace {

// DpapiBlob is declared with DATA_BLOB's layout, so pointers convert as they are.
static_assert(sizeof(DpapiBlob) == sizeof(DATA_BLOB));
static_assert(offsetof(DpapiBlob, size) == offsetof(DATA_BLOB, cbData));
static_assert(offsetof(DpapiBlob, data) == offsetof(DATA_BLOB, pbData));

DATA_BLOB* AsDataBlob(DpapiBlob* blob) { return reinterpret_cast<DATA_BLOB*>(blob); }

const DpapiApi kSystemDpapi = {
    .crypt_protect_data = [](DpapiBlob* data_in, const char16_t* description, DpapiBlob* optional_entropy,
                             void* reserved, void* prompt_struct, WinDword flags,
                             DpapiBlob* data_out) -> WinBool {
      return CryptProtectData(AsDataBlob(data_in), reinterpret_cast<LPCWSTR>(description),
                              AsDataBlob(optional_entropy), reserved,
                              static_cast<CRYPTPROTECT_PROMPTSTRUCT*>(prompt_struct), flags,
                              AsDataBlob(data_out));
    },
    .crypt_unprotect_data = [](DpapiBlob* data_in, char16_t** description, DpapiBlob* optional_entropy,
                               void* reserved, void* prompt_struct, WinDword flags,
                               DpapiBlob* data_out) -> WinBool {
      return CryptUnprotectData(AsDataBlob(data_in), reinterpret_cast<LPWSTR*>(description),
                                AsDataBlob(optional_entropy), reserved,
                                static_cast<CRYPTPROTECT_PROMPTSTRUCT*>(prompt_struct), flags,
                                AsDataBlob(data_out));
    },
    .local_free = [](void* mem) -> void* { return LocalFree(mem); },
};

}  // namespace

// DPAPI answers at once, so `done` runs before these return.
void ProtectSecret(std::string plain, SecretDone done) { done(ProtectWithDpapi(plain, kSystemDpapi)); }

void UnprotectSecret(std::string sealed, SecretDone done) {
  done(UnprotectWithDpapi(sealed, kSystemDpapi));
}

}  // namespace vetrio
