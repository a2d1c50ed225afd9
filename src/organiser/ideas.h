#pragma once
// The user's ideas: a local list (settings record "local-ideas") or, when
// the shared ideas service is connected ("kivomail-ideas" enabled), the
// shared list. The workspace lock is taken for each store access only and
// never held while the service is asked. A connection saved without a
// token takes it from KIVOFLOW_SHARED_TASKS_TOKEN.
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "organiser/shared_ideas.h"
#include "store/workspace_lock.h"

namespace velmar::organiser {

inline constexpr size_t kIdeaChars = 2000;

// "velmar-" then ASCII letters, digits and '-', 7 to 100 bytes.
bool is_request_identity(std::string_view text);

Result<nlohmann::json> ideas_action(store::SharedWorkspaceStore& shared, std::string_view action,
                                    const nlohmann::json& payload, const SharedIdeasTransport& transport);

}  // namespace velmar::organiser
