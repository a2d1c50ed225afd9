#pragma once
// The Gemini CLI home a run (or the account check) starts the program with:
// a private copy of the account's settings beside hard links to its
// sign-in files, so the check proves what a run will meet.
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "platform/process.h"

namespace velmar::accounts {

// The Gemini CLI home of an account: GEMINI_CLI_HOME or the user's home for
// the default profile, <root>/profiles/<id> for an isolated one.
Result<std::filesystem::path> gemini_home_dir(const std::filesystem::path& root, const nlohmann::json& account,
                                              const platform::Environment& environment);
// Merges `overlay` into `target`: objects key by key, "customOverrides"
// arrays joined, everything else replaced.
void merge_gemini_settings(nlohmann::json& target, const nlohmann::json& overlay);

struct GeminiRunAuth {
  bool api_key = false;        // the run gets the account's key as GEMINI_API_KEY
  bool personal_setup = false;  // the account's own tool servers and hooks stay
};
// <root>/gemini-run-homes/<run name> (0700) holding .gemini/settings.json
// (the account's settings with `overlay` merged in and the auth type of the
// run's credential) and hard links to the account's sign-in files; a
// sign-in file that cannot be linked fails the preparation.
Result<std::filesystem::path> prepare_gemini_run_home(const std::filesystem::path& root,
                                                      const std::filesystem::path& account_home,
                                                      std::string_view run_name, const nlohmann::json& overlay,
                                                      const GeminiRunAuth& auth);

}  // namespace velmar::accounts
