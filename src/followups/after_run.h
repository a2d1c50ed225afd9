#pragma once
// What follows a finished run, in this order: the title of a still untitled
// conversation, the advisor review, the automatic summary. Each queued
// follow-up is followed by starting queued tasks.
#include <nlohmann/json.hpp>

#include "requests/services.h"

namespace velmar::followups {

void run_followups(const requests::ServicesHandle& services, const nlohmann::json& task, uint64_t now);

}  // namespace velmar::followups
