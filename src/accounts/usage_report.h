#pragma once
// Window command `usage_report` {since}: the tokens and runs recorded in
// this workspace since a moment, grouped by account, agent, model, identity
// and plan, the automatic runs apart, and the totals per day and account.
// Computed from the task records on every call; projections of unchanged
// tasks are kept in the open store so a repeated report opens none again.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "accounts/services.h"
#include "store/workspace_store.h"

namespace velmar::accounts {

// The caller holds the workspace lock.
Result<nlohmann::json> build_usage_report(store::WorkspaceStore& store, std::uint64_t since);

// The window command: the report under the workspace lock.
Result<nlohmann::json> usage_report(const AccountServices& services, std::uint64_t since);

// Task payloads opened by reports so far in this process (for tests and
// the benchmark: a repeated report opens none).
std::uint64_t usage_report_payloads_opened();

}  // namespace velmar::accounts
