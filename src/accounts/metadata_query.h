#pragma once
// Reading an account's plan, identity, usage limits and models from its own
// agent program (no model turn), and storing the reading as the account's
// observation ("account-observation:<id>").
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "accounts/claude_metadata.h"
#include "accounts/services.h"

namespace velmar::accounts {

// True for an ACP account of the Antigravity agent.
bool is_antigravity_account(const nlohmann::json& account);

// The reading by the account's method: Codex through its app-server,
// Claude Code through its local commands, Antigravity through its usage
// command. Blocking; every program it starts ends before it returns.
// `stop`, when set, is asked while they run; true ends them at once and the
// reading fails with kMetadataStopped.
Result<nlohmann::json> query_official_cli_metadata(const AccountServices& services, const nlohmann::json& account,
                                                   MetadataDeadline deadline,
                                                   const std::function<bool()>& stop = {});

// The stored observation when it belongs to the account's current binding.
std::optional<nlohmann::json> observation_for_binding(const std::optional<nlohmann::json>& stored,
                                                      const nlohmann::json& account);
// The account with a successful reading carried over; none when it is not.
std::optional<nlohmann::json> apply_reading_to_account(const nlohmann::json& observation,
                                                       const nlohmann::json& account);

// How long one reading may take: Claude Code's usage check is slow.
struct MetadataRefreshTiming {
  std::chrono::milliseconds claude_code{std::chrono::seconds(240)};
  std::chrono::milliseconds other{std::chrono::seconds(35)};
};

// One reading per account at a time (its gate), reused within 60 s (5 s
// when forced); a failed reading is stored and returned, not an error.
Result<nlohmann::json> refresh_account_metadata_with_timeout(const AccountServices& services, std::string_view id,
                                                             bool force, const MetadataRefreshTiming& timing = {});

// Window command `refresh_account_metadata` {id, force}. A reading that is
// stopped stores nothing and fails with kMetadataStopped.
Result<nlohmann::json> refresh_account_metadata(const AccountServices& services, std::string_view id, bool force);
// Window command `refresh_account_metadata` {id, cancel: true}: ends the
// account's running reading and its programs; {cancelled}.
nlohmann::json stop_account_metadata_refresh(std::string_view id);

}  // namespace velmar::accounts
