#pragma once
// Window commands on a finished run: `generated_image` (one image a run
// produced, as a data address), `merge_run` (apply or discard a separate
// work copy) and `revert_run` (put the work folder back to the restore point
// taken before the run, or undo that).
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "requests/services.h"

namespace velmar::requests {

Result<std::string> generated_image(const RequestServices& services, const std::string& id, std::uint64_t index);
Result<Json> merge_run(const RequestServices& services, const std::string& id, bool apply);
// The body of `revert_run` (blocking git work).
Result<Json> revert_run_folder_blocking(const RequestServices& services, const std::string& id, bool undo);
Result<void> save_task_record(const RequestServices& services, const Json& task);

}  // namespace velmar::requests
