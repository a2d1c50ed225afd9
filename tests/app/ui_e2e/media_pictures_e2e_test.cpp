// The Media screen's picture work in the real window: a product photo is
// cleaned and shown before and after, two photos become a collage through
// a window job, and the collage is previewed with the covered parts shaded
// (screenshots of the cleaned photo and of the collage are kept).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <vips/vips8>

#include "app/window/application_config.h"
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

// A w x h picture of one colour with a rectangle of another in its middle.
void write_picture(const fs::path& path, int width, int height, std::vector<double> ground,
                   std::vector<double> middle) {
  (void)VIPS_INIT("velmar-tests");
  // Starts from three bands of zeros and adds one number to each band. The sum is in floating
  // point, so it is cast back to 8-bit values before it is used as a picture.
  auto plain = [](int w, int h, std::vector<double> colour) {
    return (vips::VImage::black(w, h, vips::VImage::option()->set("bands", 3)) + colour).cast(VIPS_FORMAT_UCHAR);
  };
  // Writing the picture does not create its folder, so this comes first.
  fs::create_directories(path.parent_path());
  // The rectangle has half the width and height and starts a quarter in: for 600 x 400 it is 300 x
  // 200 at (150, 100), a quarter of the area. copy() changes only the colour space label, not the
  // pixels, and the file format follows from the path's ending.
  plain(width, height, ground)
      .insert(plain(width / 2, height / 2, middle), width / 4, height / 4)
      .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
      .write_to_file(path.c_str());
}

// Fixture that draws three pictures, lists them for the file dialog and seeds a store with the one
// project they are imported into. The test body starts the window, because picked_ has to be
// complete before it goes into the environment. Cards are addressed by their visible name through
// on_card, which keeps the steps independent of the order in which the library shows them.
class MediaPicturesWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves picked_ empty and the driver unstarted; TearDown runs all the same.
    if (!velmar::testing::webdriver_installed()) GTEST_SKIP() << "WebKitWebDriver or Xvfb is not installed";
    if (velmar::app::window::embedded_assets().script_hashes.empty())
      GTEST_SKIP() << "the web interface was not built before configuring";
    root_ = home_.path() / "data" / "com.velmar.app";
    fs::create_directories(root_);
    ::setenv("VELMAR_DATA_KEY_FILE", (home_.path() / "data-key").c_str(), 1);
    // The environment now names another key file, so a key remembered by this process would belong
    // to another test's store.
    velmar::store::reset_data_key_cache_for_tests();
    auto store = velmar::store::open_workspace_store(root_ / "workspace.sqlite3");
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE(velmar::store::write_entity(*store, velmar::store::EntityKind::projects,
                                            json{{"id", "p-shop"}, {"name", "Bakery"}}));
    // Brings everything into the main database file before the window's own process opens it.
    ASSERT_TRUE(store->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    const fs::path picked = home_.path() / "picked";
    // An even light ground around a dark block, so that the background is easy to tell apart; the
    // share of the ground is checked later as a percentage.
    write_picture(picked / "bottle.png", 600, 400, {235, 235, 235}, {40, 70, 120});
    // This one is wide and the next is tall, so the collage has to fit two different shapes.
    write_picture(picked / "bread.png", 800, 600, {200, 140, 60}, {250, 220, 160});
    write_picture(picked / "cake.png", 600, 800, {120, 40, 90}, {250, 250, 250});
    // One path to a line, with a line break after the last as well; the import still has to give
    // exactly three cards.
    for (const char* name : {"bottle.png", "bread.png", "cake.png"}) picked_ += (picked / name).string() + "\n";
  }
  void TearDown() override {
    if (HasFailure()) std::cout << "[ media pictures e2e ] output (tail):\n" << driver_.output_tail(6000) << "\n";
    driver_.stop();
  }
  std::string text(const std::string& css) { return page_.text(css); }
  // Runs `action` on the card whose name is `name`.
  bool on_card(const std::string& name, const std::string& action) {
    // The name must match exactly and is placed between single quotes, so it may contain neither a
    // quote nor a backslash. The action is script text that can use the variable card. A missing
    // card gives false, whereas a missing button inside the card makes the script itself fail.
    return driver_
        .execute("const card = [...document.querySelectorAll('.media-card')].find((c) => c.querySelector('.media-name')"
                 " && c.querySelector('.media-name').textContent === '" + name + "');"
                 "if (!card) return false; " + action + "; return true;")
        .get<bool>();
  }
  void shot(const std::string& name) { page_.keep_screenshot(name); }

  // Declared before the driver so that the folder is removed only after the driver is gone.
  velmar::testing::TempDir home_{"velmar-media-pictures-e2e"};
  fs::path root_;
  std::string picked_;
  velmar::testing::WebDriverSession driver_;
  // Uses driver_, and therefore comes after it.
  velmar::testing::WindowPage page_{driver_};
};

