#pragma once
// One conversation saved as a file the user picks: the export document of
// the store (the form the import reads back), written whole or not at all.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"

namespace velmar::imports {

inline constexpr std::string_view kExportFileName = "velmar-conversation.json";

// Asks the user where to save (shown without any lock held): the chosen
// path, nullopt when cancelled.
using SavePathQuestion = std::function<Result<std::optional<std::filesystem::path>>()>;

// The written path as text, or null when the user cancelled. "Invalid
// export path", "Cannot encode export", "Cannot write export".
Result<nlohmann::json> export_conversation_file(health::WorkspaceServices& services, std::string_view conversation_id,
                                                const SavePathQuestion& ask);

}  // namespace velmar::imports
