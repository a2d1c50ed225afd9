// The pure rules of ACP accounts and sessions: programs, models and modes,
// permission decisions, and what protocol messages mean.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "acp/models.h"
#include "acp/permissions.h"
#include "acp/programs.h"
#include "acp/protocol.h"
#include "support/test_support.h"

namespace velmar::acp {
namespace {

using velmar::testing::TempDir;

TEST(AcpPrograms, ResolveAndValidate) {
  // An empty error means that the account must resolve to program and args. Otherwise those two
  // are not looked at.
  struct Case {
    Json account;
    std::string program;
    std::vector<std::string> args;
    std::string error;
  };
  const std::string long_command(401, 'x');
  // One argument more than the 20 allowed.
  std::vector<Json> many;
  for (int i = 0; i < 21; ++i) many.push_back("a");
  // A known acpAgent brings its own program and arguments, so the first case ignores "other" and
  // "x". With "custom" or no acpAgent the command is used: spaces around it are trimmed and the
  // number 4 is dropped from its arguments. A tab in the command, an empty argument or a line
  // break in one is refused and not repaired.
  std::vector<Case> cases = {
      {{{"provider", "acp"}, {"acpAgent", "gemini"}, {"command", "other"}, {"args", {"x"}}}, "gemini", {"--acp"}, ""},
      {{{"provider", "acp"}, {"acpAgent", "goose"}}, "goose", {"acp"}, ""},
      {{{"provider", "acp"}, {"command", "  my-agent  "}, {"args", {"--stdio", 4, "-v"}}}, "my-agent", {"--stdio", "-v"}, ""},
      {{{"provider", "acp"}, {"acpAgent", "custom"}, {"command", long_command}}, "", {}, "Enter the program that starts the agent"},
      {{{"provider", "acp"}, {"command", "a\tb"}}, "", {}, "Enter the program that starts the agent"},
      {{{"provider", "acp"}}, "", {}, "Enter the program that starts the agent"},
      {{{"provider", "acp"}, {"command", "a"}, {"args", many}}, "", {}, "Give at most 20 arguments, each on one line"},
      {{{"provider", "acp"}, {"command", "a"}, {"args", {""}}}, "", {}, "Give at most 20 arguments, each on one line"},
      {{{"provider", "acp"}, {"command", "a"}, {"args", {"x\ny"}}}, "", {}, "Give at most 20 arguments, each on one line"},
  };
  for (const Case& c : cases) {
    // Both functions get the same account because they must agree: what validation accepts has to
    // resolve, and a refusal carries the same message from both.
    auto resolved = resolve_acp_agent_program(c.account);
    auto valid = validate_acp_account(c.account);
    if (c.error.empty()) {
      ASSERT_TRUE(resolved) << c.account.dump();
      EXPECT_EQ(resolved->program, c.program);
      EXPECT_EQ(resolved->args, c.args);
      EXPECT_TRUE(valid);
    } else {
      ASSERT_FALSE(resolved) << c.account.dump();
      EXPECT_EQ(resolved.error().message, c.error);
      EXPECT_EQ(valid.error().message, c.error);
    }
  }
  // The provider is compared with case, so "ACP" is not "acp", even with a known agent.
  auto upper = validate_acp_account({{"provider", "ACP"}, {"acpAgent", "gemini"}});
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error().message, "Unsupported provider");
}

TEST(AcpPrograms, FindsProgramsWhereTheyAreInstalledAndOnlyThere) {
  TempDir home{"acp-home"}, bin{"acp-bin"};
  // The environment belongs to the whole process, so the old values are kept and put back at the
  // end. getenv may return null, which must not be given to std::string.
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::filesystem::create_directories(home.path() / ".agy/bin");
  velmar::testing::write_file(home.path() / ".agy/bin/agy", "#!/bin/sh\n");
  velmar::testing::write_file(bin.path() / "my-agent", "#!/bin/sh\n");
  // PATH will end in "::.", an empty piece and a dot, both of which commonly mean the current
  // folder. If either were searched, this file would be found.
  velmar::testing::write_file(std::filesystem::current_path() / "planted-agent", "#!/bin/sh\n");
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("PATH", (bin.path().string() + "::.").c_str(), 1);
  // The agy folder is not on PATH, so this result can come only from the search below HOME.
  EXPECT_EQ(find_agent_program("agy"), home.path() / ".agy/bin/agy");
  EXPECT_EQ(find_agent_program("my-agent"), bin.path() / "my-agent");
  // An absolute name of an existing file is returned as it is.
  EXPECT_EQ(find_agent_program((bin.path() / "my-agent").string()), bin.path() / "my-agent");
  // A folder is no program, and an absolute name is not searched for.
  EXPECT_FALSE(find_agent_program(bin.path().string()));
  EXPECT_FALSE(find_agent_program("/nowhere/my-agent"));
  // Relative PATH pieces name the current folder, which anyone may write.
  EXPECT_FALSE(find_agent_program("planted-agent"));
  // An empty name joined to a folder would only name that folder, so it must find nothing.
  EXPECT_FALSE(find_agent_program(""));
  // ~/.local/bin, where a user's own install usually goes, comes before ~/.agy/bin.
  std::filesystem::create_directories(home.path() / ".local/bin");
  velmar::testing::write_file(home.path() / ".local/bin/agy", "#!/bin/sh\n");
  EXPECT_EQ(find_agent_program("agy"), home.path() / ".local/bin/agy");
  // This file lies in the current folder and not in one of the temporary ones, so the test removes
  // it by itself.
  std::filesystem::remove(std::filesystem::current_path() / "planted-agent");
  ::setenv("HOME", saved_home.c_str(), 1);
  ::setenv("PATH", saved_path.c_str(), 1);

  EXPECT_EQ(program_missing_message("goose", true),
            "goose is not installed on this computer or not on PATH. Install it first: "
            "https://block.github.io/goose/docs/getting-started/installation");
  // With the flag set the message ends in a full stop, but a program without a known install hint
  // gets nothing more. Without the flag, even goose gets neither the hint nor the full stop.
  EXPECT_EQ(program_missing_message("my-agent", true), "my-agent is not installed on this computer or not on PATH.");
  EXPECT_EQ(program_missing_message("goose", false), "goose is not installed on this computer or not on PATH");
  // The Antigravity hint names the maker's site and the Linux places searched, no Windows command.
  const std::string agy = program_missing_message("agy", true);
  EXPECT_NE(agy.find("Install it first: the Antigravity CLI from its maker's site (https://antigravity.google)"),
            std::string::npos) << agy;
  EXPECT_NE(agy.find("~/.local/bin"), std::string::npos) << agy;
  EXPECT_EQ(agy.find("iex"), std::string::npos) << agy;
}

TEST(AcpPrograms, BorrowedSignIn) {
  const std::filesystem::path root = "/data";
  // The accounts differ in one respect at a time: a default profile, a method that cannot lend a
  // sign-in, and an id with a slash.
  const std::vector<Json> accounts = {
      {{"id", "codex-own"}, {"profile", "isolated"}, {"method", "codex"}},
      {{"id", "codex-default"}, {"profile", "default"}, {"method", "codex"}},
      {{"id", "claude-1"}, {"profile", "isolated"}, {"method", "claude-code"}},
      {{"id", "gem_1"}, {"profile", "isolated"}, {"method", "gemini-cli"}},
      {{"id", "ollama-1"}, {"profile", "isolated"}, {"method", "ollama"}},
      {{"id", "bad/id"}, {"profile", "isolated"}, {"method", "codex"}},
  };
  // A null home leaves homeAccount out. With no error expected, an empty variable means success
  // without anything to set.
  struct Case {
    Json home;
    std::string variable;
    std::string error;
  };
  std::vector<Case> cases = {
      {nullptr, "", ""},
      {"", "", ""},
      {"codex-own", "CODEX_HOME", ""},
      {"claude-1", "CLAUDE_CONFIG_DIR", ""},
      {"gem_1", "GEMINI_CLI_HOME", ""},
      {"gone", "", "The account chosen for the agent's sign-in no longer exists"},
      {"codex-default", "", "Choose an account with its own Velmar profile for the agent's sign-in"},
      {"ollama-1", "", "The agent's sign-in can come from a Codex, Claude or Gemini account"},
      {"bad/id", "", "Invalid account id"},
  };
  for (const Case& c : cases) {
    Json account = {{"provider", "acp"}};
    if (!c.home.is_null()) account["homeAccount"] = c.home;
    // There are three outcomes to tell apart: an error, success with an empty optional when
    // nothing is borrowed, and success with a variable and its folder.
    auto env = acp_home_account_env(root, account, accounts);
    if (!c.error.empty()) {
      ASSERT_FALSE(env) << c.home;
      EXPECT_EQ(env.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(env) << c.home;
    if (c.variable.empty()) {
      EXPECT_FALSE(env->has_value());
    } else {
      ASSERT_TRUE(env->has_value());
      EXPECT_EQ((*env)->first, c.variable);
      // The id becomes a folder name, as in /data/profiles/codex-own. That is why "bad/id" is
      // refused although such an account exists and has a suitable method.
      EXPECT_EQ((*env)->second, root / "profiles" / c.home.get<std::string>());
    }
  }
}

TEST(AcpModels, EffortSuffixesModesAndModels) {
  using Split = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(split_effort_suffix("alpha-high"), Split(std::pair{"alpha", "high"}));
  // Only known effort words are split off; "mini" is part of the model's name.
  EXPECT_EQ(split_effort_suffix("alpha-mini"), Split());
  // The bracket form leaves the space in front of it on the name, so the first half is "beta " and
  // not "beta".
  EXPECT_EQ(split_effort_suffix("beta [max]"), Split(std::pair{"beta ", "max"}));
  EXPECT_EQ(split_effort_suffix("beta [fast]"), Split());
  // Nothing stands before the dash, so there would be no model name left.
  EXPECT_EQ(split_effort_suffix("-high"), Split());
  // The split is at the last dash, which keeps names that contain dashes whole.
  EXPECT_EQ(split_effort_suffix("a-b-high"), Split(std::pair{"a-b", "high"}));

  // Plain "alpha" is missing at first, so asking for it has to lead to one of its effort variants.
  Json models = {{"availableModels", {{{"modelId", "alpha-low"}}, {{"modelId", "alpha-medium"}}, {{"modelId", "alpha-high"}}}}};
  EXPECT_EQ(resolve_session_model(models, "alpha", "high"), "alpha-high");
  models["currentModelId"] = "alpha-low";
  // With no effort asked for, the session stays on its current model when that is a variant of the
  // wanted one. Spaces around the name are ignored.
  EXPECT_EQ(resolve_session_model(models, " alpha ", ""), "alpha-low");
  models.erase("currentModelId");
  // With no current model, the medium variant is taken and not the first in the list.
  EXPECT_EQ(resolve_session_model(models, "alpha", ""), "alpha-medium");
  EXPECT_EQ(resolve_session_model(models, "", "high"), std::nullopt);
  EXPECT_EQ(resolve_session_model(models, "beta", "high"), std::nullopt);
  models["availableModels"].push_back({{"modelId", "alpha"}});
  // An exact id wins over a variant, even when an effort is given that has one of its own.
  EXPECT_EQ(resolve_session_model(models, "alpha", "high"), "alpha");

  const Json modes = {{{"id", "default"}, {"name", "Default"}}, {{"id", "plan"}, {"name", "Plan mode"}}};
  EXPECT_EQ(choose_session_mode(modes, AcpPermissionLevel::read_only), "plan");
  EXPECT_EQ(choose_session_mode(modes, AcpPermissionLevel::ask), "default");
  // Neither mode fits full access, so nothing is chosen; falling back to "default" would hide
  // that.
  EXPECT_EQ(choose_session_mode(modes, AcpPermissionLevel::full), std::nullopt);
  EXPECT_EQ(choose_session_mode(Json::array({{{"id", "auto-edit"}}}), AcpPermissionLevel::full), "auto-edit");
  // The name would fit, but a mode is chosen by its id, and 5 is not text.
  EXPECT_EQ(choose_session_mode(Json::array({{{"id", 5}, {"name", "read-only"}}}), AcpPermissionLevel::read_only),
            std::nullopt);

  // The repeated m-high and the bare 7 leave no trace. The efforts come out as low, high, although
  // high was listed first, and "solo" gets no entry since it has no suffix.
  AcpModelOptions parsed =
      parse_acp_model_options({{"availableModels", {{{"modelId", "m-high"}}, {{"modelId", "m-low"}}, {{"modelId", "m-high"}}, {{"modelId", "solo"}}, 7}}});
  EXPECT_EQ(parsed.names, (std::vector<std::string>{"m", "solo"}));
  EXPECT_EQ(parsed.efforts, (Json{{"m", {"low", "high"}}}));
}

TEST(AcpPermissions, LevelsKindsAndOptions) {
  TempDir folder{"acp-perm"};
  const Json options = {{{"optionId", "A"}, {"kind", "allow_always"}}, {{"optionId", "B"}, {"kind", "allow_once"}},
                        {{"optionId", "R"}, {"kind", "reject_once"}}};
  // The one-time option wins although the lasting one is listed first, so a plain yes grants no
  // more than needed.
  EXPECT_EQ(choose_permission_outcome(options, true), (Json{{"outcome", "selected"}, {"optionId", "B"}}));
  EXPECT_EQ(choose_permission_outcome(options, false), (Json{{"outcome", "selected"}, {"optionId", "R"}}));
  EXPECT_EQ(choose_permission_outcome(options, true, "A"), (Json{{"outcome", "selected"}, {"optionId", "A"}}));
  // A chosen option of the other side does not turn a refusal into an allow.
  EXPECT_EQ(choose_permission_outcome(options, false, "A"), (Json{{"outcome", "selected"}, {"optionId", "R"}}));
  // With no one-time option, the lasting one is used.
  EXPECT_EQ(choose_permission_outcome(Json{{{"optionId", "A"}, {"kind", "allow_always"}}}, true),
            (Json{{"outcome", "selected"}, {"optionId", "A"}}));
  // An allow without a matching option becomes a cancel; it must not pick the reject option in its
  // place.
  EXPECT_EQ(choose_permission_outcome(Json{{{"optionId", "R"}, {"kind", "reject_once"}}}, true), (Json{{"outcome", "cancelled"}}));
  // Without an optionId there is nothing to send back as selected.
  EXPECT_EQ(choose_permission_outcome(Json{{{"kind", "allow_once"}}}, true), (Json{{"outcome", "cancelled"}}));
  EXPECT_EQ(choose_permission_outcome("nope", true), (Json{{"outcome", "cancelled"}}));

  // The bare 3 checks that an entry which is no object is passed over.
  const Json servers = {{{"name", "velmar_projects"}}, {{"name", "other"}}, 3};
  const auto allowed = auto_allowed_tool_names(servers, AcpPermissionLevel::ask);
  auto call = [](Json tool_call) { return Json{{"toolCall", std::move(tool_call)}}; };
  // The file is not created, so the check has to work on the path alone.
  const std::string inside = (folder.path() / "src/a.txt").string();
  struct Case {
    AcpPermissionLevel level;
    Json params;
    PermissionVerdict verdict;
  };
  using L = AcpPermissionLevel;
  using V = PermissionVerdict;
  // At the work level, an edit is allowed only while its given paths stay in the folder: one
  // outside path among two, or a "../x" that climbs out, is enough to ask. A call without a kind
  // is asked about there, but at read_only a missing call is refused, since that level does not
  // ask. The last two cases differ only by the added "cwd", which stops the input from counting as
  // a plain call of an allowed tool.
  std::vector<Case> cases = {
      {L::full, call({{"kind", "execute"}}), V::allowed},
      {L::ask, call({{"kind", "read"}}), V::ask_user},
      {L::work, call({{"kind", "execute"}}), V::ask_user},
      {L::work, call({{"kind", "delete"}}), V::allowed},
      {L::work, call({{"kind", "edit"}, {"locations", {{{"path", inside}}}}}), V::allowed},
      {L::work, call({{"kind", "edit"}, {"locations", {{{"path", inside}}, {{"path", "/etc/passwd"}}}}}), V::ask_user},
      {L::work, call({{"kind", "move"}, {"locations", {{{"path", (folder.path() / "../x").string()}}}}}), V::ask_user},
      {L::work, call(Json::object()), V::ask_user},
      {L::read_only, call({{"kind", "edit"}}), V::refused},
      {L::read_only, call({{"kind", "search"}}), V::allowed},
      {L::read_only, Json::object(), V::refused},
      {L::ask, call({{"kind", "other"}, {"rawInput", {{"ServerName", "velmar_projects"}, {"ToolName", "list_projects"}}}}),
       V::allowed},
      {L::ask,
       call({{"kind", "other"},
             {"rawInput", {{"ServerName", "velmar_projects"}, {"ToolName", "list_projects"}, {"cwd", "/"}}}}),
       V::ask_user},
  };
  // The folder is the border for the location checks. The list built for the ask level is passed
  // with the other levels too.
  for (const Case& c : cases) EXPECT_EQ(judge_permission(c.params, c.level, allowed, folder.path()), c.verdict) << c.params;
  // The list holds joined names of the form mcp__server__tool, while the raw input above names
  // server and tool in two fields.
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), "mcp__velmar_projects__list_projects"), allowed.end());
  const auto history = auto_allowed_tool_names(Json{{{"name", "velmar_history"}}}, AcpPermissionLevel::read_only);
  EXPECT_NE(std::find(history.begin(), history.end(), "mcp__velmar_history__read_conversation"), history.end());
}

