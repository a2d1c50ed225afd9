/*
 * Converts messages to and from JSON. Encoding produces an object with named members, while
 * decoding takes that object or an array of the values in a fixed order and names the member that
 * does not fit. The list functions run the single-message ones over each element and stop at the
 * first failure, so a caller gets the complete list or an error.
 */
#include "store/message_codec.h"

namespace velmar::store {

using nlohmann::json;

// An exception thrown while the JSON is built becomes a failed Result, so callers have one kind of
// failure to handle here.
Result<json> encode_message(const Message& message) {
  try {
    return json{{"id", message.id},
                {"sourceId", message.source_id},
                {"parentId", message.parent_id ? json(*message.parent_id) : json(nullptr)},
                {"role", message.role},
                {"text", message.text},
                {"timestamp", message.timestamp},
                {"metadata", message.metadata}};
  } catch (...) {
    return fail("Invalid message");
  }
}

Result<Message> decode_message(const json& value) {
  Message message;
  auto text_of = [](const json& v, std::string& out, const char* name) -> Result<void> {
    if (!v.is_string()) return fail(std::string("Message member ") + name + " must be a string");
    out = v.get<std::string>();
    return {};
  };
  // Null leaves message.parent_id as it was constructed, which encode_message writes back as null.
  auto parent_of = [&](const json& v) -> Result<void> {
    if (v.is_null()) return {};
    if (!v.is_string()) return fail("Message member parentId must be a string or null");
    message.parent_id = v.get<std::string>();
    return {};
  };
  if (value.is_object()) {
    auto need = [&](const char* name) -> Result<const json*> {
      auto it = value.find(name);
      if (it == value.end()) return fail(std::string("Message member ") + name + " is missing");
      return &*it;
    };
    for (auto [name, target] : {std::pair<const char*, std::string*>{"id", &message.id},
                                {"sourceId", &message.source_id},
                                {"role", &message.role},
                                {"text", &message.text}}) {
      VELMAR_TRY(member, need(name));
      VELMAR_TRY_VOID(text_of(**member, *target, name));
    }
    // In the object form parentId may be absent, which reads the same as null. The array form has
    // no such gap: its third value must be there, null or a string.
    if (auto it = value.find("parentId"); it != value.end())
      VELMAR_TRY_VOID(parent_of(*it));
    VELMAR_TRY(timestamp, need("timestamp"));
    message.timestamp = **timestamp;
    VELMAR_TRY(metadata, need("metadata"));
    message.metadata = **metadata;
    return message;
  }
  if (value.is_array()) {
    // The size is checked before any indexing, because operator[] on a const JSON array does not
    // check its bounds.
    if (value.size() != 7) return fail("A message array holds exactly seven values");
    VELMAR_TRY_VOID(text_of(value[0], message.id, "id"));
    VELMAR_TRY_VOID(text_of(value[1], message.source_id, "sourceId"));
    VELMAR_TRY_VOID(parent_of(value[2]));
    VELMAR_TRY_VOID(text_of(value[3], message.role, "role"));
    VELMAR_TRY_VOID(text_of(value[4], message.text, "text"));
    message.timestamp = value[5];
    message.metadata = value[6];
    return message;
  }
  return fail("A message must be an object or an array");
}

Result<std::vector<Message>> decode_message_list(const json& value) {
  if (!value.is_array()) return fail("Messages must be an array");
  std::vector<Message> messages;
  messages.reserve(value.size());
  for (const auto& element : value) {
    VELMAR_TRY(message, decode_message(element));
    messages.push_back(std::move(*message));
  }
  return messages;
}

// The list is complete before the document is touched, so a message that fails to encode leaves
// the document unchanged. An existing "messages" member is replaced.
Result<void> encode_messages_member(json& document, const std::vector<Message>& messages) {
  json list = json::array();
  for (const auto& message : messages) {
    auto encoded = encode_message(message);
    if (!encoded) return fail("Invalid conversation");
    list.push_back(std::move(*encoded));
  }
  document["messages"] = std::move(list);
  return {};
}

}  // namespace velmar::store
