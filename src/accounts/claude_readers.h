#pragma once
// Readers of what the official Claude Code program prints.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmar::accounts {

// True for Claude Code's free local answer to "/usage": a JSON object with
// local_command "usage", num_turns the unsigned 0, a zero total_cost_usd and
// is_error false.
bool is_local_zero_turn_usage(std::string_view line);

// Dotted version parts: the lenient reader skips parts that are not numbers,
// the strict one gives none when any part is not one.
std::vector<std::uint32_t> version_parts_lenient(std::string_view version);
std::optional<std::vector<std::uint32_t>> version_parts_strict(std::string_view version);

// a >= b, part by part; with equal shared parts the longer list is greater.
bool version_at_least(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b);

}  // namespace velmar::accounts
