// The web context's memory-pressure settings as WebKit takes them: WebKit
// refuses a conservative level at or above the strict one, so the order of
// the two calls matters when both move past the other's default.
#include "window/memory_pressure.h"

#include <gtest/gtest.h>

namespace velmar::window {
namespace {

TEST(MemoryPressureSettings, LevelsReachWebKitInAnOrderItTakes) {
  // A refused value is a critical message of GLib: here it fails the test.
  struct FatalCriticals {
    GLogLevelFlags before =
        g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
    ~FatalCriticals() { g_log_set_always_fatal(before); }
  } fatal;
  WebKitMemoryPressureSettings* defaults = webkit_memory_pressure_settings_new();
  const double default_conservative = webkit_memory_pressure_settings_get_conservative_threshold(defaults);
  const double default_strict = webkit_memory_pressure_settings_get_strict_threshold(defaults);
  webkit_memory_pressure_settings_free(defaults);

  EXPECT_EQ(memory_pressure_settings(
                app::window::web_process_settings("memory-limit=0,memory-conservative=0,memory-strict=0")),
            nullptr);
  struct Case {
    const char* text;
    unsigned limit;
    double conservative, strict, poll;
  };
  const Case cases[] = {
      // The window's own: both levels below WebKit's conservative one.
      {"", 100, 0.30, 0.40, -1},
      {"memory-limit=100,memory-conservative=10,memory-strict=20", 100, 0.10, 0.20, -1},
      // Both above WebKit's strict one.
      {"memory-limit=200,memory-conservative=70,memory-strict=90,memory-poll=10", 200, 0.70, 0.90, 10},
      // One level alone, against WebKit's default of the other.
      {"memory-conservative=0,memory-strict=90", 100, default_conservative, 0.90, -1},
      {"memory-conservative=10,memory-strict=0", 100, 0.10, default_strict, -1},
      // A pair that does not hold leaves both as WebKit has them.
      {"memory-conservative=70", 100, default_conservative, default_strict, -1},
      {"memory-conservative=60,memory-strict=40", 100, default_conservative, default_strict, -1},
  };
  for (const auto& c : cases) {
    WebKitMemoryPressureSettings* pressure = memory_pressure_settings(app::window::web_process_settings(c.text));
    ASSERT_NE(pressure, nullptr) << c.text;
    EXPECT_EQ(webkit_memory_pressure_settings_get_memory_limit(pressure), c.limit) << c.text;
    // The process is never killed over its limit.
    EXPECT_EQ(webkit_memory_pressure_settings_get_kill_threshold(pressure), 0.0) << c.text;
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_conservative_threshold(pressure), c.conservative) << c.text;
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_strict_threshold(pressure), c.strict) << c.text;
    if (c.poll > 0) {
      EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_poll_interval(pressure), c.poll) << c.text;
    }
    webkit_memory_pressure_settings_free(pressure);
  }
}

}  // namespace
}  // namespace velmar::window
