/*
 * Keeps the folder guard's settings as entities of the settings kind, handing each read and write
 * straight to the store's entity functions.
 */
#include "workfolders/agent_folders_store.h"

#include "store/entities.h"

namespace velmar::workfolders {

Result<std::optional<nlohmann::json>> WorkspaceAgentFoldersStore::read_setting(const std::string& id) {
  return store::read_entity(store_, store::EntityKind::settings, id);
}

Result<void> WorkspaceAgentFoldersStore::write_setting(const nlohmann::json& record) {
  return store::write_entity(store_, store::EntityKind::settings, record);
}

}  // namespace velmar::workfolders
