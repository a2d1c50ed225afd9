#pragma once
// The Media screen's picture work: the project's brand kit, cleaning a
// product photo into a new copy, and the post preview of a picture with
// what an app covers shaded.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"
#include "media/picture_ops.h"

namespace velmar::media {

// The source copy cleaned into a new copy of its project named
// "<name> · clean.jpg", with `cleanedFrom` naming the source:
// {asset, info, notice}.
Result<nlohmann::json> clean_library_photo(const health::WorkspaceServices& services, const nlohmann::json& source,
                                           const std::filesystem::path& file, Rgb background, double tolerance,
                                           const std::optional<std::string>& run_id);

// "brand", "setBrand", "cleanPhoto" and "preview"; nothing for any other action.
std::optional<Result<nlohmann::json>> picture_window_action(const health::WorkspaceServices& services,
                                                            const std::string& action, const nlohmann::json& payload);

}  // namespace velmar::media
