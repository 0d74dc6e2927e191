// Tests of what a Windows toast for a reminder carries: its XML (the user's texts escaped),
// the arguments its body and buttons hand back, and the PNG of the app's registration.
#include "toast_content.h"

#include <gtest/gtest.h>

#include <string>

namespace vetrio {
namespace {

TEST(ToastContentTest, ArgumentsComeBackAsTheyWereWritten) {
  for (const ToastAction action : {ToastAction::kShow, ToastAction::kComplete, ToastAction::kSnooze}) {
    for (const std::string id : {"a1", "有:冒号&<x>", "x:y:z"}) {
      EXPECT_EQ(ParseToastArguments(ToastArguments(action, id)), (ToastChoice{action, id})) << id;
    }
  }
  EXPECT_EQ(ParseToastArguments(ToastArguments(ToastAction::kOpen, "")), (ToastChoice{ToastAction::kOpen, ""}));
}

TEST(ToastContentTest, AnythingElseIsRefused) {
  for (const char* arguments : {"", "show", "show:", "complete:", "snooze:", "open:x", "delete:a1", "Show:a1",
                                " show:a1", "showa1", ":a1"}) {
    EXPECT_FALSE(ParseToastArguments(arguments).has_value()) << arguments;
  }
}

TEST(ToastContentTest, XmlEscapesEveryText) {
  EXPECT_EQ(XmlEscaped(R"(a & b <c> "d" 'e')"), "a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;");
  const std::string xml = ToastXml(R"(买牛奶 & <面包> "全脂")", "今天 10:00", R"(id"&<)");
  EXPECT_NE(xml.find("<text>买牛奶 &amp; &lt;面包&gt; &quot;全脂&quot;</text><text>今天 10:00</text>"), std::string::npos)
      << xml;
  EXPECT_NE(xml.find(R"(<toast launch="show:id&quot;&amp;&lt;" scenario="reminder">)"), std::string::npos) << xml;
  EXPECT_NE(xml.find(R"(<action content="完成" arguments="complete:id&quot;&amp;&lt;" activationType="foreground"/>)"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find(R"(<action content="10分钟后再提醒" arguments="snooze:id&quot;&amp;&lt;")"), std::string::npos)
      << xml;
  // Nothing of the texts is left unescaped.
  EXPECT_EQ(xml.find("<面包>"), std::string::npos);
  EXPECT_EQ(xml.find("\"全脂\""), std::string::npos);
}

TEST(ToastContentTest, AMissedBatchOpensTheWindowAndHasNoButtons) {
  const std::string xml = ToastXml("错过的提醒 2 条", "交水费\n回电话", "");
  EXPECT_EQ(xml.rfind(R"(<toast launch="open:">)", 0), 0u) << xml;
  EXPECT_NE(xml.find("<text>交水费\n回电话</text>"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("<actions>"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("scenario"), std::string::npos) << xml;
}

TEST(ToastContentTest, PngHoldsThePixelsAsStored) {
  const int size = 3;
  std::vector<std::uint8_t> rgba(4 * size * size);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7);
  const std::string png = PngOfRgba(rgba, size);
  ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // IHDR: 3 x 3, 8 bits, RGBA.
  EXPECT_EQ(png.substr(8, 21), std::string("\0\0\0\x0dIHDR\0\0\0\x03\0\0\0\x03\x08\x06\0\0\0", 21));
  // Each row follows its filter byte (none) unchanged.
  for (int y = 0; y < size; ++y) {
    const std::string row = std::string(1, '\0') + std::string(rgba.begin() + 12 * y, rgba.begin() + 12 * (y + 1));
    EXPECT_NE(png.find(row), std::string::npos) << y;
  }
  // The standard empty IEND chunk ends the file.
  EXPECT_EQ(png.substr(png.size() - 12), std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));
  EXPECT_EQ(PngOfRgba(rgba, 4), "");
}

}  // namespace
}  // namespace vetrio
