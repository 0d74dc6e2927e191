// The Win32 checks of the wine suite (tests/wine/run.sh): one console program
// with one subcommand per check, linked with the host's real Windows code
// (clipboard_win.cc, random_win.cc, secrets_win.cc, thread_win.cc,
// assets_brotli_win.cc, tray_win.cc, capture_box_win.cc). Each check prints "PASS <name>" or
// "FAIL <name>: <why>"; run.sh counts them. Exit status 0 when all passed.
#include <windows.h>
#include <dpapi.h>
#include <winver.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "assets.h"
#include "capture_box_win.h"
#include "clipboard.h"
#include "clipboard_read.h"
#include "clipboard_win.h"
#include "random.h"
#include "sealed_text.h"
#include "secrets.h"
#include "thread.h"
#include "tray_win.h"
#include "webview2_abi.h"
#include "webview2_runtime.h"

namespace {

using namespace std::string_literals;

int failures = 0;

void Check(bool ok, const std::string& name, const std::string& why = "") {
  if (ok) {
    std::printf("PASS %s\n", name.c_str());
  } else {
    ++failures;
    std::printf("FAIL %s: %s\n", name.c_str(), why.c_str());
  }
  std::fflush(stdout);
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

// Bytes shown with control characters escaped, for failure messages.
std::string Shown(std::string_view bytes) {
  std::string out = "\"";
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x20 || c == '"' || c == '\\') {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// ---- Clipboard ---------------------------------------------------------------

constexpr wchar_t kHeldEvent[] = L"vetrio-wine-clipboard-held";
constexpr wchar_t kFailedOpenEvent[] = L"vetrio-wine-clipboard-open-failed";
constexpr wchar_t kReaderReadyEvent[] = L"vetrio-wine-clipboard-reader-ready";

// What another program puts on the clipboard and what the read must give.
struct ClipboardCase {
  UINT format;          // CF_UNICODETEXT, or CF_TEXT / CF_DIB for the others
  std::string block;    // the clipboard block's bytes, terminating NULs included
  std::string expected;
  // A registered format put there too, as password managers mark what they
  // copy, with its block's bytes; none when empty.
  std::wstring mark = L"";
  std::string mark_block = "";
};

std::string Units(const std::u16string& units) {
  return std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2);
}

const std::map<std::string, ClipboardCase>& ClipboardCases() {
  static const std::map<std::string, ClipboardCase> cases = {
      // Line breaks arrive exactly as the clipboard holds them.
      {"lines", {CF_UNICODETEXT, Units(u"one\r\ntwo\nthree\r\n\t理迅\0"s), "one\r\ntwo\nthree\r\n\t理迅"}},
      // Only the part before the first NUL.
      {"nul", {CF_UNICODETEXT, Units(u"before\0after\0"s), "before"}},
      // A surrogate pair becomes the 4-byte UTF-8 form.
      {"surrogate", {CF_UNICODETEXT, Units(u"a\U0001F600b\0"s), "a\xF0\x9F\x98\x80" "b"}},
      // Only the terminating NUL.
      {"empty", {CF_UNICODETEXT, Units(u"\0"s), ""}},
      // The system makes CF_UNICODETEXT from an 8-bit text.
      {"ansi", {CF_TEXT, "plain ascii\0"s, "plain ascii"}},
      // An image and nothing else: no text.
      {"image", {CF_DIB, std::string(40 + 4, '\0'), ""}},
      // Marked as a secret by a password manager: nothing.
      {"secret-exclude",
       {CF_UNICODETEXT, Units(u"hunter2\0"s), "", L"ExcludeClipboardContentFromMonitorProcessing", "\0"s}},
      {"secret-history", {CF_UNICODETEXT, Units(u"hunter2\0"s), "", L"CanIncludeInClipboardHistory", "\0\0\0\0"s}},
      {"secret-cloud", {CF_UNICODETEXT, Units(u"hunter2\0"s), "", L"CanUploadToCloudClipboard", "\0\0\0\0"s}},
      // The same format holding 1 allows it: the text.
      {"history-allowed",
       {CF_UNICODETEXT, Units(u"hunter2\0"s), "hunter2", L"CanIncludeInClipboardHistory", "\1\0\0\0"s}},
  };
  return cases;
}

HWND MessageWindow() {
  return CreateWindowExW(0, L"STATIC", L"vetrio clipboard test", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

bool OpenWithRetry(HWND owner) {
  for (int i = 0; i < 200; ++i) {
    if (OpenClipboard(owner)) return true;
    Sleep(10);
  }
  return false;
}

// clipboard-set <case>: puts the case's block on the clipboard as another
// program would.
int SetClipboard(const std::string& name) {
  const auto found = ClipboardCases().find(name);
  if (found == ClipboardCases().end()) return 2;
  const ClipboardCase& c = found->second;
  std::string block = c.block;
  if (c.format == CF_DIB) {  // a 1x1 32-bit bitmap
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = 1;
    header.biHeight = 1;
    header.biPlanes = 1;
    header.biBitCount = 32;
    block.replace(0, sizeof header, reinterpret_cast<const char*>(&header), sizeof header);
  }
  const HWND owner = MessageWindow();
  if (!OpenWithRetry(owner)) return 1;
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, block.size());
  std::copy(block.begin(), block.end(), static_cast<char*>(GlobalLock(memory)));
  GlobalUnlock(memory);
  bool set = SetClipboardData(c.format, memory) != nullptr;
  if (!c.mark.empty()) {
    HGLOBAL mark = GlobalAlloc(GMEM_MOVEABLE, c.mark_block.size());
    std::copy(c.mark_block.begin(), c.mark_block.end(), static_cast<char*>(GlobalLock(mark)));
    GlobalUnlock(mark);
    set = set && SetClipboardData(RegisterClipboardFormatW(c.mark.c_str()), mark) != nullptr;
  }
  CloseClipboard();
  return set ? 0 : 1;
}

// keep-desktop: keeps a window open until keep-desktop-stop (or two minutes).
// Wine closes a desktop, clipboard included, about a second after its last
// program ends; this stands for the other programs of a real session.
constexpr wchar_t kKeeperStopEvent[] = L"vetrio-wine-keeper-stop";

int KeepDesktop() {
  const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, kKeeperStopEvent);
  const HWND window = MessageWindow();
  for (int waited = 0; waited < 120'000; waited += 50) {
    if (MsgWaitForMultipleObjects(1, &stop, FALSE, 50, QS_ALLINPUT) == WAIT_OBJECT_0) break;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  DestroyWindow(window);
  return 0;
}

int StopKeepingDesktop() {
  const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, kKeeperStopEvent);
  SetEvent(stop);
  return 0;
}

// clipboard-read <case>: the host's read as the command handler calls it.
void ReadClipboard(const std::string& name) {
  const ClipboardCase& c = ClipboardCases().at(name);
  std::string got = "(no answer)";
  vetrio::ReadClipboardText([&](std::string text) { got = std::move(text); });
  Check(got == c.expected, "clipboard read: " + name, "got " + Shown(got) + ", expected " + Shown(c.expected));
}

// clipboard-hold <ms> <timed|after-first-failure>: opens the clipboard with a
// window of its own and keeps it open, then closes it.
int HoldClipboard(int milliseconds, const std::string& mode) {
  const HANDLE held = CreateEventW(nullptr, TRUE, FALSE, kHeldEvent);
  const HANDLE failed_open = CreateEventW(nullptr, TRUE, FALSE, kFailedOpenEvent);
  const HANDLE reader_ready = CreateEventW(nullptr, TRUE, FALSE, kReaderReadyEvent);
  const HWND owner = MessageWindow();
  WaitForSingleObject(reader_ready, 10000);
  if (!OpenWithRetry(owner)) return 1;
  SetEvent(held);
  // Counted from the reader's first refused attempt, so the hold certainly
  // covers at least one attempt and ends between the later ones.
  if (mode == "after-first-failure") WaitForSingleObject(failed_open, 5000);
  Sleep(static_cast<DWORD>(milliseconds));
  CloseClipboard();
  return 0;
}

// The host's own table (clipboard_win.cc) with only OpenClipboard wrapped, to
// count the attempts and tell the holder about the first refused one.
int open_attempts = 0;
HANDLE failed_open_event = nullptr;

vetrio::ClipboardApi CountingClipboardApi() {
  vetrio::ClipboardApi api = vetrio::SystemClipboardApi();
  api.open_clipboard = [](vetrio::WinHandle owner) -> vetrio::WinBool {
    ++open_attempts;
    const vetrio::WinBool opened = vetrio::SystemClipboardApi().open_clipboard(owner);
    if (!opened && open_attempts == 1) SetEvent(failed_open_event);
    return opened;
  };
  return api;
}

// clipboard-busy <case> <text|empty>: reads while clipboard-hold keeps the
// clipboard open.
void ReadBusyClipboard(const std::string& name, const std::string& outcome) {
  const HANDLE held = CreateEventW(nullptr, TRUE, FALSE, kHeldEvent);
  failed_open_event = CreateEventW(nullptr, TRUE, FALSE, kFailedOpenEvent);
  // Wine's first OpenClipboard in a process takes some 30 ms to set itself up
  // (Windows' does not); done before the holder starts, so the timing below
  // is the read's own.
  if (OpenClipboard(nullptr)) CloseClipboard();
  SetEvent(CreateEventW(nullptr, TRUE, FALSE, kReaderReadyEvent));
  if (WaitForSingleObject(held, 10000) != WAIT_OBJECT_0) {
    Check(false, "clipboard busy: " + outcome, "the holder never opened the clipboard");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  const std::string got = vetrio::ReadClipboardTextWith(CountingClipboardApi());
  const double elapsed = MillisecondsSince(start);
  char timing[96];
  std::snprintf(timing, sizeof timing, "%d attempts in %.1f ms", open_attempts, elapsed);
  std::printf("     (%s)\n", timing);
  if (outcome == "text") {
    const std::string expected = ClipboardCases().at(name).expected;
    Check(got == expected && open_attempts >= 2 && open_attempts <= 6,
          "clipboard busy ~10 ms: a later attempt reads the text",
          std::string(timing) + ", got " + Shown(got));
  } else {
    // 6 attempts with 5 pauses of 5 ms, then "": well before the holder's 100 ms.
    Check(got.empty() && open_attempts == 6 && elapsed >= 20 && elapsed < 95,
          "clipboard busy ~100 ms: empty after 6 attempts", std::string(timing) + ", got " + Shown(got));
  }
}

// ---- Random --------------------------------------------------------------------

// random: FillRandom (random_win.cc). Wine 8 has no bcryptprimitives.dll, so
// under wine this is the BCryptGenRandom path; the choice between the two is
// tested natively with fakes (tests/random_fill_test.cc).
void CheckRandom() {
  const HMODULE primitives = LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const bool has_process_prng = primitives != nullptr && GetProcAddress(primitives, "ProcessPrng") != nullptr;
  const std::string expected_path = has_process_prng ? "ProcessPrng" : "BCryptGenRandom";
  std::printf("     (random bytes from %s)\n", expected_path.c_str());

  std::array<std::uint8_t, 16> a{}, b{};
  const bool filled = vetrio::FillRandom(a) && vetrio::FillRandom(b);
  Check(filled && a != b && a != decltype(a){}, "random: two 16-byte keys differ (" + expected_path + ")");

  // 1 MiB: every byte value turns up, none far off its share (4096 each).
  std::vector<std::uint8_t> big(1 << 20);
  std::array<int, 256> counts{};
  const bool big_filled = vetrio::FillRandom(big);
  for (std::uint8_t byte : big) ++counts[byte];
  const auto [low, high] = std::minmax_element(counts.begin(), counts.end());
  Check(big_filled && *low > 3500 && *high < 4700, "random: 1 MiB evenly spread (" + expected_path + ")",
        "byte counts from " + std::to_string(*low) + " to " + std::to_string(*high));
  Check(vetrio::FillRandom(std::span<std::uint8_t>()), "random: an empty span (" + expected_path + ")");
}

// ---- DPAPI -------------------------------------------------------------------

void CheckDpapi() {
  for (const std::string& plain : {"theToken-123"s, "理迅 key \U0001F600 with \"quotes\""s, "a\0b"s}) {
    vetrio::TextResult sealed;
    vetrio::ProtectSecret(plain, [&](vetrio::TextResult r) { sealed = std::move(r); });
    const bool looks_sealed = sealed.ok && sealed.text.starts_with(vetrio::kSealedMarker) &&
                              sealed.text.find(plain) == std::string::npos;
    Check(looks_sealed, "dpapi: protect " + Shown(plain), sealed.text);
    vetrio::TextResult opened;
    vetrio::UnprotectSecret(sealed.text, [&](vetrio::TextResult r) { opened = std::move(r); });
    Check(opened.ok && opened.text == plain, "dpapi: round trip " + Shown(plain), opened.text);

    // One byte of the encrypted data changed: refused, nothing returned. (The
    // byte is near the end, in the cipher text and its signature: wine, unlike
    // Windows, ignores changes to some header fields of the blob.)
    std::optional<std::string> blob = vetrio::FromSealedText(sealed.text);
    if (blob && blob->size() > 16) {
      const size_t at = blob->size() - 8;
      (*blob)[at] = static_cast<char>((*blob)[at] ^ 0x20);
      vetrio::TextResult tampered;
      vetrio::UnprotectSecret(vetrio::ToSealedText(*blob), [&](vetrio::TextResult r) { tampered = std::move(r); });
      Check(!tampered.ok, "dpapi: a tampered blob is refused " + Shown(plain), tampered.text);
    }
  }
  // A blob that another program of the same user made with plain DPAPI (no
  // entropy of ours) does not open.
  const std::string foreign_plain = "someone else's secret";
  DATA_BLOB foreign_in{static_cast<DWORD>(foreign_plain.size()),
                       reinterpret_cast<BYTE*>(const_cast<char*>(foreign_plain.data()))};
  DATA_BLOB foreign_out{};
  if (CryptProtectData(&foreign_in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &foreign_out)) {
    const std::string foreign(reinterpret_cast<const char*>(foreign_out.pbData), foreign_out.cbData);
    LocalFree(foreign_out.pbData);
    vetrio::TextResult result;
    vetrio::UnprotectSecret(vetrio::ToSealedText(foreign), [&](vetrio::TextResult r) { result = std::move(r); });
    Check(!result.ok, "dpapi: a value protected by another program is refused", result.text);
  } else {
    Check(false, "dpapi: a value protected by another program is refused", "CryptProtectData failed");
  }
  for (const std::string& bad : {"vetrio-sealed:"s, "vetrio-sealed:AAAA"s, "plain text"s, "vetrio-sealed:!!"s}) {
    vetrio::TextResult result;
    vetrio::UnprotectSecret(bad, [&](vetrio::TextResult r) { result = std::move(r); });
    Check(!result.ok, "dpapi: refuses " + Shown(bad));
  }
}

// ---- Threads -----------------------------------------------------------------

// Uses about `bytes` of stack.
int DeepStack(int depth) {
  volatile char page[64 * 1024];
  page[0] = static_cast<char>(depth);
  if (depth == 0) return page[0];
  return DeepStack(depth - 1) + page[0];
}

void CheckThreads() {
  vetrio::NameCurrentThread("main");
  using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const auto get_description = reinterpret_cast<GetThreadDescriptionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (get_description != nullptr) {
    PWSTR name = nullptr;
    get_description(GetCurrentThread(), &name);
    const std::string got = name != nullptr ? Utf8(name) : "";
    LocalFree(name);
    Check(got == "main", "thread: the main thread is named \"main\"", "got " + Shown(got));
  } else {
    Check(false, "thread: the main thread is named \"main\"", "GetThreadDescription is missing");
  }

  ULONG_PTR low = 0, high = 0;
  int depth_result = -1;
  const auto error = vetrio::RunOnThreadAndJoin(8'388'608, [&] {
    GetCurrentThreadStackLimits(&low, &high);
    depth_result = DeepStack(96);  // about 6 MiB: more than any default stack
  });
  Check(!error.has_value() && high - low == 8'388'608 && depth_result >= 0,
        "thread: the context thread has an 8 MiB stack and can use 6 MiB of it",
        "reserved " + std::to_string(high - low) + " bytes" + (error ? ", " + *error : ""));
}

// ---- Stored files --------------------------------------------------------------

// assets <folder of the ui files>: every stored file decodes (our Brotli
// decoder, on Windows) to the bytes of its source file.
void CheckAssets(const std::string& ui_folder) {
  const struct {
    const char* request;
    const char* file;
    const char* mime;
    bool csp;
  } files[] = {
      {"/index.html", "index.html", "text/html", true},
      {"/app.js?v=3", "app.js", "text/javascript", false},
      {"/app.js", "app.js", "text/javascript", false},
      {"/styles.css?v=3#top", "styles.css", "text/css", false},
  };
  for (const auto& f : files) {
    std::ifstream in(ui_folder + "\\" + f.file, std::ios::binary);
    std::ostringstream source;
    source << in.rdbuf();
    const std::optional<vetrio::Asset> asset = vetrio::FindAsset(f.request);
    Check(asset && !source.str().empty() && asset->bytes == source.str() && asset->mime == f.mime &&
              asset->csp.empty() != f.csp,
          std::string("stored file: ") + f.request,
          asset ? std::to_string(asset->bytes.size()) + " bytes vs " + std::to_string(source.str().size())
                : "not found");
  }
  Check(!vetrio::FindAsset("/missing.js"), "stored file: an unknown path is not found");
}

// ---- The executable's resources ---------------------------------------------------

std::string VersionString(const std::vector<char>& info, const std::wstring& block, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = L"\\StringFileInfo\\" + block + L"\\" + name;
  if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0) return "(missing)";
  std::wstring text(static_cast<const wchar_t*>(value), length);
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return Utf8(text);
}

// The version manifest.json gives (run.sh passes its three fields): "1.4.5" and the version
// resource's two texts.
struct Versions {
  std::string version;
  std::string file_version;
  std::string product_version;
};

// The numbers of a "major.minor.patch" version; zeros where the text has none.
std::array<int, 3> VersionNumbers(const std::string& version) {
  std::array<int, 3> numbers{};
  std::istringstream parts(version);
  std::string part;
  for (std::size_t i = 0; i < numbers.size() && std::getline(parts, part, '.'); ++i) numbers[i] = std::atoi(part.c_str());
  return numbers;
}

void CheckResources(const std::string& exe, const Versions& versions) {
  const std::wstring path = Wide(exe);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  std::vector<char> info(size);
  const bool read = size > 0 && GetFileVersionInfoW(path.c_str(), 0, size, info.data());
  Check(read, "resources: the version resource can be read");
  if (read) {
    struct Translation {
      WORD language;
      WORD code_page;
    }* translation = nullptr;
    UINT length = 0;
    VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length);
    wchar_t block[16] = L"";
    if (translation != nullptr && length >= sizeof(Translation)) {
      std::swprintf(block, 16, L"%04x%04x", translation->language, translation->code_page);
    }
    const struct {
      const wchar_t* name;
      const char* expected;
    } strings[] = {{L"CompanyName", "vetrio"},
                   {L"FileDescription", "理迅"},
                   {L"FileVersion", versions.file_version.c_str()},
                   {L"ProductName", "理迅"},
                   {L"ProductVersion", versions.product_version.c_str()}};
    for (const auto& s : strings) {
      const std::string got = VersionString(info, block, s.name);
      Check(got == s.expected, "resources: " + Utf8(s.name) + " is " + Shown(s.expected), "got " + Shown(got));
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length);
    const auto [major, minor, patch] = VersionNumbers(versions.version);
    const DWORD high = MAKELONG(minor, major);
    const DWORD low = MAKELONG(0, patch);
    Check(fixed != nullptr && fixed->dwFileVersionMS == high && fixed->dwFileVersionLS == low &&
              fixed->dwProductVersionMS == high && fixed->dwProductVersionLS == low,
          "resources: binary file and product versions are " + versions.version + ".0");
  }

  const HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  Check(module != nullptr, "resources: the executable loads as a resource module");
  if (module == nullptr) return;

  // The icon group: six images, 16 to 256 pixels, each a PNG.
#pragma pack(push, 2)
  struct GroupEntry {
    BYTE width, height, colors, reserved;
    WORD planes, bit_count;
    DWORD bytes;
    WORD id;
  };
  struct GroupHeader {
    WORD reserved, type, count;
  };
#pragma pack(pop)
  const HRSRC group_resource = FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
  const auto* group = group_resource ? static_cast<const GroupHeader*>(LockResource(LoadResource(module, group_resource)))
                                     : nullptr;
  std::vector<int> sizes;
  bool all_png = group != nullptr;
  if (group != nullptr) {
    const auto* entries = reinterpret_cast<const GroupEntry*>(group + 1);
    for (WORD i = 0; i < group->count; ++i) {
      const int side = entries[i].width == 0 ? 256 : entries[i].width;
      sizes.push_back(side);
      const HRSRC image = FindResourceW(module, MAKEINTRESOURCEW(entries[i].id), RT_ICON);
      const auto* bytes = image ? static_cast<const unsigned char*>(LockResource(LoadResource(module, image))) : nullptr;
      const DWORD length = image ? SizeofResource(module, image) : 0;
      // PNG signature, then IHDR with the width as a big-endian number at 16.
      static constexpr unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
      const bool png = bytes != nullptr && length > 24 && std::equal(kPngSignature, kPngSignature + 8, bytes) &&
                       ((bytes[16] << 24) | (bytes[17] << 16) | (bytes[18] << 8) | bytes[19]) == side;
      all_png = all_png && png;
    }
  }
  std::string listed;
  for (int side : sizes) listed += std::to_string(side) + " ";
  Check(sizes == std::vector<int>{16, 24, 32, 48, 64, 256}, "resources: the icon group holds 16 24 32 48 64 256",
        "holds " + listed);
  Check(all_png, "resources: each icon image is stored as a PNG of its size");
  const HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0));
  Check(icon != nullptr, "resources: the icon group loads as a 32-pixel icon");
  if (icon != nullptr) DestroyIcon(icon);

  // The side-by-side manifest on Common Controls 6.0.0.0, per-monitor DPI aware.
  const HRSRC manifest_resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  std::string manifest;
  if (manifest_resource != nullptr) {
    manifest.assign(static_cast<const char*>(LockResource(LoadResource(module, manifest_resource))),
                    SizeofResource(module, manifest_resource));
  }
  Check(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"") != std::string::npos ||
            (manifest.find("Microsoft.Windows.Common-Controls") != std::string::npos &&
             manifest.find("version=\"6.0.0.0\"") != std::string::npos),
        "resources: the manifest depends on Common Controls 6.0.0.0");
  Check(manifest.find("PerMonitorV2") != std::string::npos, "resources: the manifest asks for per-monitor DPI (v2)");
  Check(manifest.find("<assemblyIdentity type=\"win32\" name=\"com.vetrio.desktop\" version=\"" + versions.version +
                      ".0\"") != std::string::npos,
        "resources: the manifest names the assembly com.vetrio.desktop " + versions.version + ".0");
  FreeLibrary(module);
}

