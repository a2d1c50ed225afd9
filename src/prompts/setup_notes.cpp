/*
 * Builds prompt paragraphs as plain strings from the arguments alone, so the functions hold no
 * state and can be called in any order. The notes that list plugins pass the names through one
 * joining helper, and the two "blocked" cases share one template. Each non-empty note starts with
 * a line break, so it can be appended directly to existing prompt text.
 */
#include "prompts/setup_notes.h"

namespace velmar::prompts {

std::string join_plugin_names(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    // Tests the text built so far, not the position: a first name such as "@x" adds nothing, so no
    // comma is put before the second.
    if (!out.empty()) out += ", ";
    // "pdf@market" gives "pdf"; without an "@", find returns npos and substr keeps the whole name.
    out += name.substr(0, name.find('@'));
  }
  return out;
}

std::string claude_plugins_skipped_note(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  return "\nThe user's own Claude Code plugins are not loaded in this run, to save tokens: " + join_plugin_names(names) +
         ". If one of them is clearly needed for this task, do not ask for permission: right away, before doing any "
         "of the work, tell the user in one short sentence which plugin you are loading for this task and why, and "
         "put [[velmar:plugin <name>]] on the last line. Velmar then runs the task again with that plugin, and it is "
         "off again after this task.";
}

std::string codex_setup_pending_note(const std::vector<std::string>& names, bool needs_approval) {
  // With no names the bracketed list vanishes and the sentence still reads on from "setup" to "is
  // not loaded".
  std::string listed = names.empty() ? std::string() : " (plugins and connectors: " + join_plugin_names(names) + ")";
  return "\nThe user's own Codex setup" + listed +
         " is not loaded, to save tokens. If this task clearly needs one of them (a spreadsheet, a PDF, a "
         "presentation, a connector), right away, before doing any of the work, say in one short sentence which one "
         "you are loading for this task and why, and put [[velmar:plugin <name>]] on the last line (several: names "
         "separated by commas). Velmar runs the task again with only that one" +
         std::string(needs_approval ? " once the user approves" : "") + ", and it is off again after this task.";
}

namespace {
std::string blocked_text(const std::string& what, std::string_view mode) {
  return "\nYour mode does not allow loading " + what +
         ". If one of them would clearly help with this task, say so in one short sentence (which one and why) and "
         "add that the user can switch you to " +
         std::string(mode) + " in your settings for this task. Never put a marker for it and do the task as well as "
         "you can without it.";
}
}  // namespace

std::string personal_setup_blocked_note(std::string_view account_method, const std::vector<std::string>& names) {
  // Tested before the empty check, so Codex gets its text even with no names; the names are not
  // used in it.
  if (account_method == "codex") return blocked_text("the user's own Codex setup (plugins, apps, connectors)", "Full auto");
  if (names.empty()) return {};
  return blocked_text("the user's Claude Code plugins (" + join_plugin_names(names) + ")", "Ask mode");
}

std::string schedule_proposal_prompt() {
  return "\nRegular checks: when the user wants something done or watched regularly (every hour, every morning, "
         "until Friday), call propose_schedule. The user confirms it on a card in this chat, so never say it is "
         "already running.";
}

}  // namespace velmar::prompts
