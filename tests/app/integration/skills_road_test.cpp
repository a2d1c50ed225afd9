// An agent's skills through the window's dispatcher: the built-in list, a
// skill folder previewed, refused after a change, applied, carried by the
// next run's task, and removed.
#include "integration_fixture.h"

namespace velmar::app::testing {
namespace {

// A complete run in three events. The test puts a record line in front of it.
constexpr const char* kCodexDone = R"(out {"type":"thread.started","thread_id":"th-skills"}
out {"type":"item.completed","item":{"id":"i0","type":"agent_message","text":"Done."}}
out {"type":"turn.completed","usage":{"input_tokens":10,"output_tokens":2}}
)";

TEST_F(IntegrationTest, SkillFolderIsReviewedBoundAndReachesTheRun) {
  start();
  write("accounts", codex_account("codex-1"));
  // The skills are given out of alphabetical order on purpose: the task record is expected to list
  // bug-fix before web-qa.
  add_agent("writer", {{"permission", "read-only"}, {"autoApprove", true}, {"velmarSkills", {"web-qa", "bug-fix"}}});
  fs::path folder = dir_ / "skills" / "writer";
  velmar::testing::write_file(folder / "SKILL.md", "---\nname: writer\ndescription: Write well.\n---\n");
  velmar::testing::write_file(folder / "references" / "guide.md", "Guide text.");

  // Shared by both previews and, with more fields, by the apply, so that they all speak of the
  // same folder and account.
  Json where = {{"accountId", "codex-1"}, {"directory", folder.string()}, {"path", (folder / "SKILL.md").string()},
                {"confirmed", true}};
  Answer preview = call("environment_action", {{"action", "preview-native"}, {"payload", where}});
  ASSERT_TRUE(preview.ok()) << preview.error();
  EXPECT_EQ(preview.value()["canApply"], true);
  // Index 1 is the guide: SKILL.md comes first in the package, and files in subfolders are
  // included with their text.
  EXPECT_EQ(preview.value()["files"][1]["content"], "Guide text.");
  Json apply = where;
  apply.update({{"digest", preview.value()["digest"]}, {"agentId", "writer"}, {"projectId", ""}});

  // Changes a referenced file and not SKILL.md, which shows that the digest covers the whole
  // package.
  velmar::testing::write_file(folder / "references" / "guide.md", "Guide text, edited.");
  Answer stale = call("environment_action", {{"action", "apply-native"}, {"payload", apply}});
  EXPECT_EQ(stale.error(), "Skill package changed since preview. Review it again.");

  // A new preview gives the digest of the edited text; the rest of the payload can stay as it was.
  apply["digest"] = call("environment_action", {{"action", "preview-native"}, {"payload", where}}).value()["digest"];
  Answer applied = call("environment_action", {{"action", "apply-native"}, {"payload", apply}});
  ASSERT_TRUE(applied.ok()) << applied.error();
  EXPECT_EQ(applied.value()["accountId"], "codex-1");
  // The account is checked before the folder, so this answer comes although the directory is
  // unsuitable as well.
  EXPECT_EQ(call("environment_action", {{"action", "apply-native"}, {"payload", {{"directory", "/"}}}}).error(),
            "Choose an account");

  // The fake records where it ran and what it was given.
  const fs::path record_dir = exchange_dir() / "record";
  velmar::testing::write_file(dir_ / "scenario.txt", "record " + record_dir.string() + "\n" + kCodexDone);
  ::setenv("FAKE_AGENT_SCENARIO", (dir_ / "scenario.txt").c_str(), 1);
  std::string chat = new_chat("codex-1", "writer");
  Answer created = call("create_run", run_args(chat, "codex-1", "writer", "Write the letter"));
  ASSERT_TRUE(created.ok()) << created.error();
  // The record is read right after creation: the skills and their file contents are already fixed
  // in the task and do not depend on the folder later.
  Json record = task(created.value()["id"].get<std::string>());
  EXPECT_EQ(record["velmarSkills"], Json::array({"bug-fix", "web-qa"}));
  ASSERT_EQ(record["nativeSkills"].size(), 1u);
  EXPECT_EQ(record["nativeSkills"][0]["files"][1]["content"], "Guide text, edited.");
  EXPECT_NE(record["projectContext"].get<std::string>().find("Reviewed resource writer/references/guide.md"),
            std::string::npos);
  const std::string id = created.value()["id"].get<std::string>();
  ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);
  // The run works in its own staged skill workspace, gone after the run,
  // with the built-in skills server and Codex's own instructions off.
  std::string cwd = velmar::testing::read_file(record_dir / "cwd");
  // The recorded path ends with a line break, which has to go before the path can be looked up on
  // disk.
  cwd.pop_back();
  EXPECT_TRUE(cwd.starts_with((root() / "skill-runs").string())) << cwd;
  EXPECT_FALSE(fs::exists(cwd));
  const std::string args = velmar::testing::read_file(record_dir / "args");
  EXPECT_NE(args.find("skills.include_instructions=false"), std::string::npos) << args;
  EXPECT_NE(args.find("mcp_servers.velmar_skills.args=[\"--velmar-skills-mcp\"]"), std::string::npos) << args;

  // Disabling needs the id that the apply returned. It keeps the settings record and turns enabled
  // to false, so the entry can still be read afterwards.
  Json off = {{"accountId", "codex-1"}, {"id", applied.value()["id"]}};
  Answer removed = call("environment_action", {{"action", "disable"}, {"payload", off}});
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(read("settings", applied.value()["id"].get<std::string>()).value()["enabled"], false);
}

}  // namespace
}  // namespace velmar::app::testing
