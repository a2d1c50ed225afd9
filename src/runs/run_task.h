#pragma once
// The life of one started task: its provider run, the changes against the
// restore point, the final status, the finished-run save, the release of
// its work key, the final progress event and the next queued tasks.
#include <nlohmann/json.hpp>

#include "runs/run_context.h"

namespace velmar::engine {

inline constexpr std::string_view kSaveFailedAfterAnswer =
    "Provider answered but local saving failed. Keep this window open and copy the response before retrying.";

// Blocks until the task has its final status. Never throws.
void run_task(const RunContext& context, Json task, requests::StopFlag stop);

}  // namespace velmar::engine
