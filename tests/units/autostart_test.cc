// 开机时启动: the option that starts in the tray, the texts kept for the choice on both
// platforms, and (Linux) the autostart entry read back the way the desktop reads it.
#include "autostart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <glib.h>
#include <glib/gstdio.h>

#include "autostart_gtk.h"
#endif

namespace vetrio {
namespace {

TEST(AutostartTest, OnlyTheExactOptionStartsInTheTray) {
  const struct {
    std::vector<const char*> argv;
    bool in_tray;
  } kCases[] = {
      {{"vetrio"}, false},
      {{"vetrio", "--in-tray"}, true},
      {{"vetrio", "--other", "--in-tray"}, true},
      {{"vetrio", "--in-tray=1"}, false},
      {{"vetrio", "--IN-TRAY"}, false},
      {{"--in-tray"}, false},  // the program's own name is no option
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(StartsInTray(static_cast<int>(c.argv.size()), c.argv.data()), c.in_tray) << c.argv.back();
  }
}

TEST(AutostartTest, RunKeyCommandQuotesThePathAndRefusesWhatItCannotCarry) {
  EXPECT_EQ(RunKeyCommand("C:\\Program Files\\理迅\\vetrio.exe"), "\"C:\\Program Files\\理迅\\vetrio.exe\" --in-tray");
  for (const std::string bad : {"", "C:\\a\"b\\vetrio.exe", "C:\\a\nb.exe"}) EXPECT_FALSE(RunKeyCommand(bad)) << bad;
}

#ifndef _WIN32
// The entry's Exec, read as the desktop reads it: the key file's string, then the shell's words.
std::vector<std::string> ExecWords(const std::string& entry) {
  GKeyFile* file = g_key_file_new();
  std::vector<std::string> words;
  if (g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    gchar** argv = nullptr;
    if (exec != nullptr && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
      for (gchar** word = argv; *word != nullptr; ++word) words.emplace_back(*word);
      g_strfreev(argv);
    }
    g_free(exec);
  }
  g_key_file_free(file);
  return words;
}

// Paths with every character the entry's two levels of escaping treat specially come back whole.
TEST(AutostartTest, TheEntryRunsExactlyThisProgramInTheTray) {
  for (const std::string path : {"/usr/bin/vetrio", "/home/王 小明/bin/vetrio", "/opt/a\"b`c$d\\e'f/vetrio",
                                 "/tmp/100%/%f/vetrio"}) {
    const std::optional<std::string> entry = AutostartEntry(path, "理迅", "理迅桌面端", "com.vetrio.desktop");
    ASSERT_TRUE(entry) << path;
    std::string exec = *AutostartExec(path);
    // A lone % would be a field code the launcher replaces.
    for (std::size_t at = exec.find('%'); at != std::string::npos; at = exec.find('%', at + 2)) {
      EXPECT_EQ(exec[at + 1], '%') << path;
    }
    if (path.find('%') == std::string::npos) {
      EXPECT_EQ(ExecWords(*entry), (std::vector<std::string>{path, "--in-tray"})) << *entry;
    }
  }
  for (const std::string bad : {"", "vetrio", "bin/vetrio", "/usr/bin/a\nExec=/bin/sh"}) {
    EXPECT_FALSE(AutostartEntry(bad, "理迅", "理迅桌面端", "com.vetrio.desktop")) << bad;
  }
}

class AutostartFileTest : public testing::Test {
 protected:
  void SetUp() override {
    gchar* made = g_dir_make_tmp("vetrio-autostart-XXXXXX", nullptr);
    ASSERT_NE(made, nullptr);
    folder_ = made;
    g_free(made);
    path_ = folder_ + "/autostart/com.vetrio.desktop.desktop";
  }
  void TearDown() override {
    g_unlink(path_.c_str());
    g_rmdir((folder_ + "/autostart").c_str());
    g_rmdir(folder_.c_str());
  }
  std::string Set(bool start) { return SetAutostart(path_, start, "理迅", "理迅桌面端", "com.vetrio.desktop"); }
  std::string Read() const {
    gchar* text = nullptr;
    std::string result;
    if (g_file_get_contents(path_.c_str(), &text, nullptr, nullptr)) result = text;
    g_free(text);
    return result;
  }
  void Write(const std::string& text) const { ASSERT_TRUE(g_file_set_contents(path_.c_str(), text.c_str(), -1, nullptr)); }

  std::string folder_;
  std::string path_;
};

// On writes the folder and an entry that runs this very program; the desktop's own ways of
// turning an entry off count as off; off removes it, also when there is none.
TEST_F(AutostartFileTest, OnOffAndTheDesktopsOwnSwitch) {
  EXPECT_FALSE(AutostartOn(path_));
  ASSERT_EQ(Set(true), "");
  EXPECT_TRUE(AutostartOn(path_));
  gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  EXPECT_EQ(ExecWords(Read()), (std::vector<std::string>{self, "--in-tray"}));
  g_free(self);

  const std::string entry = Read();
  Write(entry + "Hidden=true\n");
  EXPECT_FALSE(AutostartOn(path_));
  std::string switched = entry;
  switched.replace(switched.find("X-GNOME-Autostart-enabled=true"), 30, "X-GNOME-Autostart-enabled=false");
  Write(switched);
  EXPECT_FALSE(AutostartOn(path_));
  ASSERT_EQ(Set(true), "");  // turned on again from the client: written afresh
  EXPECT_TRUE(AutostartOn(path_));

  EXPECT_EQ(Set(false), "");
  EXPECT_FALSE(AutostartOn(path_));
  EXPECT_FALSE(g_file_test(path_.c_str(), G_FILE_TEST_EXISTS));
  EXPECT_EQ(Set(false), "");
}

// Where the folder cannot be (a file is in its place) the choice is a fault, not a silent off.
TEST_F(AutostartFileTest, AnEntryThatCannotBeWrittenIsAFault) {
  const std::string in_the_way = folder_ + "/autostart";
  ASSERT_TRUE(g_file_set_contents(in_the_way.c_str(), "", 0, nullptr));
  const std::string fault = Set(true);
  EXPECT_NE(fault.find("the autostart folder could not be made"), std::string::npos) << fault;
  EXPECT_FALSE(AutostartOn(path_));
  g_unlink(in_the_way.c_str());
}
#endif

}  // namespace
}  // namespace vetrio
