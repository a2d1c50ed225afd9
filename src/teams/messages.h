#pragma once
// The refusals of a team start that name the team's members, in the user's
// interface language (they were Czech only).
#include <string>
#include <string_view>

namespace velmar::teams {

enum class TeamMessage { same_project, shared_member, no_account, account_not_connected, no_model, unnamed };

// The text in the language ("en" when the language has none), with {name}
// and {alias} filled in.
std::string team_message(std::string_view language, TeamMessage message, std::string_view name = {},
                         std::string_view alias = {});

}  // namespace velmar::teams
