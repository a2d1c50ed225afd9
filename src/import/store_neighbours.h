#pragma once
// The manual backup with its listing, in their least form until the backup
// subsystem brings its own. They use only the store's public interface. The
// caller holds the workspace lock.
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::imports {

// A checked copy of the database in <root>/backups; its path.
Result<std::string> backup_workspace_manually(store::WorkspaceStore& store);
// [{filename, bytes, createdAt}] of the workspace copies, newest first.
Result<nlohmann::json> list_backups(store::WorkspaceStore& store);

}  // namespace velmar::imports
