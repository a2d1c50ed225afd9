// The embedded asset set and the scheme's answers, on a fixture set built by
// the same generator as the real interface.
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/window/application_config.h"
#include "platform/gtk/asset_protocol.h"
#include "support/test_support.h"

namespace velmar::testing {
// Checks how embedded files are looked up, decompressed and served, mostly against a small fixture
// set whose source files are also read from disk for comparison. A lookup in the set takes exact
// keys, while serve_asset decodes the request path, tries page names and falls back to the entry
// page. Pages also get the content policy with script hashes added, which the tests recompute with
// OpenSSL. Damaged and empty sets must give no answer. The last test covers a separate route,
// files served from a folder on disk, which has to be admitted before anything is requested from
// it.
const gtk::EmbeddedAssets& fixture_assets();
}

namespace {

namespace fs = std::filesystem;
using velmar::gtk::serve_asset;
using velmar::testing::fixture_assets;
using velmar::testing::read_file;

const fs::path kDist = VELMAR_WINDOW_FIXTURE_DIST;

std::string hash_source(const std::string& data) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char b64[64] = {};
  // Writes 44 characters for 32 bytes and then a terminating NUL, which the conversion to
  // std::string below relies on.
  EVP_EncodeBlock(b64, digest, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

TEST(EmbeddedAssets, EveryFileComesBackExactlyUnderItsKey) {
  std::vector<std::string> keys;
  for (const auto& item : fs::recursive_directory_iterator(kDist)) {
    if (!item.is_regular_file()) continue;
    // Keys are the path below the folder with forward slashes and one leading slash, so
    // assets/b.js is stored as "/assets/b.js".
    const std::string key = "/" + fs::relative(item.path(), kDist).generic_string();
    keys.push_back(key);
    auto contents = fixture_assets().get(key);
    ASSERT_TRUE(contents.has_value()) << key;
    EXPECT_EQ(*contents, read_file(item.path())) << key;
  }
  // Every file was found above, so an equal count means the set holds no entry without a file
  // behind it.
  EXPECT_EQ(fixture_assets().size(), keys.size());
  std::size_t visited = 0;
  fixture_assets().iterate([&](std::string_view path, const std::string&) {
    ++visited;
    EXPECT_NE(std::find(keys.begin(), keys.end(), std::string(path)), keys.end()) << path;
  });
  EXPECT_EQ(visited, keys.size());
  // Keys are exact: no normalisation, no case folding.
  for (const char* absent : {"index.html", "/INDEX.HTML", "/index.html/", "//index.html", "/docs", ""}) {
    // "/docs" is absent here although the folder has an index page: trying other names is the work
    // of serve_asset, not of the set.
    EXPECT_FALSE(fixture_assets().get(absent).has_value()) << absent;
  }
}

TEST(EmbeddedAssets, ScriptHashesAreSortedOnePerScriptFile) {
  std::vector<std::string> expected{hash_source(read_file(kDist / "assets/app-abc.js")),
                                    hash_source(read_file(kDist / "assets/b.js"))};
  // The order is that of the hash text, not of the file names, so it can change whenever a
  // script's contents do.
  std::sort(expected.begin(), expected.end());
  const auto& set = fixture_assets();
  ASSERT_EQ(set.script_hashes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(set.script_hashes[i], expected[i]);
    // The opening quote and "sha256-" take 8 characters, the Base64 text 44 and the closing quote
    // 1, which makes 53.
    EXPECT_EQ(set.script_hashes[i].size(), 53u);
  }
  // A page without inline scripts gets only the script hashes; one with two
  // inline scripts gets theirs after them. Scripts with src are not inline.
  EXPECT_EQ(set.hashes_for_page("/index.html"), expected);
  auto with_inline = expected;
  // The hash covers the exact text between the script tags; one extra space or line break in the
  // fixture page would change it.
  std::vector<std::string> inline_hashes{hash_source("window.inlineRan = true;"),
                                         hash_source("console.log(\"second\")")};
  std::sort(inline_hashes.begin(), inline_hashes.end());
  // The inline hashes are sorted among themselves and appended, not merged, so the combined list
  // need not be in order overall.
  with_inline.insert(with_inline.end(), inline_hashes.begin(), inline_hashes.end());
  EXPECT_EQ(set.hashes_for_page("/inline.html"), with_inline);
  // A path that is not a page gets the shared script hashes too.
  EXPECT_EQ(set.hashes_for_page("/assets/b.js"), expected);
}

TEST(AssetProtocol, PathsFallBackToPagesAndTheEntryPage) {
  struct Case {
    const char* request;
    const char* served;
  };
  // A path without a match of its own is tried as a page, "/about" as /about.html and "/docs" as
  // /docs/index.html, and otherwise gets the entry page. Percent escapes are decoded first: %61 is
  // "a", so "/%61bout.html" finds /about.html, and %2F acts as a folder separator. Broken escapes,
  // NUL bytes and ".." steps end at the entry page instead of an error.
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/chats/42/settings", "/index.html"},
      {"/project-icons/yoga.svg", "/project-icons/yoga.svg"},
      {"/with%20space.txt", "/with space.txt"},
      {"/%61bout.html", "/about.html"},
      {"/assets%2Fb.js", "/assets/b.js"},
      {"/../../etc/passwd", "/index.html"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},
      {"/assets/../index.html", "/index.html"},
      {"/a%zz", "/index.html"},
      {"/a%", "/index.html"},
      {"/%00", "/index.html"},
      {"/index.html%00.js", "/index.html"},
      {"//", "/index.html"},
  };
  for (const Case& c : cases) {
    auto served = serve_asset(fixture_assets(), c.request, "script-src 'self'");
    ASSERT_TRUE(served.has_value()) << c.request;
    EXPECT_EQ(served->path, c.served) << c.request;
    // The leading slash has to go, because joining an absolute path to kDist would replace kDist
    // altogether.
    EXPECT_EQ(served->body, read_file(kDist / std::string(c.served).substr(1))) << c.request;
  }
}

TEST(AssetProtocol, ContentTypesFollowTheFileKind) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The type comes from the name alone, so these files need not exist in the fixture. Letter case
  // is ignored, as "/a.JPEG" shows, and an unlisted or missing extension gives text/plain, which
  // includes .woff although .woff2 has its own type.
  const Case cases[] = {
      {"/index.html", "text/html"},         {"/assets/b.js", "text/javascript"},
      {"/x.mjs", "text/javascript"},        {"/assets/style.css", "text/css"},
      {"/p.svg", "image/svg+xml"},          {"/a.webp", "image/webp"},
      {"/a.jpg", "image/jpeg"},             {"/a.JPEG", "image/jpeg"},
      {"/a.png", "image/png"},              {"/favicon.ico", "image/vnd.microsoft.icon"},
      {"/f.woff2", "font/woff2"},           {"/build-info.json", "application/json"},
      {"/robots.txt", "text/plain"},        {"/README.md", "text/plain"},
      {"/no-extension", "text/plain"},      {"/f.woff", "text/plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(velmar::gtk::content_type_for(c.path), c.type) << c.path;
  auto served = serve_asset(fixture_assets(), "/assets/app-abc.js", "p");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->content_type, "text/javascript");
  // A policy was passed in, but a script is answered without one; it goes with pages.
  EXPECT_FALSE(served->content_security_policy.has_value());
}

TEST(AssetProtocol, PagesCarryTheReleasePolicyWithTheirHashes) {
  const std::string policy = velmar::app::window::release_policy();
  auto page = serve_asset(fixture_assets(), "/", policy);
  ASSERT_TRUE(page && page->content_security_policy);
  std::string expected_script_src = "script-src 'self'";
  // The hashes go right after 'self' inside script-src, in the order of the set, and the other
  // directives stay as they were.
  for (std::string_view hash : fixture_assets().script_hashes) expected_script_src += " " + std::string(hash);
  EXPECT_EQ(*page->content_security_policy,
            "default-src 'self'; " + expected_script_src +
                "; style-src 'self' 'unsafe-inline'; img-src 'self' velmar-asset: data:; media-src 'self' "
                "velmar-asset: blob:; font-src 'self'; connect-src velmar-ipc: velmar://localhost/admitted-file/; "
                "object-src 'none'; base-uri 'none'; "
                "frame-src 'none'; form-action 'none'");
  // The request names no extension, so finding the inline hash shows that hashes are chosen by the
  // page served, /inline.html, not by the path asked for.
  auto inline_page = serve_asset(fixture_assets(), "/inline", policy);
  ASSERT_TRUE(inline_page && inline_page->content_security_policy);
  EXPECT_NE(inline_page->content_security_policy->find(hash_source("window.inlineRan = true;")), std::string::npos);
}

TEST(AssetProtocol, DamagedStreamsCountAsAbsentAndNeverCrash) {
  // Empty input is a failure, not an empty file.
  EXPECT_FALSE(velmar::gtk::brotli_decompress({}).has_value());
  const auto good = *fixture_assets().compressed("/index.html");
  // Half a stream must give no value at all, not the part that could be decoded.
  const std::vector<unsigned char> truncated(good.begin(), good.begin() + good.size() / 2);
  EXPECT_FALSE(velmar::gtk::brotli_decompress(truncated).has_value());
  std::vector<unsigned char> trailing(good.begin(), good.end());
  // A complete stream followed by a single extra byte is refused as well.
  trailing.push_back(0x42);
  EXPECT_FALSE(velmar::gtk::brotli_decompress(trailing).has_value());

  // A one-entry set whose entry page is damaged: the lookup finds it, the
  // stream fails, and the scheme has nothing to answer.
  static const velmar::gtk::AssetEntry entries[] = {{"/index.html", truncated.data(), truncated.size()}};
  static const velmar::gtk::Displacement displacements[] = {{0, 0}};
  velmar::gtk::EmbeddedAssets damaged{{1, displacements, entries}, {}, {}};
  EXPECT_FALSE(damaged.get("/index.html").has_value());
  // The entry page is also the last fallback, so once it cannot be read there is nothing left to
  // serve.
  EXPECT_FALSE(serve_asset(damaged, "/", "p").has_value());
  velmar::gtk::EmbeddedAssets empty{};
  EXPECT_FALSE(serve_asset(empty, "/", "p").has_value());
}

TEST(EmbeddedAssets, TheBuiltInterfaceHasItsEntryPage) {
  const auto& set = velmar::app::window::embedded_assets();
  auto page = set.get("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(page->find("role=\"status\""), std::string::npos);
  EXPECT_NE(page->find("Opening Velmar…"), std::string::npos);
  EXPECT_NE(page->find("<title>Velmar — Your AI agent workspace</title>"), std::string::npos);
  EXPECT_TRUE(set.get("/brand/velmar-symbol.svg").has_value());
  // Equal counts mean the real entry page has no inline scripts, since each of those would add a
  // hash.
  EXPECT_EQ(set.hashes_for_page("/index.html").size(), set.script_hashes.size());
}

}  // namespace