// Cleans one photo, then makes a collage from the two others, and finally looks for both results
// in the store. The card count goes from 3 to 4 with the cleaned copy, and the collage is waited
// for by name.
TEST_F(MediaPicturesWindow, CleanedPhotoAndCollage) {
  velmar::testing::WebDriverOptions options;
  // The whole import is fixed at start: the dialog's answer is read from the environment, so it
  // can't be changed once the window runs.
  options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"},
                         {"HOME", home_.path().string()},
                         {std::string(velmar::gtk::kTestFileDialogVariable), picked_}};
  options.driver_timeout = 600s;
  driver_.start(home_.path(), options);
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.rail-item[data-view=media]')", 60s)) << text("nav");
  ASSERT_TRUE(page_.click(".rail-item[data-view=media]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=media-empty]')", 30s)) << text("main");
  ASSERT_TRUE(page_.click("[data-action=media-import]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelectorAll('.media-card').length === 3", 30s)) << text("main");

  // The product photo cleaned: a new copy, shown before and after.
  ASSERT_TRUE(on_card("bottle.png", "card.querySelector('[data-action=media-clean]').click()"));
  // complete is also true for a picture that failed to load, so naturalWidth above 0 is needed to
  // show that both were decoded.
  ASSERT_TRUE(driver_.wait_for("document.querySelectorAll('[data-testid=media-compare] img').length === 2"
                               " && [...document.querySelectorAll('[data-testid=media-compare] img')]"
                               ".every((i) => i.complete && i.naturalWidth > 0)",
                               60s))
      << text("body");
  // The bottle picture has 600 x 400 = 240000 pixels, of which the middle takes 300 x 200 = 60000.
  // That leaves 180000 of ground, or 75 %.
  EXPECT_NE(text(".dialog").find("Background: 75 % of the picture"), std::string::npos) << text(".dialog");
  shot("media-cleaned-photo");
  // Clicks the last button of the dialog, whatever its label, so the order of the buttons matters
  // here.
  ASSERT_TRUE(driver_.execute("[...document.querySelectorAll('.dialog button')].at(-1).click(); return true;").get<bool>());
  // Three sources and one cleaned copy: the original stays in the library.
  ASSERT_TRUE(driver_.wait_for("document.querySelectorAll('.media-card').length === 4", 30s)) << text("main");

  // Two photos as a collage, made by a window job.
  ASSERT_TRUE(on_card("bread.png", "card.querySelector('.media-pick input').click()"));
  // The second pick adds to the first; the collage needs both cards picked before its mode is
  // chosen.
  ASSERT_TRUE(on_card("cake.png", "card.querySelector('.media-pick input').click()"));
  // The change event is sent by hand, because the page is not told of a value set by a script.
  ASSERT_TRUE(driver_
                  .execute("const s = document.querySelector('#media-make-mode'); s.value = 'collage';"
                           "s.dispatchEvent(new Event('change', {bubbles: true})); return true;")
                  .get<bool>());
  // The layout field shows that the page has followed the new mode, and the enabled button that
  // the choice can be made into a picture. Clicking sooner would have no effect.
  ASSERT_TRUE(driver_.wait_for("document.querySelector('#media-make-layout')"
                               " && !document.querySelector('[data-action=media-make]').disabled",
                               10s))
      << text("[data-testid=media-make]");
  ASSERT_TRUE(page_.click("[data-action=media-make]"));
  // Waits for a picture inside the finished job, not just for its status.
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.media-job[data-status=ready] .media-job-outputs img')", 120s))
      << text("main");
  // The library is waited for on its own, as its list may be renewed later than the job's entry.
  // The name holds a middle dot and must match character for character.
  ASSERT_TRUE(driver_.wait_for("[...document.querySelectorAll('.media-name')].some((n) => n.textContent === "
                               "'Collage · feed.jpg')",
                               30s))
      << text("main");
  ASSERT_TRUE(on_card("Collage · feed.jpg", "card.querySelector('[data-action=media-preview]').click()"));
  // naturalWidth is the width of the loaded picture itself, so the size of the window or of the
  // dialog has no influence on it.
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=media-preview]')"
                               " && document.querySelector('[data-testid=media-preview]').complete"
                               " && document.querySelector('[data-testid=media-preview]').naturalWidth === 720",
                               60s))
      << text("body");
  shot("media-collage-preview");
  // Stopped before the store is read, so that the window's changes are complete and this process
  // has the database to itself.
  driver_.stop();

  // The cleaned copy and the collage are in the library beside the sources.
  velmar::store::reset_data_key_cache_for_tests();
  auto store = velmar::store::open_workspace_store(root_ / "workspace.sqlite3");
  ASSERT_TRUE(store) << store.error().message;
  // Attachments can hold other kinds of record as well, so the loop keeps only the promotion
  // assets. value() with a default lets a record without the field pass by instead of throwing.
  auto records = velmar::store::list_entities(*store, velmar::store::EntityKind::attachments);
  ASSERT_TRUE(records);
  std::vector<std::string> names;
  for (const json& record : *records)
    if (record.value("kind", "") == "promotion-asset") names.push_back(record.value("name", ""));
  // The copy is named after its source, with the ending changed: "bottle.png" gives "bottle ·
  // clean.jpg".
  EXPECT_NE(std::find(names.begin(), names.end(), "bottle · clean.jpg"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Collage · feed.jpg"), names.end());
}

}  // namespace
