#pragma once
// The dispatcher's own commands: app_version, load_state,
// startup_database_status, open_link and note_window_memory.
#include <string>
#include <string_view>

#include "app/window/application_config.h"
#include "base/error.h"

namespace velmar::app {

class Dispatcher;

// The application's version, as the configuration states it.
inline constexpr std::string_view kAppVersion = window::kVersion;
// The product's own addresses that open_link accepts.
inline constexpr std::string_view kSupportMailAddress = "support@velmar.app";
inline constexpr std::string_view kWebHost = "velmar.app";

// "mailto:<support address>" optionally followed by "?" and a non-empty tail,
// or "https://[www.]<web host>" optionally followed by "/" and a tail; tails
// only of ASCII letters, digits and -._~/?=&%+:,;@!*'()#.
bool is_allowed_link(std::string_view url);

// Errors: "This link is not allowed", "Cannot open the link".
Result<void> open_link(const std::string& url);

void register_shell_commands(Dispatcher& dispatcher);

}  // namespace velmar::app
