// The marketing parts of the Media screen in the real window: a rhythm
// template is applied and its coming week shows on real dates; a saved
// newsletter (whose subject holds markup) is previewed as a page and as
// plain text; a marketing agent's setup lists the built-in guides.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "app/window/application_config.h"
#include "media/newsletter.h"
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

// Fixture that fills a data folder before any window exists: a workspace store with one project
// and one agent, and a newsletter folder beside it. The window is started by the test body, not by
// SetUp, so it opens onto finished data. The test then works the page through driver_ and page_,
// stops the window and opens the same store again to check what was saved.
class MarketingWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also skips the test body, but TearDown still runs, so stop() is then called
    // on a driver that was never started.
    if (!velmar::testing::webdriver_installed()) GTEST_SKIP() << "WebKitWebDriver or Xvfb is not installed";
    if (velmar::app::window::embedded_assets().script_hashes.empty())
      GTEST_SKIP() << "the web interface was not built before configuring";
    root_ = home_.path() / "data" / "com.velmar.app";
    fs::create_directories(root_);
    ::setenv("VELMAR_DATA_KEY_FILE", (home_.path() / "data-key").c_str(), 1);
    // The key file was just moved into this test's home, so a key kept in this process from an
    // earlier test must not be used for the new store.
    velmar::store::reset_data_key_cache_for_tests();
    auto store = velmar::store::open_workspace_store(root_ / "workspace.sqlite3");
    ASSERT_TRUE(store) << store.error().message;
    using velmar::store::EntityKind;
    ASSERT_TRUE(velmar::store::write_entity(*store, EntityKind::projects, json{{"id", "p-shop"}, {"name", "Bakery"}}));
    // promotionKit and the projectId link are what make Mia a marketing agent of the bakery; the
    // guide list is checked on her page.
    ASSERT_TRUE(velmar::store::write_entity(
        *store, EntityKind::agents,
        json{{"id", "mia"}, {"name", "Mia"}, {"promotionKit", true}, {"organization", {{"projectId", "p-shop"}}}}));
    // Moves the write-ahead log into the main database file and empties it, so the window's
    // process finds the seeded records in the one file.
    ASSERT_TRUE(store->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    // A newsletter as make_newsletter leaves it.
    const fs::path folder = velmar::media::newsletter_folder(root_, "news-0b7c7a1e-0000-4000-8000-000000000001");
    // The tags must come out literally in the list and escaped in the page, so one subject tests
    // both paths.
    const std::string subject = "Spring <b>news</b>";
    velmar::testing::write_file(folder / "index.html",
                                velmar::media::render_newsletter_html(subject, "Hello", {{"Bread", "Fresh today", {}, {}, {}}},
                                                                      "Bakery", "#2a6be0"));
    velmar::testing::write_file(folder / "newsletter.txt",
                                velmar::media::render_newsletter_text(subject, "Hello", {{"Bread", "Fresh today", {}, {}, {}}},
                                                                      "Bakery"));
  }
  // The output is read before the stop. After a test that ran to its end this is the second
  // stop(), so stop() has to bear being repeated.
  void TearDown() override {
    if (HasFailure()) std::cout << "[ marketing e2e ] output (tail):\n" << driver_.output_tail(6000) << "\n";
    driver_.stop();
  }
  bool click(const std::string& css) { return page_.click(css); }
  std::string text(const std::string& css) { return page_.text(css); }

  // Declared first and so destroyed last: the folder outlives the driver whose window works in it.
  velmar::testing::TempDir home_{"velmar-marketing-e2e"};
  fs::path root_;
  velmar::testing::WebDriverSession driver_;
  // Built from driver_, so it has to stay below it.
  velmar::testing::WindowPage page_{driver_};
};

