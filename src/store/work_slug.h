#pragma once
// Work folder names of projects (kept with the store so a project's
// `workSlug` is fixed at its first write).
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::store {

// From the record's `name`: lower case, Unicode letters and digits kept,
// everything else a dash, empty pieces dropped; "general" without a name.
std::string make_work_slug(const nlohmann::json& project);
// The stored `workSlug` when it is 1-256 bytes of letters, digits and '-';
// make_work_slug when absent; otherwise a refusal.
Result<std::string> project_work_slug(const nlohmann::json& project);

}  // namespace velmar::store
