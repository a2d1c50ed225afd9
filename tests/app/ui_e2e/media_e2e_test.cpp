// Media in the real window: a project's library fills from the file dialog,
// its picture shows as a thumbnail, the audit's findings show with their
// clean-up, a copy is renamed and the project's media switch is turned off
// (screenshots of the screen and of the findings are kept); a clip from the
// file dialog becomes a video job in the window, and its result plays in the
// window's player, fetched from the admitted library folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "app/window/application_config.h"
#include "base/base64.h"
#include "platform/gtk/plugins.h"
#include "platform/process.h"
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

// Fixture for the library tests: it seeds a store with one project and writes two small pictures
// to a "picked" folder outside the data folder. Each test starts the window itself, because the
// files the dialog hands over are set in the environment at start. From there the page is driven
// by clicks and scripts, and the results are checked in the page, in the library folder on disk
// and, in the library test, in the store after the window has stopped.
class MediaWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both skips come before anything is written, so a machine without the tools does no setup
    // work.
    if (!velmar::testing::webdriver_installed()) GTEST_SKIP() << "WebKitWebDriver or Xvfb is not installed";
    if (velmar::app::window::embedded_assets().script_hashes.empty())
      GTEST_SKIP() << "the web interface was not built before configuring";
    root_ = home_.path() / "data" / "com.velmar.app";
    fs::create_directories(root_);
    ::setenv("VELMAR_DATA_KEY_FILE", (home_.path() / "data-key").c_str(), 1);
    // Has to follow the change of VELMAR_DATA_KEY_FILE and precede the opening of the store, or a
    // key kept from an earlier test could be used.
    velmar::store::reset_data_key_cache_for_tests();
    auto store = velmar::store::open_workspace_store(root_ / "workspace.sqlite3");
    // A failed ASSERT in SetUp keeps the test body from running, so no window is started on a
    // half-filled store.
    ASSERT_TRUE(store) << store.error().message;
    using velmar::store::EntityKind;
    ASSERT_TRUE(velmar::store::write_entity(*store, EntityKind::projects, json{{"id", "p-shop"}, {"name", "Bakery"}}));
    // The window is another process; emptying the write-ahead log into the main file leaves it one
    // complete database to open.
    ASSERT_TRUE(store->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    // The same picture twice: the audit finds the pair, and both are small.
    for (const char* name : {"bread.png", "bread again.png"}) {
      // Index 0 is "bread.png" and index 1 "bread again.png"; the first test relies on this order
      // when it names the files for the dialog.
      picked_.push_back(home_.path() / "picked" / name);
      // The decode result is used unchecked, which holds as long as kPng stays valid base64.
      velmar::testing::write_file(picked_.back(), *velmar::base64_decode(kPng));
    }
  }
  void TearDown() override {
    if (HasFailure()) std::cout << "[ media e2e ] output (tail):\n" << driver_.output_tail(6000) << "\n";
    driver_.stop();
  }
  bool click(const std::string& css) { return page_.click(css); }
  std::string text(const std::string& css) { return page_.text(css); }
  // Writes to the build folder rather than to home_, so the picture is still there when the
  // temporary folder is gone. A failed ASSERT in here leaves only this helper: the test is marked
  // as failed but carries on, and no empty file is written.
  void shot(const std::string& name) {
    std::string png;
    driver_.screenshot(300ms, png);
    ASSERT_FALSE(png.empty());
    const fs::path shots = velmar::testing::build_dir() / "screenshots" / "ui";
    fs::create_directories(shots);
    velmar::testing::write_file(shots / (name + ".png"), png);
  }

  // Member order matters: home_ is destroyed last, after the driver, and page_ is built from
  // driver_ and so follows it.
  velmar::testing::TempDir home_{"velmar-media-e2e"};
  fs::path root_;
  std::vector<fs::path> picked_;
  velmar::testing::WebDriverSession driver_;
  velmar::testing::WindowPage page_{driver_};
};

