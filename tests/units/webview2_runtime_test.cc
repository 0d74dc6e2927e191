// Tests of choosing the installed WebView2 runtime from its registrations.
#include "webview2_runtime.h"

#include <gtest/gtest.h>

namespace vetrio {
namespace {

// Two tables pin down the rules: the first says which version strings count as installed, the
// second how registrations turn into an ordered list of DLL paths. The version becomes a folder
// name in that path, so a fifth part, an empty part, a letter or a leading blank rules the string
// out.
TEST(WebView2RuntimeTest, InstalledVersions) {
  const struct {
    std::string_view version;
    bool installed;
  } cases[] = {
      {"120.0.2210.91", true},
      {"1.0", true},
      {"0.0.0.0", false},     // what an uninstall leaves behind
      {"", false},
      {"120.0.2210.91.1", false},
      {"120..1", false},
      {"120.0.2210.", false},
      {"..\\..\\evil", false},  // must never become part of a path
      {"12a.0", false},
      {" 120.0", false},
  };
  for (const auto& c : cases) {
    // The added quotes keep the empty string and the leading blank visible in a failure message.
    EXPECT_EQ(IsInstalledWebView2Version(c.version), c.installed) << '"' << c.version << '"';
  }
}

TEST(WebView2RuntimeTest, CandidatesNewestFirst) {
  const WebView2Registration registrations[] = {
      {"99.0.1150.2", "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application"},
      {"0.0.0.0", "C:\\Users\\u\\AppData\\Local\\Microsoft\\EdgeWebView\\Application"},
      {"120.0.2210.91", "C:\\Users\\u\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\"},
      {"100.0.1", ""},  // no folder known: skipped
      {"99.0.1150.2", "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application"},  // listed twice
  };
  // Five registrations leave two paths. 120 precedes 99 because parts compare as numbers; as text,
  // "99" would sort as the newer. The trailing backslash on the 120 folder must not be doubled.
  const std::vector<std::string> expected = {
      "C:\\Users\\u\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91"
      "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll",
      "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\99.0.1150.2"
      "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll",
  };
  EXPECT_EQ(WebView2DllCandidates(registrations), expected);
  EXPECT_TRUE(WebView2DllCandidates({}).empty());
}

}  // namespace
}  // namespace vetrio
