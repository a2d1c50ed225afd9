#pragma once
// Hands paths and addresses to the desktop: the default application through
// xdg-open, and "show in file manager" through the freedesktop FileManager1
// D-Bus service (falling back to opening the parent folder). Callers decide
// which targets may be opened; these functions never look at them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmar::platform {

// Starts the opener with the target as its only argument and returns without
// waiting; the child is reaped in the background. Fails only when the opener
// cannot be started.
Result<void> open_in_system(const std::string& target);

// Shows the item selected in the file manager; when no file manager answers
// on D-Bus, opens the item's parent folder instead. Returns once the attempt
// has started.
Result<void> reveal_in_finder(const std::filesystem::path& path);

// Opens a plain http or https address in the default browser: it must begin
// with "https://" or "http://", have a host, be at most 2048 bytes and hold
// no white space, control character or any of "<>`^{}|\ and the double
// quote. Errors: "Only web addresses (http or https) open from here",
// "Cannot open the browser".
Result<void> open_web_address(const std::string& address);
bool is_openable_web_address(std::string_view address);

// Opens a terminal emulator whose shell starts in `folder` (the folder is its
// working directory, never an argument, so no name can become an option).
// Tries $TERMINAL, x-terminal-emulator, then the common emulators on PATH.
// Errors: "No terminal emulator was found", "The folder does not exist".
Result<void> open_terminal_in(const std::filesystem::path& folder);

// HOME as a path when it is set and not empty (raw bytes, no UTF-8 rule).
std::optional<std::filesystem::path> home_dir();

// The programs used above; production uses /usr/bin/xdg-open and /usr/bin/gdbus.
struct SystemOpenPrograms {
  std::filesystem::path opener = "/usr/bin/xdg-open";
  std::filesystem::path gdbus = "/usr/bin/gdbus";
  // When set, the only terminal emulator tried.
  std::optional<std::filesystem::path> terminal;
};
// For tests: replaces the programs (process-wide).
void set_system_open_programs(SystemOpenPrograms programs);
SystemOpenPrograms system_open_programs();

// The file:// address of an absolute path, every byte outside the unreserved
// set and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& absolute);

}  // namespace velmar::platform
