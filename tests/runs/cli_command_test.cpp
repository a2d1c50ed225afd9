/*
 * Checks how a task and an account are turned into the command line, environment and settings of
 * the Codex, Claude Code and Gemini programs. No program is started: the fixture's build() fills a
 * plan and passes it to build_cli_run_command, and the tests inspect the result. Most look for
 * runs of neighbouring arguments, so that an option is checked together with its value; a few
 * compare the whole line. The Gemini test also reads back the settings file that building the
 * command leaves in the run's home.
 */
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "runs/cli_command.h"

namespace velmar::engine::testing {
namespace {

using Args = std::vector<std::string>;

class CliCommandTest : public EngineTest {
 protected:
  // A task that names no access is planned as "folder", so tests leave the member out when they
  // want that row. A failed build comes back as the Result's error for the caller to look at.
  Result<CliCommand> build(const Json& task, const Json& account, bool work_mode, std::vector<fs::path> dirs = {}) {
    accounts::AgentCliCommand base;
    base.program = "/opt/agent";
    base.environment = {{"PATH", "/usr/bin:/bin"}, {"HOME", (dir_ / "home").string()}};
    std::string access = task.value("access", "folder");
    CliRunPlan plan{task, account, dir_.path(), dir_ / "runs" / "r1", work_mode, access, false, {}, std::move(dirs), "/opt/velmar"};
    return build_cli_run_command(plan, base);
  }
  // For tests that expect the build to succeed: an error is thrown with its message, which fails
  // the test at once instead of leaving an empty list to compare.
  Args args(const Json& task, const Json& account, bool work_mode) {
    auto built = build(task, account, work_mode);
    if (!built) throw std::runtime_error(built.error().message);
    return built->spec.args;
  }
  // True when the arguments of run stand next to each other, in that order, somewhere in all.
  // {"--sandbox", "read-only"} is not found if another argument stands between the two.
  static bool has_run(const Args& all, const Args& run) {
    return std::search(all.begin(), all.end(), run.begin(), run.end()) != all.end();
  }
  const Json codex_ = {{"id", "c1"}, {"method", "codex"}};
};

TEST_F(CliCommandTest, CodexWorkModeWithoutAccessIsTheFolderRow) {
  // The whole line is compared, so an added, dropped or moved argument fails here. The lone "-"
  // makes Codex read the prompt from standard input.
  Args expected = {"exec", "--json", "--ephemeral", "--skip-git-repo-check", "-",
                   "--ignore-user-config", "--ignore-rules", "--disable", "hooks", "--disable", "plugins", "--disable", "apps",
                   "--disable", "skill_mcp_dependency_install", "--disable", "multi_agent", "--disable", "computer_use",
                   "--disable", "browser_use", "--disable", "in_app_browser", "-c", "project_doc_max_bytes=0",
                   "--sandbox", "workspace-write", "-c", "approval_policy=\"never\"", "-c",
                   "sandbox_workspace_write.network_access=false", "-c", "web_search=\"disabled\"", "-c", "mcp_servers={}",
                   "-c", "windows.sandbox=\"mxc\"", "--disable", "memories", "--disable", "shell_tool", "--model", "gpt-5"};
  EXPECT_EQ(args({{"id", "t"}, {"model", "gpt-5"}}, codex_, true), expected);
  // With work mode off the sandbox is read-only, even though the access still defaults to
  // "folder".
  Args read_only = args({{"id", "t"}}, codex_, false);
  EXPECT_TRUE(has_run(read_only, {"--sandbox", "read-only", "--disable", "shell_tool"}));
  // A project-read account is held by a named permission profile, which takes the place of the
  // --sandbox option.
  Args project_read = args({{"id", "t"}}, {{"id", "c1"}, {"method", "codex"}, {"execution", "project-read"}}, false);
  EXPECT_TRUE(has_run(project_read, {"-c", "default_permissions=\"halyx_readonly\""}));
  EXPECT_FALSE(has_run(project_read, {"--sandbox"}));
}

TEST_F(CliCommandTest, CodexToolFamiliesEffortsAndResumeLines) {
  Json task = {{"id", "t"}, {"access", "ask"}, {"toolsOff", {"edit", "web"}}};
  Args ask = args(task, codex_, true);
  EXPECT_TRUE(has_run(ask, {"--sandbox", "workspace-write", "-c", "approval_policy=\"on-request\"", "-c",
                            "approvals_reviewer=\"auto_review\""}));
  // Counted, because has_run would also be content with a second copy of the setting.
  EXPECT_EQ(std::count(ask.begin(), ask.end(), "web_search=\"disabled\""), 1);
  task["access"] = "folder";
  Args folder = args(task, codex_, true);
  EXPECT_EQ(std::count(folder.begin(), folder.end(), "web_search=\"disabled\""), 1);  // only the work-mode row's

  // The account lists the efforts of model m up to "high", so "ultra" and "max" come down to
  // "high". A model without a list gets "xhigh" for "ultra". Names are matched by case: "High"
  // yields no effort at all.
  Json efforts = {{"id", "c1"}, {"method", "codex"}, {"modelEfforts", {{"m", {"low", "medium", "high"}}}}};
  EXPECT_EQ(codex_effort_for_model(efforts, "m", "ultra"), "high");
  EXPECT_EQ(codex_effort_for_model(efforts, "other", "ultra"), "xhigh");
  EXPECT_EQ(codex_effort_for_model(efforts, "m", "High"), std::nullopt);
  EXPECT_TRUE(has_run(args({{"id", "t"}, {"model", "m"}, {"effort", "max"}}, efforts, false),
                      {"-c", "model_reasoning_effort=\"high\""}));
  EXPECT_EQ(effort_for_cli("claude-code", "ultra"), "max");
  EXPECT_EQ(effort_for_cli("gemini-cli", "medium"), std::nullopt);
  EXPECT_EQ(effort_for_cli("acp", "low"), std::nullopt);

  Args resumed;
  // On a resumed session the id stands before the "-", and the sandbox is given as a sandbox_mode
  // setting rather than with --sandbox.
  push_codex_exec_args(resumed, true, std::string("abc-1"));
  push_codex_sandbox_mode(resumed, true, "read-only");
  EXPECT_EQ(resumed, (Args{"exec", "resume", "--json", "--skip-git-repo-check", "abc-1", "-", "-c", "sandbox_mode=\"read-only\""}));
}

TEST_F(CliCommandTest, ClaudeShapes) {
  Json claude = {{"id", "k1"}, {"method", "claude-code"}};
  // A quick chat loads no tool servers: --strict-mcp-config limits Claude Code to those given with
  // --mcp-config, and that option is absent.
  Args quick = args({{"id", "t"}, {"quick", true}}, claude, false);
  EXPECT_TRUE(has_run(quick, {"--tools", "", "--strict-mcp-config"}));
  EXPECT_FALSE(has_run(quick, {"--mcp-config"}));
  // Compared by prefix, since the option and its list are one argument joined by "=".
  EXPECT_TRUE(std::none_of(quick.begin(), quick.end(), [](const std::string& a) { return a.starts_with("--allowedTools"); }));
  EXPECT_TRUE(has_run(quick, {"--no-session-persistence"}));
  EXPECT_TRUE(has_run(quick, {"--input-format", "stream-json"}));

  // Full access still honours a switched-off family: the shell tools are missing from --tools and
  // are also named as disallowed, while the edit and web tools stay.
  Args shell_off = args({{"id", "t"}, {"access", "full"}, {"toolsOff", {"shell"}}}, claude, true);
  EXPECT_TRUE(has_run(shell_off, {"--tools", "Read,Glob,Grep,TodoWrite,TaskCreate,TaskUpdate,TaskList,TaskGet,ToolSearch,Edit,"
                                             "Write,MultiEdit,NotebookEdit,WebSearch,WebFetch,Task,Agent"}));
  EXPECT_TRUE(has_run(shell_off, {"--disallowedTools", "Bash", "PowerShell", "BashOutput", "KillShell"}));
  EXPECT_TRUE(has_run(shell_off, {"--dangerously-skip-permissions"}));

  // Of the three names only my_tool is passed on; the parentheses in "Bash(*)" and the colon in
  // "a:b" rule those out. That --disallowedTools follows directly shows the list ended there.
  Args browser = args({{"id", "t"}, {"access", "ask"}, {"agentBrowser", true}, {"alwaysAllow", {"my_tool", "Bash(*)", "a:b"}}},
                      claude, true);
  EXPECT_TRUE(has_run(browser, {"--disallowedTools", "mcp__claude-in-chrome", "mcp__playwright",
                                "mcp__plugin_chrome-devtools-mcp_chrome-devtools", "mcp__velmar_browser__get_css_styles",
                                "mcp__velmar_browser__new_page", "mcp__velmar_browser__screencast_start",
                                "mcp__velmar_browser__screencast_stop"}));
  EXPECT_TRUE(has_run(browser, {"--allowedTools=my_tool", "--disallowedTools"}));
  // Names that are not tool names never reach the command line, and the list
  // is one argument, so nothing after it can be taken in as a name.
  Args hostile = args({{"id", "t"}, {"access", "ask"},
                       {"alwaysAllow", {"--dangerously-skip-permissions", "-p", "ok-name", "mcp__srv__tool"}}},
                      claude, true);
  // Matching the full argument proves that both names with a leading dash were dropped. "-p" is
  // not counted separately, because ordinary Claude lines carry it themselves.
  EXPECT_TRUE(has_run(hostile, {"--allowedTools=ok-name,mcp__srv__tool"}));
  EXPECT_EQ(std::count(hostile.begin(), hostile.end(), "--dangerously-skip-permissions"), 0);
  // In the folder row, edits and writes are allowed ahead of time for paths below the working
  // folder only.
  EXPECT_TRUE(has_run(args({{"id", "t"}}, claude, true), {"--allowedTools=Edit(./**),Write(./**)"}));
  EXPECT_TRUE(has_run(browser, {"--permission-prompt-tool", "mcp__velmar_approvals__approve"}));

  Args folder = args({{"id", "t"}}, claude, true);
  EXPECT_TRUE(has_run(folder, {"--tools", "Read,Edit,Write,Glob,Grep,ToolSearch"}));
  EXPECT_TRUE(has_run(folder, {"--disallowedTools", "Bash", "PowerShell", "Agent", "Task"}));

  auto chat = build({{"id", "t"}}, claude, false);
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->spec.environment->at("CLAUDE_CODE_SESSION_KIND"), "bg");
  // Git does not search above this directory for a repository, so a chat in runs/r1 does not pick
  // up one that lies around the runs folder.
  EXPECT_EQ(chat->spec.environment->at("GIT_CEILING_DIRECTORIES"), (dir_ / "runs").string());
  EXPECT_TRUE(chat->stream_json_input);
  auto work = build({{"id", "t"}}, claude, true);
  EXPECT_FALSE(work->spec.environment->contains("CLAUDE_CODE_SESSION_KIND"));
}

TEST_F(CliCommandTest, GeminiSettingsAndHome) {
  Json gemini = {{"id", "g1"}, {"method", "gemini-cli"}};
  auto max = build({{"id", "t-g"}, {"effort", "max"}, {"model", "gm"}}, gemini, true);
  ASSERT_TRUE(max) << max.error().message;
  // The effort has no argument of its own here; it is found in the settings file below, as a
  // thinking level in one override and a thinking budget in the other.
  EXPECT_EQ(max->spec.args, (Args{"--output-format", "stream-json", "--approval-mode", "auto_edit", "--model", "gm"}));
  ASSERT_TRUE(max->run_home);
  // The variable leads the program to the run's own home, so the settings written there are the
  // ones it reads.
  EXPECT_EQ(max->spec.environment->at("GEMINI_CLI_HOME"), max->run_home->string());
  EXPECT_EQ(max->spec.environment->at("GEMINI_CLI_TRUST_WORKSPACE"), "true");
  Json settings = Json::parse(velmar::testing::read_file(*max->run_home / ".gemini" / "settings.json"));
  EXPECT_EQ(settings["tools"]["exclude"], Json::array({"run_shell_command"}));
  auto overrides = settings["modelConfigs"]["customOverrides"];
  EXPECT_EQ(overrides[0]["modelConfig"]["generateContentConfig"]["thinkingConfig"]["thinkingLevel"], "HIGH");
  EXPECT_EQ(overrides[1]["modelConfig"]["generateContentConfig"]["thinkingConfig"]["thinkingBudget"], -1);

  // The task asks for medium effort, yet the exact comparison below allows nothing but an empty
  // server list: no override is written for this quick chat.
  auto quick = build({{"id", "t-q"}, {"quick", true}, {"effort", "medium"}}, gemini, false);
  ASSERT_TRUE(quick);
  EXPECT_TRUE(has_run(quick->spec.args, {"--approval-mode", "plan"}));
  Json quick_settings = Json::parse(velmar::testing::read_file(*quick->run_home / ".gemini" / "settings.json"));
  EXPECT_EQ(quick_settings, (Json{{"mcpServers", Json::object()}}));
}

TEST_F(CliCommandTest, ApprovedProgramFoldersComeFirstOnPath) {
  auto built = build({{"id", "t"}}, codex_, false, {"/opt/tools/bin"});
  ASSERT_TRUE(built);
  EXPECT_EQ(built->spec.environment->at("PATH"), "/opt/tools/bin:/usr/bin:/bin");
  // A colon separates PATH entries, so this one folder would be read as "/opt/a" and "b". The
  // whole build is refused rather than the folder skipped.
  auto bad = build({{"id", "t"}}, codex_, false, {"/opt/a:b"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Approved program paths are invalid");
}

TEST_F(CliCommandTest, CodexBrowserServerKeepsItsUnsafeToolsOffAndWaitsForItsStart) {
  const Json task = {{"access", "folder"}};
  // The plan is made by hand because build() offers no way to add a tool server between making the
  // plan and building the command.
  CliRunPlan plan{task, codex_, dir_.path(), dir_ / "runs" / "r1", false, "folder", false, {}, {}, "/opt/velmar"};
  plan.tools.servers.push_back({"velmar_browser", Json{{"command", "/usr/bin/node"}, {"args", Json::array({"/t/index.js"})}}});
  accounts::AgentCliCommand base;
  base.program = "/opt/agent";
  base.environment = {{"PATH", "/usr/bin:/bin"}, {"HOME", (dir_ / "home").string()}};
  auto built = build_cli_run_command(plan, base);
  ASSERT_TRUE(built) << built.error().message;
  const Args& all = built->spec.args;
  EXPECT_TRUE(has_run(all, {"-c", "mcp_servers.velmar_browser.command=\"/usr/bin/node\""}));
  EXPECT_TRUE(has_run(all, {"-c",
                            "mcp_servers.velmar_browser.disabled_tools=['new_page','get_css_styles','screencast_start',"
                            "'screencast_stop']",
                            "-c", "mcp_servers.velmar_browser.startup_timeout_sec=45"}));
}

TEST_F(CliCommandTest, CodexConfigValuesAreTomlStringsThatCannotAddKeys) {
  EXPECT_EQ(toml_quoted("plain"), "\"plain\"");
  EXPECT_EQ(toml_quoted("a'b\"c\\d\ne\x01"), "\"a'b\\\"c\\\\d\\ne\\u0001\"");
}

}  // namespace
}  // namespace velmar::engine::testing
