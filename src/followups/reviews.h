#pragma once
// Automatic advisor reviews: after a completed run of an agent with a
// read-only advisor, a review task for the advisor is queued in the same
// conversation with the request, the answer, the exact changes and the
// check result. The advisor needs an account of its own.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "requests/services.h"
#include "store/workspace_store.h"

namespace velmar::followups {

using Json = nlohmann::json;

inline constexpr size_t kMaxReviewPromptChars = 15900;
inline constexpr std::string_view kAdvisorNeedsAccount = "The advisor needs its own account";

std::string senior_reviewer_prompt(std::string_view agent_name, std::string_view request, std::string_view answer);
// The whole review prompt of a finished task: the reviewer prompt, the diff
// (as untrusted data, within its budget) and the check result.
std::string review_prompt_for_task(std::string_view agent_name, const Json& task);
// Prepares and writes the review task and its approval inside the caller's
// savepoint "automatic_review", and releases it.
Result<void> queue_advisor_review(const std::filesystem::path& root, const requests::RequestNeighbours& neighbours,
                                  store::WorkspaceStore& store, const Json& task, const std::string& account_id,
                                  const Json& advisor, const std::string& agent_name, const std::string& prompt,
                                  uint64_t now);
// The run engine's step: decides whether a review is due and queues it;
// true when one was queued. A failure is also noted in the conversation.
Result<bool> run_advisor_review_step(const requests::RequestServices& services, const Json& task, uint64_t now);

}  // namespace velmar::followups
