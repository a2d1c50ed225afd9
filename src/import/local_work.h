#pragma once
// The user's own agent-program session logs (Codex under ~/.codex, Claude
// Code under ~/.claude): found on disk, grouped by the working folder each
// session ran in, listed with the project of that folder, and adopted into
// the project as imported conversations. The logs are only read.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"
#include "store/workspace_store.h"

namespace velmar::imports {

// The walk of the session stores takes at most this many files and this
// long; the working folder is looked for in the first 20 lines and 4 MiB.
inline constexpr std::size_t kMaxScannedSessionFiles = 100'000;
inline constexpr std::chrono::seconds kMaxSessionScanTime{60};
inline constexpr std::size_t kMaxFolderLines = 20;
inline constexpr std::uint64_t kMaxFolderBytes = 4 * 1'048'576;

inline constexpr std::string_view kNoUserFolder = "Cannot find the user folder";
inline constexpr std::string_view kFolderGone = "This folder has no sessions any more";

struct LocalWorkFolder {
  std::string folder;
  std::vector<std::filesystem::path> codex;
  std::vector<std::filesystem::path> claude;
  std::uint64_t last = 0;
};

// HALYX_LOCAL_WORK_HOME when set, else a non-empty HOME.
std::optional<std::filesystem::path> local_work_home();

// Appends the `.jsonl` files (any case) found `depth` folder levels below
// `folder`. Symbolic links are passed over, so the walk stays inside the
// store and cannot loop.
void collect_jsonl_files(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& found,
                         std::chrono::steady_clock::time_point deadline);

// The session groups under `home`, newest first (ties in folder order).
std::vector<LocalWorkFolder> scan_cli_session_stores(const std::filesystem::path& home);

// The last non-empty element split at "/" and "\"; the text when none.
std::string folder_leaf_name(std::string_view folder);

// The first project whose folder, less trailing separators and lower-cased,
// equals the lower-cased `folder`.
Result<std::optional<nlohmann::json>> find_project_by_folder(store::WorkspaceStore& store, std::string_view folder);

// Window command `local_work`: one entry per group {folder, name, exists,
// codex, claude, last, project}.
Result<nlohmann::json> list_local_work(health::WorkspaceServices& services);

// Window command `adopt_local_work`: {projectId, created, skipped,
// newConversations, newMessages}.
Result<nlohmann::json> adopt_local_work(health::WorkspaceServices& services, std::string_view folder,
                                        std::string_view name);

}  // namespace velmar::imports
