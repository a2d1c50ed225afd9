/*
 * Wraps an already open store and its root path in one handle, allocating the lock registry so
 * `key_locks` is non-null.
 */
#include "health/workspace_services.h"

namespace velmar::health {

WorkspaceServices new_workspace_services(store::WorkspaceStore store, std::filesystem::path root) {
  WorkspaceServices services;
  services.root = std::move(root);
  services.store = store::make_workspace_handle(std::move(store));
  services.key_locks = std::make_shared<KeyedRegistry<std::mutex>>();
  return services;
}

}  // namespace velmar::health
