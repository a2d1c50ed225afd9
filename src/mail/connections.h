#pragma once
// Service connections: a reviewed, read-only link from one AI account, agent
// and project to one GitHub repository, read through the user's own gh.
// Records (connection, preview, snapshot), their scope and digest rules, the
// gh runner, the reads, the connection command and the run context.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_lock.h"

namespace velmar::mail {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// ---- Records and scope checks ----------------------------------------------
// Lower-case hex SHA-256 of the compact JSON with sorted keys.
std::string connection_digest(const Json& value);
// The eight members that tie previews, snapshots and grants to a connection.
Json connection_scope(const Json& record);
// {method, profile, executable} of an account record (null where missing).
Json account_execution_profile(const Json& account);
// owner/repository lower-cased, or a message.
Result<std::string> normalize_github_repository(const std::string& text);
Result<Json> load_active_connection(store::WorkspaceStore& store, const std::string& id);
struct ConnectionChoice {
  std::string agent_id, project_id;
  Json account;
};
Result<ConnectionChoice> check_connection_choice(store::WorkspaceStore& store, const Json& payload);

// ---- Grants and run context ------------------------------------------------
struct ConnectionContext {
  std::string text;
  Json grants = Json::array();
};
Result<ConnectionContext> collect_connection_context(store::WorkspaceStore& store, const Json& account,
                                                     std::string_view agent_id, std::string_view project_id);
Result<void> verify_connection_snapshot(store::WorkspaceStore& store, const Json& grants);
bool is_connection_record(const Json& record);
Result<std::string> check_requested_file_path(const std::string& path);

// ---- The gh runner ---------------------------------------------------------
inline constexpr size_t kGithubOutputLimit = 2'097'152;
// The host gh is asked for; the public service, never an enterprise host.
inline constexpr std::string_view kGithubHost = "github.com";
inline constexpr std::string_view kGithubTimedOut = "GitHub request timed out; no credentials were copied";

Result<std::filesystem::path> locate_github_cli(const std::string& configured);
// One read-only GET through gh; `deadline` bounds the child (the action's 35 s).
Result<Json> run_github_cli(const std::filesystem::path& root, const std::string& configured,
                            const std::string& api_path, Clock::time_point deadline);
Result<Json> read_github_identity(const std::filesystem::path& root, const std::string& configured,
                                  Clock::time_point deadline);
Result<std::string> github_object_id(const Json& value);

// ---- GitHub reads ----------------------------------------------------------
Result<Json> check_github_repository(store::SharedWorkspaceStore& shared, const std::filesystem::path& root,
                                     const Json& payload, Clock::time_point deadline);
Result<Json> read_github_data(const std::filesystem::path& root, const Json& payload, const Json& connection,
                              Clock::time_point deadline);

// ---- The connection command ------------------------------------------------
inline constexpr auto kConnectionActionLimit = std::chrono::seconds(35);
Result<Json> run_connection_operation(store::SharedWorkspaceStore& shared, const std::filesystem::path& root,
                                      const std::string& action, const Json& payload,
                                      std::chrono::milliseconds limit = kConnectionActionLimit);

}  // namespace velmar::mail
