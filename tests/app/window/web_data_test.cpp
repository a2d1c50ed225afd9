/*
 * Checks that an old stored web profile is opened once, removed on command and not opened again,
 * while neighbouring folders and link targets stay untouched. The fixture lays out data and cache
 * folders in a temporary directory; open_web_data_profile decides between stored and ephemeral,
 * and retire sends retire_web_data through the shared dispatcher to act on that decision. The
 * decision is kept outside the fixture, where stored_web_data_open reads it without arguments, so
 * a test has to open before it retires.
 */
#include "app/window/web_data.h"

#include <gtest/gtest.h>

#include <future>

#include "../setup/fake_app.h"
#include "app/dispatcher/install.h"
#include "support/test_support.h"

namespace velmar::app::window {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using velmar::testing::FakeApp;
using velmar::testing::TempDir;
using velmar::testing::write_file;

// Looks at the entry itself and not at what a link points to, so a dangling link counts as there.
// An error other than a missing path counts as there too.
bool there(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// An app data folder and an app cache folder with the old profile in both,
// and neighbours that must survive.
class WebData : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data() / "webview" / "localstorage");
    write_file(data() / "webview" / "localstorage" / "velmar.localstorage", "x");
    fs::create_directories(cache() / "webview" / "WebKitCache");
    write_file(data() / "halyx-v1.sqlite3", "prefs");
    // The name starts like webview, so a removal by prefix would be caught.
    fs::create_directories(data() / "webview2");
    fs::create_directories(cache() / "other");
  }
  fs::path data() const { return dir_ / "data" / "com.velmar.app"; }
  fs::path cache() const { return dir_ / "cache" / "com.velmar.app"; }
  WebDataFolders folders() const { return web_data_folders(data(), cache()); }
  void expect_neighbours() const {
    EXPECT_TRUE(fs::exists(data() / "halyx-v1.sqlite3"));
    EXPECT_TRUE(fs::is_directory(data() / "webview2"));
    EXPECT_TRUE(fs::is_directory(cache() / "other"));
  }
  // The reply goes through a promise, so it makes no difference whether the callback runs inside
  // dispatch or later. Waiting here also keeps the app and the promise alive until the answer has
  // come.
  Result<Json> retire(FakeApp& app) {
    Dispatcher& d = main_dispatcher();
    d.attach(app);
    std::promise<Result<Json>> p;
    auto f = p.get_future();
    EXPECT_TRUE(d.dispatch("retire_web_data", Json::object(), [&](Result<Json> r) { p.set_value(std::move(r)); }));
    EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
    return f.get();
  }
  TempDir dir_;
};

TEST_F(WebData, TheOldProfileOpensOnceThenTheCommandRemovesExactlyItsFolders) {
  ASSERT_EQ(open_web_data_profile(folders()), WebDataProfile::stored);
  EXPECT_TRUE(stored_web_data_open());
  FakeApp app(data(), cache());
  auto r = retire(app);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(there(data() / "webview"));
  EXPECT_FALSE(there(cache() / "webview"));
  expect_neighbours();
  // The profile wrote its folder again before quitting: the next start
  // removes it without opening it.
  fs::create_directories(data() / "webview" / "localstorage");
  EXPECT_EQ(open_web_data_profile(folders()), WebDataProfile::ephemeral);
  EXPECT_FALSE(stored_web_data_open());
  EXPECT_FALSE(there(data() / "webview"));
  expect_neighbours();
}

TEST_F(WebData, AStartWithoutAStoredProfileIsEphemeralAndTheCommandTouchesNothing) {
  const fs::path target = dir_ / "elsewhere";
  fs::create_directories(target / "keep");
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  const std::vector<Case> cases = {
      {"no old folder", [&] { fs::remove_all(data() / "webview"); }},
      {"a link in its place", [&] {
         fs::remove_all(data() / "webview");
         fs::create_directory_symlink(target, data() / "webview");
       }},
      {"a file in its place", [&] {
         fs::remove_all(data() / "webview");
         write_file(data() / "webview", "x");
       }},
  };
  for (const auto& c : cases) {
    SetUp();
    fs::remove_all(data() / "webview");
    c.prepare();
    // False for the first case, true for the link and the file, so one comparison after the
    // command covers all three.
    const bool before = there(data() / "webview");
    EXPECT_EQ(open_web_data_profile(folders()), WebDataProfile::ephemeral) << c.name;
    // An ephemeral run cannot read the old choice, so it never removes it.
    FakeApp app(data(), cache());
    auto r = retire(app);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_EQ(there(data() / "webview"), before) << c.name;
    EXPECT_TRUE(fs::is_directory(cache() / "webview")) << c.name;
    EXPECT_FALSE(there(data() / "webview.retired")) << c.name;
    // Removes the link and not its target. Left in place, it would lead the next SetUp to write
    // its localstorage folder into elsewhere.
    fs::remove_all(data() / "webview");
  }
  EXPECT_TRUE(fs::is_directory(target / "keep"));
}

TEST_F(WebData, ALinkInTheCacheFolderIsRemovedNotFollowed) {
  const fs::path target = dir_ / "elsewhere";
  fs::create_directories(target / "keep");
  fs::remove_all(cache() / "webview");
  fs::create_directory_symlink(target, cache() / "webview");
  // A link in the cache folder does not keep the profile from opening as stored, unlike one in the
  // data folder, so the command has folders to remove.
  ASSERT_EQ(open_web_data_profile(folders()), WebDataProfile::stored);
  FakeApp app(data(), cache());
  ASSERT_TRUE(retire(app));
  EXPECT_FALSE(there(cache() / "webview"));
  EXPECT_TRUE(fs::is_directory(target / "keep"));
}

TEST_F(WebData, UnknownOrRelativeFoldersAreRefused) {
  EXPECT_EQ(open_web_data_profile(web_data_folders(data(), {})), WebDataProfile::ephemeral);
  EXPECT_EQ(open_web_data_profile(web_data_folders("data", "cache")), WebDataProfile::ephemeral);
  // A stored open has to come first: after an ephemeral one the command succeeds without removing
  // anything, and the refusal below would not be seen.
  ASSERT_EQ(open_web_data_profile(folders()), WebDataProfile::stored);
  FakeApp no_cache(data());  // an app that knows no cache folder
  auto r = retire(no_cache);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "The old web data folders are not known");
  EXPECT_TRUE(fs::is_directory(data() / "webview"));
  EXPECT_FALSE(retire_web_data(web_data_folders("data", "cache")));
  EXPECT_TRUE(fs::is_directory(data() / "webview"));
}

}  // namespace
}  // namespace velmar::app::window
