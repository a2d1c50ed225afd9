#pragma once
// Who stands behind an account: the binding digest of its connection fields,
// identity groups (digests of what identifies a provider login), the e-mail a
// provider reports, and the marking of a second account that leads to a login
// already connected through another. Callers hold the workspace lock and
// write the account back themselves.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::accounts {

// SHA-256 (hex) of [method, profile, executable(, provider, endpoint)].
std::string account_binding_digest(const nlohmann::json& account);

// SHA-256 (hex) of [kind, parts]; null when every part is null.
nlohmann::json identity_group_digest(std::string_view kind, const nlohmann::json& parts);

// Null for an empty key.
nlohmann::json api_key_identity_group(std::string_view base_address, std::string_view key);

// From a Claude Code sign-in status: its `email` and `orgId`.
nlohmann::json claude_identity_group(const nlohmann::json& status);

// Stores a plausible e-mail address with the time and the configuration it
// was seen with; anything else leaves the account as it is.
void record_identity_email(nlohmann::json& account, const nlohmann::json& value);

// {plan, identityGroup, observedAt} of the account's current reported
// observation, or null.
Result<nlohmann::json> read_verified_identity(store::WorkspaceStore& store, const nlohmann::json& account);

void mark_duplicate_account(nlohmann::json& account, const nlohmann::json& other);

// Records the account's identity group and marks it as a duplicate when an
// earlier connected account of the same method already holds that login.
Result<void> reconcile_account_identity(store::WorkspaceStore& store, nlohmann::json& account,
                                        const nlohmann::json& group);

}  // namespace velmar::accounts
