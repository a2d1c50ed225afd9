#pragma once
// What chosen import files hold, from their metadata and ZIP directories
// only (nothing is decompressed, staged or kept).
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::imports {

// One report per distinct file, in the order of the paths; only a wrong
// number of paths fails the call ("Choose 1–32 export files").
Result<nlohmann::json> analyse_import_files(const std::vector<std::string>& paths);

// One summary per picked attachment path (name, kind, size, folder counts).
nlohmann::json inspect_attachments(const std::vector<std::string>& paths);

}  // namespace velmar::imports
