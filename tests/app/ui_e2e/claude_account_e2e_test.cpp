// A Claude Code account with a separate sign-in, made and signed in from the
// Accounts screen of the real window under Xvfb, then used in a chat: the
// official Claude Code from the tests' npm package answers through a
// loopback stand-in of the Messages service.
//
// Claude Code's own sign-in (`claude auth login`, in the window or in a
// terminal) needs the maker's browser pages, which no stand-in can answer.
// So the stand-in terminal the window opens acts as a user who signs in with
// a Console API key: it keeps the key where Claude Code's key sign-in keeps
// it, in the account profile's .claude.json. And since runs never pass the
// Anthropic variables on, the account's program is a launcher named
// `claude` that names the stand-in as the service and then runs the real
// program.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../../runs/loopback_server.h"
#include "program_account_window.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velmar::engine::testing::LoopbackServer;
using velmar::engine::testing::messages_answer;

class ClaudeAccountWindow : public velmar::testing::ProgramAccountWindow {
 protected:
  void SetUp() override {
    ASSERT_GT(service_.port(), 0);
    const std::string q = "'";
    if (fs::exists(claude_)) {
      fs::create_directories(launcher_.parent_path());
      velmar::testing::write_file(launcher_, "#!/bin/sh\nexport ANTHROPIC_BASE_URL='" + service_.base() +
                                                 "' CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 DISABLE_AUTOUPDATER=1\n"
                                                 "exec '" + fs::canonical(claude_).string() + "' \"$@\"\n");
      fs::permissions(launcher_, fs::perms::owner_all);
    }
    start_window(claude_,
                 "#!/bin/sh\n"
                 "# Started as: x-terminal-emulator -e <sign-in script>\n"
                 "script=\"$2\"\n"
                 "eval \"$(grep '^export CLAUDE_CONFIG_DIR=' \"$script\")\"\n"
                 "[ -n \"$CLAUDE_CONFIG_DIR\" ] || exit 3\n"
                 "mkdir -p \"$CLAUDE_CONFIG_DIR\"\n"
                 "printf '{\"primaryApiKey\":\"sk-ant-loopback-e2e\"}\\n' > \"$CLAUDE_CONFIG_DIR/.claude.json\"\n"
                 // The account's own settings name the service: a confined run
                 // reaches no other service of this computer.
                 "printf '{\"env\":{\"ANTHROPIC_BASE_URL\":\"" + service_.base() +
                     "\"}}\\n' > \"$CLAUDE_CONFIG_DIR/settings.json\"\n"
                 "'" + launcher_.string() + "' auth status > " + q + (home_.path() / "login.log").string() + q +
                     " 2>&1\n"
                 "touch " + q + (home_.path() / "signed-in").string() + q + "\n");
  }

  const fs::path claude_ = npm_program("claude");
  const fs::path launcher_ = home_.path() / "claude-launcher" / "claude";
  LoopbackServer service_{messages_answer({{"type", "text"}, {"text", "Hello from the Claude stand-in"}}, "end_turn")};
};

TEST_F(ClaudeAccountWindow, SignInCheckAndChat) {
  add_account("claude-code", "Work Claude", launcher_.string());
  if (HasFatalFailure()) return;
  sign_in_in_terminal(home_.path() / "signed-in");
  if (HasFatalFailure()) return;
  EXPECT_NE(velmar::testing::read_file(home_.path() / "login.log").find("\"loggedIn\": true"), std::string::npos)
      << velmar::testing::read_file(home_.path() / "login.log");

  const json account = check_connected("Work Claude", "Signed in (not checked against the service)");
  ASSERT_TRUE(account.is_object());
  shot("claude-account-connected");

  // A read-only agent: Claude Code's full access refuses to run as root, as
  // test machines often are.
  const json agent = make_agent("Clara", account["id"].get<std::string>(), "stand-in-model", "read-only");
  ASSERT_TRUE(agent.is_object());
  chat("Say hello, Clara.", "Hello from the Claude stand-in", "17 tokens",
       [&] { return "requests: " + std::to_string(service_.requests().size()); });
  if (HasFatalFailure()) return;
  shot("claude-chat-answer");
  ASSERT_FALSE(service_.requests().empty());
  EXPECT_NE(service_.requests()[0].head.find("POST /v1/messages"), std::string::npos) << service_.requests()[0].head;
  EXPECT_NE(service_.requests()[0].head.find("sk-ant-loopback-e2e"), std::string::npos);
}

}  // namespace
