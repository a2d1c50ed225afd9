#pragma once
// The library audit: near-duplicate groups (difference hashes under 6 bits
// apart) and weak pictures (small, blurry, very dark or washed out) among
// the first 200 pictures of a project's library. It only reads; the lock
// is held for the listing alone, never while a picture is decoded.
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"

namespace velmar::media {

inline constexpr size_t kMaxAuditPictures = 200;

// {checked, duplicateGroups, note, skipped, weak}
Result<nlohmann::json> audit_picture_library(const health::WorkspaceServices& services, std::string_view project_id);

}  // namespace velmar::media
