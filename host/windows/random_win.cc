// FillRandom on Windows: ProcessPrng from bcryptprimitives.dll (Windows 10 and
// later), looked up at run time, else BCryptGenRandom (random_fill.cc).
#include <windows.h>
#include <bcrypt.h>

#include "random.h"
#include "random_fill.h"

namespace vetrio {
namespace {

using ProcessPrngFn = BOOL(WINAPI*)(PBYTE data, SIZE_T size);

// Looked up once; the DLL stays loaded for the life of the process.
ProcessPrngFn SystemProcessPrng() {
  static const ProcessPrngFn found = [] {
    const HMODULE module = LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return ProcessPrngFn{nullptr};
    return reinterpret_cast<ProcessPrngFn>(reinterpret_cast<void*>(GetProcAddress(module, "ProcessPrng")));
  }();
  return found;
}

WindowsRandomApi SystemRandomApi() {
  WindowsRandomApi api{};
  if (SystemProcessPrng() != nullptr) {
    api.process_prng = [](std::uint8_t* data, std::size_t size) -> WinBool {
      return SystemProcessPrng()(data, size);
    };
  }
  api.bcrypt_gen_random = [](void* algorithm, std::uint8_t* buffer, WinUint size, WinUint flags) -> std::int32_t {
    return BCryptGenRandom(static_cast<BCRYPT_ALG_HANDLE>(algorithm), buffer, size, flags);
  };
  return api;
}

}  // namespace

bool FillRandom(std::span<std::uint8_t> bytes) { return FillRandomWith(SystemRandomApi(), bytes); }

}  // namespace vetrio
