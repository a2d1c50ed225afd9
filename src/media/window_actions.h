#pragma once
// What the window's Media screen asks of the studio (`promotion_media_action`):
// the library of a project, its media switch, media jobs and their cancel,
// a post's media, and the media engine's state. The native dialogs come
// from the window as the two callbacks.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"

namespace velmar::media {

class MediaHost;

inline constexpr size_t kMaxListedJobs = 12;
inline constexpr size_t kMaxRunOutputs = 48;

struct MediaDialogs {
  // Lets the window load the files directly in this folder (a video to play).
  std::function<void(const std::filesystem::path&)> admit_folder;
  // The chosen files of the open dialog (empty when cancelled).
  std::function<Result<std::vector<std::filesystem::path>>()> choose_files;
  // The chosen destination of the save dialog, nothing when cancelled.
  std::function<Result<std::optional<std::filesystem::path>>(const std::string& suggested_name)> choose_export;
};

Result<nlohmann::json> promotion_media_action(const health::WorkspaceServices& services, const MediaDialogs& dialogs,
                                              const MediaHost* host, const std::string& action,
                                              const nlohmann::json& payload);

// The jobs of a project or of a run ("projectId" or "runId"), newest first, at most 12.
Result<nlohmann::json> list_media_jobs(store::WorkspaceStore& store, const std::string& key, const std::string& id);

}  // namespace velmar::media
