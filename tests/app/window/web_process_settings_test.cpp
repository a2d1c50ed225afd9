// The web process's settings: the measured defaults, and what the variable
// may change on a machine where they misbehave.
#include "app/window/web_process_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace velmar::app::window {
namespace {

TEST(WebProcessSettings, TheVariableChangesOnlyWhatItNamesWell) {
  const WebProcessSettings defaults;
  EXPECT_EQ(defaults.acceleration, Acceleration::never);
  EXPECT_EQ(defaults.cache, CacheModel::document_viewer);
  EXPECT_EQ(defaults.memory_limit_mib, 0u);

  struct Case {
    const char* text;
    WebProcessSettings expected;
  };
  const Case cases[] = {
      {"", defaults},
      {"acceleration=always", {Acceleration::always, CacheModel::document_viewer, 0}},
      {"cache=browser,memory-limit=300", {Acceleration::never, CacheModel::web_browser, 300}},
      {"acceleration=always,cache=document,memory-limit=0",
       {Acceleration::always, CacheModel::document_browser, 0}},
      // Unknown names and values, empty entries, signs, junk after a number
      // and absurd limits leave the default in place.
      {"acceleration=sometimes,cache=,speed=fast,,=1", defaults},
      {"memory-limit=-5", defaults},
      {"memory-limit=12MB", defaults},
      {"memory-limit=99999999999", defaults},
      {"acceleration", defaults},
      // The last word wins.
      {"acceleration=always,acceleration=never", defaults},
  };
  for (const auto& c : cases) EXPECT_EQ(web_process_settings(c.text), c.expected) << c.text;
}

// WebDriver's screenshots need a composited page; the variable still rules.
TEST(WebProcessSettings, AutomationCompositesUnlessTheVariableSaysNever) {
  EXPECT_EQ(web_process_settings("", true).acceleration, Acceleration::always);
  EXPECT_EQ(web_process_settings("cache=browser", true),
            (WebProcessSettings{Acceleration::always, CacheModel::web_browser, 0}));
  EXPECT_EQ(web_process_settings("acceleration=never", true).acceleration, Acceleration::never);
}

// Painted on the CPU the GL switches are set, unless the user set them; a
// composited page keeps GL.
TEST(WebProcessSettings, OnlyACpuPaintedPageSkipsGl) {
  const auto value = [](const char* name) {
    const char* set = std::getenv(name);
    return std::string(set != nullptr ? set : "(unset)");
  };
  ::unsetenv("GDK_GL");
  ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  skip_unused_gl(web_process_settings("acceleration=always"));
  EXPECT_EQ(value("GDK_GL"), "(unset)");
  EXPECT_EQ(value("WEBKIT_DISABLE_DMABUF_RENDERER"), "(unset)");

  ::setenv("GDK_GL", "always", 1);
  skip_unused_gl(web_process_settings(""));
  EXPECT_EQ(value("GDK_GL"), "always");
  EXPECT_EQ(value("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  ::unsetenv("GDK_GL");
  ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
}

}  // namespace
}  // namespace velmar::app::window
