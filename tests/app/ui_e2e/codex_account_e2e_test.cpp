// A Codex account with a separate sign-in, made and signed in from the
// Accounts screen of the real window under Xvfb, then used in a chat: the
// official Codex from the tests' npm package answers through a loopback
// stand-in of its service. "Sign in in a terminal" opens a stand-in terminal
// that acts as the user at it: it takes the account's profile from the
// sign-in script Velmar opened and signs in with the program's own API-key
// login (the key on standard input).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../../runs/loopback_server.h"
#include "program_account_window.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using velmar::engine::testing::LoopbackServer;
using velmar::engine::testing::ScriptedAnswer;

ScriptedAnswer responses_answer() {
  ScriptedAnswer answer;
  auto event = [](const char* text) {
    const json value = json::parse(text);
    return "event: " + value["type"].get<std::string>() + "\ndata: " + value.dump() + "\n\n";
  };
  for (const char* value :
       {R"({"type":"response.created","response":{"id":"resp_1"}})",
        R"({"type":"response.output_item.done","item":{"type":"message","role":"assistant","id":"msg_1","content":[{"type":"output_text","text":"Hello from the Codex stand-in"}]}})",
        R"({"type":"response.completed","response":{"id":"resp_1","usage":{"input_tokens":12,"input_tokens_details":{"cached_tokens":0},"output_tokens":5,"output_tokens_details":{"reasoning_tokens":0},"total_tokens":17}}})"})
    answer.chunks.push_back({event(value)});
  return answer;
}

class CodexAccountWindow : public velmar::testing::ProgramAccountWindow {
 protected:
  void SetUp() override {
    ASSERT_GT(service_.port(), 0);
    const std::string q = "'";
    start_window(codex_,
                 "#!/bin/sh\n"
                 "# Started as: x-terminal-emulator -e <sign-in script>\n"
                 "script=\"$2\"\n"
                 "eval \"$(grep '^export CODEX_HOME=' \"$script\")\"\n"
                 "[ -n \"$CODEX_HOME\" ] || exit 3\n"
                 "printf 'model = \"stand-in-model\"\\nmodel_provider = \"standin\"\\n[model_providers.standin]\\n"
                 "name = \"Stand-in\"\\nbase_url = \"" + service_.base() + "/v1\"\\nwire_api = \"responses\"\\n"
                 "requires_openai_auth = true\\n' > \"$CODEX_HOME/config.toml\"\n"
                 "printf 'sk-loopback-e2e\\n' | " + q + codex_.string() + q + " login --with-api-key > " + q +
                     (home_.path() / "login.log").string() + q + " 2>&1\n"
                 "touch " + q + (home_.path() / "signed-in").string() + q + "\n");
  }

  const fs::path codex_ = npm_program("codex");
  LoopbackServer service_{responses_answer()};
};

TEST_F(CodexAccountWindow, SignInCheckAndChat) {
  // Accounts: a Codex account with its own sign-in, the program chosen by
  // hand, signed in through the terminal the window opens.
  add_account("codex", "Work Codex", codex_.string());
  if (HasFatalFailure()) return;
  sign_in_in_terminal(home_.path() / "signed-in");
  if (HasFatalFailure()) return;
  EXPECT_NE(velmar::testing::read_file(home_.path() / "login.log").find("API key saved"), std::string::npos)
      << velmar::testing::read_file(home_.path() / "login.log");

  // The check runs the program as a run will; its status command reads only the sign-in.
  const json account = check_connected("Work Codex", "Signed in (not checked against the service)");
  ASSERT_TRUE(account.is_object());
  shot("codex-account-connected");

  // An agent on that account, made in the Agents screen.
  json agent = make_agent("Cody", account["id"].get<std::string>(), "stand-in-model", "ask");
  // The run may use the user's own Codex setup (the profile's config.toml,
  // which names the stand-in as the service); the window has no switch for
  // it yet, so the saved agent gets it the way the workspace stores it.
  ASSERT_TRUE(agent.is_object());
  agent["personalSetup"] = true;
  ASSERT_TRUE(driver_.call({{"name", "workspace_call"}, {"args", {{"action", "save"}, {"payload", {{"kind", "agents"}, {"value", agent}}}}}})
                  .contains("ok"));

  // A chat: the message waits for approval, then Codex answers through the
  // stand-in and the answer shows its token usage.
  chat("Say hello, Cody.", "Hello from the Codex stand-in", "17 tokens",
       [&] { return "requests: " + std::to_string(service_.requests().size()); });
  if (HasFatalFailure()) return;
  shot("codex-chat-answer");

  // Accounts: the account's reading from its own program and today's tokens
  // in the usage chart and its table.
  ASSERT_TRUE(click(".rail-item[data-view=accounts]"));
  ASSERT_TRUE(wait_for("document.querySelector('.column .list-row')"));
  ASSERT_TRUE(click(".column .list-row"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-action=refresh-metadata]')")) << text("main");
  ASSERT_TRUE(click("[data-action=refresh-metadata]"));
  EXPECT_TRUE(wait_for("!document.querySelector('[data-action=refresh-metadata]').disabled", 60s));
  EXPECT_TRUE(wait_for("document.querySelector('[data-table=usage-days] td')?.textContent === '1'", 30s))
      << text("main");
  EXPECT_EQ(driver_.execute("return document.querySelectorAll('[data-chart=usage-days] rect').length;"), 14);
  shot("codex-account-usage");
  ASSERT_FALSE(service_.requests().empty());
  EXPECT_NE(service_.requests()[0].head.find("POST /v1/responses"), std::string::npos);
  EXPECT_NE(service_.requests()[0].head.find("sk-loopback-e2e"), std::string::npos);
}

}  // namespace
