#pragma once
// The connection check of one provider account and the window command
// `check_account`, which stores the check's outcome on the account record.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "accounts/services.h"

namespace velmar::accounts {

// {status, identityGroup?, identityEmail?, models, modelEfforts?,
// capabilities, diagnostics}: what one connection check found.
using AccountCheckResult = nlohmann::json;

// The check of an ACP account lives with the ACP agents, above this library;
// the application registers it with its commands.
// `stop` is asked while the agent's program runs; true ends it.
using AcpAgentCheck = std::function<Result<nlohmann::json>(const nlohmann::json& account, const AccountServices&,
                                                           const std::function<bool()>& stop)>;
void set_acp_agent_check(AcpAgentCheck check);

// Tries the account the way its method works. `key` is given for the methods
// "api" and "gemini-cli" only. Blocking; never called with the workspace lock.
// `stop`, when set, is asked while a check's child program runs (the
// official programs' status, the Gemini CLI probe, an ACP agent); true ends
// the program with its process group.
Result<AccountCheckResult> check_account_connection(std::string_view method, const nlohmann::json& account,
                                                    const std::optional<std::string>& key,
                                                    const AccountServices& services,
                                                    const std::function<bool()>& stop = {});

// Window command `check_account` {id}: the account record as written, in
// its window form (account_for_window). A failed connection is stored
// ("disconnected"), not returned as an error.
// A cancelled check stores nothing and fails with kCheckCancelled
// (official_status.h).
Result<nlohmann::json> check_account(const AccountServices& services, std::string_view id);

// Window command `check_account` {id, cancel: true}: {cancelled}, false when
// no check of that account is running.
nlohmann::json cancel_account_check(std::string_view id);

}  // namespace velmar::accounts
