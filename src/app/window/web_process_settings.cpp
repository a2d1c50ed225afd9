/*
 * Turns a comma list from the environment into drawing, cache and memory settings, and switches
 * off GL start-up when the page is not composited. Parsing begins with the struct's defaults and
 * overwrites a field for each entry it understands, so bad input leaves the earlier value in place
 * instead of failing. The window start-up passes the result to skip_unused_gl before it loads the
 * window module.
 */
#include "app/window/web_process_settings.h"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/text.h"

namespace velmar::app::window {

namespace {

// A whole number in [low, high], or nothing.
std::optional<std::uint32_t> whole_number(std::string_view value, std::uint32_t low, std::uint32_t high) {
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // The end check refuses trailing text such as 100MB, which from_chars alone would read as 100;
  // an empty value, a minus sign or an overflow sets the error.
  if (error != std::errc() || end != value.data() + value.size() || number < low || number > high) return std::nullopt;
  return number;
}

}  // namespace

WebProcessSettings web_process_settings(std::string_view text, bool automation) {
  WebProcessSettings settings;
  // Set before the entries are read, so acceleration=never in the text still wins under
  // automation.
  if (automation) settings.acceleration = Acceleration::always;
  // A later entry replaces an earlier one: cache=viewer,cache=browser ends as web_browser.
  for (const std::string_view entry : split_text(text, ',')) {
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = entry.substr(0, equals);
    const std::string_view value = entry.substr(equals + 1);
    if (name == "acceleration") {
      if (value == "always") settings.acceleration = Acceleration::always;
      if (value == "never") settings.acceleration = Acceleration::never;
    } else if (name == "cache") {
      if (value == "viewer") settings.cache = CacheModel::document_viewer;
      if (value == "document") settings.cache = CacheModel::document_browser;
      if (value == "browser") settings.cache = CacheModel::web_browser;
    } else if (name == "memory-limit") {
      // The condition tests the optional, not the number, so a given 0 is stored too.
      if (const auto mib = whole_number(value, 0, 1'048'576)) settings.memory_limit_mib = *mib;
    } else if (name == "memory-conservative") {
      if (const auto percent = whole_number(value, 0, 99)) settings.memory_conservative_percent = *percent;
    } else if (name == "memory-strict") {
      if (const auto percent = whole_number(value, 0, 99)) settings.memory_strict_percent = *percent;
    } else if (name == "memory-poll") {
      if (const auto seconds = whole_number(value, 0, 3600)) settings.memory_poll_seconds = *seconds;
    } else if (name == "quiet-release") {
      if (const auto seconds = whole_number(value, 0, 86'400)) settings.quiet_release_seconds = *seconds;
    }
  }
  return settings;
}

WebProcessSettings chosen_web_process_settings(bool automation) {
  const char* chosen = std::getenv(std::string(kWebProcessVariable).c_str());
  return web_process_settings(chosen != nullptr ? chosen : "", automation);
}

void skip_unused_gl(const WebProcessSettings& settings) {
  // With compositing chosen the page needs GL, so both variables are left as they are.
  if (settings.acceleration != Acceleration::never) return;
  ::setenv("GDK_GL", "disable", 0);
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace velmar::app::window
