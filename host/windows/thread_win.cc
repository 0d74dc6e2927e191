// Thread operations on Windows: CreateThread with a reserved stack, and thread
// names through SetThreadDescription where the system has it.
#include <windows.h>

#include <string>

#include "thread.h"

namespace vetrio {
namespace {

DWORD WINAPI RunWork(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return 0;
}

std::string LastErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = "error " + std::to_string(error);
  if (length > 0) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    std::string message(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), message.data(), size, nullptr,
                        nullptr);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    out = message + " (" + out + ")";
  }
  LocalFree(text);
  return out;
}

}  // namespace

void NameCurrentThread(const char* name) {
  // Windows 10 1607 and later; looked up so that older systems still start.
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return;
  const auto set_description = reinterpret_cast<SetThreadDescriptionFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "SetThreadDescription")));
  if (set_description == nullptr) return;
  const int size = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
  if (size <= 0) return;
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name, -1, wide.data(), size);
  set_description(GetCurrentThread(), wide.c_str());
}

std::optional<std::string> RunOnThreadAndJoin(std::size_t stack_bytes, const std::function<void()>& work) {
  // Without STACK_SIZE_PARAM_IS_A_RESERVATION the size would only be the
  // committed part and the reservation would stay the executable's default (1 MiB
  // with mingw), too small for `work`.
  HANDLE thread = CreateThread(nullptr, stack_bytes, RunWork, const_cast<std::function<void()>*>(&work),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return LastErrorText(GetLastError());
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return std::nullopt;
}

}  // namespace vetrio
