#pragma once
// A Codex run with the user's own setup: the plugins the task selected are
// installed into the account's profile when missing, the user's setup
// entries go on the command line, and plugins the profile switches on that
// the task did not select are switched off for the run.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>


namespace velmar::engine {

// The arguments that stand where the clean setup would; none when the home
// folder is unknown or the account has no id. Nothing here fails the run:
// a plugin that cannot be installed is only left out (and said on stderr).
std::vector<std::string> codex_personal_setup_args(const std::filesystem::path& root, const nlohmann::json& account,
                                                   const nlohmann::json& task);

}  // namespace velmar::engine
