#pragma once
// Live activity lines from the JSON events an official agent program
// (Codex, Claude Code, Gemini CLI) writes while it runs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmar::prompts {

// One line of a run's activity list. Kinds: "say", "web", "tool",
// "terminal", "file", "read", "agent", "skill", "browser" (ACP runs also
// "checkpoint").
struct ActivityEntry {
  uint64_t at = 0;  // whole seconds since the Unix epoch
  std::string kind;
  std::string text;

  nlohmann::json to_json() const { return {{"at", at}, {"kind", kind}, {"text", text}}; }
  bool operator==(const ActivityEntry&) const = default;
};

// The activity lines of one parsed output line of the program kind
// ("codex", "claude-code", "gemini-cli"; anything else gives none). Never
// fails; every entry of one event carries the same time.
std::vector<ActivityEntry> describe_stream_event(std::string_view program_kind, const nlohmann::json& event);
// The same with the time given (tests, replays).
std::vector<ActivityEntry> describe_stream_event(std::string_view program_kind, const nlohmann::json& event,
                                                 uint64_t at);

}  // namespace velmar::prompts
