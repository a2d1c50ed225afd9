// Files in the real window: the Files screen lists a project's own folder
// and the files of its chats, a file added through the file dialog shows up
// in it, and a picture pasted into the composer is stored by the backend and
// shown as a chip with its size and preview (both kept as screenshots).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "app/window/application_config.h"
#include "files/previews.h"
#include "platform/gtk/plugins.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_store.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"
#include "window_page.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A 1 x 1 PNG picture.
constexpr const char* kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// SetUp prepares the whole workspace on disk, and the test body starts the window itself, so the
// application finds the project, the account and the files already there when it opens. root_ has
// to be the folder the window uses for its data, because the test later looks for the pasted
// picture under it.
class FilesWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velmar::testing::webdriver_installed()) GTEST_SKIP() << "WebKitWebDriver or Xvfb is not installed";
    if (velmar::app::window::embedded_assets().script_hashes.empty())
      GTEST_SKIP() << "the web interface was not built before configuring";
    root_ = home_.path() / "data" / "com.velmar.app";
    fs::create_directories(root_);
    ::setenv("VELMAR_DATA_KEY_FILE", (home_.path() / "data-key").c_str(), 1);
    // The variable is set before this reset and the store is opened after it, so the store's key
    // comes from this test's own file and not from one cached earlier in the process.
    velmar::store::reset_data_key_cache_for_tests();
    auto store = velmar::store::open_workspace_store(root_ / "workspace.sqlite3");
    ASSERT_TRUE(store) << store.error().message;
    using velmar::store::EntityKind;
    // The test sends no message, so nothing has to answer at this endpoint; the agent below refers
    // to the account by its id.
    ASSERT_TRUE(velmar::store::write_entity(*store, EntityKind::accounts,
                                            json{{"id", "acc-1"}, {"provider", "local"}, {"method", "api"}, {"alias", "Local"},
                                                 {"endpoint", "http://127.0.0.1:9/v1"}}));
    ASSERT_TRUE(velmar::store::write_entity(*store, EntityKind::agents,
                                            json{{"id", "agent-1"}, {"name", "Ada"}, {"accountId", "acc-1"},
                                                 {"model", "m"}, {"permission", "read-only"}}));
    // The id is what the page carries in data-files-group, while the name is the project's folder
    // under the files root: p-site on screen, files/Website on disk.
    ASSERT_TRUE(velmar::store::write_entity(*store, EntityKind::projects, json{{"id", "p-site"}, {"name", "Website"}}));
    // The files root in the test's home, never the user's Documents.
    ASSERT_TRUE(velmar::store::write_entity(*store, EntityKind::settings,
                                            json{{"id", "files-root"}, {"path", (home_.path() / "files").string()}}));
    // Moves the rows from the write-ahead log into the database file and empties the log, before
    // the window's process opens the same database.
    ASSERT_TRUE(store->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    // One file lies directly in the project folder and one in a subfolder, so the listing has to
    // reach nested folders too.
    velmar::testing::write_file(home_.path() / "files" / "Website" / "plan.md", "# Plan\n");
    velmar::testing::write_file(home_.path() / "files" / "Website" / "notes" / "ideas.txt", "more\n");
    // Lies outside the files root, so it can appear in the project only by being added.
    picked_ = home_.path() / "picked" / "brief.pdf";
    velmar::testing::write_file(picked_, "%PDF-1.4\n");
  }
  void TearDown() override {
    // GoogleTest also calls TearDown after a skipped or failed SetUp, so stop() may run on a
    // session that was never started.
    if (HasFailure()) std::cout << "[ files e2e ] output (tail):\n" << driver_.output_tail(6000) << "\n";
    driver_.stop();
  }
  bool click(const std::string& css) { return page_.click(css); }
  std::string text(const std::string& css) { return page_.text(css); }
  // A failed assertion here only leaves this helper; the test is marked as failed but its body
  // goes on.
  void shot(const std::string& name) {
    std::string png;
    driver_.screenshot(300ms, png);
    ASSERT_FALSE(png.empty());
    const fs::path shots = velmar::testing::build_dir() / "screenshots" / "ui";
    fs::create_directories(shots);
    velmar::testing::write_file(shots / (name + ".png"), png);
  }

  // Members are destroyed in reverse order, so the folder outlives the session that runs in it;
  // page_ is built from driver_ and must stay declared after it.
  velmar::testing::TempDir home_{"velmar-files-e2e"};
  fs::path root_;
  fs::path picked_;
  velmar::testing::WebDriverSession driver_;
  velmar::testing::WindowPage page_{driver_};
};

