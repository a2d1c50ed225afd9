#pragma once
// The page side of events: the framework delivers an event by calling this
// function of the page's window with the event name and its JSON payload.
// The interface's bridge module defines it.
#include <string_view>

namespace velmar::gtk {

inline constexpr std::string_view kPageDispatchFunction = "__velmarDispatch";

// Letters, digits and "-", "/", ":", "_"; 1 to 256 bytes.
constexpr bool is_valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 256) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace velmar::gtk