TEST_F(MarketingWindow, RhythmNewsletterAndGuides) {
  velmar::testing::WebDriverOptions options;
  // detect_leaks=0 turns off the leak report of an address sanitizer build, and HOME keeps
  // per-user files inside the temporary folder.
  options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}, {"HOME", home_.path().string()}};
  options.driver_timeout = 600s;
  driver_.start(home_.path(), options);
  // Startup gets the longest wait; the rail is used only after the home screen is there.
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.rail-item[data-view=media]')", 30s)) << text("nav");
  ASSERT_TRUE(click(".rail-item[data-view=media]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=media-rhythm]')", 30s)) << text("main");
  // Setting value from a script fires no event, so change is sent by hand, bubbling to listeners
  // higher up. The script returns true because get<bool>() throws on the null of a script without
  // a result.
  ASSERT_TRUE(driver_
                  .execute("const s = document.querySelector('[data-field=rhythm-template]');"
                           "s.value = 'intense'; s.dispatchEvent(new Event('change', {bubbles: true}));"
                           "return true;")
                  .get<bool>());
  ASSERT_TRUE(click("[data-action=rhythm-apply]"));
  // Seven slots a week: six or seven of them lie in the coming seven days.
  ASSERT_TRUE(driver_.wait_for("document.querySelectorAll('[data-testid=rhythm-week] li').length >= 6", 30s))
      << text("[data-testid=media-rhythm]");
  EXPECT_NE(text("[data-testid=rhythm-slots]").find("customer reference"), std::string::npos);

  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-newsletter] .list-row')", 30s))
      << text("[data-testid=media-newsletters]");
  // Had the subject been inserted as markup, the tags would be missing from the visible text and
  // this search would fail.
  EXPECT_NE(text("[data-testid=media-newsletters]").find("Spring <b>news</b>"), std::string::npos);
  ASSERT_TRUE(click("[data-newsletter] .list-row"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=newsletter-frame]')", 10s));
  // srcdoc holds the page's source, so the escaped form is looked for here, unlike in the list
  // above.
  EXPECT_NE(driver_.execute("return document.querySelector('[data-testid=newsletter-frame]').getAttribute('srcdoc')")
                .get<std::string>()
                .find("Spring &lt;b&gt;news&lt;/b&gt;"),
            std::string::npos);
  // Picks the second button by position; a new button placed before it would change what is
  // clicked.
  ASSERT_TRUE(driver_.execute("const b = [...document.querySelectorAll('.media-newsletter-preview button')];"
                              "b[1].click(); return true;")
                  .get<bool>());
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=newsletter-text]')", 10s));
  EXPECT_NE(text("[data-testid=newsletter-text]").find("Fresh today"), std::string::npos);

  ASSERT_TRUE(click(".rail-item[data-view=agents]"));
  ASSERT_TRUE(driver_.wait_for(
      "[...document.querySelectorAll('.simple-list .list-row')].some(b => b.textContent.includes('Mia'))", 30s))
      << text("main");
  ASSERT_TRUE(driver_.execute("[...document.querySelectorAll('.simple-list .list-row')].find(b => "
                              "b.textContent.includes('Mia')).click(); return true;")
                  .get<bool>());
  // An exact count: adding or removing a built-in guide means changing 67 here.
  ASSERT_TRUE(driver_.wait_for("document.querySelectorAll('[data-testid=agent-playbook] li').length === 67", 30s))
      << text("main");
  // The window must be gone before the store is opened here, so that its writes are finished and
  // no second process holds the database.
  driver_.stop();
  velmar::store::reset_data_key_cache_for_tests();
  auto store = velmar::store::open_workspace_store(root_ / "workspace.sqlite3");
  ASSERT_TRUE(store) << store.error().message;
  auto rhythm = velmar::store::read_entity(*store, "settings", "promo-rhythm-p-shop");
  // The first test is that the read succeeded, the second that a record was found.
  ASSERT_TRUE(rhythm && *rhythm);
  EXPECT_EQ((**rhythm)["slots"].size(), 7u);
}

}  // namespace
