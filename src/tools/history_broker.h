#pragma once
// The history broker of a confined run: the run's history server asks it
// (tools/run_broker.h), and it searches with exactly the run's history scope,
// whatever the asking side claims.
#include <filesystem>
#include <memory>
#include <string>

#include "base/error.h"
#include "tools/history_tool.h"
#include "tools/run_broker.h"

namespace velmar::tools {

inline constexpr std::string_view kBrokerTokenVariable = "HISTORY_BROKER_TOKEN";

// Listens on <data>/run-brokers/<run id>/history.sock; the workspace is
// opened at the first call and kept, with its word index, for the run (and
// shared with the other runs of the same workspace going at the same time).
Result<std::unique_ptr<RunBroker>> start_history_broker(const std::filesystem::path& data_dir,
                                                        const std::string& run_id,
                                                        const std::filesystem::path& workspace_file,
                                                        HistoryScope scope);

// `--history-mcp broker:<socket> ...`: the history server whose every call is
// answered by the broker (the token from HISTORY_BROKER_TOKEN).
Result<void> run_history_broker_client(const std::filesystem::path& socket, const std::string& token);

}  // namespace velmar::tools
