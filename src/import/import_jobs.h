#pragma once
// Import jobs: a chosen export is read on a worker thread and every
// conversation staged under the job (status "analyzing", then "ready");
// finish makes a safety copy and commits the staged rows, both in short
// batches that let the window's commands have the workspace in between (a
// stopped commit is taken back whole), cancel throws them away. One import at a time: a job is
// registered in the task manager, and only while it is empty.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"
#include "requests/services.h"

namespace velmar::imports {

inline constexpr std::string_view kImportProgressEvent = "halyx:import-progress";
inline constexpr size_t kProgressEvery = 25;
inline constexpr size_t kMaxWarningLines = 100;

struct ImportEnvironment {
  std::shared_ptr<health::WorkspaceServices> services;
  std::shared_ptr<requests::TaskManager> tasks;
  std::function<void(const std::string& event, const nlohmann::json& payload)> emit;  // may be empty
  std::function<void(std::function<void()>)> spawn;  // empty: a detached thread
};

// The cancel flags of the registered jobs (the task manager holds the
// registration itself under the bare job id).
class ImportJobs {
 public:
  // The new job's id; staging continues on a worker.
  Result<std::string> begin(const ImportEnvironment& env, const std::string& path, const std::string& provider,
                            const std::string& account_id,
                            const std::optional<std::vector<std::string>>& session_entries);
  Result<void> cancel(const ImportEnvironment& env, const std::string& id);
  // The commit's report.
  Result<nlohmann::json> finish(const ImportEnvironment& env, const std::string& id,
                                const std::optional<std::string>& project_id);

  struct Active {
    std::atomic<bool> cancel{false};
  };

 private:
  std::shared_ptr<Active> find(const std::string& id);
  void forget(const ImportEnvironment& env, const std::string& id);
  void stage(ImportEnvironment env, std::filesystem::path path, std::shared_ptr<Active> active, nlohmann::json job,
             std::string account_provider, std::optional<std::vector<std::string>> session_entries);

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Active>> active_;
};

}  // namespace velmar::imports
