#pragma once
// Finding the official agent programs (Codex, Claude Code, Gemini CLI, the
// Antigravity program) on this computer, and checking a program that the
// user picked by hand.
// Nothing is cached: every call reads PATH, HOME and the file system again.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::accounts {

// One executable found in a place where several versions can sit side by side.
struct CliCandidate {
  std::vector<std::uint64_t> versions;
  std::int64_t modified_seconds = 0;
  std::uint32_t modified_nanos = 0;
  std::filesystem::path path;
};

// Every run of ASCII digits in a name ("2.1.31" -> 2, 1, 31).
std::vector<std::uint64_t> parse_version_numbers(std::string_view name);

// Highest version, then newest file, then the one recorded last.
std::optional<std::filesystem::path> choose_candidate(std::vector<CliCandidate> candidates);

// "codex" or "claude-code": the program found; "gemini-cli": the Gemini CLI
// script; anything else: none.
std::optional<std::filesystem::path> find_official_cli_candidates(std::string_view method);

// The Antigravity program `agy`: its own install places first
// (/usr/local/bin, Homebrew on Linux, ~/.local/bin, ~/.agy/bin), then the
// folders above. A candidate must be a regular file after following links.
std::optional<std::filesystem::path> find_antigravity_cli();

// The executable of a Codex or Claude Code account (its own `executable`
// after checks, or what the search finds), or a message for the user.
Result<std::filesystem::path> resolve_account_executable(const nlohmann::json& account);

// True when the path ends in openai / codex / bin / <folder> / <file>
// (letter case ignored): the layout of Codex's own release installs.
bool is_codex_release_layout(const std::filesystem::path& path);

struct GeminiCli {
  std::filesystem::path node;
  std::filesystem::path script;
};
Result<GeminiCli> locate_gemini_cli();

}  // namespace velmar::accounts