// One pass through a picture's life: import, audit, removal of the duplicate, rename, and the
// project's switch. The steps build on each other, with the number of cards going from 0 to 2 and
// then to 1, so they can't be reordered.
TEST_F(MediaWindow, TheLibraryItsAuditAndItsSwitch) {
  velmar::testing::WebDriverOptions options;
  // The last variable stands in for a person at the file dialog: it lists the chosen paths, one to
  // a line.
  options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"},
                         {"HOME", home_.path().string()},
                         {std::string(velmar::gtk::kTestFileDialogVariable),
                          picked_[0].string() + "\n" + picked_[1].string()}};
  // Well above the longest single wait, so a slow step fails at its own wait with its own message.
  options.driver_timeout = 600s;
  driver_.start(home_.path(), options);
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.rail-item[data-view=media]')", 30s)) << text("nav");
  ASSERT_TRUE(click(".rail-item[data-view=media]"));
  // Proves that the library starts empty, so the two cards counted next come from this import.
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=media-empty]')", 30s)) << text("main");

  ASSERT_TRUE(click("[data-action=media-import]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelectorAll('.media-card').length === 2", 30s)) << text("main");
  // The cards can be there before their thumbnails; complete holds back the test until the browser
  // has finished with the picture, which the screenshot needs.
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.media-card img.media-thumb')"
                               " && document.querySelector('.media-card img.media-thumb').complete",
                               30s))
      << text("main");
  EXPECT_TRUE(fs::exists(picked_[0])) << "a copy, not a move";
  size_t copies = 0;
  // Each comparison adds 1 or 0. Equal content is not merged on import: the same picture under two
  // names gives two files.
  for (const auto& entry : fs::directory_iterator(root_ / "promotion-media" / "assets"))
    copies += entry.path().extension() == ".png";
  EXPECT_EQ(copies, 2u);
  shot("media-screen");

  ASSERT_TRUE(click("[data-action=media-audit]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=media-audit]')", 60s)) << text("main");
  // Follows from the 1 x 1 size of the test picture.
  EXPECT_NE(text("[data-testid=media-audit]").find("low resolution"), std::string::npos)
      << text("[data-testid=media-audit]");
  // The second name has to appear in the findings, since it is one half of the equal pair.
  EXPECT_NE(text("[data-testid=media-audit]").find("bread again.png"), std::string::npos);
  shot("media-audit");
  // Cleaning up asks first. Nothing is removed until the dialog's danger button is clicked, and
  // then one of the two equal pictures stays.
  ASSERT_TRUE(click("[data-action=media-clean-duplicates]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.dialog .button.danger')", 10s)) << text("body");
  ASSERT_TRUE(click(".dialog .button.danger"));
  ASSERT_TRUE(driver_.wait_for("document.querySelectorAll('.media-card').length === 1", 30s)) << text("main");

  // Takes the first icon button of the first card, which is unambiguous only because a single card
  // is left.
  ASSERT_TRUE(click(".media-card-actions .icon-button"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.media-rename input')", 10s));
  // The input event is sent by hand, as a value set from a script announces nothing to the page.
  ASSERT_TRUE(driver_
                  .execute("const i = document.querySelector('.media-rename input');"
                           "i.value = 'Fresh: bread?'; i.dispatchEvent(new Event('input', {bubbles: true}));"
                           "return true;")
                  .get<bool>());
  ASSERT_TRUE(click(".media-rename button[type=submit]"));
  // The name is tidied on saving: "Fresh: bread?" loses the colon and the question mark and is
  // shown as "Fresh bread".
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.media-name')"
                               " && document.querySelector('.media-name').textContent === 'Fresh bread'",
                               30s))
      << text("main");

  ASSERT_TRUE(click("[data-action=media-policy]"));
  // The box can change at the click itself, so the wait also asks for it to be enabled again;
  // otherwise the stop below could come while the control is still busy.
  ASSERT_TRUE(driver_.wait_for("!document.querySelector('[data-action=media-policy]').checked"
                               " && !document.querySelector('[data-action=media-policy]').disabled",
                               30s));
  driver_.stop();
  // Makes this process look up the key anew for the second opening of the store.
  velmar::store::reset_data_key_cache_for_tests();
  auto store = velmar::store::open_workspace_store(root_ / "workspace.sqlite3");
  ASSERT_TRUE(store) << store.error().message;
  auto setting = velmar::store::read_entity(*store, "settings", "promotion-media:p-shop");
  // Checks first the read and then the record, as each can be missing on its own.
  ASSERT_TRUE(setting && *setting);
  // A record without "enabled" would read as null, which does not equal false, so a missing key
  // fails too.
  EXPECT_EQ((**setting)["enabled"], false);
}

