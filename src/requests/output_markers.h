#pragma once
// The marker lines agents print at the end of an answer ("[[velmar:continue]]"
// and friends), the prompt of a continuation run, and the cleaning of answers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmar::requests {

struct OutputRequest {
  std::string kind;    // "tools", "continue", "browser" or "plugin"
  std::string detail;  // the plugin text for "plugin", else empty
  bool operator==(const OutputRequest&) const = default;
};

// What a finished run asks for in the tail of its answer, if anything.
std::optional<OutputRequest> detect_output_request(const nlohmann::json& task);

// The prompt of the next continuation run; none after the tenth.
std::optional<std::string> build_next_run_prompt(std::string_view previous_prompt, std::string_view previous_output);

// Quoted phrases (3+ words, 12 to 150 characters), trimmed and lower-cased.
std::vector<std::string> quoted_phrases(std::string_view text);

// True when the output quotes a phrase that the previous run already reported.
bool repeats_previous_report(std::string_view prompt, std::string_view output);

// The answer without marker lines, posts blocks and citation directives.
std::string strip_output_markers(std::string_view text);

}  // namespace velmar::requests
