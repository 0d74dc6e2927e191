// Finding an installed WebView2 runtime from its registrations, without the
// SDK's loader. Pure: the registry reads and file checks are the caller's.
#ifndef VETRIO_SRC_WEBVIEW2_RUNTIME_H_
#define VETRIO_SRC_WEBVIEW2_RUNTIME_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vetrio {

// The runtime's client key under HKLM\SOFTWARE\WOW6432Node (per machine, on
// x64), HKLM\SOFTWARE and HKCU\Software (per user), holding its version "pv".
inline constexpr std::string_view kWebView2ClientKey =
    "Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// Where the runtime is downloaded, for the dialog shown when none is found.
inline constexpr std::string_view kWebView2DownloadUrl =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// One registration as read from the registry.
struct WebView2Registration {
  std::string version;       // the "pv" value, e.g. "120.0.2210.91"
  std::string install_root;  // the folder that holds one folder per version
};

// Returns true when `version` names an installed runtime: four or fewer
// dot-separated decimal numbers, not all zero ("0.0.0.0" marks an uninstalled one).
// Example: IsInstalledWebView2Version("120.0.2210.91") == true
bool IsInstalledWebView2Version(std::string_view version);

// Returns the paths of EmbeddedBrowserWebView.dll to try, newest version
// first, skipping registrations that name no installed version:
// <install_root>\<version>\EBWebView\x64\EmbeddedBrowserWebView.dll.
std::vector<std::string> WebView2DllCandidates(std::span<const WebView2Registration> registrations);

}  // namespace vetrio

#endif  // VETRIO_SRC_WEBVIEW2_RUNTIME_H_