// Takes a clip through import, a video job and playback, then asks the page to fetch one file it
// may have and one it may not. It needs FFmpeg twice: here to make the clip, and in the window,
// which must report it as the engine in use.
TEST_F(MediaWindow, AVideoJobStartedInTheWindowAndItsPlayer) {
  auto ffmpeg = velmar::platform::find_program_on_path("ffmpeg");
  if (!ffmpeg) GTEST_SKIP() << "FFmpeg is not installed";
  // FFmpeg creates no folders; "picked" is there because SetUp wrote its pictures into it.
  const fs::path clip = home_.path() / "picked" / "shop tour.mp4";
  velmar::platform::ProcessSpec make;
  make.program = ffmpeg->string();
  // Two seconds of a 320 x 240 test pattern at 30 frames a second with a 440 Hz tone, as H.264 and
  // AAC. Nothing is read from disk, and ultrafast keeps the encoding short. Each argument is an
  // element of its own, so the space in "shop tour.mp4" needs no quoting.
  make.args = {"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=2",
               "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:v", "libx264", "-preset", "ultrafast",
               "-c:a", "aac", "-shortest", clip.string()};
  make.timeout = 60s;
  auto made = velmar::platform::run_process(make);
  // made is empty when the program could not be run at all, and filled but not succeeded when
  // FFmpeg itself gave up; the message takes its text from whichever case applies.
  ASSERT_TRUE(made && made->succeeded()) << (made ? made->standard_error : made.error().message);

  velmar::testing::WebDriverOptions options;
  options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"},
                         {"HOME", home_.path().string()},
                         {std::string(velmar::gtk::kTestFileDialogVariable), clip.string()}};
  options.driver_timeout = 600s;
  driver_.start(home_.path(), options);
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.rail-item[data-view=media]')", 30s)) << text("nav");
  ASSERT_TRUE(click(".rail-item[data-view=media]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=media-empty]')", 30s)) << text("main");
  ASSERT_TRUE(click("[data-action=media-import]"));
  // One card, though SetUp left two pictures on disk: only the clip is named for the dialog.
  ASSERT_TRUE(driver_.wait_for("document.querySelectorAll('.media-card').length === 1", 30s)) << text("main");
  // The engine in use is named, with its version, once the engine's report
  // has come (it is asked for apart from the media list).
  EXPECT_TRUE(driver_.wait_for(
      "document.querySelector('[data-testid=media-engine]')?.textContent.includes('FFmpeg in use')", 30s))
      << text("[data-testid=media-engine]");

  // The job works on picked cards, so the clip is picked before the form is filled.
  ASSERT_TRUE(click(".media-card .media-pick input"));
  // The counts after the job allow for a single result, so a change in which formats these clicks
  // leave chosen would change them as well.
  ASSERT_TRUE(click("[data-video-format=square]"));
  ASSERT_TRUE(click("[data-video-format=portrait]"));
  // Asks for two seconds, the full length of the generated clip.
  ASSERT_TRUE(driver_
                  .execute("const i = document.querySelector('[data-video-option=duration]');"
                           "i.value = '2'; i.dispatchEvent(new Event('input', {bubbles: true})); return true;")
                  .get<bool>());
  // A click on a disabled button does nothing, so the test waits until the form accepts the
  // choices.
  ASSERT_TRUE(driver_.wait_for("!document.querySelector('[data-action=media-video-start]').disabled", 10s))
      << text("[data-testid=media-video-form]");
  shot("media-video-form");
  ASSERT_TRUE(click("[data-action=media-video-start]"));
  // Encoding is the slow step and gets the longest wait of the test, still below the driver's 600
  // seconds.
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.media-job[data-status=ready]')", 300s)) << text("main");
  // The imported clip plus one result. The list is waited for separately, as it may be refreshed
  // after the job shows ready.
  ASSERT_TRUE(driver_.wait_for("document.querySelectorAll('.media-card').length === 2", 30s)) << text("main");
  // Finds the result by its text, not by its place in the list. Without such a card the script
  // returns false, which fails the ASSERT with the screen's text.
  ASSERT_TRUE(driver_
                  .execute("const card = [...document.querySelectorAll('.media-card')]"
                           ".find((c) => c.textContent.includes('Made by a media job'));"
                           "if (!card) return false; card.querySelector('[data-action=media-play]').click(); return true;")
                  .get<bool>())
      << text("main");
  // The window's media back end reads no custom scheme: the player hands it
  // the file as a blob, and the video really plays.
  const std::string video = "document.querySelector('[data-testid=media-player] video')";
  // A readyState of 2 or more means that a frame for the current position has been decoded. The
  // part before && keeps the script from reading a property of null while no player exists.
  ASSERT_TRUE(driver_.wait_for(video + " && " + video + ".readyState >= 2", 60s))
      << driver_.execute("const p = document.querySelector('[data-testid=media-player]'); return p ? p.outerHTML : '';")
             .dump();
  EXPECT_TRUE(driver_.execute("return " + video + ".getAttribute('src');").get<std::string>().starts_with("blob:"));
  EXPECT_EQ(driver_.execute("return " + video + ".error === null;"), true);
  // Muted, because browsers may refuse sound that no user action started. play() answers with a
  // promise that is not awaited; the wait below shows whether playback began.
  ASSERT_TRUE(driver_.execute("const v = " + video + "; v.muted = true; v.play(); return true;").get<bool>());
  ASSERT_TRUE(driver_.wait_for(video + ".currentTime > 0.3", 30s))
      << driver_.execute("const v = " + video + "; return [v.readyState, v.currentTime, v.paused, v.error && v.error.code];")
             .dump();
  const double first = driver_.execute("return " + video + ".currentTime;").get<double>();
  // Progress is measured from a fresh reading: with first at 0.8 the clock has to pass 0.8. ended
  // counts too, since the clip is so short that it may finish between the two calls.
  ASSERT_TRUE(driver_.wait_for(video + ".currentTime > " + std::to_string(first) + " || " + video + ".ended", 30s));
  // Pausing and seeking to a fixed time gives the screenshot a still frame; the next wait lets the
  // seek finish and its frame arrive.
  ASSERT_TRUE(driver_.execute("const v = " + video + "; v.pause(); v.currentTime = 0.5; return true;").get<bool>());
  ASSERT_TRUE(driver_.wait_for("!" + video + ".seeking && " + video + ".readyState >= 2", 30s));
  shot("media-video-player");
  // The page may fetch the admitted files and nothing else of its origin.
  const auto fetched = [&](const std::string& path) {
    // WebDriver adds its callback after the given arguments, so arguments[0] is the path and
    // arguments[1] the callback. It must be called on both outcomes or the request would hang
    // until a timeout. A rejected fetch and an answer with an error status both give false.
    return driver_
        .request("POST", "/execute/async",
                 {{"script", "const done = arguments[1]; fetch(arguments[0]).then((r) => done(r.ok), () => done(false));"},
                  {"args", json::array({path})}})
        .body["value"];
  };
  std::vector<fs::path> videos;
  for (const auto& entry : fs::directory_iterator(root_ / "promotion-media" / "assets"))
    if (entry.path().extension() == ".mp4") videos.push_back(entry.path());
  // The import's copy and the job's result. The order of a directory listing is not fixed, so
  // videos[0] may be either; both lie in the same folder.
  ASSERT_EQ(videos.size(), 2u);
  // encodeURIComponent turns the slashes into %2F, so the whole absolute path travels as one
  // segment: /tmp/a.mp4 becomes %2Ftmp%2Fa.mp4.
  EXPECT_EQ(fetched(driver_
                        .execute("return '/admitted-file/' + encodeURIComponent(arguments[0]);",
                                 json::array({fs::canonical(videos[0]).string()}))
                        .get<std::string>()),
            true);
  EXPECT_EQ(fetched("/index.html"), false);
}

}  // namespace

