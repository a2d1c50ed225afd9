#pragma once
// The files attached to the messages of a ChatGPT export ZIP, copied into
// the folders of the conversations an earlier import made from it and
// recorded on their messages. Conversations not yet imported are passed over.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"

namespace velmar::imports {

inline constexpr std::uint64_t kMaxChatFileBytes = 1'073'741'824;
inline constexpr std::uint64_t kMaxChatFilesRunBytes = 16 * kMaxChatFileBytes;

// The chat file identifier of a ZIP entry name, file-list member or file
// reference ("file-<letters and digits>", "file_...", or "<name>.dat").
std::optional<std::string> parse_chat_file_id(std::string_view text);

struct MessageFileRef {
  std::string id;
  std::string name;
};
// The file references of each mapping node, in node-id order (nodes
// without references left out).
std::vector<std::pair<std::string, std::vector<MessageFileRef>>> message_file_refs(const nlohmann::json& mapping);

// {conversations, stored, already, missing, tooLarge, bytes}.
Result<nlohmann::json> import_chatgpt_files(health::WorkspaceServices& services, const std::string& path);

}  // namespace velmar::imports
