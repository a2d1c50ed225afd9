#pragma once
// Pictures for the phone: files the workspace shows the phone may see
// (a run's attachments, generated pictures or output inside its folders,
// draft posts), and the agents' and projects' own pictures kept as data URLs.
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "phone/router.h"
#include "store/workspace_store.h"

namespace velmar::phone {

inline constexpr std::uint64_t kRawPictureLimit = 31'457'280;

struct DataUrl {
  std::string media_type;
  std::string bytes;
};
std::optional<DataUrl> decode_data_url(const Json& value);

// "file://" dropped before an absolute path, then a slash before a drive
// letter and its colon.
std::string normalise_picture_path(std::string_view path);
// Runs under the workspace lock.
Result<bool> phone_image_allowed(store::WorkspaceStore& store, const std::string& path);
// Reads the file after the lock is released: JPEG, or raw up to 30 MiB.
PhoneAnswer serve_phone_image(const std::string& path);

PhoneAnswer phone_agent_avatar(store::WorkspaceStore& store, std::string_view agent_id);
PhoneAnswer phone_project_icon(store::WorkspaceStore& store, std::string_view project_id);

// The 404 of a picture route.
PhoneAnswer picture_missing(std::string_view message);

}  // namespace velmar::phone
