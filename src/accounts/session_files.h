#pragma once
// The agent programs' own session files in an account's profile folder
// (Codex below `sessions`, Claude Code below `projects`, its job folders
// below `jobs`): finding, sweeping and removing them.
//
// Agent programs can create symbolic links in their profile, so every walk
// here treats a link as a plain entry: it is never descended into, never
// counted as a session file or folder, and removing one removes the link.
// Removal also refuses any path that does not lie inside the profile.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmar::accounts {

inline constexpr std::int64_t kStaleSessionSeconds = 10'801;
inline constexpr std::int64_t kIdleJobSeconds = 900;
inline constexpr std::chrono::seconds kJobsSweepInterval{600};

// <root>/profiles/<id>; an id that is missing or not a plain account id
// gives the `profiles` folder with an empty last component.
std::filesystem::path account_profile_dir(const std::filesystem::path& root, const nlohmann::json& account);

// Calls the visitor for every entry below `start`, descending `depth` more
// levels into real folders.
void walk_dir_files(const std::filesystem::path& start, int depth,
                    const std::function<void(const std::filesystem::path&)>& visitor);

// The regular files at a path: itself, or every one up to 6 levels below it.
std::vector<std::filesystem::path> collect_session_files(const std::filesystem::path& path);

// True for 1 to 80 ASCII letters, digits or "-".
bool is_cli_session_id(std::string_view id);

// The files and folders of one program session, in walk order.
std::vector<std::filesystem::path> find_cli_session_files(const std::filesystem::path& profile,
                                                          std::string_view method, std::string_view session_id);

// Removes each path (folders with their contents) that lies inside `profile`.
void remove_session_paths(const std::vector<std::filesystem::path>& paths, const std::filesystem::path& profile);

// Removes session files unchanged for at least 10,801 s (Claude Code: with
// the session folder beside each).
void sweep_stale_session_files(const std::filesystem::path& profile, std::string_view method,
                               std::optional<std::int64_t> now_secs = std::nullopt);

// Removes the idle folders of <profile>/jobs (no file changed for over 900 s).
void prune_profile_jobs(const std::filesystem::path& profile, std::optional<std::int64_t> now_secs = std::nullopt);

// One pass over every profile in `profiles`.
void profile_jobs_sweep_pass(const std::filesystem::path& profiles, std::optional<std::int64_t> now_secs = std::nullopt);
// A pass at once, then one every 600 s, forever (a detached thread's body).
[[noreturn]] void run_profile_jobs_sweeper(const std::filesystem::path& profiles);

}  // namespace velmar::accounts
