// Schedule proposals answered through their window command on a real
// workspace file: only a confirmation saves a schedule, and only once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "requests/request_fixture.h"
#include "prompts/setup_notes.h"
#include "schedules/proposals.h"
#include "tools/agents_server.h"

namespace velmar::schedules::testing {
namespace {

using requests::testing::RequestTest;

class ProposalTest : public RequestTest {
 protected:
  // The base fixture has to be set up first, because the account and the agent are written into
  // its workspace. The schedule services then share its request services, so both sides see the
  // same records.
  void SetUp() override {
    RequestTest::SetUp();
    add_account("codex-1", "codex", {{"models", {"gpt-5"}}});
    add_agent("worker", {{"accountId", "codex-1"}, {"permission", "read-only"}});
    services_s_ = std::make_shared<ScheduleServices>();
    services_s_->requests = services_;
    // The clock stands still at the moment the proposals carry in "at", so no suggestion ages
    // during a test.
    services_s_->now = [] { return uint64_t{1'750'000'000}; };
  }
  // Writes the proposal straight into the settings table, in the pending state. Keys in extra
  // replace the defaults, which is how a test gets a proposal that cannot be saved.
  void propose(const std::string& id, Json extra = Json::object()) {
    Json p = {{"id", "schedule-proposal:" + id}, {"kind", "schedule-proposal"}, {"status", "pending"},
              {"at", 1'750'000'000}, {"agentId", "worker"}, {"accountId", ""}, {"name", "Morning news"},
              {"prompt", "Read the news"}, {"time", "07:00"}, {"days", {1, 2, 3, 4, 5}}, {"moreTimes", Json::array()}};
    p.update(extra);
    write("settings", p);
  }
  Result<Json> act(const std::string& action, const Json& payload) {
    return schedule_proposal_action(*services_s_, action, payload);
  }
  // Proposals live in the same table as schedules, so the records are told apart by their kind.
  size_t schedules() {
    size_t n = 0;
    for (const Json& r : list("settings")) n += r.value("kind", "") == "schedule";
    return n;
  }
  ScheduleHandle services_s_;
};

TEST_F(ProposalTest, ConfirmSavesOnceEditAndDismissSaveNothing) {
  propose("a");
  // A refused confirmation does not use up the suggestion: the next call with the same id
  // succeeds.
  EXPECT_EQ(act("confirm", {{"id", "schedule-proposal:a"}}).error().message,
            "Confirm the schedule, including whether its runs start without asking");
  auto saved = act("confirm", {{"id", "schedule-proposal:a"}, {"confirmed", true}});
  ASSERT_TRUE(saved) << saved.error().message;
  // When the payload does not mention automatic starts, the saved schedule asks before each run.
  EXPECT_EQ((*saved)["autoApprove"], false);
  // The answered proposal keeps the id of the schedule it became.
  EXPECT_EQ(read("settings", "schedule-proposal:a").value()["scheduleId"], (*saved)["id"]);
  EXPECT_EQ(act("confirm", {{"id", "schedule-proposal:a"}, {"confirmed", true}}).error().message,
            "This suggestion was already answered");
  EXPECT_EQ(schedules(), 1u);

  propose("b");
  // Editing hands the values back for the form and saves no schedule, but it already counts as the
  // answer, so the later confirmation is refused.
  auto edited = act("edit", {{"id", "schedule-proposal:b"}});
  ASSERT_TRUE(edited);
  EXPECT_EQ((*edited)["autoApprove"], true);
  EXPECT_EQ(act("confirm", {{"id", "schedule-proposal:b"}, {"confirmed", true}}).error().message,
            "This suggestion was already answered");
  propose("c");
  EXPECT_EQ(*act("dismiss", {{"id", "schedule-proposal:c"}}), true);
  // The one schedule is still the one from proposal "a".
  EXPECT_EQ(schedules(), 1u);

  // An id without the proposal prefix and a well-formed id with no record behind it give different
  // messages.
  EXPECT_EQ(act("edit", {{"id", "schedule:x"}}).error().message, "Unknown suggestion");
  EXPECT_EQ(act("edit", {{"id", "schedule-proposal:gone"}}).error().message, "The suggestion no longer exists");
  // Proposal "c" was dismissed above, yet the message is about the action, so the action name is
  // judged before the state of the proposal.
  EXPECT_EQ(act("accept", {{"id", "schedule-proposal:c"}}).error().message, "Unknown proposal action");

  // A proposal whose schedule is refused leaves nothing and stays pending.
  propose("d", {{"agentId", "nobody"}});
  EXPECT_FALSE(act("confirm", {{"id", "schedule-proposal:d"}, {"confirmed", true}}));
  // The proposal must not be marked as answered before the schedule is stored, or a refused save
  // would leave the user nothing to confirm again.
  EXPECT_EQ(read("settings", "schedule-proposal:d").value()["status"], "pending");
  EXPECT_EQ(schedules(), 1u);
}

TEST(ProposalText, DescribesTheProposedSchedule) {
  // Days 1 to 5 are summed up as weekdays and all seven as "every day". Other choices are listed
  // in the order given, so {3, 1} reads "Wed, Mon".
  EXPECT_EQ(tools::describe_schedule_proposal({{"kind", "daily"}, {"time", "07:00"}, {"moreTimes", {"19:00"}}, {"days", {1, 2, 3, 4, 5}}}),
            "a task at 07:00, 19:00, on weekdays (Mon to Fri)");
  EXPECT_EQ(tools::describe_schedule_proposal({{"time", "07:00"}, {"days", {3, 1}}}), "a task at 07:00, on Wed, Mon");
  EXPECT_EQ(tools::describe_schedule_proposal({{"time", "07:00"}, {"days", Json::array()}}), "a task at 07:00, on ");
  EXPECT_EQ(tools::describe_schedule_proposal({{"kind", "watch"}, {"everyMinutes", 30}, {"time", "08:00"}, {"until", "18:00"},
                                        {"days", {1, 2, 3, 4, 5, 6, 7}}}),
            "a check every 30 minutes from 08:00 to 18:00, every day; it starts at every check");
  // Pins the prompt's length in bytes, so any change to its wording that alters the length has to
  // be made here too.
  EXPECT_EQ(prompts::schedule_proposal_prompt().size(), 219u);

}

}  // namespace
}  // namespace velmar::schedules::testing
