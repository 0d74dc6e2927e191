// The manifest the build wrote into the program: identity and grants as manifest.json gives them.
#include "manifest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json_args.h"

namespace vetrio {
namespace {

std::vector<std::string> Strings(std::span<const std::string_view> views) {
  return {views.begin(), views.end()};
}

// The version as manifest.json itself says, read here rather than written twice.
std::string ManifestFileVersion() {
  std::ifstream file(VETRIO_SOURCE_DIR "/manifest.json");
  std::stringstream text;
  text << file.rdbuf();
  const TextResult version = ReadStringMember(text.str(), "version");
  EXPECT_TRUE(version.ok) << "manifest.json has no string \"version\"";
  return version.text;
}

// Each field is read from its own place in manifest.json; a field taking another's value (the
// identifier once took the last grant's) moves the per-user profile folder and breaks every
// stored session, so the identity is checked field by field.
TEST(ManifestTest, IdentityIsTheManifestsOwn) {
  const Manifest& m = AppManifest();
  EXPECT_EQ(m.product_name, "理迅");
  EXPECT_EQ(m.version, ManifestFileVersion());
  EXPECT_FALSE(m.version.empty());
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

TEST(ManifestTest, GrantsNameTheMainWindowAndLocalContentOnly) {
  const Manifest& m = AppManifest();
  ASSERT_EQ(m.permissions.size(), 4u);
  const struct {
    std::string_view identifier;
    std::vector<std::string> commands;
  } kGrants[] = {
      {"allow-read-clipboard", {"read_clipboard"}},
      {"allow-secret-protection", {"protect_secret", "unprotect_secret"}},
      {"allow-reminders-and-tray", {"set_reminders", "tray_state", "keep_in_tray", "start_at_login"}},
      {"allow-quick-entry", {"quick_offer"}},
  };
  for (std::size_t i = 0; i < m.permissions.size(); ++i) {
    const Permission& grant = m.permissions[i];
    EXPECT_EQ(grant.identifier, kGrants[i].identifier) << i;
    EXPECT_EQ(Strings(grant.windows), std::vector<std::string>{"main"}) << grant.identifier;
    EXPECT_EQ(Strings(grant.commands), kGrants[i].commands) << grant.identifier;
    EXPECT_TRUE(grant.local) << grant.identifier;
  }
}

}  // namespace
}  // namespace vetrio
