// The Help screen in the real window: its articles listed by category,
// searched in English and in Czech (accents ignored), one opened with the
// window's own screen names, and a search that finds nothing (kept as
// screenshots).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/window/application_config.h"
#include "stand_in_service.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"
#include "window_page.h"

namespace {

using namespace std::chrono_literals;

class HelpWindow : public velmar::testing::StandInWindowTest {
 protected:
  HelpWindow() : StandInWindowTest("help", {}) {}
};

TEST_F(HelpWindow, TheHelpIsSearchedInTwoLanguages) {
  ASSERT_TRUE(wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  ASSERT_TRUE(click(".rail-item[data-view=help]"));
  ASSERT_TRUE(wait_for("document.querySelectorAll('[data-list=help] [data-article]').length >= 9"))
      << text("main");
  EXPECT_EQ(text("#help-cat-start"), "Getting started");
  // The application's mark comes from the interface build itself.
  EXPECT_TRUE(wait_for("(() => { const img = document.querySelector('.help img[src=\"/brand/velmar-app.svg\"]');"
                       " return !!img && img.complete && img.naturalWidth > 0; })()"));
  ASSERT_TRUE(fill("input[name=helpSearch]", "schedule resume"));
  ASSERT_TRUE(wait_for("document.querySelectorAll('[data-list=help] [data-article]').length === 1"))
      << text("[data-list=help]");
  ASSERT_TRUE(click("[data-list=help] [data-article=scheduled]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-testid=help-article]')"));
  // The step names the screen as the rail does.
  EXPECT_NE(text("[data-testid=help-article]").find("Open Automation and choose New schedule."), std::string::npos)
      << text("[data-testid=help-article]");
  EXPECT_EQ(text("[data-list=help] mark"), "schedule");
  keep_screenshot("help-en");

  // Czech: the same search words in Czech, typed without accents.
  ASSERT_TRUE(click(".rail-item[data-view=settings]"));
  ASSERT_TRUE(wait_for("document.querySelector('select[aria-labelledby=language-title]')"));
  ASSERT_TRUE(fill("select[aria-labelledby=language-title]", "cs"));
  ASSERT_TRUE(wait_for("document.documentElement.lang === 'cs'"));
  ASSERT_TRUE(click(".rail-item[data-view=help]"));
  ASSERT_TRUE(fill("input[name=helpSearch]", "zalohy obnoveni"));
  ASSERT_TRUE(wait_for("document.querySelectorAll('[data-list=help] [data-article]').length === 1 && "
                       "document.querySelector('[data-list=help] [data-article=backups]')"))
      << text("[data-list=help]");
  EXPECT_EQ(text("#help-cat-data"), "Data, zabezpečení a podpora");
  ASSERT_TRUE(click("[data-list=help] [data-article=backups]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-testid=help-article]')?.textContent.includes('Otevřete Nastavení')"))
      << text("[data-testid=help-article]");
  keep_screenshot("help-cs");
  // A search with markup finds nothing and shows it as text.
  ASSERT_TRUE(fill("input[name=helpSearch]", "<img src=x onerror=alert(1)>"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-testid=help-none]')"));
  EXPECT_TRUE(wait_for("!document.querySelector('[data-list=help] img')"));
  EXPECT_NE(text("[data-testid=help-none]").find("<img src=x"), std::string::npos);
}

}  // namespace
