/*
 * Gives one agent the skills of a role pack, once per operation id. run_role_pack_operation checks
 * the request and looks for a record of the same operation; a repeat of the same request gets the
 * remembered answer and writes nothing. Otherwise apply_pack runs inside a transaction: it creates
 * the agent if one was sent, adds the skills the agent lacks and stores the answer under the
 * operation id. Agent, skills and remembered answer are committed together or rolled back
 * together.
 */
#include "workspace/role_packs.h"

#include <set>

#include "base/digest.h"
#include "base/utf8.h"
#include "workspace/entity_writes.h"
#include "import/json_members.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "tools/learned_skills.h"

namespace velmar::imports {

using nlohmann::json;
using store::EntityKind;

namespace {

constexpr std::string_view kOperationPrefix = "role-pack-operation:";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string_view text_of(const json& value) {
  return value.is_string() ? std::string_view(value.get_ref<const std::string&>()) : std::string_view();
}

// The message for the first rule the entry breaks, or none.
std::optional<std::string_view> pack_skill_refusal(const json& skill, std::string_view agent_id) {
  const json& id = member(skill, "id");
  if (!id.is_string() || !is_pack_skill_id(text_of(id))) return "Invalid pack skill identity";
  const json& name = member(skill, "name");
  if (!name.is_string() || is_blank(text_of(name)) || char_count(text_of(name)) > 80) return "Invalid pack skill name";
  const json& description = member(skill, "description");
  if (!description.is_string() || char_count(text_of(description)) > 300) return "Invalid pack skill description";
  const json& instructions = member(skill, "instructions");
  if (!instructions.is_string() || is_blank(text_of(instructions)) || char_count(text_of(instructions)) > 6000)
    return "Invalid pack skill instructions";
  const json& source = member(skill, "source");
  if (!source.is_string() || !is_pack_source(text_of(source))) return "Invalid pack source";
  // Each entry must already name the agent of the request and carry the status "approved"; a pack
  // for another agent is refused, not reassigned.
  if (member(skill, "agentId") != json(agent_id) || member(skill, "status") != json("approved"))
    return "Invalid pack skill assignment";
  return std::nullopt;
}

// Must run inside the transaction its caller opened: the agent is written before the skills are
// checked, and a later refusal relies on the caller's rollback to remove it again.
Result<json> apply_pack(store::WorkspaceStore& store, const json& request, const std::string& operation_record,
                        const std::string& digest) {
  const std::string agent_id(text_of(member(request, "agentId")));
  const json& agent = member(request, "agent");
  if (!agent.is_null()) {
    if (member(agent, "id") != json(agent_id)) return fail("The new agent identity is already used; refresh the view");
    VELMAR_TRY(stored, store::read_entity(store, EntityKind::agents, agent_id));
    // The agent gate would take a stored id as an edit and overwrite that agent, so a new agent's
    // id has to be free before the gate is called.
    if (stored->has_value()) return fail("The new agent identity is already used; refresh the view");
    VELMAR_TRY_VOID(write_entity_from_ui(store, json{{"kind", "agents"}, {"value", agent}}));
  }
  VELMAR_TRY(stored_agent, store::read_entity(store, EntityKind::agents, agent_id));
  if (!stored_agent->has_value()) return fail("The agent no longer exists");
  const json& agent_name_value = member(**stored_agent, "name");
  const std::string agent_name = agent_name_value.is_string() ? agent_name_value.get<std::string>() : "Agent";

  VELMAR_TRY(settings, store::list_entities(store, EntityKind::settings));
  const auto approved = tools::approved_agent_skills(*settings, agent_id);
  // names starts with the skills the agent already has and grows with the pack, so a second entry
  // of the same name is skipped too. ids holds this pack's ids only.
  std::set<std::string> names, ids;
  for (const json& skill : approved)
    if (const json& name = member(skill, "name"); name.is_string()) names.insert(name.get<std::string>());

  std::vector<json> fresh;
  for (const json& skill : member(request, "skills")) {
    if (auto refused = pack_skill_refusal(skill, agent_id)) return fail(std::string(*refused));
    const std::string id = skill["id"].get<std::string>();
    // The id is recorded before the name test, so a repeated id refuses the whole pack even when
    // its entry would have been skipped by name.
    if (!ids.insert(id).second) return fail("Invalid pack skill assignment");
    const std::string name = skill["name"].get<std::string>();
    if (!names.insert(name).second) continue;  // the agent has this skill already
    VELMAR_TRY(existing, store::read_entity(store, EntityKind::settings, id));
    if (existing->has_value()) return fail("The pack skill identity is already used");
    fresh.push_back({{"id", id},
                     {"agentId", agent_id},
                     {"agentName", agent_name},
                     {"name", name},
                     {"description", skill["description"]},
                     {"instructions", skill["instructions"]},
                     {"source", skill["source"]},
                     {"status", "approved"},
                     {"at", store::unix_now_secs()}});
  }
  // The pack goes in whole or not at all. If every skill was already held there is nothing to add,
  // and the limit is not applied.
  if (!fresh.empty() && approved.size() + fresh.size() > tools::kMaxAgentSkills)
    return fail("The agent has no room for the whole pack. Remove some skills in Settings and try again.");
  // The window's own gate keeps skill records out of reach of ordinary
  // saves; the pack's rules above are their check here.
  for (const json& record : fresh)
    VELMAR_TRY_VOID(store::write_entity(store, EntityKind::settings, record));
  // Stored even when added is 0, so that a repeat of the operation gets this same answer.
  json answer = {{"added", fresh.size()}, {"agentName", agent_name}};
  json remembered = {{"id", operation_record},
                     {"kind", "role-pack-operation"},
                     {"digest", digest},
                     {"result", answer},
                     {"at", store::unix_now_secs()}};
  VELMAR_TRY_VOID(store::write_entity(store, EntityKind::settings, remembered));
  return answer;
}

}  // namespace

bool is_pack_skill_id(std::string_view id) {
  return tools::is_skill_proposal_id(id) && id.size() >= 16 && id.size() <= 199;
}

bool is_pack_source(std::string_view source) { return source.starts_with("pack:") && source.size() <= 80; }

// Accepts 32 hex digits, or 36 characters with dashes after digits 8, 12, 16 and 20, either bare,
// in braces or after "urn:uuid:". Only one wrapping is removed, so a prefix followed by braces
// fails the length test.
bool is_uuid_in_any_form(std::string_view text) {
  if (text.size() > 9 && ascii_lower(text.substr(0, 9)) == "urn:uuid:") text.remove_prefix(9);
  else if (text.size() >= 2 && text.front() == '{' && text.back() == '}') text = text.substr(1, text.size() - 2);
  if (text.size() == 32) {
    for (char c : text)
      if (!is_hex(c)) return false;
    return true;
  }
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

Result<json> run_role_pack_operation(store::WorkspaceStore& store, const json& request) {
  const json& operation = member(request, "operationId");
  if (!operation.is_string() || !is_uuid_in_any_form(text_of(operation))) return fail("Invalid pack operation");
  const std::string record_id = std::string(kOperationPrefix) + operation.get<std::string>();
  std::string digest;
  try {
    // dump throws on text that is not valid UTF-8, which becomes a refusal here. It writes object
    // members in key order, so two requests that differ only in member order have the same digest.
    digest = sha256_hex(request.dump());
  } catch (...) {
    return fail("Invalid pack request");
  }
  VELMAR_TRY(remembered, store::read_entity(store, EntityKind::settings, record_id));
  if (remembered->has_value()) {
    // Comes before the agent and skill checks, so a retry after a lost answer succeeds even if the
    // agent has since changed. The same id with different content is refused.
    if (member(**remembered, "digest") == json(digest)) return member(**remembered, "result");
    return fail("This pack operation belongs to a different request");
  }
  const std::string_view agent_id = text_of(member(request, "agentId"));
  if (!member(request, "agentId").is_string() || agent_id.empty() || agent_id.size() > 199)
    return fail("Choose an agent");
  const json& skills = member(request, "skills");
  if (!skills.is_array()) return fail("Missing pack skills");
  if (skills.size() > tools::kMaxAgentSkills) return fail("The pack has too many skills");
  if (!store::begin_immediate(store)) return fail("Cannot start the pack save");
  // A starting value only; apply_pack replaces it or throws.
  Result<json> answer = fail("Cannot commit the pack save");
  try {
    // An exception must not leave the transaction open on the store, so it is rolled back before
    // being passed on.
    answer = apply_pack(store, request, record_id, digest);
  } catch (...) {
    (void)store::rollback_transaction(store);
    throw;
  }
  if (!answer) {
    (void)store::rollback_transaction(store);
    return answer;
  }
  if (!store::commit_transaction(store)) {
    (void)store::rollback_transaction(store);
    return fail("Cannot commit the pack save");
  }
  return answer;
}

}  // namespace velmar::imports
