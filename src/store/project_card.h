#pragma once
// The project card: four short user-owned sections about one project, kept
// as the settings record "project-card:<projectId>", and the agents'
// proposals to change one section, which wait for the user.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::store {

// The stored card, or the default (empty sections, no updatedAt) when none
// was saved. The caller holds the store.
Result<nlohmann::json> read_project_card(WorkspaceStore& store, std::string_view project_id);

// Applies the texts among `sections` (about, decisions, now, brand; others
// ignored), trims them, stamps updatedAt and writes the whole card.
Result<nlohmann::json> save_project_card_sections(WorkspaceStore& store, std::string_view project_id,
                                                  const nlohmann::json& sections);

// A project card or a proposal for one, by its id or kind: records that
// only the card's own action writes.
bool is_project_card_record(const nlohmann::json& record);

// get, save, accept and dismiss, as the window asks for them.
Result<nlohmann::json> project_card_action(WorkspaceStore& store, std::string_view action, const nlohmann::json& payload);

}  // namespace velmar::store
