#pragma once
// The window's generic record gate: agents, projects, memory notes, provider
// accounts and settings records created or edited in the window are checked
// by their kind's rules and written whole. Records other screens own are
// refused with a message that names where to go; server-side state (observed
// account metadata, stored service tokens) is kept from the window.
//
// The caller holds the workspace lock.
#include <optional>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::imports {

// request: {kind, value}. Answers `true`, or the refusal; nothing is written
// on a refusal.
Result<nlohmann::json> write_entity_from_ui(store::WorkspaceStore& store, const nlohmann::json& request);

// The account record to write: binding unchanged keeps the stored metadata,
// otherwise the metadata is reset.
nlohmann::json merge_account_metadata(const std::optional<nlohmann::json>& stored, const nlohmann::json& sent);

// `icon` of a project (null when missing).
bool is_valid_project_icon(const nlohmann::json& icon);

// The refusal for a settings record the window may not write, or nullopt.
// Exposed so the table can be checked on its own.
std::optional<std::string> settings_refusal(const nlohmann::json& record);

}  // namespace velmar::imports
