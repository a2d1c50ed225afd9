#pragma once
// The shared service handle that every window command body receives: the
// workspace root, the one read-write workspace store behind its lock, and
// shared registries. Copying the handle clones it: every copy shares the
// same store and registries.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "store/workspace_lock.h"

namespace velmar::health {

// A map from text key to one shared value per key, behind its own mutex.
template <typename Value>
class KeyedRegistry {
 public:
  // The value of the key, created on first use.
  std::shared_ptr<Value> get(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto& slot = values_[key];
    if (!slot) slot = std::make_shared<Value>();
    return slot;
  }
  // The value of the key when present.
  std::shared_ptr<Value> find(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : it->second;
  }
  void erase(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Value>> values_;
};

struct WorkspaceServices {
  std::filesystem::path root;
  store::WorkspaceStoreHandle store;  // reached through store::lock_workspace
  // Per-key locks (one account's refresh or deletion at a time).
  std::shared_ptr<KeyedRegistry<std::mutex>> key_locks;
};

// Takes ownership of the open store; both registries start empty.
WorkspaceServices new_workspace_services(store::WorkspaceStore store, std::filesystem::path root);

}  // namespace velmar::health
