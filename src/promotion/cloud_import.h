#pragma once
// One photo or video of a connected cloud folder copied into the project's
// media library, streamed to a private staging folder first (removed on
// every way out), and the run's side of it: which cloud folders a media run
// was granted and the two media tools that list and import from them.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"
#include "store/workspace_store.h"

namespace velmar::promotion {

// The four host suffixes a OneDrive download may be redirected to.
bool is_onedrive_download_host(const std::string& host);

// The library record of the copy of `file_id`.
Result<nlohmann::json> import_cloud_file(const health::WorkspaceServices& services, const nlohmann::json& account,
                                         const std::string& file_id, const std::optional<std::string>& run_id);

// The account of `account_id` when the run's request granted it and its
// folder and connection are still the granted ones. The caller holds the
// workspace lock.
Result<nlohmann::json> granted_cloud_sources_of_run(store::WorkspaceStore& store, const nlohmann::json& request,
                                                    const std::string& account_id);

// `list_cloud_media` and `import_cloud_media` of one run (its task record).
Result<nlohmann::json> run_cloud_media_tool(const health::WorkspaceServices& services, const nlohmann::json& task,
                                            const std::string& name, const nlohmann::json& arguments);

}  // namespace velmar::promotion
