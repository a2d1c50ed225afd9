#pragma once
// The e-mail publishing channel as the window sets it up: saving its record
// (the password sealed with the workspace, never shown again) and testing
// the mailbox with a real sign-in.
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::mail {

// The channel as the window may see it: secrets replaced by "saved".
nlohmann::json redact_mail_channel(const nlohmann::json& channel);
// Validates and writes an "email" channel; "saved" keeps the stored password.
Result<nlohmann::json> save_mail_channel(store::WorkspaceStore& store, nlohmann::json channel);
// Every e-mail channel, display copies, in row order.
Result<nlohmann::json> list_mail_channels(store::WorkspaceStore& store);

}  // namespace velmar::mail
