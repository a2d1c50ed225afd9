#pragma once
// The window application's setup step: chooses the workspace root, takes the
// single-instance lock on it, runs the start-up database routine, registers
// the request services (with the run engine) and starts one queue pass, and
// registers the StartupStatus the window reads.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/gtk/framework.h"

namespace velmar::app {

inline constexpr std::string_view kProfileVariable = "HALYX_WORKSPACE_PROFILE";
inline constexpr std::string_view kInvalidProfile = "Invalid workspace profile name";
inline constexpr std::string_view kInstanceLockFile = "workspace.instance.lock";

// The open lock file, held until the process ends (the system releases the
// lock when the process's descriptors close).
struct WorkspaceInstanceLock {
  int fd = -1;
};

// 1 to 40 bytes of ASCII letters, digits and "-".
bool is_valid_profile_name(std::string_view profile);

struct WorkspaceLocation {
  std::filesystem::path root;
  std::optional<std::string> profile;  // set when a valid profile was given
};
// The root for the application data folder and the profile variable's value
// (nothing when unset; a value that is not UTF-8 counts as unset).
Result<WorkspaceLocation> resolve_workspace_root(const std::filesystem::path& app_data_dir,
                                                 const std::optional<std::string>& profile_variable);

// The window title of a profile run: "Velmar — TEST · <profile>".
std::string profile_window_title(std::string_view profile);

// Creates the application data folder and the levels down to the workspace
// root, each owner-only (0700) whatever the umask; narrows older ones of ours.
Result<void> make_private_data_folder(const std::filesystem::path& app_data_dir, const std::filesystem::path& root);

// Opens <root>/workspace.instance.lock (0600, never
// truncated, closed on exec) and takes an exclusive non-blocking flock.
// The descriptor, or nothing when the file cannot be opened or is locked.
std::optional<int> take_instance_lock(const std::filesystem::path& root);

// The setup step (gtk::SetupStep). Fails only for an unresolvable data
// folder, an invalid profile or a root that cannot be created; a refused
// lock or a failed database routine succeeds with the error in the status.
Result<void> setup_workspace(gtk::AppHandle& app);

}  // namespace velmar::app
