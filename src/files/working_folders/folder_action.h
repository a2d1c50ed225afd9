#pragma once
// The working-folder command of the window: read, preview and apply the
// common working folder, put the question off, open a project's work folder
// in the file manager or a terminal emulator, and open a web address.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_lock.h"

namespace velmar::files {

// Answers true while any run or folder restore is active; its error is the
// task registry's.
using ActiveWork = std::function<Result<bool>()>;

// "status", "preview", "apply", "later", "open", "terminal", "browse".
Result<nlohmann::json> run_workspace_folder_action(store::SharedWorkspaceStore& shared,
                                                   const std::filesystem::path& workspace_root,
                                                   std::string_view action, const nlohmann::json& payload,
                                                   const ActiveWork& active_work);

// An http(s) address in its normalised form (lower-case scheme and host, no
// default port, "/" for an empty path). Errors: "Enter a web address like
// https://example.com", "Only http(s) web addresses can be opened".
Result<std::string> normalise_web_address(std::string_view text);

}  // namespace velmar::files