TEST(AcpPermissions, DeskHandsTheWindowsAnswerToTheWaitingRun) {
  PermissionDesk desk;
  const std::string id = desk.post("run-1", {{"tool", "execute"}, {"at", 5}});
  // A question belongs to one run, so another run's list stays empty.
  EXPECT_EQ(desk.pending("run-1").size(), 1u);
  EXPECT_TRUE(desk.pending("run-2").empty());
  // The failed answer must leave the question open, because the thread below still has to answer
  // it.
  EXPECT_FALSE(desk.answer("run-2", id, {true, false, ""}));  // another run cannot answer it
  std::thread window([&] {
    // The pause gives the main thread time to start waiting, so the answer normally arrives during
    // the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(desk.answer("run-1", id, {true, true, "once"}));
  });
  // The five seconds are only an upper bound; the answer should end the wait after about 50
  // milliseconds. The empty last argument means that there is no stop check.
  auto answer = desk.wait("run-1", id, std::chrono::seconds(5), {});
  // The join comes before the assertion: a failed ASSERT_TRUE returns at once, and destroying a
  // thread that was not joined ends the program.
  window.join();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->allow);
  EXPECT_TRUE(answer->always);
  EXPECT_EQ(answer->option, "once");
  EXPECT_TRUE(desk.pending("run-1").empty());
  // An answered question is gone, so a second and opposite answer is turned away and the first one
  // stands.
  EXPECT_FALSE(desk.answer("run-1", id, {false, false, ""}));

  // A stopped run ends its wait at once.
  const std::string other = desk.post("run-1", {{"at", 6}});
  // The stop check says yes from the start, so the wait gives no answer. The question must also
  // leave the pending list, or the window would keep showing it.
  EXPECT_FALSE(desk.wait("run-1", other, std::chrono::seconds(5), [] { return true; }));
  EXPECT_TRUE(desk.pending("run-1").empty());
}

