// UTF-8 and the UTF-16 text of Windows calls, both ways.
#ifndef VETRIO_SRC_WINDOWS_WIDE_TEXT_H_
#define VETRIO_SRC_WINDOWS_WIDE_TEXT_H_

#include <windows.h>

#include <string>
#include <string_view>

namespace vetrio {

// `utf8` as UTF-16; ill-formed bytes become U+FFFD.
inline std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

// The zero-terminated `wide` as UTF-8; "" for null.
inline std::string Narrow(const wchar_t* wide) {
  if (wide == nullptr || *wide == L'\0') return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string utf8(static_cast<size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

}  // namespace vetrio

#endif  // VETRIO_SRC_WINDOWS_WIDE_TEXT_H_
