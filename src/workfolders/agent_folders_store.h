#pragma once
// The folder guard's settings access on the real workspace store. The caller
// holds the workspace lock for as long as this object is used.
#include "store/workspace_store.h"
#include "workfolders/folder_guard.h"

namespace velmar::workfolders {

class WorkspaceAgentFoldersStore : public AgentFoldersStore {
 public:
  explicit WorkspaceAgentFoldersStore(store::WorkspaceStore& store) : store_(store) {}
  Result<std::optional<nlohmann::json>> read_setting(const std::string& id) override;
  Result<void> write_setting(const nlohmann::json& record) override;

 private:
  store::WorkspaceStore& store_;
};

}  // namespace velmar::workfolders