TEST(AcpProtocol, MessagesErrorsActivityAndPlan) {
  // A method with an id is a request and needs a reply. The id may be text, since the agent chose
  // it.
  EXPECT_EQ(classify_acp_message({{"method", "session/request_permission"}, {"id", "x"}}), AcpMessageKind::request);
  // A null id counts as no id, which makes this a notification.
  EXPECT_EQ(classify_acp_message({{"method", "session/update"}, {"id", nullptr}}), AcpMessageKind::notification);
  EXPECT_EQ(classify_acp_message({{"id", 3}, {"result", {}}}), AcpMessageKind::answer);
  // An answer is matched by the number of a request, so a negative id or the text "3" belongs to
  // none.
  EXPECT_EQ(classify_acp_message({{"id", -1}}), AcpMessageKind::other);
  EXPECT_EQ(classify_acp_message({{"id", "3"}}), AcpMessageKind::other);
  EXPECT_EQ(classify_acp_message({{"method", "other/thing"}}), AcpMessageKind::other);

  // This code alone leads to the sign-in advice, with the agent's own message kept in brackets.
  EXPECT_EQ(acp_error_text({{"code", -32000}, {"message", "Quota"}}),
            "The agent needs a sign-in first: open a terminal, start the agent once and sign in, then try again (Quota)");
  // Here the code is an ordinary one and the hint sits inside data, so that part is searched too.
  // rfind with position 0 checks that the text starts this way.
  EXPECT_EQ(acp_error_text({{"code", 1}, {"message", "x"}, {"data", {{"reason", "not logged in: login"}}}}).rfind("The agent needs a sign-in first", 0), 0u);
  EXPECT_EQ(acp_error_text({{"code", 1}, {"message", "Model overloaded"}}), "The agent answered with an error: Model overloaded");
  // Without a message the word "error" stands in, so the sentence does not end empty.
  EXPECT_EQ(acp_error_text({{"code", 1}}), "The agent answered with an error: error");

  Json read = tool_call_activity({{"title", "Read file"}, {"kind", "read"}, {"locations", {{{"path", "/a/b"}}}}}, 42);
  EXPECT_EQ(read, (Json{{"at", 42}, {"kind", "read"}, {"text", "Read file /a/b"}}));
  // The path is added only when the title does not contain it already.
  EXPECT_EQ(tool_call_activity({{"title", "Read /a/b"}, {"kind", "read"}, {"locations", {{{"path", "/a/b"}}}}}, 1)["text"], "Read /a/b");
  EXPECT_EQ(tool_call_activity({{"kind", "execute"}}, 1)["kind"], "terminal");
  // A kind that is not text falls back to "tool", and so does the text when there is no title.
  EXPECT_EQ(tool_call_activity({{"kind", 5}}, 1), (Json{{"at", 1}, {"kind", "tool"}, {"text", "tool"}}));
  // The server name in the raw input is what marks a call as browser work.
  EXPECT_TRUE(tool_call_activity({{"rawInput", {{"ServerName", "velmar_browser"}}}}, 1)["browser"].get<bool>());
  // 200 characters are kept, followed by an ending of three bytes.
  EXPECT_EQ(tool_call_activity({{"title", std::string(300, 'w')}}, 1)["text"].get<std::string>().size(), 200u + 3u);

  Json entries = Json::array();
  // Only the first entry has a known status; "odd" is there to check the fallback to "pending".
  // With 35 entries, the limit of 30 is passed.
  for (int i = 0; i < 35; ++i) entries.push_back({{"content", "step " + std::to_string(i)}, {"status", i == 0 ? "completed" : "odd"}});
  Json plan = plan_entries({{"entries", entries}});
  ASSERT_EQ(plan.size(), 30u);
  // The first entry survives, so the cut is made at the end of the list. The field "content" is
  // renamed to "text".
  EXPECT_EQ(plan[0], (Json{{"text", "step 0"}, {"status", "completed"}}));
  EXPECT_EQ(plan[1]["status"], "pending");
  EXPECT_TRUE(plan_entries({{"entries", "no"}}).empty());
}

