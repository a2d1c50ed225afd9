#pragma once
// Gemini "My Activity" exports: a flat list of prompt entries, grouped into
// one conversation record per calendar day (the plain `messages` shape the
// export normaliser reads).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmar::imports {

// The lower-cased name contains "gemini" and ends with ".json".
bool is_gemini_activity_file(std::string_view name);

// One record per day with a usable entry, in ascending day order.
std::vector<nlohmann::json> import_gemini_activity(const std::vector<nlohmann::json>& entries);

// The title without its leading "Prompted" label, trimmed.
std::string gemini_prompt_text(std::string_view title);
// The plain text of one html answer (tags stripped, six entities decoded,
// trimmed); empty when nothing is left.
std::string gemini_answer_text(std::string_view html);

}  // namespace velmar::imports
