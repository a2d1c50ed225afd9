#pragma once
// Cloud folders of the Dropbox, Google Drive and OneDrive / SharePoint
// accounts: one page of a folder, one item's metadata, and the proof that
// an item lies inside the account's chosen folder (a path prefix for
// Dropbox, the chain of parents for the others). Nothing here writes to
// the cloud or to the workspace.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"
#include "promotion/service_http.h"

namespace velmar::promotion {

inline constexpr int kMaxCloudAncestry = 40;
inline constexpr int kCloudPageSize = 100;

// The Graph address of a drive item in the account's drive.
Result<std::string> graph_item_address(const nlohmann::json& account, const std::string& id);
Result<nlohmann::json> fetch_cloud_item_metadata(const nlohmann::json& account, const std::string& token,
                                                 const std::string& id);
// The item's metadata when it lies inside the account's `rootId`.
Result<nlohmann::json> resolve_cloud_item(const nlohmann::json& account, const std::string& token,
                                          const std::string& id);
// {folder, items, cursor} of the folder (the account's `rootId` when none).
Result<nlohmann::json> list_cloud_folder_page(const health::WorkspaceServices& services, const nlohmann::json& account,
                                              const std::optional<std::string>& folder,
                                              const std::optional<std::string>& cursor);
// The id of the account's whole drive (Dropbox: "/").
Result<std::string> cloud_drive_root(const nlohmann::json& account, const std::string& token);
// `Authorization: Bearer` and the bounded JSON reader around one request.
Result<nlohmann::json> bearer_json(ServiceRequest request, const std::string& token, const std::string& unavailable);

}  // namespace velmar::promotion
