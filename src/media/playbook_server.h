#pragma once
// `velmar --marketing-playbook-mcp`: the marketing guides of the built-in
// skill pack over standard input and output, one tool (`read_playbook`)
// that returns exactly one guide by topic id. It reads no files, opens no
// workspace, starts nothing and reaches no network: nothing outside the
// pack's guides can be read through it.
#include <cstddef>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::media {

// A request line, its line feed included, is at most this long.
inline constexpr size_t kPlaybookLineLimit = 8'192;
inline constexpr std::string_view kPlaybookRefusal =
    "Choose exactly one listed marketing topic. Paths, code and extra arguments are not accepted.";

// The whole response to one request object.
nlohmann::json serve_playbook_tool(const nlohmann::json& request);

Result<void> run_marketing_playbook_mcp_server(int in_fd = 0, int out_fd = 1);

}  // namespace velmar::media
