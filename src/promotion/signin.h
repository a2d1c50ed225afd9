#pragma once
// Signing an account in with the OAuth 2.0 authorization code flow and
// PKCE in the user's browser: the sign-in address, the loopback listener at
// 127.0.0.1:53583 that takes the browser back, the code exchange and the
// tokens stored on the account. The window follows a sign-in through its
// session, kept in memory only.
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"
#include "store/workspace_store.h"

namespace velmar::promotion {

using Json = nlohmann::json;

struct PkcePair {
  std::string verifier, challenge;
};
PkcePair make_pkce_pair();
// 64 random lower-case hexadecimal digits (two random UUIDs without hyphens).
std::string random_hex64();

Result<std::string> build_authorize_address(const Json& account, const std::string& state,
                                            const std::string& challenge);

// Checks the answer's permission and that the account has not changed since
// `before`, then writes the tokens, "authorized" and `authorizedAt`. The
// caller holds the workspace lock.
Result<void> store_authorized_tokens(store::WorkspaceStore& store, const Json& before, const Json& answer);

// Resets the account, starts the listener and opens the sign-in address in
// the browser; answers {id, status: "waiting"}.
Result<Json> start_account_authorization(const health::WorkspaceServices& services, Json account);
// The session's JSON; `cancel` first ends a waiting one.
Result<Json> authorization_session(const std::string& id, bool cancel);
// True once no listener runs any more (within `limit`); for an orderly quit
// and for tests that must find the port free again.
bool wait_for_listeners(std::chrono::milliseconds limit);

}  // namespace velmar::promotion
