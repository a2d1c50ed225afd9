#pragma once
// The language a request should be answered in, found from the task record,
// and the messages of a conversation's shown branch.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmar::prompts {

// English name of a two-letter code ("cs" Czech … "pt" Portuguese), or none.
std::optional<std::string> language_name_of_code(std::string_view code);

// English name of the task's `language` code, or none.
std::optional<std::string> language_display_name(const nlohmann::json& task);

// The language of a text from its first 600 characters (quoted passages in
// „…“ and “…” skipped), by common words and diacritics; none for four
// letters or fewer and when no language clearly leads.
std::optional<std::string> detect_language_of_text(std::string_view text);

// The language of the request's own words (`languageText`, else the user's words).
std::optional<std::string> detect_text_language(const nlohmann::json& task);

// The language of the conversation when the request has no words of the
// user's own: `languageText`, else the user messages of `contextSnapshot`,
// newest first.
std::optional<std::string> request_language(const nlohmann::json& task);

struct BranchMessage {
  std::string role;
  std::string text;
  bool operator==(const BranchMessage&) const = default;
};

// The messages of the branch the conversation shows: from `header.currentNode`
// back along `parentId` to the root, oldest first. Without a current node
// (or one that is not among the messages) every message, in order.
std::vector<BranchMessage> active_branch_messages(const nlohmann::json& conversation);

}  // namespace velmar::prompts
