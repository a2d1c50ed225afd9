// An agent program's own skills in the real window: a skill folder is
// previewed and applied to one agent on a Codex account, then the stored
// version is reused for another agent on a Claude Code account and one
// project, after its preview; the folder changed in between and the reused
// skill is still the reviewed version.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "stand_in_service.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"
#include "window_page.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Adds two helpers to the shared window test: one opens an agent's page up to its skill form, the
// other reads the stored skill bindings back. The test makes its changes by clicking in the page
// and judges them by those records, so it checks what was saved as well as what is shown.
class NativeSkillsWindow : public velmar::testing::StandInWindowTest {
 protected:
  NativeSkillsWindow() : StandInWindowTest("native-skills", {}) {}

  // Returns only when the skill form is there, so callers can fill it at once. A failed ASSERT
  // ends this helper but not the calling test, which then fails at its next step.
  void open_agent(const std::string& name) {
    ASSERT_TRUE(click(".rail-item[data-view=agents]"));
    // dump() turns the name into a quoted and escaped string that is also valid in a script, so
    // quotes in a name do no harm.
    const std::string row = "[...document.querySelectorAll('.simple-list .list-row')].find(b => b.textContent.includes(" +
                            json(name).dump() + "))";
    ASSERT_TRUE(wait_for(row));
    ASSERT_TRUE(driver_.execute(row + ".click(); return true;").get<bool>());
    ASSERT_TRUE(wait_for("document.querySelector('#native-skill-folder')")) << text("main");
  }
  // Takes a fresh snapshot on each call and returns copies, so a result kept from earlier does not
  // follow later changes.
  std::vector<json> bindings() {
    std::vector<json> found;
    const json snapshot = workspace("bootstrap", json::object());
    for (const auto& s : snapshot["ok"]["settings"])
      if (s.value("kind", std::string()) == "environment-binding" && s.value("mode", std::string()) == "native-skill")
        found.push_back(s);
    return found;
  }
};

// Ada gets the skill from the folder, the folder is then changed, and Bob gets it from Ada's
// binding. The change in between is the point: without it, reading the folder again and reusing
// the stored version would look the same.
TEST_F(NativeSkillsWindow, AReviewedSkillIsAppliedAndItsStoredVersionReusedForAnotherAgent) {
  ASSERT_TRUE(wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  // Both ids and methods are plain C strings, so the comparisons below go through std::string;
  // comparing them directly would compare addresses. The aliases become "Codex here" and "Claude
  // here", which later waits look for.
  for (const auto& [id, method] : {std::pair{"codex-skill1", "codex"}, std::pair{"claude-skill1", "claude-code"}}) {
    ASSERT_TRUE(workspace("save", {{"kind", "accounts"},
                                   {"value",
                                    {{"id", id},
                                     {"alias", std::string(method == std::string("codex") ? "Codex" : "Claude") + " here"},
                                     {"method", method},
                                     {"provider", method == std::string("codex") ? "openai" : "anthropic"},
                                     {"profile", "isolated"}}}})
                    .contains("ok"));
  }
  ASSERT_TRUE(page_.add_agent("agent-ada", "Ada", "codex-skill1"));
  ASSERT_TRUE(page_.add_agent("agent-bob", "Bob", "claude-skill1"));
  ASSERT_TRUE(workspace("save", {{"kind", "projects"}, {"value", {{"id", "project-bakery"}, {"name", "Bakery"}}}})
                  .contains("ok"));
  const fs::path folder = home_.path() / "skills" / "writer";
  fs::create_directories(folder);
  // The name in the header, not the folder's name, is the "writer" expected in the lists; here the
  // two agree.
  velmar::testing::write_file(folder / "SKILL.md", "---\nname: writer\ndescription: Write well.\n---\n\n# Writer\n");
  // The records were saved past the page, so it is reloaded to show them.
  ASSERT_TRUE(page_.reload_home());

  open_agent("Ada");
  ASSERT_TRUE(fill("#native-skill-account", "codex-skill1"));
  ASSERT_TRUE(fill("#native-skill-folder", folder.string()));
  // The preview comes first, and applying waits until it is shown.
  ASSERT_TRUE(click("[data-action=preview-skill]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-skill-preview]')", 30s)) << text("main");
  ASSERT_TRUE(click("[data-action=apply-skill]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-list=bound-skills]').textContent.includes('writer on Codex here')",
                       30s))
      << text("main");
  ASSERT_EQ(bindings().size(), 1u);
  // Kept as a copy to compare with after the reuse, when a second binding exists.
  const json first = bindings()[0];

  // The folder changes; the reuse takes the reviewed version, not the folder.
  velmar::testing::write_file(folder / "SKILL.md", "---\nname: writer\ndescription: Changed.\n---\n\n# Changed\n");
  open_agent("Bob");
  ASSERT_TRUE(fill("#native-skill-account", "claude-skill1"));
  // Only Bob's binding is limited to a project; Ada's was applied without choosing one.
  ASSERT_TRUE(fill("#native-skill-project", "project-bakery"));
  // Nothing is selected by the test: the source offered first must already be Ada's binding,
  // labelled with skill, agent and account. The ?. steps give undefined while the list is not
  // there yet, so the wait goes on instead of failing.
  ASSERT_TRUE(wait_for("document.querySelector('#reuse-skill-source')?.selectedOptions[0]?.textContent === "
                       "'writer · Ada · Codex here'"))
      << text("[data-section=reuse-skill]");
  ASSERT_TRUE(click("[data-action=preview-reuse-skill]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-reuse-preview]')", 30s)) << text("[data-section=reuse-skill]");
  EXPECT_NE(text("[data-reuse-preview]").find("Reuse this exact reviewed version only."), std::string::npos);
  page_.keep_light_and_dark("[data-section=reuse-skill]", "native-skill-reuse");
  ASSERT_TRUE(click("[data-action=reuse-skill]"));
  // Asks for both the closed preview and the new entry, so the bindings are not read while the
  // reuse is still under way.
  ASSERT_TRUE(wait_for("!document.querySelector('[data-reuse-preview]') && "
                       "document.querySelector('[data-list=bound-skills]').textContent.includes('writer on Claude here')",
                       30s))
      << text("main");

  const std::vector<json> all = bindings();
  ASSERT_EQ(all.size(), 2u);
  // The order of the two records is not relied on: the one whose id differs from Ada's is the new
  // one.
  const json& reused = all[0]["id"] == first["id"] ? all[1] : all[0];
  EXPECT_EQ(reused["accountId"], "claude-skill1");
  EXPECT_EQ(reused["agentId"], "agent-bob");
  EXPECT_EQ(reused["projectId"], "project-bakery");
  EXPECT_EQ(reused["sourceBindingId"], first["id"]);
  // The changed folder has other content, so an equal digest and equal files show that the stored
  // version was used.
  EXPECT_EQ(reused["digest"], first["digest"]);
  EXPECT_EQ(reused["files"], first["files"]);
}

}  // namespace
