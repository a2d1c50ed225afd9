#pragma once
// `velmar --promotion-media-mcp <workspace.sqlite3> <task id>`: the media
// tools of one run over standard input and output. The server opens the
// workspace itself (read-write: it writes jobs and names), never creates
// one, and refuses a file the window has not set up. Inside a confined run
// the workspace and its key are out of reach: the first argument is then
// "broker:<socket>" and every call goes to the run's media broker in
// Velmar, which answers for exactly the run it was started for.
#include <filesystem>
#include <memory>
#include <string>

#include "base/error.h"
#include "health/workspace_services.h"
#include "store/workspace_store.h"
#include "tools/run_broker.h"

namespace velmar::media {

inline constexpr std::string_view kMediaBrokerTokenVariable = "MEDIA_BROKER_TOKEN";
inline constexpr size_t kMediaLineLimit = 16'385;

// An existing workspace, read-write, without any of the window's start-up work.
Result<store::WorkspaceStore> open_media_workspace(const std::filesystem::path& database);

Result<void> run_media_mcp_server(const std::filesystem::path& database, const std::string& task_id);

// Listens on <data>/run-brokers/<run id>/media.sock for the run's server.
Result<std::unique_ptr<tools::RunBroker>> start_media_broker(const health::WorkspaceServices& services,
                                                             const std::string& run_id);
Result<void> run_media_broker_client(const std::filesystem::path& socket, const std::string& token);

}  // namespace velmar::media
