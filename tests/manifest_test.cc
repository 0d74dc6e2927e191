// The manifest as the build wrote it into the program: the identity, window
// and permissions that the rest of the host relies on.
#include "manifest.h"

#include <gtest/gtest.h>

#include <vector>

namespace vetrio {
namespace {

TEST(ManifestTest, CarriesTheIdentity) {
  const Manifest& m = AppManifest();
  EXPECT_EQ(m.product_name, "理迅");
  EXPECT_EQ(m.version, "1.4.5");
  EXPECT_EQ(m.identifier, "com.vetrio.desktop");
  EXPECT_EQ(m.package_name, "理迅");
  EXPECT_EQ(m.author, "vetrio");
  EXPECT_EQ(m.description, "理迅桌面端");
  EXPECT_EQ(m.code_unit, "vetrio");
  EXPECT_EQ(m.csp,
            "default-src 'self'; connect-src 'self' http: https:; img-src 'self' blob: data:; "
            "style-src 'self' 'unsafe-inline'");
}

TEST(ManifestTest, ListsTheOneMainWindow) {
  ASSERT_EQ(AppManifest().windows.size(), 1u);
  const WindowConfig& w = AppManifest().windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "理迅");
  EXPECT_EQ(std::vector<int>({w.width, w.height, w.min_width, w.min_height}),
            std::vector<int>({1120, 760, 860, 600}));
  EXPECT_TRUE(w.create && w.resizable && w.maximizable && w.visible && w.focus);
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
}

TEST(ManifestTest, GrantsTheHostCommandsToMainForLocalContentOnly) {
  std::vector<std::string_view> granted;
  for (const Permission& grant : AppManifest().permissions) {
    EXPECT_TRUE(grant.local) << grant.identifier;
    EXPECT_EQ(std::vector<std::string_view>(grant.windows.begin(), grant.windows.end()),
              std::vector<std::string_view>{"main"})
        << grant.identifier;
    granted.insert(granted.end(), grant.commands.begin(), grant.commands.end());
  }
  EXPECT_EQ(granted, (std::vector<std::string_view>{"read_clipboard", "protect_secret", "unprotect_secret"}));
}

}  // namespace
}  // namespace vetrio
