// Neutral stand-ins for the Win32 types used by the call tables of the
// clipboard read and the DPAPI layer, so those files need no <windows.h> and
// build and test on any platform. Widths match Win32 on x64: BOOL is int,
// UINT and DWORD are 32 bits, handles are pointers, WCHAR is a UTF-16 unit.
#ifndef VETRIO_SRC_WIN_TYPES_H_
#define VETRIO_SRC_WIN_TYPES_H_

#include <cstdint>

namespace vetrio {

using WinBool = int;
using WinUint = std::uint32_t;
using WinDword = std::uint32_t;
using WinHandle = void*;

}  // namespace vetrio

#endif  // VETRIO_SRC_WIN_TYPES_H_
