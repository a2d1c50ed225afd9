#pragma once
// The agents tool server (--agents-mcp <folder>): what an agent in a run may
// do with the user's other agents and with the user. It never opens the
// workspace: the reading tools answer from the run's agent tools folder, the
// acting tools only append one request line to its requests.jsonl, which
// Velmar checks again and carries out after the run.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "tools/mcp_protocol.h"

namespace velmar::tools {

std::vector<McpToolDefinition> agents_tool_definitions(bool scheduled_run);

// Fetches the calendars ({"name", "url"} objects, the addresses opened) for
// the coming `days` and answers calendar_events' text. The fetch belongs to a
// higher layer, so the server mode gets it from the application; without
// one, every calendar answers that it cannot be read.
using CalendarReader = std::function<std::string(const nlohmann::json& calendars, long long days)>;

// One tools/call: the tool's text, or its error text.
Result<std::string> run_agent_tool(const std::filesystem::path& folder, std::string_view name,
                                   const nlohmann::json& arguments, const CalendarReader& read_calendars = {});

McpServerSpec agents_server_spec(const std::filesystem::path& folder, CalendarReader read_calendars = {});
Result<void> run_agents_mcp_server(const std::filesystem::path& folder, CalendarReader read_calendars = {});

// Schedule helpers the tools share with the schedules' own wording.
// "HH:MM" of the local day; "7:00" is refused.
bool is_clock_time(std::string_view text);
// One line describing a proposed schedule ("a task at 07:00, every day").
std::string describe_schedule_proposal(const nlohmann::json& request);

}  // namespace velmar::tools