// ---- The dialog shown without a WebView2 runtime -------------------------------

struct DialogText {
  std::string text;
};

BOOL CALLBACK CollectStatic(HWND child, LPARAM out) {
  wchar_t class_name[32] = L"";
  GetClassNameW(child, class_name, 32);
  if (lstrcmpiW(class_name, L"Static") == 0) {
    wchar_t text[2048] = L"";
    GetWindowTextW(child, text, 2048);
    reinterpret_cast<DialogText*>(out)->text += Utf8(text);
  }
  return TRUE;
}

// dialog: waits for the message box titled "理迅", checks what it says and
// presses its OK button, as the user would.
void CheckDialog() {
  HWND dialog = nullptr;
  for (int i = 0; i < 300 && dialog == nullptr; ++i) {
    dialog = FindWindowW(L"#32770", L"理迅");
    if (dialog == nullptr) Sleep(50);
  }
  Check(dialog != nullptr, "no runtime: a dialog titled 理迅 appears");
  if (dialog == nullptr) return;
  DialogText said;
  EnumChildWindows(dialog, CollectStatic, reinterpret_cast<LPARAM>(&said));
  const struct {
    const char* what;
    std::string needle;
  } parts[] = {
      {"the runtime was not found", "找不到 Microsoft Edge WebView2 运行时"},
      {"it must be installed", "请先安装"},
      {"where to download it", std::string(vetrio::kWebView2DownloadUrl)},
      {"it may be installed for another user only", "另一个用户帐户"},
  };
  for (const auto& part : parts) {
    Check(said.text.find(part.needle) != std::string::npos, std::string("no runtime: the dialog says ") + part.what,
          "it says " + Shown(said.text));
  }
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
}

