// The project card through the window's command: its default, saving with
// the section limit, and the agents' proposals accepted or dismissed.
#include "integration_fixture.h"

namespace velmar::app::testing {
namespace {

// Builds a stored proposal for project p1. With replace set, accepting it overwrites the section;
// otherwise the text is added on a new line.
Json proposal(const std::string& uuid, const std::string& section, const std::string& text, bool replace) {
  return {{"id", "project-card-proposal:" + uuid}, {"kind", "project-card-proposal"}, {"projectId", "p1"},
          {"section", section}, {"text", text}, {"replace", replace}, {"agentId", "ada"}, {"at", 1}};
}

// The steps build on each other: the limit cases leave "about" full at 4000 characters, which
// later makes the third proposal impossible to accept.
TEST_F(IntegrationTest, ProjectCardSavesWithinItsLimitAndTakesProposals) {
  start();
  auto act = [&](const std::string& action, Json payload) {
    return call("project_card_action", {{"action", action}, {"payload", std::move(payload)}});
  };
  Answer fresh = act("get", {{"projectId", "p1"}});
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ(fresh.value()["card"], (Json{{"id", "project-card:p1"}, {"kind", "project-card"}, {"projectId", "p1"},
                                         {"about", ""}, {"decisions", ""}, {"now", ""}, {"brand", ""}}));
  EXPECT_EQ(fresh.value()["proposals"], Json::array());
  // Reading the default card must not create a record.
  EXPECT_FALSE(read("settings", "project-card:p1"));

  // Counted before trimming: 3990 letters and 20 spaces are too many.
  struct Case {
    Json sections;
    // Empty when the save is expected to succeed.
    std::string error;
  };
  // The second case pairs a valid "now" with an "about" of 4010 characters, to show that one bad
  // section stops the whole save. The accepted case comes last.
  const Case limits[] = {
      {{{"about", std::string(4001, 'a')}}, "A part of the project card can have at most 4000 characters"},
      {{{"now", "ok"}, {"about", std::string(3990, 'a') + std::string(20, ' ')}}, "A part of the project card can have at most 4000 characters"},
      {{{"about", std::string(4000, 'a')}}, ""},
  };
  for (const auto& c : limits) {
    Answer saved = act("save", {{"projectId", "p1"}, {"sections", c.sections}});
    EXPECT_EQ(saved.ok() ? "" : saved.error(), c.error);
  }
  EXPECT_EQ(read("settings", "project-card:p1").value_or(Json::object()).value("now", ""), "");  // the failed save wrote nothing

  // One save covers four rules: text is trimmed, a value that is not a string leaves the section
  // empty, an unknown section is dropped, and a section not sent keeps its text.
  Answer now = act("save", {{"projectId", "p1"}, {"sections", {{"now", "  launch  "}, {"brand", 7}, {"other", "x"}}}});
  ASSERT_TRUE(now.ok()) << now.error();
  EXPECT_EQ(now.value()["now"], "launch");
  EXPECT_EQ(now.value()["about"], std::string(4000, 'a'));
  EXPECT_EQ(now.value()["brand"], "");
  EXPECT_FALSE(now.value().contains("other"));
  EXPECT_TRUE(now.value()["updatedAt"].is_number_unsigned());

  write("settings", proposal("1", "now", "  beta  ", false));
  write("settings", proposal("2", "decisions", "Use one page", true));
  write("settings", proposal("3", "about", "more", false));
  // Has another kind, so it must not be listed, accepted or deleted as a proposal.
  write("settings", {{"id", "profile-x"}, {"kind", "other"}});
  Answer listed = act("get", {{"projectId", "p1"}});
  ASSERT_EQ(listed.value()["proposals"].size(), 3u) << listed.value().dump(2);

  Answer appended = act("accept", {{"id", "project-card-proposal:1"}});
  ASSERT_TRUE(appended.ok()) << appended.error();
  EXPECT_EQ(appended.value()["now"], "launch\nbeta");
  // Blank text is refused without using up the proposal: the next call accepts the same id.
  EXPECT_EQ(act("accept", {{"id", "project-card-proposal:2"}, {"text", "   "}}).error(), "Write the text for the project card");
  // Text sent with the acceptance wins over the stored "Use one page" and is trimmed too.
  Answer replaced = act("accept", {{"id", "project-card-proposal:2"}, {"text", " Use esbuild "}});
  EXPECT_EQ(replaced.value()["decisions"], "Use esbuild");
  // "about" already holds 4000 characters, so adding "more" would pass the limit.
  EXPECT_EQ(act("accept", {{"id", "project-card-proposal:3"}}).error(),
            "This part of the project card is full (4000 characters). Shorten it first, then accept again");
  EXPECT_EQ(act("accept", {{"id", "profile-x"}}).error(), "This proposal is no longer there");

  // Dismissing twice gives true both times, so a repeated click is harmless.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(act("dismiss", {{"id", "project-card-proposal:3"}}).value(), true);
  // Also answers true for a record that is no proposal, but leaves it in place.
  EXPECT_EQ(act("dismiss", {{"id", "profile-x"}}).value(), true);
  EXPECT_TRUE(read("settings", "profile-x"));
  EXPECT_EQ(act("get", {{"projectId", "p1"}}).value()["proposals"], Json::array());
  EXPECT_EQ(act("Get", {{"projectId", "p1"}}).error(), "Unknown project card action");
}

}  // namespace
}  // namespace velmar::app::testing
