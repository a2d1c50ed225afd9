// The policy file of a work-programs server, read strictly: it is outside
// input, written by another process into a folder programs can reach.
#include <set>

#include "base/json_limits.h"
#include "workfolders/work_programs.h"

namespace velmar::workfolders {
using nlohmann::json;

namespace {

// Any flaw refuses the whole entry: exe must be text and prefix an array holding nothing but text.
// An empty array is accepted.
Result<ApprovedProgram> read_program(const json& value) {
  if (!value.is_object()) return fail("Invalid sandbox policy");
  auto exe = value.find("exe");
  auto prefix = value.find("prefix");
  if (exe == value.end() || !exe->is_string() || prefix == value.end() || !prefix->is_array()) {
    return fail("Invalid sandbox policy");
  }
  ApprovedProgram program{exe->get<std::string>(), {}};
  for (const auto& item : *prefix) {
    if (!item.is_string()) return fail("Invalid sandbox policy");
    program.prefix.push_back(item.get<std::string>());
  }
  return program;
}

}  // namespace

Result<ProgramPolicy> parse_program_policy(std::string_view text) {
  // The depth is checked on the raw text, before the parser builds anything from it.
  if (!json_depth_within(text)) return fail("Invalid sandbox policy");
  // A top-level key given twice makes the policy invalid; names of programs
  // given twice keep the later entry.
  std::vector<std::set<std::string>> keys;
  bool duplicate = false;
  // The stack holds one set for each object now open, so a size of 1 means the key belongs to the
  // outermost one. In {"root":"/a","root":"/b"} the second insert fails and sets the flag; a
  // repeat inside programs is met at size 2 and passed over.
  json::parser_callback_t check = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) keys.emplace_back();
    if (event == json::parse_event_t::object_end) keys.pop_back();
    if (event == json::parse_event_t::key && keys.size() == 1 && !keys.back().insert(parsed.get<std::string>()).second) {
      duplicate = true;
    }
    return true;
  };
  // With exceptions off, broken text gives a discarded value, which the next line refuses.
  json value = json::parse(text.begin(), text.end(), check, false);
  if (value.is_discarded() || duplicate || !value.is_object()) return fail("Invalid sandbox policy");
  ProgramPolicy policy;
  auto text_field = [&](const char* key) -> std::optional<std::string> {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // An empty string counts as present; prepare_program_policy writes codex that way.
  auto root = text_field("root");
  auto home = text_field("home");
  auto codex = text_field("codex");
  auto programs = value.find("programs");
  if (!root || !home || !codex || programs == value.end() || !programs->is_object()) {
    return fail("Invalid sandbox policy");
  }
  policy.root = *root;
  policy.home = *home;
  policy.codex = *codex;
  for (const auto& [name, entry] : programs->items()) {
    // One bad entry refuses the whole policy, so no program is silently dropped.
    VELMAR_TRY(program, read_program(entry));
    policy.programs[name] = std::move(*program);
  }
  return policy;
}

}  // namespace velmar::workfolders
