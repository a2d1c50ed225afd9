#pragma once
// Disposable policy folders of sandboxed programs (`<data>/work-programs/<uuid>`
// and `<data>/media-policies/<uuid>`): the path form they are compared in and
// their retirement once no process holds them any more.
#include <filesystem>

#include "base/error.h"

namespace velmar::platform {

inline constexpr std::string_view kPolicyOwnerMarker = "velmar-policy-owner";
inline constexpr std::string_view kPolicyOwnerText = "Velmar disposable policy v1";
inline constexpr std::string_view kPolicyRetiredMarker = "velmar-policy-retired";

// The absolute path with every link and "."/".." resolved; "The program or
// work folder is unavailable" when it does not exist or cannot be resolved.
Result<std::filesystem::path> canonical_program_path(const std::filesystem::path& path);

// Retires the policy folder when nobody owns it any more: not a link, named
// by a UUID inside "work-programs" or "media-policies", with the owner
// marker, and its `lifetime.lock` free. Marks it retired, removes the
// temporary folders it registered in work folders, then removes it. Every
// failure leaves the folder and is not reported.
void retire_abandoned_program_policy(const std::filesystem::path& policy);

}  // namespace velmar::platform
