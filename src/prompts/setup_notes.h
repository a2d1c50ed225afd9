#pragma once
// Notes appended to a run's prompt: the user's own agent-program setup that
// the run leaves out, and how the agent asks for it (the marker line
// "[[velmar:plugin <name>]]" at the end of its answer); and how an agent
// with the agents server proposes a schedule.
#include <string>
#include <string_view>
#include <vector>

namespace velmar::prompts {

// Names cut at their first "@" (a source suffix), joined with ", ".
std::string join_plugin_names(const std::vector<std::string>& names);

// Empty for no names.
std::string claude_plugins_skipped_note(const std::vector<std::string>& names);
std::string codex_setup_pending_note(const std::vector<std::string>& names, bool needs_approval);
// For "codex" always a text; for other methods empty when there are no names.
std::string personal_setup_blocked_note(std::string_view account_method, const std::vector<std::string>& names);

// The paragraph for runs no schedule started: regular work is proposed
// through propose_schedule and confirmed by the user.
std::string schedule_proposal_prompt();

}  // namespace velmar::prompts
