// The Vision screen in the real window: a board is created, a pasted picture
// is stored and shown from the boards' own folder, a goal card is added and
// moved with the keys, free photos are searched at a loopback stand-in and
// one is added with its credit; after a restart everything is still there.
// Screenshots in light and dark.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "app/window/application_config.h"
#include "base/base64.h"
#include "boards/web.h"
#include "../../boards/picture_maker.h"
#include "support/page_server.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"
#include "window_page.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using velmar::schedules::testing::PageServer;
using velmar::schedules::testing::Route;

// The window is started by open_window, not SetUp, so the test can register its routes first and
// can start the window twice on the same home_ folder. That shared folder is what carries the
// board across the restart.
class VisionWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves SetUp and the test body does not run, but TearDown still does, so stop() is
    // also called on a driver that was not started.
    if (!velmar::testing::webdriver_installed()) GTEST_SKIP() << "WebKitWebDriver or Xvfb is not installed";
    if (velmar::app::window::embedded_assets().script_hashes.empty())
      GTEST_SKIP() << "the web interface was not built before configuring";
    fs::create_directories(home_.path() / "data" / "com.velmar.app");
  }
  void TearDown() override {
    if (HasFailure()) std::cout << "[ vision e2e ] output (tail):\n" << driver_.output_tail(6000) << "\n";
    driver_.stop();
  }
  // Used for the first start and for the restart. It returns void because the ASSERT macros need
  // that.
  void open_window() {
    velmar::testing::WebDriverOptions options;
    // HOME points into the temporary folder, keeping the run away from the user's own files. The
    // photo search gets the local server's /v1/images/ as its base, which is why the search route
    // starts with that path. The ASAN option turns off leak reports only.
    options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"},
                           {"HOME", home_.path().string()},
                           {velmar::boards::kTestLoopbackWebVariable, "1"},
                           {velmar::boards::kTestPhotoSearchVariable, server_.url("/v1/images/")}};
    options.driver_timeout = 600s;
    driver_.start(home_.path(), options);
    ASSERT_TRUE(driver_.wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
    ASSERT_TRUE(driver_.wait_for("document.querySelector('.rail-item[data-view=vision]')", 30s)) << page_.text("nav");
    ASSERT_TRUE(page_.click(".rail-item[data-view=vision]"));
  }
  // The script is an expression that is tested until it is true, so conditions that need
  // statements are wrapped in a function called on the spot. execute() instead takes a function
  // body with its own return.
  bool wait(const std::string& script, std::chrono::seconds limit = 30s) { return driver_.wait_for(script, limit); }
  // Counts at once without waiting, so wait for the expected number first.
  size_t cards() { return driver_.execute("return document.querySelectorAll('.vision-card').length;").get<size_t>(); }
  void shots(const std::string& name) {
    const fs::path folder = velmar::testing::build_dir() / "screenshots" / "ui";
    fs::create_directories(folder);
    for (const bool dark : {false, true}) {
      driver_.execute(dark ? "document.documentElement.dataset.theme = 'dark'; return true;"
                           : "document.documentElement.dataset.theme = 'light'; return true;");
      // Declared inside the loop so that the light picture cannot satisfy the check for an empty
      // dark one.
      std::string png;
      driver_.screenshot(300ms, png);
      ASSERT_FALSE(png.empty());
      velmar::testing::write_file(folder / (name + (dark ? "-dark" : "") + ".png"), png);
    }
    // Removing the attribute, rather than setting it to light, gives the page back its own choice
    // of theme for the steps that follow.
    driver_.execute("delete document.documentElement.dataset.theme; return true;");
  }

  // The order matters: page_ keeps a reference to driver_ and must come after it, and destruction
  // in reverse ends the driver before the server and the folder it uses.
  velmar::testing::TempDir home_{"velmar-vision-e2e"};
  PageServer server_;
  velmar::testing::WebDriverSession driver_;
  velmar::testing::WindowPage page_{driver_};
};

