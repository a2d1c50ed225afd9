#pragma once
// The web context's memory-pressure settings from the web process's
// settings, for the window and for the bare page it is measured against.
#include <webkit2/webkit2.h>

#include "app/window/web_process_settings.h"

namespace velmar::window {

// nullptr when every entry is WebKit's own; the caller frees the result.
inline WebKitMemoryPressureSettings* memory_pressure_settings(const app::window::WebProcessSettings& settings) {
  if (settings.memory_limit_mib == 0 && settings.memory_conservative_percent == 0 &&
      settings.memory_strict_percent == 0 && settings.memory_poll_seconds == 0)
    return nullptr;
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  if (settings.memory_limit_mib > 0) webkit_memory_pressure_settings_set_memory_limit(pressure, settings.memory_limit_mib);
  if (settings.memory_poll_seconds > 0)
    webkit_memory_pressure_settings_set_poll_interval(pressure, settings.memory_poll_seconds);
  // WebKit takes a conservative level only below the strict one in effect,
  // and the other way round: a pair that does not hold is left out, and the
  // order of the two calls keeps every step valid.
  const double conservative = settings.memory_conservative_percent > 0
                                  ? settings.memory_conservative_percent / 100.0
                                  : webkit_memory_pressure_settings_get_conservative_threshold(pressure);
  const double strict = settings.memory_strict_percent > 0
                            ? settings.memory_strict_percent / 100.0
                            : webkit_memory_pressure_settings_get_strict_threshold(pressure);
  if (conservative < strict) {
    if (strict > webkit_memory_pressure_settings_get_conservative_threshold(pressure)) {
      webkit_memory_pressure_settings_set_strict_threshold(pressure, strict);
      webkit_memory_pressure_settings_set_conservative_threshold(pressure, conservative);
    } else {
      webkit_memory_pressure_settings_set_conservative_threshold(pressure, conservative);
      webkit_memory_pressure_settings_set_strict_threshold(pressure, strict);
    }
  }
  return pressure;
}

}  // namespace velmar::window
