// The user's local setup through the window's dispatcher: an instruction
// file of the user's Codex profile reviewed, bound to an agent and carried by
// that agent's next run; the local tools inventory; the catalog; a project's
// git state.
#include "integration_fixture.h"

namespace velmar::app::testing {
namespace {

// Tests put a "record <folder>" line in front of this script. Each event sits on its own "out"
// line, and the raw string ends with a line break, so text can be joined before it or after it.
constexpr const char* kCodexDone = R"(out {"type":"thread.started","thread_id":"th-reviewed"}
out {"type":"item.completed","item":{"id":"i0","type":"agent_message","text":"Done."}}
out {"type":"turn.completed","usage":{"input_tokens":10,"output_tokens":2}}
)";

// Follows one id and one digest through the calls: the digest from preview goes into apply, the id
// from apply must turn up in the task's environmentBindings, and the same id is later handed to
// disable.
TEST_F(IntegrationTest, ReviewedInstructionFileIsBoundAndReachesTheRun) {
  start();
  write("accounts", codex_account("codex-1"));
  add_agent("writer", {{"permission", "read-only"}, {"autoApprove", true}});
  // SetUp points HOME at the folder above this one and has already made exchange/hold inside the
  // profile. The inventory below must still count two items, so that folder may not show up as a
  // third.
  const fs::path profile = dir_ / "home" / ".codex";
  velmar::testing::write_file(profile / "AGENTS.md", "Answer in haiku.");
  velmar::testing::write_file(profile / "config.toml", "model = \"secret-model\"\n");

  Answer inventory = call("inspect_environment", {{"accountId", "codex-1"}, {"directory", profile.string()},
                                                  {"confirmed", true}});
  ASSERT_TRUE(inventory.ok()) << inventory.error();
  ASSERT_EQ(inventory.value()["items"].size(), 2u);
  EXPECT_EQ(inventory.value()["items"][1]["name"], "AGENTS.md");
  // The answer names the account although the directory is made up as well. Answer::error() gives
  // "<no error>" for a success, so an accepted call would fail this comparison too.
  EXPECT_EQ(call("inspect_environment", {{"accountId", "nobody"}, {"directory", "/x"}, {"confirmed", true}}).error(),
            "Account not found");

  // Shared arguments of preview and apply. The variants below are copies, so changing the path or
  // adding a digest in one does not leak into the other.
  Json where = {{"accountId", "codex-1"}, {"directory", profile.string()},
                {"path", (profile / "AGENTS.md").string()}, {"confirmed", true}};
  Answer preview = call("environment_action", {{"action", "preview"}, {"payload", where}});
  ASSERT_TRUE(preview.ok()) << preview.error();
  EXPECT_EQ(preview.value()["content"], "Answer in haiku.");
  // Previewing the settings file must succeed and still keep the model's value out of the content.
  // The check looks only for that value, not for what stands in its place.
  Json config = where;
  config["path"] = (profile / "config.toml").string();
  Answer hidden = call("environment_action", {{"action", "preview"}, {"payload", config}});
  ASSERT_TRUE(hidden.ok()) << hidden.error();
  EXPECT_EQ(hidden.value()["content"].get<std::string>().find("secret-model"), std::string::npos);

  Json apply = where;
  // The digest must come from the preview of this same path, AGENTS.md. It ties the binding to the
  // text that was previewed, not just to the file's name.
  apply.update({{"digest", preview.value()["digest"]}, {"agentId", "writer"}, {"projectId", ""}});
  Answer applied = call("environment_action", {{"action", "apply"}, {"payload", apply}});
  ASSERT_TRUE(applied.ok()) << applied.error();
  EXPECT_EQ(applied.value()["mode"], "reviewed-instructions");

  // The script and the variable that names it have to be in place before create_run, since the
  // fake agent may start as soon as the run is created.
  const fs::path record_dir = exchange_dir() / "record";
  velmar::testing::write_file(dir_ / "scenario.txt", "record " + record_dir.string() + "\n" + kCodexDone);
  ::setenv("FAKE_AGENT_SCENARIO", (dir_ / "scenario.txt").c_str(), 1);
  std::string chat = new_chat("codex-1", "writer");
  Answer created = call("create_run", run_args(chat, "codex-1", "writer", "Write the letter"));
  ASSERT_TRUE(created.ok()) << created.error();
  const std::string id = created.value()["id"].get<std::string>();
  // Read straight after create_run, without waiting for the agent: the binding and the snapshot
  // text belong to the stored task from its creation, not to its outcome.
  Json record = task(id);
  ASSERT_EQ(record["environmentBindings"].size(), 1u);
  EXPECT_EQ(record["environmentBindings"][0]["id"], applied.value()["id"]);
  EXPECT_NE(record["projectContext"].get<std::string>().find("User-reviewed instruction snapshot: AGENTS.md"),
            std::string::npos);
  // Comes before the recorded files are read, because until the run has ended they may be missing
  // or half written.
  ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);
  // Standard input and arguments are searched as one text, so the test holds whichever of the two
  // carries the instructions to the program.
  const std::string given = velmar::testing::read_file(record_dir / "stdin") +
                            velmar::testing::read_file(record_dir / "args");
  EXPECT_NE(given.find("Answer in haiku."), std::string::npos);

