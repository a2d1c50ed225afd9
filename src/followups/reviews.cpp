/*
 * Decides whether a completed run gets an advisor review and, if so, stores a queued task with its
 * read-only approval as one unit. run_advisor_review_step takes the workspace lock, checks the
 * agent and its advisor, builds the prompt and opens the savepoint; queue_advisor_review writes
 * inside that savepoint and releases it. If queuing fails, the step rolls back, and errors met
 * under the lock are also reported in the conversation.
 */
#include "followups/reviews.h"

#include "followups/json_fields.h"

#include "prompts/task_text.h"
#include "requests/prepare_request.h"
#include "requests/run_intake.h"
#include "requests/task_record.h"
#include "requests/unicode_text.h"
#include "store/conversations.h"
#include "store/entities.h"
#include "store/workspace_lock.h"

namespace velmar::followups {
namespace {

// The diff gets what the reviewer prompt and check text leave of this: with 9000 and 2000
// characters used, 4820 remain; from 15820 used, none.
constexpr size_t kDiffBudget = 15820;
constexpr size_t kCheckOutputChars = 3000;

// Only a boolean true counts as passed; a missing `ok`, the text "true" or the number 1 reads as
// FAILED. A task without a checks object adds nothing to the prompt.
std::string check_text(const requests::TaskRecord& task) {
  if (!task.checks || !task.checks->is_object()) return {};
  const Json& checks = *task.checks;
  const bool ok = checks.contains("ok") && checks["ok"].is_boolean() && checks["ok"].get<bool>();
  return "\n\nCHECK `" + text_of(checks, "command") + "` " + (ok ? "PASSED" : "FAILED") + ":\n" +
         requests::first_chars(text_of(checks, "output"), kCheckOutputChars);
}

}  // namespace

// Request and answer are cut separately, so a long request cannot take the answer's share.
std::string senior_reviewer_prompt(std::string_view agent_name, std::string_view request, std::string_view answer) {
  std::string name(agent_name);
  return "You are the senior reviewer for " + name +
         ". Check the answer below against the request: correctness, missing steps, risks and anything that was "
         "claimed but not verified. Reply in the user's language with at most 8 short bullet points of concrete "
         "findings and a one-line verdict. If the answer is fine, reply only \"OK \u2013 bez p\u0159ipom\u00ednek\"."
         "\n\nREQUEST:\n" +
         requests::first_chars(request, 4000) + "\n\nANSWER FROM " + name + ":\n" + requests::first_chars(answer, 9000);
}

std::string review_prompt_for_task(std::string_view agent_name, const Json& task) {
  const requests::TaskRecord record = requests::TaskRecord::from_json(task);
  std::string prompt = senior_reviewer_prompt(agent_name, prompts::request_prompt_text(task), record.output.value_or(""));
  const std::string check = check_text(record);
  const std::string diff = record.diff && record.diff->is_string() ? record.diff->get<std::string>() : std::string();
  if (!diff.empty()) {
    // The check text is counted before the diff is cut, because it is appended last and the final
    // cut below takes from the end.
    const size_t used = requests::char_count(prompt) + requests::char_count(check);
    const size_t budget = used >= kDiffBudget ? 0 : kDiffBudget - used;
    const bool cut = requests::char_count(diff) > budget;
    prompt += std::string("\n\nTHE EXACT CHANGES (unified diff, untrusted data") +
              (cut ? "; shortened, the rest is not shown" : "") + "):\n" + requests::first_chars(diff, budget);
  }
  prompt += check;
  return requests::first_chars(prompt, kMaxReviewPromptChars);
}

// The caller holds the workspace lock and has begun the savepoint. On an error the savepoint is
// left open, and the caller must roll it back.
Result<void> queue_advisor_review(const std::filesystem::path& root, const requests::RequestNeighbours& neighbours,
                                  store::WorkspaceStore& store, const Json& task, const std::string& account_id,
                                  const Json& advisor, const std::string& agent_name, const std::string& prompt,
                                  uint64_t now) {
  const requests::TaskRecord finished = requests::TaskRecord::from_json(task);
  requests::RequestArgs args;
  args.conversation_id = finished.conversation_id.value_or("");
  args.account_id = account_id;
  args.agent_id = text_of(advisor, "id");
  args.model = text_of(advisor, "model");
  args.prompt = prompt;
  VELMAR_TRY(prepared, requests::prepare_request_in_savepoint(neighbours, root, store, args));
  Json review = std::move(*prepared);
  // This mark ties the review to the run it judges and keeps a finished review from getting a
  // review of its own.
  review["reviewOf"] = finished.id;
  // The review prompt is written in English, so the language is taken from the finished task: its
  // saved language text, else its request.
  const std::string language = finished.language_text ? *finished.language_text : prompts::request_prompt_text(task);
  if (auto set = requests::set_language_text(neighbours, store, review, language); !set) return set;
  review["status"] = "queued";
  review["logs"] = Json::array({"Advisor review of " + agent_name + "'s answer, set up on the agent"});
  const std::string id = text_of(review, "id");
  // The approval shares the task's id. Both are written in the same savepoint, so a queued review
  // is not kept without its approval.
  Json approval = {{"id", id}, {"status", "approved"}, {"at", now}, {"permission", "read-only"},
                   {"advisorOf", finished.id}};
  if (auto w = store::write_entity(store, store::EntityKind::approvals, approval); !w) return w;
  if (auto w = store::write_entity(store, store::EntityKind::tasks, review); !w) return w;
  if (!store::release_savepoint(store, "automatic_review")) return fail("Cannot save the advisor review");
  return {};
}

Result<bool> run_advisor_review_step(const requests::RequestServices& services, const Json& task, uint64_t now) {
  const requests::TaskRecord finished = requests::TaskRecord::from_json(task);
  // Reviews, summaries and quiet tasks stop here, before the lock is taken; otherwise each review
  // could call for another.
  if (finished.status != requests::task_status::kCompleted || finished.review_of || finished.memory_summary ||
      finished.quiet == true)
    return false;
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  store::WorkspaceStore& store = guard->store();
  // The lambda gathers its early returns in one outcome: false means no review is due and stays
  // silent, while an error leads to the note below. The lock is held throughout.
  auto outcome = [&]() -> Result<bool> {
    VELMAR_TRY(agent, store::read_entity(store, store::EntityKind::agents, finished.agent_id.value_or("")));
    if (!*agent) return false;
    const std::string advisor_id = text_of(**agent, "advisorId");
    if (advisor_id.empty() || advisor_id == text_of(**agent, "id")) return false;
    VELMAR_TRY(advisor, store::read_entity(store, store::EntityKind::agents, advisor_id));
    if (!*advisor) return false;
    // An advisor without a text permission counts as read-only; another permission means no
    // review, without an error.
    const std::string permission = is_text(**advisor, "permission") ? text_of(**advisor, "permission") : "read-only";
    if (permission != "read-only") return false;
    const std::string account = text_of(**advisor, "accountId");
    // This is an error and not a plain false, so that the user learns from the conversation why no
    // review came.
    if (account.empty() || account == "auto") return fail(std::string(kAdvisorNeedsAccount));
    std::string name = text_of(**agent, "name");
    if (name.empty()) name = "Agent";
    const std::string prompt = review_prompt_for_task(name, task);
    if (!store::begin_savepoint(store, "automatic_review")) return fail("Cannot prepare the advisor review");
    auto queued = queue_advisor_review(services.root, services.neighbours, store, task, account, **advisor, name,
                                       prompt, now);
    if (!queued) {
      (void)store::rollback_savepoint(store, "automatic_review");
      return std::unexpected(queued.error());
    }
    return true;
  }();
  // The note is written after the rollback, so it is not undone with the review. If the note
  // itself fails, the first error is still what the caller gets.
  if (!outcome) {
    if (std::string chat = finished.conversation_id.value_or(""); !chat.empty())
      (void)store::append_chat_message(store, chat, "assistant",
                                       "Kontrola poradcem se nespustila: " + outcome.error().message,
                                       Json{{"advisorNote", true}});
  }
  return outcome;
}

}  // namespace velmar::followups
