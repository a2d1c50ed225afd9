#pragma once
// The request helpers of the task queue that prompts need. The queue library
// sits above this one, so the least of them lives here; the queue may call
// these instead of keeping copies.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmar::prompts {

// The user's words of a task: a non-blank `chatPrompt`, else `prompt` (for a
// "[Continuation " prompt only its original request part, trimmed), else "".
std::string request_prompt_text(const nlohmann::json& task);

// Whether the task needs the agent browser: `continued` or `needsBrowser`
// true, or its lowered `prompt` holds a sign-in, form or click phrase.
bool request_needs_browser(const nlohmann::json& task);

// Words joined by single spaces, cut to `limit` characters plus "…".
std::string shorten_to_one_line(std::string_view text, size_t limit);

}  // namespace velmar::prompts
