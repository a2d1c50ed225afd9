#pragma once
// Account operations on the workspace store and the window commands
// `save_api_key` and `import_account`. Command bodies take decoded arguments
// and return the command's JSON answer or its error text.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "accounts/services.h"
#include "store/workspace_store.h"

namespace velmar::accounts {

// The saved key of an account; none when there is no record, no text `key`
// or an empty one. The caller holds the workspace lock.
Result<std::optional<std::string>> read_api_key(store::WorkspaceStore& store, std::string_view account_id);

// Finds the account that holds imported history of a provider, or makes it.
// The caller holds the workspace lock.
Result<std::string> ensure_import_account(store::WorkspaceStore& store, std::string_view provider);

// Window command `save_api_key` {id, key}: answer null. The key record and
// the account reset are written together or not at all.
Result<nlohmann::json> save_api_key(const AccountServices& services, std::string_view id, std::string_view key);

// Window command `import_account` {provider}: answer the account id (text).
Result<nlohmann::json> import_account(const AccountServices& services, std::string_view provider);

// Every account in row order as the window may see it (account_for_window).
Result<nlohmann::json> list_accounts_for_window(store::WorkspaceStore& store);

}  // namespace velmar::accounts
