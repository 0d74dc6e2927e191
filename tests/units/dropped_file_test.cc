// Reading dropped pictures: what is handed over, and what never is.
#include "dropped_file_linux.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

namespace vetrio {
namespace {

namespace fs = std::filesystem;

class DroppedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vetrio-dropped-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path Write(const std::string& name, const std::string& bytes) {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string Uri(const fs::path& path) { return "file://" + path.string(); }

  fs::path folder_;
};

TEST_F(DroppedFileTest, HandsOverAPictureWithItsNameTypeTimeAndBytes) {
  const std::string bytes("\x89PNG\r\n\x1a\n\0\xff", 10);
  const fs::path path = Write("收据 1.png", bytes);
  const struct timespec times[2] = {{1'700'000'000, 123'000'000}, {1'700'000'000, 123'000'000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  const std::optional<DroppedFile> file = ReadDroppedImage("file://" + path.string());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->name, "收据 1.png");
  EXPECT_EQ(file->type, "image/png");
  EXPECT_EQ(file->last_modified_ms, 1'700'000'000'123.0);
  EXPECT_EQ(file->bytes, bytes);
  // Escaped in the address as a file manager sends it.
  EXPECT_TRUE(ReadDroppedImage("file://" + folder_.string() + "/%E6%94%B6%E6%8D%AE%201.png"));
}

TEST_F(DroppedFileTest, TakesPicturesUpToTheLimitAndNoLarger) {
  const std::size_t limit = 1000;
  EXPECT_TRUE(ReadDroppedImage(Uri(Write("full.jpg", std::string(limit, 'x'))), limit));
  EXPECT_TRUE(ReadDroppedImage(Uri(Write("empty.gif", "")), limit));
  EXPECT_FALSE(ReadDroppedImage(Uri(Write("over.jpg", std::string(limit + 1, 'x'))), limit));
  EXPECT_EQ(kMaxDroppedImageBytes, 8u * 1024 * 1024);
}

TEST_F(DroppedFileTest, RefusesWhatIsNotAPictureBeforeReadingIt) {
  const struct {
    const char* name;
    const char* why;
  } cases[] = {
      {"note.txt", "text"}, {"clip.mp4", "video"}, {"archive.zip", "archive"}, {"noextension", "unknown kind"},
  };
  for (const auto& c : cases) EXPECT_FALSE(ReadDroppedImage(Uri(Write(c.name, "data")))) << c.why;
  EXPECT_FALSE(ReadDroppedImage("https://example.com/a.png")) << "remote address";
  EXPECT_FALSE(ReadDroppedImage(Uri(folder_ / "gone.png"))) << "missing file";
  fs::create_directory(folder_ / "folder.png");
  EXPECT_FALSE(ReadDroppedImage(Uri(folder_ / "folder.png"))) << "folder";
}

TEST_F(DroppedFileTest, NeverWaitsOnAPipeOrADeviceNamedLikeAPicture) {
  ASSERT_EQ(mkfifo((folder_ / "pipe.png").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (folder_ / "zero.png").c_str()), 0);
  // A pipe with no writer blocks a plain open for ever; /dev/zero never ends.
  auto read = std::async(std::launch::async, [&] {
    return !ReadDroppedImage(Uri(folder_ / "pipe.png")) && !ReadDroppedImage(Uri(folder_ / "zero.png"));
  });
  ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(read.get());
}

TEST_F(DroppedFileTest, FollowsALinkToAPicture) {
  const fs::path target = Write("real.png", "png bytes");
  fs::create_symlink(target, folder_ / "link.png");
  const std::optional<DroppedFile> file = ReadDroppedImage(Uri(folder_ / "link.png"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->bytes, "png bytes");
}

}  // namespace
}  // namespace vetrio
