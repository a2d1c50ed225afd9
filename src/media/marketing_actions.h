#pragma once
// What the window asks of the marketing side of the media studio: a
// project's posting rhythm and its week plan, the newsletters saved on
// this computer (shown as a preview, their folder opened in the file
// manager), and the playbook's topics for the marketing agent's setup.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"

namespace velmar::media {

inline constexpr size_t kListedNewsletters = 20;

// One of the actions "rhythm", "setRhythm", "newsletters", "openNewsletter"
// and "playbookTopics"; nothing for any other action name.
std::optional<Result<nlohmann::json>> marketing_window_action(const health::WorkspaceServices& services,
                                                              std::string_view action, const nlohmann::json& payload);

}  // namespace velmar::media
