#pragma once
// The window's preferences: table `state` (key, sealed value) of
// `halyx-v1.sqlite3` in the workspace root, validated against a fixed table
// of keys when written and when read.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/sqlite.h"

namespace velmar::store {

class WorkspaceStore;

inline constexpr std::string_view kPreferencesFileName = "halyx-v1.sqlite3";
inline constexpr std::string_view kStorageUnavailable = "Storage unavailable";

// Opens or creates the preferences database (busy timeout 5 s, version gate,
// WAL, secure delete, table `state`). Loads the data key (created only when
// no sealed data exists in the folder).
Result<Connection> open_preferences_db(const std::filesystem::path& path);
// Every accepted entry, by key; skips unknown keys, stale themes and values
// of a newer version.
Result<std::map<std::string, std::string>> load_preferences(Connection& connection);
// Validates, refuses to replace a newer-version value, seals and upserts.
Result<void> save_preference(Connection& connection, std::string_view key, std::string_view value);
Result<void> validate_preference(std::string_view key, std::string_view value);
// The countries the dashboard's name-day feed knows (key nameDayCountry also
// takes "off").
bool is_name_day_country(std::string_view code);
bool is_newer_preference(std::string_view value);
// Copies the preferences into the settings record `local-preferences`
// before a backup; every failure is ignored.
void snapshot_local_preferences(WorkspaceStore& store);

// The preferences connection behind its mutex (managed state `store`).
class PreferencesStore {
 public:
  explicit PreferencesStore(Connection connection) : connection_(std::move(connection)) {}
  PreferencesStore(const PreferencesStore&) = delete;
  PreferencesStore& operator=(const PreferencesStore&) = delete;

  // Runs fn(Connection&) under the mutex; "Storage unavailable" when an
  // earlier holder left by an exception (the mutex stays poisoned).
  template <typename F>
  auto with_connection(F&& fn) -> decltype(fn(std::declval<Connection&>())) {
    using R = decltype(fn(std::declval<Connection&>()));
    std::lock_guard lock(mutex_);
    if (poisoned_) return R(fail(std::string(kStorageUnavailable)));
    try {
      return fn(connection_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }
  void poison_for_tests() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  Connection connection_;
};

// Window command bodies (synchronous, main thread). The dispatcher decodes
// `key` and `value` (strings) and passes the managed PreferencesStore.
// load_state answers the map as a JSON object; save_entry answers null.
Result<std::map<std::string, std::string>> load_state(PreferencesStore& store);
Result<void> save_entry(PreferencesStore& store, const std::string& key, const std::string& value);

}  // namespace velmar::store
