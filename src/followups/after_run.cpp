/*
 * Runs the follow-ups of a completed task one after the other; a task in another state gets none.
 * A step that fails or has nothing to do does not stop the next one.
 */
#include "followups/after_run.h"

#include "followups/reviews.h"
#include "followups/summaries.h"
#include "followups/titles.h"
#include "prompts/task_text.h"
#include "requests/task_queue.h"
#include "requests/task_record.h"
#include "store/workspace_lock.h"

namespace velmar::followups {

void run_followups(const requests::ServicesHandle& services, const nlohmann::json& task, uint64_t now) {
  const requests::TaskRecord record = requests::TaskRecord::from_json(task);
  if (!task.is_object() || record.status != requests::task_status::kCompleted) return;
  if (record.conversation_id) {
    // The guard lives only in this if, because the review and summary steps take the workspace
    // lock themselves.
    if (auto guard = store::lock_workspace(services->store))
      (void)name_untitled_conversation(guard->store(), *record.conversation_id, prompts::request_prompt_text(task));
  }
  if (auto review = run_advisor_review_step(*services, task, now); review && *review)
    requests::start_queued_tasks(services);
  if (auto summary = queue_conversation_summary(*services, task, false, now); summary && *summary)
    requests::start_queued_tasks(services);
}

}  // namespace velmar::followups
