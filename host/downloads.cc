/*
 * Screens the page's downloads by address, turns a proposed name into one that can be stored,
 * finds a path not yet taken and builds the script that reports the outcome. The functions share
 * no state, and the disk is consulted only through the caller's `exists`. WindowsFileName expects
 * a name already cut down by DownloadFileName. The empty path FreePath gives on failure is what
 * DownloadOutcomeScript reports as not saved.
 */
#include "downloads.h"

#include "json_text.h"

namespace vetrio {

bool IsPageDownload(std::string_view uri, std::string_view origin) {
  constexpr std::string_view kBlob = "blob:";
  if (!uri.starts_with(kBlob)) return false;
  uri.remove_prefix(kBlob.size());
  return uri.starts_with(origin) && uri.size() > origin.size() && uri[origin.size()] == '/';
}

std::string DownloadFileName(std::string_view suggested) {
  size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : suggested) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) continue;
    if (name.empty() && (c == '.' || c == ' ')) continue;
    name.push_back(c);
  }
  constexpr size_t kMaxBytes = 120;
  if (name.size() > kMaxBytes) {
    // name[cut] is the first byte to be dropped. With 119 ASCII bytes and then a 3-byte character,
    // byte 120 is a continuation byte, so the cut moves back to 119 and the whole character goes.
    size_t cut = kMaxBytes;
    // Back to the start of a UTF-8 character, so that the name stays valid text.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name.empty() ? "download" : name;
}

std::string WindowsFileName(std::string_view name) {
  constexpr std::string_view kForbidden = "<>:\"/\\|?*";
  std::string out;
  for (char c : name) out.push_back(kForbidden.find(c) == std::string_view::npos ? c : '_');
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  if (out.empty()) return "download";
  // Only the part before the first dot is compared, in a capitalised copy, so "com1.tar.gz"
  // becomes "_com1.tar.gz" with its letter case kept.
  std::string stem = out.substr(0, out.find('.'));
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const bool numbered_device =
      stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
  if (numbered_device || stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") out.insert(0, "_");
  return out;
}

std::string FreePath(const std::string& folder, const std::string& name,
                     const std::function<bool(const std::string&)>& exists) {
  std::string first = folder + "/" + name;
  if (!exists(first)) return first;
  // The number goes before the last dot, so "a.tar.gz" becomes "a.tar (2).gz"; a name whose only
  // dot comes first counts as having no extension.
  size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  for (int n = 2; n < 1000; ++n) {
    std::string path = folder + "/" + stem + " (" + std::to_string(n) + ")" + ext;
    if (!exists(path)) return path;
  }
  return "";
}

std::string DownloadOutcomeScript(std::string_view saved_path) {
  std::string detail = R"({"type":"download","saved":false})";
  if (!saved_path.empty()) {
    size_t slash = saved_path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? saved_path : saved_path.substr(slash + 1);
    detail = R"({"type":"download","saved":true,"name":)" + JsonQuote(name) + "}";
  }
  return "window.dispatchEvent(new CustomEvent('vetrio-host', { detail: " + detail + " }));";
}

}  // namespace vetrio
