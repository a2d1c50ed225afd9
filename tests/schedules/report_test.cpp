// Background conversations and the report pointer of a scheduled run, on a
// real workspace file with the conversation search.
#include <gtest/gtest.h>

#include "requests/request_fixture.h"
#include "schedules/reports.h"

namespace velmar::schedules::testing {
namespace {

using requests::testing::RequestTest;

class ReportTest : public RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    add_account("codex-1", "codex", {{"models", {"gpt-5"}}});
    add_agent("worker", {{"accountId", "codex-1"}});
  }
  std::set<std::string> background() {
    auto guard = lock();
    return *collect_background_conversation_ids(guard.store());
  }
};

TEST_F(ReportTest, BackgroundSetAndThePointerInTheAgentsOwnChat) {
  const std::string report = new_chat("codex-1", "worker");
  const std::string mixed = new_chat("codex-1", "worker");
  const std::string named = new_chat("codex-1", "worker");
  add_queued("worker", report, 10, {{"scheduleId", "schedule:a"}, {"status", "completed"}});
  add_queued("worker", report, 11, {{"reviewOf", "x"}, {"status", "completed"}});  // a review keeps it background
  add_queued("worker", mixed, 12, {{"scheduleId", "schedule:a"}, {"status", "completed"}});
  add_queued("worker", mixed, 13, {{"status", "completed"}});  // the user typed here later
  write("settings", {{"id", "schedule:a"}, {"kind", "schedule"}, {"name", "   "}, {"conversationId", named}});
  EXPECT_EQ(background(), (std::set<std::string>{report, named}));

  // Only background chats: no own chat, no pointer.
  {
    auto guard = lock();
    auto own = list_agent_native_chats(guard.store(), "worker");
    ASSERT_TRUE(own);
    ASSERT_TRUE(own->has_value());
    EXPECT_EQ(**own, mixed);
    Json task = {{"conversationId", report}, {"agentId", "worker"}};
    ASSERT_TRUE(post_schedule_report_link(guard.store(), task, {{"id", "schedule:a"}, {"name", "  "}}));
  }
  Json posted = messages(mixed);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_TRUE(posted[0]["text"].get<std::string>().starts_with("Done: \u201cVelmar\u201d ("));
  EXPECT_EQ(posted[0]["metadata"], Json({{"reportConversation", report}, {"scheduleId", "schedule:a"}}));
  // A run that reported into the own chat itself posts nothing.
  {
    auto guard = lock();
    ASSERT_TRUE(post_schedule_report_link(guard.store(), {{"conversationId", mixed}, {"agentId", "worker"}},
                                          {{"id", "schedule:a"}}));
  }
  EXPECT_EQ(messages(mixed).size(), 1u);
}

}  // namespace
}  // namespace velmar::schedules::testing