TEST_F(VisionWindow, ABoardWithPicturesAndPhotosOutlivesARestart) {
  const std::string photo = velmar::boards::testing::make_picture(".jpg", 320, 200, {40, 120, 60});
  server_.route("/photo.jpg", Route{200, {"Content-Type: image/jpeg"}, photo});
  // The route includes the whole query, so it belongs to the word "garden" typed below. The
  // photo's address is on the same local server, so the picture needs no outside network.
  server_.route("/v1/images/?q=garden&page_size=20&mature=false",
                Route{200, {"Content-Type: application/json"},
                      json{{"results", json::array({{{"id", "p1"},
                                                     {"url", server_.url("/photo.jpg")},
                                                     {"title", "Green beds"},
                                                     {"creator", "Ann Lee"},
                                                     {"license", "by"},
                                                     {"license_version", "4.0"},
                                                     {"foreign_landing_url", "https://example.com/p1"}}})}}
                          .dump()});
  open_window();
  ASSERT_TRUE(wait("document.querySelector('#vision-new-name')")) << page_.text("main");
  shots("vision-empty");
  ASSERT_TRUE(page_.fill("#vision-new-name", "Garden"));
  ASSERT_TRUE(page_.click("[data-action=vision-create]"));
  // Until the title exists, ?. yields undefined and the comparison is simply false instead of
  // throwing.
  ASSERT_TRUE(wait("document.querySelector('#vision-title')?.textContent === 'Garden'")) << page_.text("main");

  // A pasted picture.
  const std::string png = velmar::boards::testing::make_picture(".png", 240, 160, {200, 90, 40});
  // Script arguments travel as JSON, so the picture goes over as base64 and is turned back into
  // bytes one character at a time. A plain Event has no clipboardData, hence defineProperty. The
  // true returned means only that the event was sent; the next wait proves the picture arrived.
  ASSERT_TRUE(driver_
                  .execute("const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));"
                           "const file = new File([bytes], 'clip.png', {type: 'image/png'});"
                           "const e = new Event('paste', {bubbles: true, cancelable: true});"
                           "Object.defineProperty(e, 'clipboardData', {value: {files: [file]}});"
                           "document.querySelector('[data-testid=vision-pane]').dispatchEvent(e); return true;",
                           json::array({velmar::base64_encode(png)}))
                  .get<bool>());
  // Shown from the boards' own folder through the window's file scope.
  ASSERT_TRUE(wait("(() => { const i = document.querySelector('.vision-card img'); return i && i.complete && i.naturalWidth > 0; })()"))
      << page_.text("main");

  // A goal card from the editor.
  ASSERT_TRUE(page_.fill("#vision-card-kind", "goal"));
  ASSERT_TRUE(page_.fill("#vision-card-title", "Dig a pond"));
  ASSERT_TRUE(page_.fill("#vision-card-progress", "30"));
  ASSERT_TRUE(page_.click("[data-action=vision-save-card]"));
  // Two cards: the pasted picture and this goal.
  ASSERT_TRUE(wait("document.querySelectorAll('.vision-card').length === 2")) << page_.text("main");

  // The collage layout, and the goal moved five steps right with the keys.
  ASSERT_TRUE(page_.click("input[name=vision-view][value=collage]"));
  ASSERT_TRUE(page_.click("[data-action=vision-save]"));
  ASSERT_TRUE(wait("document.querySelector('.vision-canvas.collage')"));
  // A statement put in front of other scripts to define card. It finds the goal by its text, so
  // the cards' order does not matter.
  const std::string find_goal =
      "const card = [...document.querySelectorAll('.vision-card')].find(c => c.textContent.includes('Dig a pond'));";
  // Read only once the collage canvas is there, so the starting position belongs to that layout.
  const std::string before = driver_.execute(find_goal + "return card.style.left;").get<std::string>();
  ASSERT_TRUE(driver_
                  .execute(find_goal + "card.focus(); card.dispatchEvent(new KeyboardEvent('keydown', "
                                       "{key: 'ArrowRight', shiftKey: true, bubbles: true})); return true;")
                  .get<bool>());
  // dump() turns the old position into a quoted JavaScript literal, so a value such as 12% is
  // compared as "12%".
  ASSERT_TRUE(wait("(() => {" + find_goal + "return card.style.left !== " + json(before).dump() + "; })()"));
  const std::string moved = driver_.execute(find_goal + "return card.style.left;").get<std::string>();

  // Free photos, added with their credit.
  ASSERT_TRUE(page_.fill("#vision-search-query", "garden"));
  ASSERT_TRUE(page_.click("[data-action=vision-search]"));
  ASSERT_TRUE(wait("document.querySelector('[data-testid=vision-photos] img')")) << page_.text("main");
  // Joined from the answer's fields: creator "Ann Lee", license "by" in capitals and version
  // "4.0".
  EXPECT_NE(page_.text("[data-testid=vision-photos]").find("Ann Lee · BY 4.0"), std::string::npos);
  shots("vision-board");
  ASSERT_TRUE(page_.click("[data-testid=vision-photos] button"));
  // The third card is the photo, beside the picture and the goal.
  ASSERT_TRUE(wait("document.querySelectorAll('.vision-card').length === 3")) << page_.text("main");
  EXPECT_NE(page_.text(".vision-canvas").find("Ann Lee"), std::string::npos);

  // After a restart the board, its three cards and the moved card are there.
  driver_.stop();
  // The same home_ and server_ serve the new window, so the cards checked below must come from
  // what the first run stored.
  open_window();
  ASSERT_TRUE(wait("document.querySelector('[data-vision-board]')")) << page_.text("main");
  ASSERT_TRUE(page_.click("[data-vision-board]"));
  ASSERT_TRUE(wait("document.querySelectorAll('.vision-card').length === 3")) << page_.text("main");
  EXPECT_EQ(cards(), 3u);
  // Compares the exact style text, so even a small rounding change in storing or loading the
  // position would fail here.
  EXPECT_EQ(driver_.execute(find_goal + "return card.style.left;").get<std::string>(), moved)
      << "the card stays where the keys moved it (from " << before << ")";
  shots("vision-after-restart");
}

}  // namespace
