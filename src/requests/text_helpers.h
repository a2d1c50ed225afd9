#pragma once
// Pure text helpers shared by the request side and the run side: one-line
// shortening, flattening a chat into one prompt text, and the browser test.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "prompts/task_text.h"

namespace velmar::requests {

// Collapses every run of white space to one space and trims; a result longer
// than `limit` characters is cut to `limit` characters followed by "…".
using prompts::shorten_to_one_line;

// The message's `content` when it is a text, else its compact JSON text.
std::string message_content_text(const nlohmann::json& message);

// "role: content" for every non-system message, in order.
std::vector<std::string> earlier_chat_lines(const nlohmann::json& messages);

// A chat ending with a user message as one text: system part, earlier lines
// for reference, then the user's request; any other list as its JSON text.
std::string earlier_chat_reference_text(const nlohmann::json& messages);

// Each record's `title` in double quotes, inner double quotes made apostrophes.
std::vector<std::string> block_titles(const nlohmann::json* records);

// True when the run should get the agent browser: a continued run, a run
// that needs it, or a prompt that mentions browsing, signing in, forms...
using prompts::request_needs_browser;

}  // namespace velmar::requests
