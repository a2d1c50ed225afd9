#pragma once
// The start-up result the window reads through `startup_database_status`.
// Registered once per run in the framework's managed state.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velmar::health {

inline constexpr std::string_view kWorkspaceLockedError = "Workspace is already open or its lock is unavailable";

struct StartupStatus {
  std::filesystem::path root;
  std::optional<std::string> error;       // absent when start-up succeeded
  std::optional<std::string> redirected;  // never set
  bool recoverable = false;               // the preferences store is open and registered
  bool locked = false;                    // the single-instance lock was refused

  // {"error", "recoverable", "locked", "redirected"}; the root is not part of it.
  nlohmann::json answer() const {
    return {{"error", error ? nlohmann::json(*error) : nlohmann::json(nullptr)},
            {"recoverable", recoverable},
            {"locked", locked},
            {"redirected", redirected ? nlohmann::json(*redirected) : nlohmann::json(nullptr)}};
  }
};

}  // namespace velmar::health
