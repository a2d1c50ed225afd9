#pragma once
// What the pane and the agent's own browser agree on: the agent's profile
// folder, the check of a web address and the pane's search.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmar::browser {

namespace fs = std::filesystem;

inline constexpr std::string_view kChooseAgent = "Choose an agent for the browser";

// `<base>/browser/<agentId>`; the id is 1 to 80 ASCII letters, digits, "-"
// or "_". Creates nothing.
Result<fs::path> agent_profile_folder(const fs::path& base, std::string_view agent_id);

// Refuses a profile folder (or its `browser` parent) that is a symbolic
// link: a profile must stay inside the workspace, never lead elsewhere.
Result<void> check_profile_not_linked(const fs::path& profile);

// Creates the profile folder (with its parents) and refuses a link on the way.
Result<void> create_profile_folder(const fs::path& profile);

// The parsed, normalised http(s) address, or "Enter a web address like
// https://example.com" / "Only http(s) web addresses can be opened".
Result<std::string> check_web_address(std::string_view text);

// Letters, digits, "-", ".", "_" and "~" stay; a space becomes "+"; every
// other byte becomes "%XX".
std::string form_encode(std::string_view text);

// The pane's start page and its search address for a query.
inline constexpr std::string_view kStartPage = "https://duckduckgo.com/";
std::string search_address(std::string_view query);

// The typed text of the address bar as an address to open (not yet checked).
std::string typed_address(std::string_view typed);

}  // namespace velmar::browser
