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
  // Past 40 MiB WebKit gives back what the page's garbage left, far below
  // its own levels; nothing is killed.
  EXPECT_EQ(defaults.memory_limit_mib, 100u);
  EXPECT_EQ(defaults.memory_conservative_percent, 30u);
  EXPECT_EQ(defaults.memory_strict_percent, 40u);
  EXPECT_EQ(defaults.memory_poll_seconds, 0u);

  struct Case {
    const char* text;
    WebProcessSettings expected;
  };
  const Case cases[] = {
      {"", defaults},
      {"acceleration=always", {Acceleration::always, CacheModel::document_viewer, 100}},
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

// The memory-pressure entries: percents below 100, a poll of at most an
// hour, 0 for WebKit's own; anything else leaves the default.
TEST(WebProcessSettings, MemoryPressureEntriesTakeOnlyTheirRange) {
  const WebProcessSettings defaults;
  const auto with = [&](std::uint32_t limit, std::uint32_t conservative, std::uint32_t strict, std::uint32_t poll) {
    WebProcessSettings settings = defaults;
    settings.memory_limit_mib = limit;
    settings.memory_conservative_percent = conservative;
    settings.memory_strict_percent = strict;
    settings.memory_poll_seconds = poll;
    return settings;
  };
  struct Case {
    const char* text;
    WebProcessSettings expected;
  };
  const Case cases[] = {
      {"memory-limit=200,memory-conservative=40,memory-strict=60,memory-poll=10", with(200, 40, 60, 10)},
      {"memory-limit=0,memory-conservative=0,memory-strict=0,memory-poll=0", with(0, 0, 0, 0)},
      {"memory-conservative=99,memory-poll=3600", with(defaults.memory_limit_mib, 99,
                                                       defaults.memory_strict_percent, 3600)},
      {"memory-conservative=100", defaults},
      {"memory-strict=0.5", defaults},
      {"memory-strict=-1", defaults},
      {"memory-poll=3601", defaults},
      {"memory-poll=5s", defaults},
  };
  for (const auto& c : cases) EXPECT_EQ(web_process_settings(c.text), c.expected) << c.text;
}

// The quiet time before the window gives back its work's pages: whole
// seconds up to a day, 0 for never; anything else leaves the default.
TEST(WebProcessSettings, QuietReleaseTakesWholeSecondsUpToADay) {
  const WebProcessSettings defaults;
  EXPECT_EQ(defaults.quiet_release_seconds, 20u);
  struct Case {
    const char* text;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"quiet-release=0", 0},         {"quiet-release=86400", 86'400}, {"memory-strict=35,quiet-release=5", 5},
      {"quiet-release=86401", 20},    {"quiet-release=-1", 20},        {"quiet-release=10s", 20},
      {"quiet-release=", 20},         {"quiet-release=1.5", 20},
  };
  for (const auto& c : cases) EXPECT_EQ(web_process_settings(c.text).quiet_release_seconds, c.expected) << c.text;
}

// WebDriver's screenshots need a composited page; the variable still rules.
TEST(WebProcessSettings, AutomationCompositesUnlessTheVariableSaysNever) {
  EXPECT_EQ(web_process_settings("", true).acceleration, Acceleration::always);
  EXPECT_EQ(web_process_settings("cache=browser", true),
            (WebProcessSettings{Acceleration::always, CacheModel::web_browser, 100}));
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
