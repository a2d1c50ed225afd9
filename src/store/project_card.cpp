/*
 * Reads and edits project cards and settles the proposals that wait for them. Cards and proposals
 * are both settings records, told apart by their kind. project_card_action is the entry point:
 * saving and accepting both end in save_project_card_sections, which reads the card, changes the
 * given sections and writes the whole record back. A project without a stored card reads as an
 * empty default, which is not written until something is saved.
 */
#include "store/project_card.h"

#include <array>

#include "base/utf8.h"
#include "store/data_key.h"
#include "store/entities.h"

namespace velmar::store {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kCardPrefix = "project-card:";
constexpr std::string_view kProposalKind = "project-card-proposal";
constexpr std::array<std::string_view, 4> kSections = {"about", "decisions", "now", "brand"};
// Both limits count characters, not bytes. This one bounds a whole section, the next one the text
// a single accepted proposal adds.
constexpr size_t kSectionLimit = 4000;
constexpr size_t kProposalLimit = 1500;

// A missing member, a member of another type and a value that is no object all read as the empty
// string, so callers need only one test.
std::string text_of(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode(text)); }

// Steps by the length each UTF-8 lead byte announces, so the cut falls between characters: "aé"
// limited to 2 gives all 3 bytes. The final min covers text that ends inside a character, where
// the last step would pass the end.
std::string first_chars(std::string_view text, size_t limit) {
  size_t count = 0, at = 0;
  while (at < text.size() && count < limit) {
    auto c = static_cast<unsigned char>(text[at]);
    at += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  return std::string(text.substr(0, std::min(at, text.size())));
}

// A record of another kind reads as absent, so accept and dismiss cannot delete an unrelated
// setting whose id they are given.
Result<std::optional<Json>> read_proposal(WorkspaceStore& store, const std::string& id) {
  VELMAR_TRY(record, read_entity(store, EntityKind::settings, id));
  if (!*record || text_of(**record, "kind") != kProposalKind) return std::optional<Json>{};
  return *record;
}

Result<Json> accept(WorkspaceStore& store, const Json& payload) {
  const std::string id = text_of(payload, "id");
  VELMAR_TRY(proposal, read_proposal(store, id));
  if (!*proposal) return fail("This proposal is no longer there");
  const Json& p = **proposal;
  // A text sent with the request takes the place of the proposal's, even when it is empty; that
  // ends in the error below, not in a fallback. Text over the proposal limit is cut without an
  // error.
  bool own_text = payload.is_object() && payload.contains("text") && payload["text"].is_string();
  std::string text = first_chars(trimmed(own_text ? payload["text"].get<std::string>() : text_of(p, "text")), kProposalLimit);
  if (text.empty()) return fail("Write the text for the project card");
  const std::string project = text_of(p, "projectId");
  std::string section = text_of(p, "section");
  if (section.empty()) section = "about";
  VELMAR_TRY(card, read_project_card(store, project));
  std::string current = trimmed(text_of(*card, section));
  bool replace = p.contains("replace") && p["replace"].is_boolean() && p["replace"].get<bool>();
  std::string result = replace || current.empty() ? text : current + "\n" + text;
  // The joining line break counts: 3000 characters on the card plus 1000 new ones make 4001 and
  // are refused. The proposal then stays, so it can be accepted again once the section is shorter.
  if (char_count(result) > kSectionLimit)
    return fail("This part of the project card is full (4000 characters). Shorten it first, then accept again");
  // The card is saved before the proposal is deleted, so a failed save leaves the proposal
  // waiting.
  VELMAR_TRY(saved, save_project_card_sections(store, project, Json{{section, result}}));
  VELMAR_TRY_VOID(delete_setting(store, id));
  return *saved;
}

}  // namespace

Result<Json> read_project_card(WorkspaceStore& store, std::string_view project_id) {
  const std::string id = std::string(kCardPrefix) + std::string(project_id);
  VELMAR_TRY(record, read_entity(store, EntityKind::settings, id));
  if (*record) return **record;
  return Json{{"id", id}, {"kind", "project-card"}, {"projectId", std::string(project_id)},
              {"about", ""},  {"decisions", ""},     {"now", ""}, {"brand", ""}};
}

Result<Json> save_project_card_sections(WorkspaceStore& store, std::string_view project_id, const Json& sections) {
  VELMAR_TRY(card, read_project_card(store, project_id));
  Json updated = *card;
  if (sections.is_object()) {
    // Sections that are absent or not strings keep their stored text. A section that is too long
    // returns before the write below, so none of the others are saved either.
    for (std::string_view key : kSections) {
      auto found = sections.find(key);
      if (found == sections.end() || !found->is_string()) continue;
      const std::string& value = found->get_ref<const std::string&>();
      // Counted as sent: white space that trimming would drop still counts.
      if (char_count(value) > kSectionLimit) return fail("A part of the project card can have at most 4000 characters");
      updated[std::string(key)] = trimmed(value);
    }
  }
  updated["updatedAt"] = unix_now_secs();
  VELMAR_TRY_VOID(write_entity(store, EntityKind::settings, updated));
  return updated;
}

Result<Json> project_card_action(WorkspaceStore& store, std::string_view action, const Json& payload) {
  const std::string project = text_of(payload, "projectId");
  if (action == "get") {
    VELMAR_TRY(card, read_project_card(store, project));
    VELMAR_TRY(settings, list_entities(store, EntityKind::settings));
    Json proposals = Json::array();
    for (const Json& record : *settings)
      if (text_of(record, "kind") == kProposalKind && text_of(record, "projectId") == project) proposals.push_back(record);
    return Json{{"card", *card}, {"proposals", std::move(proposals)}};
  }
  if (action == "save") {
    // Without sections this passes null, which changes no text but still writes the card with a
    // new updatedAt.
    Json sections = payload.is_object() && payload.contains("sections") ? payload["sections"] : Json(nullptr);
    return save_project_card_sections(store, project, sections);
  }
  if (action == "accept") return accept(store, payload);
  if (action == "dismiss") {
    const std::string id = text_of(payload, "id");
    VELMAR_TRY(proposal, read_proposal(store, id));
    // A proposal that is already gone also answers true, so dismissing twice succeeds.
    if (*proposal) VELMAR_TRY_VOID(delete_setting(store, id));
    return Json(true);
  }
  return fail("Unknown project card action");
}

// Either the id or the kind is enough. The proposal prefix needs its own test because
// "project-card-proposal:" does not begin with "project-card:".
bool is_project_card_record(const Json& record) {
  const std::string id = text_of(record, "id");
  const std::string kind = text_of(record, "kind");
  return id.starts_with(kCardPrefix) || id.starts_with("project-card-proposal:") || kind == "project-card" ||
         kind == kProposalKind;
}

}  // namespace velmar::store
