/*
 * Turns one stored conversation into a JSON export. The loaded document is split into header,
 * organisation and messages; each message is rebuilt under the export's key names, then everything
 * is wrapped in an envelope with a single entry. Absent members become null or a fallback, so
 * failure comes from loading or from messages that are not an array.
 */
#include "store/export_document.h"

#include <string>

#include "store/conversations.h"

namespace velmar::store {

using nlohmann::json;

namespace {

// Refers into `object` or to one shared null, so a lookup through an absent parent ends in null
// too. The reference must not outlive `object`; below, `loaded` keeps it alive.
const json& member(const json& object, std::string_view key) {
  static const json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

bool non_empty_text(const json& value) { return value.is_string() && !value.get_ref<const std::string&>().empty(); }

}  // namespace

Result<json> export_conversation_document(WorkspaceStore& store, std::string_view conversation_id) {
  VELMAR_TRY(loaded, load_conversation_messages(store, conversation_id));
  const json& header = member(*loaded, "header");
  const json& organization = member(*loaded, "organization");
  const json& messages = member(*loaded, "messages");
  if (!messages.is_array()) return fail("Invalid conversation messages");

  json entries = json::array();
  for (const json& message : messages) {
    const json& source_id = member(message, "sourceId");
    entries.push_back(json{{"id", source_id.is_string() ? source_id : json("")},
                           {"parent_uuid", member(message, "parentId")},
                           {"role", member(message, "role")},
                           {"text", member(message, "text")},
                           {"timestamp", member(message, "timestamp")},
                           {"source_metadata", member(message, "metadata")}});
  }
  const json& own_title = member(organization, "title");
  const json& header_title = member(header, "title");
  // An own title of "" gives way to a header title "Trip"; a header title that is itself "" is
  // kept.
  json title = non_empty_text(own_title) ? own_title
               : header_title.is_string() ? header_title
                                          : json("Untitled conversation");
  const json& header_id = member(header, "id");
  json entry = {
      {"velmarExportVersion", 1},
      {"id", header_id.is_string() ? header_id : json(std::string(conversation_id))},
      {"title", std::move(title)},
      {"created_at", member(header, "timestamp")},
      {"current_node", member(header, "currentNode")},
      {"messages", std::move(entries)},
      {"source", header},
      {"organization", organization.is_null() ? default_conversation_organization() : organization},
  };
  return json{{"format", "velmar-conversations"}, {"version", 1}, {"conversations", json::array({std::move(entry)})}};
}

}  // namespace velmar::store
