#include "downloads.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vetrio {
namespace {

TEST(DownloadsTest, OnlyThePagesOwnObjectAddressesAreTaken) {
  const std::string_view origin = "vetrio://localhost";
  struct Case {
    const char* uri;
    bool taken;
  };
  const Case cases[] = {
      {"blob:vetrio://localhost/2f1c7a2e-0c1b-4c1e-9d2a-1b2c3d4e5f60", true},
      {"blob:vetrio://localhost.evil/2f1c", false},  // another host that begins alike
      {"blob:vetrio://localhost", false},
      {"blob:https://example.org/2f1c", false},
      {"vetrio://localhost/index.html", false},  // a page, not a file
      {"data:text/plain,hello", false},
      {"http://127.0.0.1:8790/api/me/export", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPageDownload(c.uri, origin), c.taken) << c.uri;
}

TEST(DownloadsTest, FileNamesStayInTheFolderAndReadable) {
  struct Case {
    const char* suggested;
    const char* name;
  };
  const Case cases[] = {
      {"vetrio-export.json", "vetrio-export.json"},
      {"../../.bashrc", "bashrc"},
      {"C:\\Users\\x\\导出.ics", "导出.ics"},
      {"a\nb\tc.json", "abc.json"},
      {"...", "download"},
      {"", "download"},
      {" 我的待办 .json ", "我的待办 .json"},
  };
  for (const Case& c : cases) EXPECT_EQ(DownloadFileName(c.suggested), c.name) << c.suggested;
  std::string long_name(200, 'x');
  long_name.replace(118, 3, "理");  // a three-byte character across the 120-byte cut
  std::string cut = DownloadFileName(long_name);
  EXPECT_EQ(cut.size(), 118u);
}

TEST(DownloadsTest, WindowsNamesOpenNoStreamNoFolderAndNoDevice) {
  struct Case {
    const char* name;
    const char* stored;
  };
  const Case cases[] = {
      {"vetrio-export.json", "vetrio-export.json"},
      {"导出 (1).ics", "导出 (1).ics"},
      {"vetrio-export.json:hidden", "vetrio-export.json_hidden"},  // an alternate data stream
      {"a<b>c\"d|e?f*.json", "a_b_c_d_e_f_.json"},
      {"a/b\\c.json", "a_b_c.json"},
      {"export.json. . ", "export.json"},
      {"...", "download"},
      {"nul", "_nul"},
      {"CON.json", "_CON.json"},
      {"Com1.tar.gz", "_Com1.tar.gz"},
      {"lpt9.ics", "_lpt9.ics"},
      {"COM0.json", "COM0.json"},
      {"CONSOLE.json", "CONSOLE.json"},
      {"console", "console"},
  };
  for (const Case& c : cases) EXPECT_EQ(WindowsFileName(c.name), c.stored) << c.name;
}

TEST(DownloadsTest, AnEarlierExportIsNeverOverwritten) {
  std::set<std::string> taken = {"/d/vetrio-export.json", "/d/vetrio-export (2).json", "/d/notes"};
  auto exists = [&taken](const std::string& path) { return taken.count(path) > 0; };
  EXPECT_EQ(FreePath("/d", "vetrio-export.json", exists), "/d/vetrio-export (3).json");
  EXPECT_EQ(FreePath("/d", "vetrio.ics", exists), "/d/vetrio.ics");
  EXPECT_EQ(FreePath("/d", "notes", exists), "/d/notes (2)");
  EXPECT_EQ(FreePath("/d", "x", [](const std::string&) { return true; }), "");
}

TEST(DownloadsTest, ThePageIsToldTheNameTheFileGotOrThatNothingWasSaved) {
  const std::string kBefore = "window.dispatchEvent(new CustomEvent('vetrio-host', { detail: ";
  const std::string kAfter = " }));";
  struct Case {
    const char* path;
    const char* detail;
  };
  for (const Case& c : {
           Case{"/home/amy/下载/vetrio-export (2).json", R"({"type":"download","saved":true,"name":"vetrio-export (2).json"})"},
           Case{R"(C:\Users\amy\Downloads\vetrio-export.ics)", R"({"type":"download","saved":true,"name":"vetrio-export.ics"})"},
           // A name is text in the script, never script: quotes and tags are escaped.
           Case{"/tmp/a\"<b>&.json", R"({"type":"download","saved":true,"name":"a\"\u003cb\u003e\u0026.json"})"},
           Case{"", R"({"type":"download","saved":false})"},
       }) {
    EXPECT_EQ(DownloadOutcomeScript(c.path), kBefore + c.detail + kAfter) << c.path;
  }
}

}  // namespace
}  // namespace vetrio
