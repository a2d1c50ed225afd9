/*
 * Reads what the Claude Code program prints, judging one JSON line at a time and splitting dotted
 * version strings. Both version readers walk the text with the same splitter and number parser,
 * and differ only in how they treat a part that fails. Their lists are what the version comparison
 * takes. Nothing here keeps state, and bad input comes back as false, an empty optional or a
 * skipped part.
 */
#include "accounts/claude_readers.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/json_limits.h"

namespace velmar::accounts {
namespace {

// One leading plus is accepted, so "+7" gives 7, while "" and "+" give none. The range test runs
// after each digit, so the 64-bit value cannot wrap however long the part is; "4294967296" is
// refused.
std::optional<std::uint32_t> read_part(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Empty parts are passed on too: "1..2" calls f with "1", "" and "2", and an empty text calls it
// once with "". That is why the strict reader gives none for an empty version.
template <typename F>
void for_each_part(std::string_view text, F&& f) {
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    f(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return;
    start = dot + 1;
  }
}

}  // namespace

bool is_local_zero_turn_usage(std::string_view line) {
  const auto v = parse_outside_json(line);
  if (v.is_discarded() || !v.is_object()) return false;
  auto cmd = v.find("local_command");
  if (cmd == v.end() || !cmd->is_string() || cmd->get_ref<const std::string&>() != "usage") return false;
  auto turns = v.find("num_turns");
  // The parser stores a plain 0 as unsigned, so 0.0 is refused here, though it passes as a cost
  // below.
  if (turns == v.end() || !turns->is_number_unsigned() || turns->get<std::uint64_t>() != 0) return false;
  auto cost = v.find("total_cost_usd");
  if (cost == v.end() || !cost->is_number() || cost->get<double>() != 0.0) return false;
  auto err = v.find("is_error");
  return err != v.end() && err->is_boolean() && !err->get<bool>();
}

std::vector<std::uint32_t> version_parts_lenient(std::string_view version) {
  std::vector<std::uint32_t> out;
  for_each_part(version, [&](std::string_view p) {
    if (auto n = read_part(p)) out.push_back(*n);
  });
  return out;
}

std::optional<std::vector<std::uint32_t>> version_parts_strict(std::string_view version) {
  std::vector<std::uint32_t> out;
  bool ok = true;
  for_each_part(version, [&](std::string_view p) {
    if (auto n = read_part(p))
      out.push_back(*n);
    else
      ok = false;
  });
  if (!ok) return std::nullopt;
  return out;
}

bool version_at_least(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  // 2.10 is at least 2.9, but 2.1 is not at least 2.1.0.
  return !std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace velmar::accounts
