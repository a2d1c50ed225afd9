#pragma once
// Promotion accounts: the settings records "promotion-account:<uuid>" that
// connect one project to one outside service with the user's own OAuth
// application. Secrets and tokens stay inside the record (the store seals
// it) and never leave through redact_promotion_account.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::promotion {

using Json = nlohmann::json;

inline constexpr std::string_view kAccountPrefix = "promotion-account:";
inline constexpr size_t kMaxAccountsPerProject = 10;

bool is_promotion_account_record(const Json& record);
// Without `tokens` and `clientSecret`; `hasClientSecret` says whether a
// secret is stored. Anything but an object passes unchanged.
Json redact_promotion_account(Json record);
// The account of `id` (of `service` when given); every miss is
// "Service connection not found". The caller holds the workspace lock.
Result<Json> load_promotion_account(store::WorkspaceStore& store, std::string_view id,
                                    std::optional<std::string_view> service = std::nullopt);
// Creates or changes an account from the window's fields; answers the
// stored record (not redacted). The caller holds the workspace lock.
Result<Json> save_promotion_account(store::WorkspaceStore& store, const Json& payload);
// The account signed out: no tokens, "not-connected", a new revision.
Result<Json> disconnect_promotion_account(store::WorkspaceStore& store, std::string_view id);
// The `access_token` of the record's `tokens` when it is text.
std::optional<std::string> stored_access_token(const Json& record);

}  // namespace velmar::promotion
