#pragma once
// Chat exports: the envelope that wraps a list of conversation records (read
// as a stream, one record in memory at a time) and the normaliser that turns
// one record into the workspace's imported Conversation.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "import/byte_source.h"
#include "store/conversations.h"

namespace velmar::imports {

// Takes one record; a message stops the read.
using RecordStep = std::function<std::optional<std::string>(nlohmann::json record)>;

// Takes one record's text as cut out, not yet parsed, and the nesting its
// parse may still allow; it may swap in a buffer of its own for the text.
// A message stops the read.
using RecordTextStep = std::function<std::optional<std::string>(std::string& text, std::size_t max_depth)>;

// Reads one envelope (an array of records, or an object whose `chats` and
// `conversations` members are envelopes) from a source its caller has
// capped, handing each record to the step as soon as it is complete.
// Failures: kCannotReadImport, kImportJsonFailed, kTrailingContent.
Result<void> read_import_json(ByteSource& source, const RecordStep& step);
// The same read, each record's text handed over unparsed: a record that is
// not JSON is the step's to refuse.
Result<void> read_import_json_texts(ByteSource& source, const RecordTextStep& step);

// The conversation of one record for the import provider and account, or
// the reason it cannot be imported. Touches nothing else.
Result<store::Conversation> normalize_export_conversation(std::string_view provider, std::string_view account_id,
                                                          nlohmann::json record);

// Plain text of a content value (string, list of blocks, object with text,
// parts or content).
std::string extract_content_text(const nlohmann::json& content);
// An object without `text` and `content`; any other value unchanged.
nlohmann::json message_metadata(const nlohmann::json& message);

// Lower-case hex SHA-256 of the parts joined by ":".
std::string derived_id(std::initializer_list<std::string_view> parts);

}  // namespace velmar::imports