  // Switched off, the next run goes without it.
  Answer off = call("environment_action",
                    {{"action", "disable"}, {"payload", {{"accountId", "codex-1"}, {"id", applied.value()["id"]}}}});
  ASSERT_TRUE(off.ok()) << off.error();
  // Same chat, account and agent as the first run, so the disabled binding is the difference that
  // empties the list.
  Answer next = call("create_run", run_args(chat, "codex-1", "writer", "Again"));
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_TRUE(task(next.value()["id"].get<std::string>())["environmentBindings"].empty());
  // The status is not checked here. The wait lets the second run finish before the test's folders
  // go away.
  wait_final(next.value()["id"].get<std::string>());
}

// A tool installed outside PATH (in the user's own bin folder) reaches the
// PATH of a run whose approved commands name it.
TEST_F(IntegrationTest, ApprovedLocalToolsFolderLeadsTheRunsPath) {
  start();
  // SetUp limits PATH to the fake agents, /usr/bin and /bin, so this folder can't reach the run by
  // simply being inherited.
  const fs::path own_bin = dir_ / "home" / ".local" / "bin";
  velmar::testing::write_file(own_bin / "blender", "#!/bin/sh\nexit 0\n");
  // A program needs its execute bit to count as runnable; owner_all sets it along with read and
  // write.
  fs::permissions(own_bin / "blender", fs::perms::owner_all);
  write("accounts", codex_account("codex-1"));
  add_agent("worker", {{"permission", "full"}, {"allowedCommands", {"blender"}}});
  // Declared in the test body so that the folder outlives the run, which is waited for below.
  velmar::testing::TempDir project("tools-project");
  write("projects", {{"id", "p"}, {"name", "P"}, {"folder", project.path().string()}});
  const fs::path record_dir = exchange_dir() / "record";
  velmar::testing::write_file(dir_ / "scenario.txt", "record " + record_dir.string() + "\n" + kCodexDone);
  ::setenv("FAKE_AGENT_SCENARIO", (dir_ / "scenario.txt").c_str(), 1);
  Answer created = call("create_run", run_args(new_chat("codex-1", "worker", "p"), "codex-1", "worker", "Check"));
  ASSERT_TRUE(created.ok()) << created.error();
  const std::string id = created.value()["id"].get<std::string>();
  ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);
  // The trailing colon matters: the folder must be the whole first entry with more entries after
  // it. A PATH that holds it further back, or holds nothing else, fails.
  EXPECT_TRUE(velmar::testing::read_file(record_dir / "path").starts_with(own_bin.string() + ":"))
      << velmar::testing::read_file(record_dir / "path");
}

TEST_F(IntegrationTest, LocalToolsCatalogAndProjectShortcutsAnswerThroughTheDispatcher) {
  start();
  Answer inventory = call("local_tools_action", {{"action", "inspect"}, {"payload", {{"confirmed", true}}}});
  ASSERT_TRUE(inventory.ok()) << inventory.error();
  // The count and the position are both pinned: a tool added to the list, or one moved ahead of
  // git, means changing these lines.
  EXPECT_EQ(inventory.value()["tools"].size(), 6u);
  EXPECT_EQ(inventory.value()["tools"][3]["id"], "git");
  EXPECT_EQ(inventory.value()["tools"][3]["status"], "found");
  // The id asked for is "Git" with a capital, unlike the "git" listed above, and it is refused
  // with an error.
  EXPECT_EQ(call("local_tools_action", {{"action", "preview-install"}, {"payload", {{"toolId", "Git"}, {"confirmed", true}}}})
                .error(),
            "Unsupported program");
  // Written under the test's HOME before the catalog is asked for; the description expected below
  // comes from this front matter.
  velmar::testing::write_file(dir_ / "home" / ".claude" / "skills" / "tone" / "SKILL.md",
                              "---\nname: tone\ndescription: Keep it warm.\n---\n");
  Answer catalog = call("local_catalog", Json::object());
  ASSERT_TRUE(catalog.ok()) << catalog.error();
  EXPECT_EQ(catalog.value()["claude"]["skills"][0]["description"], "Keep it warm.");
  // Having no personal plugins is a success with an empty array, not an error.
  Answer personal = call("personal_plugins", Json::object());
  ASSERT_TRUE(personal.ok()) << personal.error();
  EXPECT_EQ(personal.value(), Json::array());
  EXPECT_EQ(call("install_plugin", {{"name", "Docs"}}).error(), "Unknown plugin name");

  // This folder is never created, and the call answers with an error. The existing folder without
  // a repository below gets a success instead.
  Answer missing = call("dev_tools", {{"action", "git"}, {"folder", (dir_ / "nowhere").string()}});
  EXPECT_EQ(missing.error(), "The project has no folder yet");
  // Git looks for a repository in parent folders as well. With the ceiling set to the test's
  // folder it stops there, so a repository around the temporary folder can't turn the answer into
  // true. The variable is emptied right after the call.
  fs::create_directories(dir_ / "project");
  ::setenv("GIT_CEILING_DIRECTORIES", dir_.path().string().c_str(), 1);
  Answer plain = call("dev_tools", {{"action", "git"}, {"folder", (dir_ / "project").string()}});
  ::setenv("GIT_CEILING_DIRECTORIES", "", 1);
  ASSERT_TRUE(plain.ok()) << plain.error();
  // Compares the whole object, so an extra field fails as well. The inner parentheses keep the
  // macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(plain.value(), (Json{{"repo", false}}));
}

}  // namespace
}  // namespace velmar::app::testing