namespace {

TEST(AssetProtocol, AdmittedFolderServesPicturesAndVideosOnly) {
  velmar::testing::TempDir dir("velmar admitted");
  const fs::path folder = dir.path() / "library";
  fs::create_directories(folder / "inner");
  // Each file holds the 5 bytes of "bytes". The unnamed stream is closed at the end of its
  // statement, so the contents are on disk before any request.
  for (const char* name : {"clip.mp4", "page.html", "inner/deeper.mp4"}) std::ofstream(folder / name) << "bytes";
  // A video over the 64 MiB cap, sparse so it costs no disk.
  std::ofstream(folder / "long.webm").close();
  // 64 * 1024 * 1024 = 67,108,864, so this is one byte over. Resizing needs an existing file,
  // hence the empty one made just before.
  fs::resize_file(folder / "long.webm", 67'108'865);
  fs::create_symlink(folder / "clip.mp4", folder / "alias.mov");
  // Requests carry only a path, not the folder, so admission has to come before them.
  velmar::gtk::admit_file_folder(folder);
  const auto request = [&](const fs::path& path) {
    return velmar::gtk::serve_admitted_file(std::string(velmar::gtk::kAdmittedFilePrefix) + path.string());
  };
  // Canonical paths have symbolic links resolved, so a temporary folder reached through a link
  // does not affect the result.
  auto video = request(fs::canonical(folder / "clip.mp4"));
  ASSERT_TRUE(video);
  EXPECT_EQ(video->content_type(), "video/mp4");
  EXPECT_EQ(video->size(), 5u);
  // What is served is read from the descriptor that was checked.
  char bytes[8] = {};
  // Asking for 8 bytes and getting 5 shows that the file ends there; the zeroed buffer then
  // terminates the string built from it.
  EXPECT_EQ(::pread(video->fd(), bytes, sizeof bytes, 0), 5);
  EXPECT_EQ(std::string(bytes), "bytes");
  EXPECT_FALSE(request(fs::canonical(folder / "page.html")));
  // The type is allowed, but the file lies one level down: admission covers the folder's own
  // files, not its subfolders.
  EXPECT_FALSE(request(fs::canonical(folder / "inner" / "deeper.mp4")));
  EXPECT_FALSE(request(fs::canonical(folder / "long.webm")));
  // A link is judged by what it names: an MP4, served as one.
  auto alias = request(folder / "alias.mov");
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->content_type(), "video/mp4");
}

}  // namespace
