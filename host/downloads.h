// Files the page saves (its exports): which downloads the host takes, and where they go.
#ifndef VETRIO_SRC_DOWNLOADS_H_
#define VETRIO_SRC_DOWNLOADS_H_

#include <functional>
#include <string>
#include <string_view>

namespace vetrio {

// True for an object address the app's own page made ("blob:vetrio://localhost/…" for the
// origin "vetrio://localhost"): the only downloads the window starts. Anything else (another
// origin's blob, a data: or http address) is no file of ours.
bool IsPageDownload(std::string_view uri, std::string_view origin);

// A file name for `suggested` (what the page's `download` attribute or the answer proposed):
// its last path segment, without control characters, leading dots or a path separator, at most
// 120 bytes of whole UTF-8 characters; "download" when nothing is left.
// Example: DownloadFileName("../../.bashrc") == "bashrc"
std::string DownloadFileName(std::string_view suggested);

// `name` (as DownloadFileName gives it) as Windows can store it: each character Windows
// forbids in a name (<>:"/\|?*) as '_', so that none opens an alternate data stream or
// another folder; no trailing dots or spaces, which Windows drops; a device name (CON, PRN,
// AUX, NUL, COM1-9, LPT1-9, in any letter case, with or without an extension) with a
// leading '_'; "download" when nothing is left.
// Example: WindowsFileName("nul.json") == "_nul.json"
std::string WindowsFileName(std::string_view name);

// `folder`/`name`, or "name (2).ext", "name (3).ext"... for the first one `exists` says is free,
// so that no earlier export is overwritten. Gives up after 999 and answers "" (nothing is saved).
std::string FreePath(const std::string& folder, const std::string& name,
                     const std::function<bool(const std::string&)>& exists);

// The script that tells the page how a save ended: a "vetrio-host" event whose detail is
// {"type":"download","saved":true,"name":"<the file's own name, numbered as saved>"} for the file
// at `saved_path` ("/" or "\\" separated), or {"type":"download","saved":false} when `saved_path`
// is empty (nothing was written).
std::string DownloadOutcomeScript(std::string_view saved_path);

}  // namespace vetrio

#endif  // VETRIO_SRC_DOWNLOADS_H_