TEST(AcpProtocol, LineBufferSplitsLinesWithinItsLimit) {
  // The limit of 10 counts the characters of a line without its end, as the ten digits below show.
  AcpLineBuffer buffer(10);
  std::string line;
  // The carriage return is removed with the line break. "tw" stays in the buffer until the next
  // append completes it as "two".
  buffer.append("one\r\ntw");
  ASSERT_EQ(buffer.take_line(line), AcpLineBuffer::Take::line);
  EXPECT_EQ(line, "one");
  EXPECT_EQ(buffer.take_line(line), AcpLineBuffer::Take::need_more);
  buffer.append("o\n\n0123456789\n");
  ASSERT_EQ(buffer.take_line(line), AcpLineBuffer::Take::line);
  EXPECT_EQ(line, "two");
  ASSERT_EQ(buffer.take_line(line), AcpLineBuffer::Take::line);
  // An empty line is handed out like the others and not skipped.
  EXPECT_EQ(line, "");
  ASSERT_EQ(buffer.take_line(line), AcpLineBuffer::Take::line);
  EXPECT_EQ(line, "0123456789");
  // Past the limit before its end comes: refused without waiting for it.
  buffer.append("0123456789ab");
  EXPECT_EQ(buffer.take_line(line), AcpLineBuffer::Take::too_long);
  // A fresh buffer, because the first one still holds its overlong text. Here the line end has
  // already arrived, and five characters against a limit of four are still refused.
  AcpLineBuffer whole(4);
  whole.append("12345\n");
  EXPECT_EQ(whole.take_line(line), AcpLineBuffer::Take::too_long);
}

}  // namespace
}  // namespace velmar::acp
