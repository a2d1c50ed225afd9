#pragma once
// The listing of backups in its least form until the backup subsystem
// brings its own. It uses only the store's public interface. The caller
// holds the workspace lock.
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::imports {

// [{filename, bytes, createdAt}] of the workspace copies, newest first.
Result<nlohmann::json> list_backups(store::WorkspaceStore& store);

}  // namespace velmar::imports
