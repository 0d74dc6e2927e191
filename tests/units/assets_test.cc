// Stored files: lookup by request path, MIME types, the CSP, and decoding.
#include "assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "manifest.h"

namespace vetrio {
namespace {

std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(VETRIO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AssetsTest, ResolvesRequestPaths) {
  const struct {
    std::string_view path;
    std::string_view mime;  // "" when nothing is found
    bool has_csp;
  } kCases[] = {
      {"/index.html", "text/html", true},
      {"/app.js", "text/javascript", false},
      {"/app.js?v=3", "text/javascript", false},  // the document's own reference
      {"/styles.css?v=3", "text/css", false},
      {"/styles.css#x", "text/css", false},
      {"/index.html?a=1#b", "text/html", true},
      {"/", "", false},  // the page makes no other request
      {"", "", false},
      {"/missing.js", "", false},
      {"/APP.JS", "", false},  // keys are exact
      {"/app.js/", "", false},
      {"app.js", "", false},
      {"/ui/app.js", "", false},
  };
  for (const auto& c : kCases) {
    const std::optional<Asset> asset = FindAsset(c.path);
    if (c.mime.empty()) {
      EXPECT_FALSE(asset) << c.path;
      continue;
    }
    ASSERT_TRUE(asset) << c.path;
    EXPECT_EQ(asset->mime, c.mime) << c.path;
    EXPECT_EQ(asset->csp, c.has_csp ? AppManifest().csp : "") << c.path;
  }
}

TEST(AssetsTest, TheDocumentCarriesTheExactPolicy) {
  EXPECT_EQ(FindAsset("/index.html")->csp,
            "default-src 'self'; connect-src 'self' http: https:; img-src 'self' blob: data:; "
            "style-src 'self' 'unsafe-inline'");
}

TEST(AssetsTest, DecodesToTheFilesOnDisk) {
  for (const auto& [key, file] : {std::pair{"/index.html", "ui/index.html"}, std::pair{"/app.js", "ui/app.js"},
                                  std::pair{"/styles.css", "ui/styles.css"}}) {
    const std::optional<Asset> asset = FindAsset(key);
    ASSERT_TRUE(asset) << key;
    EXPECT_EQ(asset->bytes, ReadSource(file)) << key;
  }
}

TEST(AssetsTest, StoresEveryFileCompressed) {
  for (const StoredFile& file : StoredFiles()) {
    EXPECT_LT(file.compressed.size(), file.size) << file.key;
  }
}

TEST(AssetsTest, RefusesDamagedOrMismatchedStreams) {
  const StoredFile& file = StoredFiles().front();
  std::vector<unsigned char> bytes(file.compressed.begin(), file.compressed.end());
  EXPECT_TRUE(DecodeStoredFile(bytes, file.size));
  EXPECT_FALSE(DecodeStoredFile(bytes, file.size - 1)) << "longer than recorded";
  EXPECT_FALSE(DecodeStoredFile(bytes, file.size + 1)) << "shorter than recorded";
  EXPECT_FALSE(DecodeStoredFile(std::span(bytes).first(bytes.size() / 2), file.size)) << "cut short";
  const std::vector<unsigned char> garbage(64, 0xFF);
  EXPECT_FALSE(DecodeStoredFile(garbage, file.size)) << "not Brotli";
}

TEST(AssetsTest, StripQueryAndFragment) {
  EXPECT_EQ(StripQueryAndFragment("/app.js?v=3"), "/app.js");
  EXPECT_EQ(StripQueryAndFragment("/app.js#a?b"), "/app.js");
  EXPECT_EQ(StripQueryAndFragment("/app.js"), "/app.js");
  EXPECT_EQ(StripQueryAndFragment("?"), "");
}

TEST(AssetsTest, OnlyTheStartPageIsAPlaceForTheWindow) {
  const std::pair<const char*, bool> cases[] = {
      {"vetrio://localhost/index.html", true},
      {"vetrio://localhost/index.html?next=1", true},
      {"vetrio://localhost/index.html#top", true},
      {"vetrio://localhost/index.html?", true},
      {"vetrio://localhost/nope", false},
      {"vetrio://localhost/app.js", false},            // a stored file, but not a document
      {"vetrio://localhost/styles.css?v=3", false},
      {"vetrio://localhost/", false},
      {"vetrio://localhost", false},
      {"vetrio://localhost/index.html/", false},
      {"vetrio://localhost/index.htm", false},
      {"vetrio://localhost/INDEX.HTML", false},
      {"vetrio://localhost/%69ndex.html", false},
      {"vetrio://localhost//index.html", false},
      {"vetrio://localhost.evil/index.html", false},
      {"vetrio://localhost:8080/index.html", false},
      {"http://localhost/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [url, start] : cases) EXPECT_EQ(IsStartPage(url, "vetrio://localhost"), start) << url;
}

}  // namespace
}  // namespace vetrio
