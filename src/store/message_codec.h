#pragma once
// The message document form used by import staging: a JSON object with the
// seven members id, sourceId, parentId (string or null), role, text,
// timestamp, metadata; an array of the seven values is read too.
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/conversations.h"

namespace velmar::store {

Result<nlohmann::json> encode_message(const Message& message);
Result<Message> decode_message(const nlohmann::json& value);
Result<std::vector<Message>> decode_message_list(const nlohmann::json& value);
// Adds `messages` (the encoded list) to the document.
Result<void> encode_messages_member(nlohmann::json& document, const std::vector<Message>& messages);

}  // namespace velmar::store
