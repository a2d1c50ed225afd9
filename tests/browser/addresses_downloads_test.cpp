/*
 * Checks the rules that turn ids, typed text and proposed file names into folders and addresses,
 * without starting a browser. The first tests call plain functions, using a temporary folder where
 * links or taken names matter. The downloads tests go through a real store: the command body
 * writes the setting, and the folder is then read back by functions that are given no store. They
 * therefore depend on state shared by the whole process, namely environment variables and the
 * cached data key, which the fixture sets up and puts back around each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "browser/addresses.h"
#include "browser/downloads.h"
#include "platform/keystore.h"
#include "store/entities.h"
#include "store/store.h"
#include "support/test_support.h"

namespace velmar::browser {
namespace {

// The id becomes a folder name, so anything that could change the path is refused. The length
// limit is tried on both sides, with 80 and 81 characters.
TEST(AgentProfileFolder, TakesOnlyPlainIdsOfOneToEightyCharacters) {
  EXPECT_EQ(*agent_profile_folder("/w", "agent-1_x"), fs::path("/w/browser/agent-1_x"));
  for (std::string bad : {std::string(), std::string(81, 'a'), std::string("a.b"), std::string("../x"),
                          std::string("é"), std::string("a b")}) {
    auto refused = agent_profile_folder("/w", bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message, "Choose an agent for the browser");
  }
  EXPECT_TRUE(agent_profile_folder("/w", std::string(80, 'a')));
}

TEST(AgentProfileFolder, AProfileThatIsALinkIsRefused) {
  velmar::testing::TempDir dir("profile-link");
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "browser");
  // The link's target exists, so a check that merely follows the path would see an ordinary
  // folder.
  fs::create_symlink(dir / "elsewhere", dir / "browser/a1");
  auto made = create_profile_folder(dir / "browser/a1");
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().message.find("link"), std::string::npos);
  // A linked `browser` folder is refused too.
  fs::create_directories(dir / "other");
  fs::create_symlink(dir / "elsewhere", dir / "other/browser");
  EXPECT_FALSE(create_profile_folder(dir / "other/browser/a2"));
  // The refusal must come before anything is created behind the link.
  EXPECT_FALSE(fs::exists(dir / "elsewhere/a2"));
  // Without links, missing parent folders are made along the way.
  EXPECT_TRUE(create_profile_folder(dir / "real/browser/a3"));
}

// A passing address comes back normalised: an empty path becomes a slash and a space is escaped.
TEST(WebAddresses, OnlyHttpAddressesWithAHostPass) {
  EXPECT_EQ(*check_web_address("https://example.com"), "https://example.com/");
  EXPECT_EQ(*check_web_address("http://example.com/a b"), "http://example.com/a%20b");
  EXPECT_EQ(check_web_address("ftp://example.com/").error().message, "Only http(s) web addresses can be opened");
  EXPECT_EQ(check_web_address("example.com").error().message, "Enter a web address like https://example.com");
  // This one has the shape of an address with a host, so it must fail on its scheme.
  EXPECT_FALSE(check_web_address("javascript://alert(1)"));
}

TEST(WebAddresses, TypedTextBecomesAnAddressOrASearch) {
  // Surrounding spaces go and https is put in front. The closing slash is added only by
  // check_web_address, as the next check shows.
  EXPECT_EQ(typed_address("  example.com "), "https://example.com");
  EXPECT_EQ(*check_web_address(typed_address("example.com")), "https://example.com/");
  // Text with spaces is taken as a search, its words joined by plus signs.
  EXPECT_EQ(typed_address("cheap flights to rome"), std::string(kStartPage) + "?q=cheap+flights+to+rome");
  EXPECT_EQ(typed_address("http://x.org/a"), "http://x.org/a");
  // Escaping works on UTF-8 bytes, so the one letter č becomes the two codes C4 and 8D.
  EXPECT_EQ(form_encode("a&b/č~"), "a%26b%2F%C4%8D~");
}

TEST(DownloadNames, OnlyTheLastPieceOfAProposedNameIsKept) {
  struct Case {
    std::string proposed;
    std::string kept;
  };
  // Both kinds of slash separate pieces. When the last piece is empty, is a dot name, is not valid
  // UTF-8 or holds a line break, the fixed name "download" takes its place.
  for (const Case& c : std::vector<Case>{{"../../.bashrc", ".bashrc"},
                                         {"..\\..\\evil.exe", "evil.exe"},
                                         {"/etc/passwd", "passwd"},
                                         {"..", "download"},
                                         {".", "download"},
                                         {"", "download"},
                                         {"a/", "download"},
                                         {std::string("bad\xff"), "download"},
                                         {"line\nbreak", "download"},
                                         {"report.pdf", "report.pdf"}}) {
    EXPECT_EQ(safe_download_name(c.proposed), c.kept) << c.proposed;
  }
}

// Only the path is chosen here; the test writes the files itself to make a name taken.
TEST(DownloadNames, ATakenNameGetsTheNextFreeNumber) {
  velmar::testing::TempDir dir("download-names");
  EXPECT_EQ(free_download_path(dir.path(), "report.pdf"), dir / "report.pdf");
  velmar::testing::write_file(dir / "report.pdf", "1");
  // Numbering starts at 2, as the file without a number is the first, and the number goes before
  // the extension.
  EXPECT_EQ(free_download_path(dir.path(), "report.pdf"), dir / "report (2).pdf");
  velmar::testing::write_file(dir / "report (2).pdf", "2");
  EXPECT_EQ(free_download_path(dir.path(), "report.pdf"), dir / "report (3).pdf");
  velmar::testing::write_file(dir / ".profile", "x");
  // A name whose only dot comes first has no extension, so the number goes at the end.
  EXPECT_EQ(free_download_path(dir.path(), ".profile"), dir / ".profile (2)");
  // A dangling link counts as taken: the engine never writes through it.
  fs::create_symlink(dir / "missing", dir / "link.txt");
  EXPECT_EQ(free_download_path(dir.path(), "link.txt"), dir / "link (2).txt");
}

TEST(DownloadNames, AfterAllNumberedNamesAnUnusedNameIsChosen) {
  velmar::testing::TempDir dir("download-full");
  velmar::testing::write_file(dir / "a.txt", "");
  // Takes a.txt and the numbers 2 to 999, so counting upwards finds nothing free. The checks below
  // then ask only for an unused name in the same folder with the same extension, whatever the name
  // is.
  for (int n = 2; n <= 999; ++n) velmar::testing::write_file(dir / ("a (" + std::to_string(n) + ").txt"), "");
  const fs::path chosen = free_download_path(dir.path(), "a.txt");
  EXPECT_FALSE(fs::exists(chosen));
  EXPECT_EQ(chosen.parent_path(), dir.path());
  EXPECT_EQ(chosen.extension(), ".txt");
}

// Points the data key, the home folder and the store into one temporary folder, so the default
// downloads folder is predictable and the user's own files stay untouched.
class DownloadsSetting : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir_ / "data.key").c_str(), 1);
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::unsetenv("XDG_DOWNLOAD_DIR");
    // A key cached by an earlier test would be used in place of the one in this test's folder, so
    // the cache is emptied before the store opens.
    store::reset_data_key_cache_for_tests();
    auto opened = store::open_workspace_store(dir_ / "workspace.sqlite3");
    ASSERT_TRUE(opened) << opened.error().message;
    store_.emplace(std::move(*opened));
  }
  void TearDown() override {
    // The store is closed before its key is dropped and its folder removed.
    store_.reset();
    store::reset_data_key_cache_for_tests();
    ::unsetenv(std::string(platform::kDataKeyFileVariable).c_str());
    if (home_) ::setenv("HOME", home_->c_str(), 1);
  }
  velmar::testing::TempDir dir_{"downloads-setting"};
  // Read while the fixture is constructed, which is before SetUp replaces HOME.
  std::optional<std::string> home_ = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
  std::optional<store::WorkspaceStore> store_;
};

// Follows the setting from its default through a chosen folder and a refused one back to the
// default.
TEST_F(DownloadsSetting, SetGetAndClearThroughTheCommandBody) {
  const std::string fallback = (dir_ / "home/Downloads/Velmar").string();
  auto got = run_browser_downloads(*store_, "get", Json::object());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ((*got)["path"], fallback);
  EXPECT_EQ((*got)["default"], fallback);
  EXPECT_EQ((*got)["custom"], false);

  const std::string chosen = (dir_ / "chosen folder").string();
  // Spaces and quotation marks around a pasted path are not part of it.
  auto set = run_browser_downloads(*store_, "set", {{"path", "  \"" + chosen + "\"  "}});
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ((*set)["path"], chosen);
  EXPECT_EQ((*set)["custom"], true);
  EXPECT_TRUE(fs::is_directory(chosen));
  // The folder is also available without the store, which is what choosing a download's
  // destination relies on.
  EXPECT_EQ(remembered_downloads_folder(), fs::path(chosen));

  auto relative = run_browser_downloads(*store_, "set", {{"path", "Downloads/x"}});
  ASSERT_FALSE(relative);
  EXPECT_NE(relative.error().message.find("Write the whole path of the folder"), std::string::npos);
  // The refused relative path must leave the earlier choice in place.
  EXPECT_EQ((*run_browser_downloads(*store_, "get", Json::object()))["path"], chosen);

  auto cleared = run_browser_downloads(*store_, "set", {{"path", ""}});
  ASSERT_TRUE(cleared);
  EXPECT_EQ((*cleared)["custom"], false);
  // Clearing removes the stored entity rather than keeping an empty path. The outer result still
  // has to be a success.
  EXPECT_FALSE(*store::read_entity(*store_, "settings", "browser-downloads"));
  EXPECT_EQ(run_browser_downloads(*store_, "rename", Json::object()).error().message, "Unknown action");
}

// Joins the two halves: the remembered folder, then the name rules for taken and unsafe names.
TEST_F(DownloadsSetting, APaneDownloadLandsInTheRememberedFolderUnderASafeName) {
  const std::string chosen = (dir_ / "dl").string();
  ASSERT_TRUE(run_browser_downloads(*store_, "set", {{"path", chosen}}));
  auto first = decide_download_destination("../../.bashrc");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, fs::path(chosen) / ".bashrc");
  // Once a file stands under the first name, the same proposal gets the next number.
  velmar::testing::write_file(*first, "x");
  EXPECT_EQ(*decide_download_destination("../../.bashrc"), fs::path(chosen) / ".bashrc (2)");
}

}  // namespace
}  // namespace velmar::browser
