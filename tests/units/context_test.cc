// The application context: what makes it fail to build.
#include "context.h"

#include <gtest/gtest.h>

#include "icon.h"

namespace vetrio {
namespace {

constexpr unsigned char kNoBytes[1] = {0};

TEST(ContextTest, BuildsFromTheProgramsManifest) {
  const auto built = BuildContext(AppManifest(), StoredFiles());
  ASSERT_TRUE(std::holds_alternative<AppContext>(built)) << std::get<std::string>(built);
  const AppContext& context = std::get<AppContext>(built);
  EXPECT_EQ(context.main_window->label, "main");
  EXPECT_EQ(context.window_icon, DrawIcon(kWindowIconSize));
  EXPECT_EQ(context.window_icon.size(), 16u * 16u * 4u);
}

TEST(ContextTest, RefusesAManifestItCannotServe) {
  const WindowConfig kWindow{.label = "main", .url = "index.html", .title = "理迅", .width = 1120, .height = 760,
                             .min_width = 860, .min_height = 600, .create = true};
  WindowConfig not_created = kWindow;
  not_created.create = false;
  WindowConfig too_small = kWindow;
  too_small.width = 800;
  const StoredFile kIndex{"/index.html", "text/html", kNoBytes, 1};
  const StoredFile kOther{"/app.js", "text/javascript", kNoBytes, 1};
  const StoredFile kBoth[] = {kIndex, kOther};
  const StoredFile kOnlyOther[] = {kOther};
  const StoredFile kTwice[] = {kIndex, kIndex};

  const struct {
    const char* why;
    WindowConfig window;
    std::span<const StoredFile> files;
    std::string_view error;  // "" when the context builds
  } kCases[] = {
      {"all well", kWindow, kBoth, ""},
      {"no window to create", not_created, kBoth, "creates no window"},
      {"start page not stored", kWindow, kOnlyOther, "start page /index.html"},
      {"a key twice", kWindow, kTwice, "listed twice"},
      {"smaller than its minimum", too_small, kBoth, "smaller than its minimum"},
  };
  for (const auto& c : kCases) {
    Manifest manifest = AppManifest();
    manifest.windows = std::span(&c.window, 1);
    const auto built = BuildContext(manifest, c.files);
    if (c.error.empty()) {
      EXPECT_TRUE(std::holds_alternative<AppContext>(built)) << c.why;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(built)) << c.why;
      EXPECT_NE(std::get<std::string>(built).find(c.error), std::string::npos)
          << c.why << ": " << std::get<std::string>(built);
    }
  }
}

}  // namespace
}  // namespace vetrio