TEST_F(FilesWindow, TheFilesScreenAndAPastedPicture) {
  velmar::testing::WebDriverOptions options;
  // The dialog variable hands picked_ to the window, which is why the test can press the add
  // button without operating a file dialog.
  options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"},
                         {"HOME", home_.path().string()},
                         {std::string(velmar::gtk::kTestFileDialogVariable), picked_.string()}};
  options.driver_timeout = 600s;
  driver_.start(home_.path(), options);
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.rail-item[data-view=files]')", 30s)) << text("nav");
  ASSERT_TRUE(click(".rail-item[data-view=files]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-files-group=p-site]')", 30s)) << text("main");
  ASSERT_TRUE(click("[data-files-group=p-site]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('tr[data-file=\"plan.md\"]')", 30s)) << text("main");
  // The row is found by its bare file name, and its text must also name the subfolder the file
  // lies in.
  EXPECT_NE(text("tr[data-file=\"ideas.txt\"]").find("notes"), std::string::npos);
  // The group without a project always comes last.
  EXPECT_TRUE(driver_
                  .execute("const g = [...document.querySelectorAll('[data-files-group]')];"
                           "return g.length === 2 && g[1].dataset.filesGroup === '';")
                  .get<bool>());

  // The Website group is still the open one, so the copy is expected in that project's folder.
  ASSERT_TRUE(click("[data-action=files-add]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('tr[data-file=\"brief.pdf\"]')", 30s)) << text("main");
  EXPECT_TRUE(fs::exists(home_.path() / "files" / "Website" / "brief.pdf"));
  EXPECT_TRUE(fs::exists(picked_)) << "a copy, not a move";
  shot("files-screen");

  // A pasted picture in the composer of a new chat.
  ASSERT_TRUE(click(".rail-item[data-view=chats]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-action=start-chat], [data-action=new-chat]')", 30s));
  // The second button is tried only when the click on the first reports false, so either form of
  // the screen will do.
  ASSERT_TRUE(click("[data-action=new-chat]") || click("[data-action=start-chat]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.composer textarea')", 30s)) << text("main");
  // atob gives one character per byte, and charCodeAt turns these back into the exact bytes. The
  // event must be cancelable, since defaultPrevented, the result checked here, can become true
  // only then; dispatchEvent runs the listeners before it returns, so the flag is already settled.
  ASSERT_TRUE(driver_
                  .execute("const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));"
                           "const file = new File([bytes], 'clip.png', {type: 'image/png'});"
                           "const e = new Event('paste', {bubbles: true, cancelable: true});"
                           "Object.defineProperty(e, 'clipboardData', {value: {items: [{kind: 'file', type: 'image/png',"
                           " getAsFile: () => file}]}});"
                           "document.querySelector('.composer textarea').dispatchEvent(e); return e.defaultPrevented;",
                           json::array({kPng}))
                  .get<bool>());
  // Waiting for complete keeps the later screenshot from being taken while the preview is still
  // loading.
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=pending-files] img.file-thumb')"
                               " && document.querySelector('[data-testid=pending-files] img.file-thumb').complete",
                               30s))
      << text("main");
  // The 96 base64 characters of kPng stand for 96 / 4 * 3 = 72 bytes, less 2 for the padding,
  // which gives 70.
  EXPECT_NE(text("[data-testid=pending-files]").find("70 B"), std::string::npos) << text("[data-testid=pending-files]");
  std::vector<fs::path> pasted;
  // The iterator throws if the folder does not exist, which GoogleTest reports as a failure. The
  // count is asserted before pasted[0] is used.
  for (const auto& entry : fs::directory_iterator(root_ / "attachments" / "pasted")) pasted.push_back(entry.path());
  ASSERT_EQ(pasted.size(), 1u);
  EXPECT_EQ(pasted[0].extension(), ".png");
  // The stored file must match byte for byte, so a picture that was encoded anew would fail here.
  EXPECT_EQ(velmar::testing::read_file(pasted[0]), *velmar::files::base64_decode(kPng));
  shot("pasted-picture");

  // The pasted picture is the only pending file, so removing it must take the whole list off the
  // page, not just one chip.
  ASSERT_TRUE(click("[data-action=attach-remove]"));
  ASSERT_TRUE(driver_.wait_for("!document.querySelector('[data-testid=pending-files]')", 10s));
}

}  // namespace