// ---- The installer's first window ---------------------------------------------

struct InstallerWindow {
  HWND window = nullptr;
};

BOOL CALLBACK FindInstallerWindow(HWND window, LPARAM out) {
  wchar_t class_name[32] = L"";
  wchar_t title[256] = L"";
  GetClassNameW(window, class_name, 32);
  GetWindowTextW(window, title, 256);
  if (lstrcmpW(class_name, L"#32770") == 0 && Utf8(title).find("理迅") != std::string::npos) {
    reinterpret_cast<InstallerWindow*>(out)->window = window;
    return FALSE;
  }
  return TRUE;
}

// installer-window <webview2|wizard>: waits for the installer's first window,
// checks that it is the expected one (the message about a missing WebView2
// runtime, or the wizard itself) and presses its Cancel button, as a user
// who stops there would.
void CheckInstallerWindow(const std::string& expected) {
  InstallerWindow found;
  for (int i = 0; i < 300 && found.window == nullptr; ++i) {
    EnumWindows(FindInstallerWindow, reinterpret_cast<LPARAM>(&found));
    if (found.window == nullptr) Sleep(50);
  }
  Check(found.window != nullptr, "installer (" + expected + "): a window titled 理迅 appears");
  if (found.window == nullptr) return;
  Sleep(200);  // its controls are all made
  DialogText said;
  EnumChildWindows(found.window, CollectStatic, reinterpret_cast<LPARAM>(&said));
  const bool about_runtime = said.text.find("WebView2") != std::string::npos;
  if (expected == "webview2") {
    Check(about_runtime, "installer without a runtime: the first window is the message about WebView2",
          "it says " + Shown(said.text));
    Check(said.text.find("未检测到 Microsoft Edge WebView2 运行时") != std::string::npos &&
              said.text.find(std::string(vetrio::kWebView2DownloadUrl)) != std::string::npos,
          "installer without a runtime: the message says so in Chinese and gives the program's download page",
          "it says " + Shown(said.text));
  } else {
    Check(!about_runtime, "installer with a runtime: the wizard opens without a WebView2 message",
          "it says " + Shown(said.text));
  }
  PostMessageW(found.window, WM_COMMAND, IDCANCEL, 0);
}

