/*
 * Pins which status moves are allowed and what the JSON records for task events and decisions
 * contain, by calling the functions directly without a store.
 */
#include <gtest/gtest.h>

#include "requests/task_records.h"

namespace velmar::requests {
namespace {

TEST(TaskRecords, StatusMoves) {
  struct Case {
    std::string_view from, to;
    bool allowed;
  };
  // A task has to pass through each stage: waiting-approval reaches running only by way of queued,
  // and queued reaches completed only by way of running. Completed, rejected and blocked tasks
  // refuse the moves tried here.
  const Case cases[] = {
      {"preparing-attachments", "waiting-approval", true}, {"preparing-attachments", "failed", true},
      {"waiting-approval", "queued", true},                {"waiting-approval", "rejected", true},
      {"queued", "running", true},                         {"queued", "blocked", true},
      {"running", "completed", true},                      {"running", "cancelled", true},
      {"cancelling", "interrupted", true},                 {"queued", "interrupted", true},
      {"completed", "interrupted", false},                 {"waiting-approval", "running", false},
      {"rejected", "queued", false},                       {"blocked", "running", false},
      {"queued", "completed", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_allowed_transition(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
  EXPECT_TRUE(is_active_status("cancelling"));
  // A near miss of "completed": an unknown word does not count as active.
  EXPECT_FALSE(is_active_status("complete"));
  EXPECT_TRUE(is_final_status("interrupted"));
}

TEST(TaskRecords, EventAndDecisionShapes) {
  nlohmann::json event = make_task_event("t1", "running");
  EXPECT_EQ(event.size(), 4u);
  EXPECT_EQ(event["id"].get<std::string>().size(), 36u);
  // The text is grouped 8-4-4-4-12, so the third group starts at index 8 + 1 + 4 + 1 = 14.
  EXPECT_EQ(event["id"].get<std::string>()[14], '4');  // version 4
  EXPECT_NE(event["id"], make_task_event("t1", "running")["id"]);
  EXPECT_EQ(event["taskId"], "t1");
  EXPECT_TRUE(make_task_event("t1", nullptr)["status"].is_null());

  nlohmann::json approval = make_decision_approval("t1", approval_status::kApproved, "agent-setting");
  EXPECT_EQ(approval.size(), 4u);
  EXPECT_EQ(approval["permission"], "agent-setting");
  EXPECT_GT(approval["at"].get<long long>(), 0);
}

}  // namespace
}  // namespace velmar::requests
