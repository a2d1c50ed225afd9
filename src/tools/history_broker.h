#pragma once
// The workspace broker of a confined run. Velmar's history server, started
// by the agent program inside the run's sandbox, cannot open the workspace
// (its file and key are out of reach there); it asks Velmar instead, over a
// Unix socket that Velmar binds into the sandbox, presenting the run's random
// token. The token grants exactly the run's history scope and dies with the
// broker, which lives as long as the run.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "tools/history_tool.h"

namespace velmar::tools {

inline constexpr std::string_view kBrokerTokenVariable = "HISTORY_BROKER_TOKEN";
inline constexpr std::string_view kBrokerPrefix = "broker:";
inline constexpr size_t kBrokerRequestLimit = 65'537;

class HistoryBroker {
 public:
  // Listens on <data>/run-brokers/<run id>/history.sock (the folder 0700).
  static Result<std::unique_ptr<HistoryBroker>> start(const std::filesystem::path& data_dir, const std::string& run_id,
                                                      const std::filesystem::path& workspace_file, HistoryScope scope);
  ~HistoryBroker();
  HistoryBroker(const HistoryBroker&) = delete;
  HistoryBroker& operator=(const HistoryBroker&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path socket() const { return folder_ / "history.sock"; }
  const std::string& token() const { return token_; }

 private:
  HistoryBroker() = default;
  void serve();
  void answer(int client);

  std::filesystem::path folder_;
  std::filesystem::path workspace_file_;
  HistoryScope scope_;
  // Opened at the first call and kept, with its word index, for the run.
  std::unique_ptr<HistoryStore> store_;
  std::string token_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// `--history-mcp broker:<socket> ...`: the history server whose every call is
// answered by the broker (the token from HISTORY_BROKER_TOKEN).
Result<void> run_history_broker_client(const std::filesystem::path& socket, const std::string& token);

}  // namespace velmar::tools