// ---- The capture box's offer ------------------------------------------------------

std::wstring TextOf(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

bool ShownIn(HWND line) { return (GetWindowLongPtrW(line, GWL_STYLE) & WS_VISIBLE) != 0; }

int HeightOf(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect.bottom - rect.top;
}

// Whether `text` fits in `line`'s client width in the font the line has.
bool FitsIn(HWND line, const std::wstring& text) {
  RECT client{};
  GetClientRect(line, &client);
  HDC dc = GetDC(line);
  const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(line, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(line, dc);
  return size.cx <= client.right;
}

bool WellFormed(const std::wstring& text) {
  return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                             nullptr, nullptr) > 0;
}

// The page's clipboard offer as the Windows tray (the desktop the quick_offer command reaches)
// hands it to the capture box: the offer line under the field, and Tab to fill it in.
void CheckCaptureOffer() {
  const HWND owner = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
  vetrio::CaptureBox box([](const std::string&, std::function<void(bool)> done) { done(false); });
  vetrio::WinTrayActions actions;
  actions.show = [] {};
  actions.capture = [&box] { box.Open(); };
  actions.quit = [] {};
  actions.show_item = [](const std::string&) {};
  actions.offer_clip = [&box](const std::string& text) { box.Offer(text); };
  vetrio::WinTray tray(owner, nullptr, L"理迅", L"", L"", std::move(actions));
  vetrio::Desktop& desktop = tray;
  LRESULT result = 0;
  const HWND window = FindWindowW(vetrio::kCaptureBoxClass, nullptr);
  const HWND field = GetDlgItem(window, vetrio::kCaptureFieldId);
  const HWND offer = GetDlgItem(window, vetrio::kCaptureOfferId);
  if (window == nullptr || field == nullptr || offer == nullptr) {
    Check(false, "capture offer: the box is made with its field and offer line");
    return;
  }

  desktop.OfferClip("盒子没开");
  tray.Handle(WM_COMMAND, vetrio::kTrayCaptureCommand, 0, &result);  // the menu's 记一条
  Check(box.IsOpen() && !ShownIn(offer), "capture offer: an offer made while the box is closed is dropped");

  const std::wstring long_line(60, L'长');
  const std::wstring emoji_line = [] {
    std::wstring text;
    for (int i = 0; i < 80; ++i) text += L"\U0001F600";
    return text;
  }();
  const struct {
    const char* name;
    std::string text;
    std::wstring line;   // the whole line, when it is not cut
    std::wstring start;  // else how the cut line starts
    std::wstring fill;
  } cases[] = {
      {"a short text", "买牛奶", L"剪贴板：买牛奶   Tab 填入", L"", L"买牛奶"},
      {"the first line of several, blank lines and spaces before it", "\r\n  周五开会\r\n带上电脑\n",
       L"剪贴板：周五开会…   Tab 填入", L"", L"周五开会 带上电脑"},
      {"a first line too long for the box, cut with …", Utf8(long_line) + "\n下一行", L"", L"剪贴板：长长长",
       long_line + L" 下一行"},
      {"a line of surrogate pairs, cut between pairs", Utf8(emoji_line), L"", L"剪贴板：\U0001F600", emoji_line},
  };
  const int closed_height = HeightOf(window);
  for (const auto& c : cases) {
    const std::string name = std::string("capture offer: ") + c.name;
    desktop.OfferClip(c.text);
    const std::wstring line = TextOf(offer);
    const bool whole = !c.line.empty();
    const std::wstring tail = L"…   Tab 填入";
    Check(ShownIn(offer) && HeightOf(window) > closed_height &&
              (whole ? line == c.line
                     : line.rfind(c.start, 0) == 0 && line.size() > tail.size() &&
                           line.compare(line.size() - tail.size(), tail.size(), tail) == 0) &&
              FitsIn(offer, line) && WellFormed(line),
          name + ": the line under the field shows it, fitting the box", Utf8(line));
    SendMessageW(field, WM_KEYDOWN, VK_TAB, 0);
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(field, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    const std::wstring filled = TextOf(field);
    Check(filled == c.fill && start == filled.size() && end == filled.size() && !ShownIn(offer) &&
              HeightOf(window) == closed_height,
          name + ": Tab fills the field with the whole text on one line, the caret at its end, and the line goes",
          Utf8(filled));
  }
  desktop.OfferClip(" \r\n\t ");
  Check(!ShownIn(offer), "capture offer: a blank text is not offered");

  // A new open clears an old offer.
  desktop.OfferClip("旧的");
  SendMessageW(field, WM_KEYDOWN, VK_ESCAPE, 0);
  Check(!box.IsOpen() && !IsWindowVisible(window), "capture offer: Esc closes the box");
  tray.Handle(WM_COMMAND, vetrio::kTrayCaptureCommand, 0, &result);  // the menu's 记一条
  Check(box.IsOpen() && !ShownIn(offer), "capture offer: the next open shows no old offer");
  SendMessageW(field, WM_KEYDOWN, VK_TAB, 0);
  Check(TextOf(field) == emoji_line, "capture offer: and Tab then leaves the field as it was");
  DestroyWindow(owner);
}

// ---- WebView2 declarations -------------------------------------------------------

// The vtable slot a virtual method of our WebView2 declarations takes: GCC's
// pointer to a virtual member function holds 1 + the slot's byte offset.
template <typename Method>
std::intptr_t Slot(Method method) {
  struct {
    std::intptr_t pointer;
    std::intptr_t adjustment;
  } raw;
  static_assert(sizeof raw == sizeof method);
  std::memcpy(&raw, &method, sizeof raw);
  return (raw.pointer - 1) / static_cast<std::intptr_t>(sizeof(void*));
}

// The hand-written interfaces against the slots the WebView2 reference's
// interface order gives (IUnknown takes 0 to 2): a method left out or put in
// the wrong place calls another method of the real runtime, which the fake
// runtime, built from the same declarations, can never show. ICoreWebView2_4's
// slots count every method of ICoreWebView2, _2 and _3 before them.
void CheckWebView2Slots() {
  using namespace vetrio::wv2;
  const struct {
    const char* method;
    std::intptr_t slot;
    std::intptr_t documented;
  } slots[] = {
      {"ICoreWebView2::get_Settings", Slot(&ICoreWebView2::get_Settings), 3},
      {"ICoreWebView2::ExecuteScript", Slot(&ICoreWebView2::ExecuteScript), 29},
      {"ICoreWebView2::add_WebResourceRequested", Slot(&ICoreWebView2::add_WebResourceRequested), 55},
      {"ICoreWebView2::AddWebResourceRequestedFilter", Slot(&ICoreWebView2::AddWebResourceRequestedFilter), 57},
      {"ICoreWebView2_4::add_FrameCreated", Slot(&ICoreWebView2_4::add_FrameCreated), 73},
      {"ICoreWebView2_4::add_DownloadStarting", Slot(&ICoreWebView2_4::add_DownloadStarting), 75},
      {"ICoreWebView2DownloadStartingEventArgs::get_DownloadOperation",
       Slot(&ICoreWebView2DownloadStartingEventArgs::get_DownloadOperation), 3},
      {"ICoreWebView2DownloadStartingEventArgs::put_Cancel", Slot(&ICoreWebView2DownloadStartingEventArgs::put_Cancel),
       5},
      {"ICoreWebView2DownloadStartingEventArgs::get_ResultFilePath",
       Slot(&ICoreWebView2DownloadStartingEventArgs::get_ResultFilePath), 6},
      {"ICoreWebView2DownloadStartingEventArgs::put_ResultFilePath",
       Slot(&ICoreWebView2DownloadStartingEventArgs::put_ResultFilePath), 7},
      {"ICoreWebView2DownloadStartingEventArgs::put_Handled",
       Slot(&ICoreWebView2DownloadStartingEventArgs::put_Handled), 9},
      {"ICoreWebView2DownloadOperation::add_StateChanged", Slot(&ICoreWebView2DownloadOperation::add_StateChanged), 7},
      {"ICoreWebView2DownloadOperation::get_Uri", Slot(&ICoreWebView2DownloadOperation::get_Uri), 9},
      {"ICoreWebView2DownloadOperation::get_State", Slot(&ICoreWebView2DownloadOperation::get_State), 16},
      {"ICoreWebView2DownloadOperation::get_InterruptReason",
       Slot(&ICoreWebView2DownloadOperation::get_InterruptReason), 17},
  };
  for (const auto& s : slots) {
    Check(s.slot == s.documented, "webview2 declarations: " + std::string(s.method) + " is slot " +
                                      std::to_string(s.documented),
          "declared at slot " + std::to_string(s.slot));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string command = args.empty() ? "" : args[0];
  auto arg = [&](size_t i) { return i < args.size() ? args[i] : std::string(); };
  if (command == "keep-desktop") return KeepDesktop();
  if (command == "keep-desktop-stop") return StopKeepingDesktop();
  if (command == "clipboard-set") return SetClipboard(arg(1));
  if (command == "clipboard-hold") return HoldClipboard(std::atoi(arg(1).c_str()), arg(2));
  if (command == "clipboard-read") {
    ReadClipboard(arg(1));
  } else if (command == "clipboard-busy") {
    ReadBusyClipboard(arg(1), arg(2));
  } else if (command == "random") {
    CheckRandom();
  } else if (command == "dpapi") {
    CheckDpapi();
  } else if (command == "threads") {
    CheckThreads();
  } else if (command == "assets") {
    CheckAssets(arg(1));
  } else if (command == "resources") {
    CheckResources(arg(1), {.version = arg(2), .file_version = arg(3), .product_version = arg(4)});
  } else if (command == "dialog") {
    CheckDialog();
  } else if (command == "installer-window") {
    CheckInstallerWindow(arg(1));
  } else if (command == "webview2-slots") {
    CheckWebView2Slots();
  } else if (command == "capture-offer") {
    CheckCaptureOffer();
  } else {
    std::fprintf(stderr, "usage: checks <clipboard-set|clipboard-hold|clipboard-read|clipboard-busy|random|dpapi|"
                         "threads|assets|resources|dialog|installer-window|webview2-slots|capture-offer> ...\n");
    return 2;
  }
  return failures == 0 ? 0 : 1;
}
