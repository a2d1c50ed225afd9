#pragma once
// The user's own tool servers: the definitions kept in the settings record
// "mcp-servers", which of them a run's agent gets, the program each starts,
// and the window's test of one definition (handshake, tool list, stop).
#include <chrono>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::tools {

inline constexpr std::string_view kUserServersRecord = "mcp-servers";

// Whether a definition may be started at all: an object whose `command` is a
// text under 400 bytes, not blank, and whose command, argument texts and
// environment values hold no line feed, carriage return or apostrophe; each
// environment name a C identifier ([A-Za-z_][A-Za-z0-9_]*).
bool is_valid_user_mcp_server(const nlohmann::json& definition);

// The program a command starts: trimmed; a text holding "/" as it stands;
// else the first regular file of that name in the absolute folders of
// `path_list`, then in the usual agent-program folders under `home`; else
// the trimmed name.
std::string resolve_server_program(std::string_view command, std::string_view path_list,
                                   const std::optional<std::filesystem::path>& home);
// The same with this process's PATH and HOME.
std::string resolve_server_program(std::string_view command);

// "user_" and the name in lower case, every run of other characters one "_",
// none at either end, at most 30 characters; "server" when nothing is left.
std::string user_server_key(const nlohmann::json& name);

// One user server handed to a run: its key and {args, command[, env]}.
struct UserServerEntry {
  std::string key;
  nlohmann::json config;
};

// The enabled, valid definitions whose `agents` is "all" or lists the agent
// id, in the record's order. Keys that would repeat get "_2", "_3", ... so
// that no chosen server is lost; `reserved` names keys already taken.
std::vector<UserServerEntry> user_servers_for_agent(const nlohmann::json& record, std::string_view agent_id,
                                                    const std::vector<std::string>& reserved = {});

// `tools/list` tools to {name, description}: at most `limit`, descriptions
// cut to 200 characters.
nlohmann::json summarise_tool_list(const nlohmann::json& tools, size_t limit);

struct ServerTestLimits {
  std::chrono::milliseconds deadline{std::chrono::seconds(60)};
  // Asked while the server is waited for; true ends it with its group and
  // the test fails with kServerTestStopped.
  std::function<bool()> stop;
};

inline constexpr std::string_view kServerTestStopped = "The test was stopped";

// Starts the definition's program, performs the handshake, asks for its
// tools and stops it: {ok: true, server, tools} or the message (with the last
// lines the server wrote to its standard error).
Result<nlohmann::json> test_user_mcp_server(const nlohmann::json& definition, const ServerTestLimits& limits = {});

}  // namespace velmar::tools
