#include "store/message_codec.h"

namespace velmar::store {

using nlohmann::json;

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
      auto member = need(name);
      if (!member) return std::unexpected(member.error());
      if (auto ok = text_of(**member, *target, name); !ok) return std::unexpected(ok.error());
    }
    if (auto it = value.find("parentId"); it != value.end())
      if (auto ok = parent_of(*it); !ok) return std::unexpected(ok.error());
    auto timestamp = need("timestamp");
    if (!timestamp) return std::unexpected(timestamp.error());
    message.timestamp = **timestamp;
    auto metadata = need("metadata");
    if (!metadata) return std::unexpected(metadata.error());
    message.metadata = **metadata;
    return message;
  }
  if (value.is_array()) {
    if (value.size() != 7) return fail("A message array holds exactly seven values");
    if (auto ok = text_of(value[0], message.id, "id"); !ok) return std::unexpected(ok.error());
    if (auto ok = text_of(value[1], message.source_id, "sourceId"); !ok) return std::unexpected(ok.error());
    if (auto ok = parent_of(value[2]); !ok) return std::unexpected(ok.error());
    if (auto ok = text_of(value[3], message.role, "role"); !ok) return std::unexpected(ok.error());
    if (auto ok = text_of(value[4], message.text, "text"); !ok) return std::unexpected(ok.error());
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
    auto message = decode_message(element);
    if (!message) return std::unexpected(message.error());
    messages.push_back(std::move(*message));
  }
  return messages;
}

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
