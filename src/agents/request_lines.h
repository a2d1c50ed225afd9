#pragma once
// The reader of a run's requests.jsonl. The file is written by a child of
// the agent program and may have been edited by hand, so it is read within
// hard limits and every line is parsed on its own.
#include <cstddef>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmar::agents {

inline constexpr size_t kMaxRequestLogBytes = 4 * 1024 * 1024;
inline constexpr size_t kMaxRequestLines = 2'000;
inline constexpr size_t kMaxRequestLineBytes = 1'048'576;
inline constexpr size_t kMaxRequestDepth = 128;

// One value per line that parses as a single JSON value (white space around
// it allowed); other lines are skipped. Stops after the limits: bytes beyond
// kMaxRequestLogBytes are not read, lines beyond kMaxRequestLines are
// dropped, longer lines are skipped.
std::vector<nlohmann::json> parse_agent_request_lines(std::string_view text);

}  // namespace velmar::agents
