// A Codex account with a separate sign-in, made and signed in from the
// Accounts screen of the real window under Xvfb, then used in a chat: the
// official Codex from the tests' npm package answers through a loopback
// stand-in of its service. "Sign in in a terminal" opens a stand-in terminal
// that acts as the user at it: it takes the account's profile from the
// sign-in script Velmar opened and signs in with the program's own API-key
// login (the key on standard input).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../../providers/engine/loopback_server.h"
#include "app/window/application_config.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"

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

class CodexAccountWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velmar::testing::webdriver_installed()) GTEST_SKIP() << "WebKitWebDriver or xvfb-run is not installed";
    if (velmar::app::window::embedded_assets().script_hashes.empty())
      GTEST_SKIP() << "the web interface was not built before configuring";
    if (!fs::exists(codex_)) GTEST_SKIP() << "the official codex is not installed: run npm ci in tests/agents (./dev)";
    ASSERT_GT(service_.port(), 0);
    const fs::path bin = home_.path() / "terminal-bin";
    fs::create_directories(bin);
    const std::string q = "'";
    velmar::testing::write_file(
        bin / "x-terminal-emulator",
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
    ::chmod((bin / "x-terminal-emulator").c_str(), 0755);
    velmar::testing::WebDriverOptions options;
    options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}, {"PATH", bin.string() + ":/usr/bin:/bin"}};
    options.driver_timeout = 600s;
    options.keep_output = true;
    driver_.start(home_.path(), options);
  }
  void TearDown() override {
    if (HasFailure()) std::cout << "[ codex account e2e ] output (tail):\n" << driver_.output_tail(6000) << "\n";
    driver_.stop();
  }

  json bootstrap() {
    return driver_.call({{"name", "workspace_call"}, {"args", {{"action", "bootstrap"}, {"payload", json::object()}}}});
  }
  bool click(const std::string& css) {
    return driver_
        .execute("const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;",
                 json::array({css}))
        .get<bool>();
  }
  bool fill(const std::string& css, const std::string& value) {
    return driver_
        .execute("const e = document.querySelector(arguments[0]); if (!e) return false; e.value = arguments[1];"
                 "e.dispatchEvent(new Event('input', {bubbles: true}));"
                 "e.dispatchEvent(new Event('change', {bubbles: true})); return true;",
                 json::array({css, value}))
        .get<bool>();
  }
  std::string text(const std::string& css) {
    return driver_.execute("const e = document.querySelector(arguments[0]); return e ? e.innerText : '';",
                           json::array({css}))
        .get<std::string>();
  }
  bool wait_for(const std::string& condition, std::chrono::seconds limit = 30s) {
    return driver_.wait_for(condition, limit);
  }
  void shot(const std::string& name) {
    std::string png;
    driver_.screenshot(300ms, png);
    if (png.empty()) return;
    const fs::path shots = velmar::testing::build_dir() / "screenshots" / "ui";
    fs::create_directories(shots);
    velmar::testing::write_file(shots / (name + ".png"), png);
  }

  const fs::path codex_ = velmar::testing::source_dir() / "tests/agents/node_modules/.bin/codex";
  LoopbackServer service_{responses_answer()};
  velmar::testing::TempDir home_{"velmar-codex-e2e"};
  velmar::testing::WebDriverSession driver_;
};

TEST_F(CodexAccountWindow, SignInCheckAndChat) {
  ASSERT_TRUE(wait_for("document.querySelector('.shell[data-screen=home]')", 60s));

  // Accounts: a Codex account with its own sign-in, the program chosen by hand.
  ASSERT_TRUE(click(".rail-item[data-view=accounts]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-action=add-account]')"));
  ASSERT_TRUE(click("[data-action=add-account]"));
  ASSERT_TRUE(wait_for("document.querySelector('[role=dialog]')"));
  ASSERT_TRUE(fill("#account-service", "codex"));
  ASSERT_TRUE(wait_for("document.querySelector('#account-program') && document.querySelector('#account-profile')"));
  ASSERT_TRUE(fill("#account-alias", "Work Codex"));
  ASSERT_TRUE(fill("#account-program", codex_.string()));
  ASSERT_TRUE(click("[data-action=save-account]"));
  ASSERT_TRUE(wait_for("!document.querySelector('[role=dialog]') && "
                       "document.querySelector('#account-title')?.textContent === 'Work Codex'",
                       60s))
      << text("main");

  // Sign in through the terminal the window opens.
  ASSERT_TRUE(wait_for("document.querySelector('[data-action=sign-in-terminal]')")) << text("main");
  ASSERT_TRUE(click("[data-action=sign-in-terminal]"));
  for (int i = 0; i < 600 && !fs::exists(home_.path() / "signed-in"); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(fs::exists(home_.path() / "signed-in")) << "the terminal was not opened: " << text("main");
  EXPECT_NE(velmar::testing::read_file(home_.path() / "login.log").find("API key saved"), std::string::npos)
      << velmar::testing::read_file(home_.path() / "login.log");

  // The check runs the program as a run will, and says Connected.
  ASSERT_TRUE(click("[data-action=check-account]"));
  ASSERT_TRUE(wait_for("document.querySelector('.status-line')?.textContent.trim() === 'Connected'", 60s))
      << text("main");
  json account;
  const json snapshot = bootstrap();
  for (const auto& a : snapshot["ok"]["accounts"])
    if (a["alias"] == "Work Codex") account = a;
  ASSERT_TRUE(account.is_object());
  EXPECT_EQ(account["status"], "connected") << account.dump();
  EXPECT_EQ(account["profile"], "isolated");
  shot("codex-account-connected");

  // An agent on that account, made in the Agents screen.
  ASSERT_TRUE(click(".rail-item[data-view=agents]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-action=new-agent]')"));
  ASSERT_TRUE(click("[data-action=new-agent]"));
  ASSERT_TRUE(wait_for("document.querySelector('#agent-name')"));
  ASSERT_TRUE(fill("#agent-name", "Cody"));
  const std::string account_id = account["id"].get<std::string>();
  ASSERT_TRUE(wait_for("[...(document.querySelector('#agent-account')?.options ?? [])].some(o => o.value === '" +
                       account_id + "')"))
      << text("main");
  ASSERT_TRUE(fill("#agent-account", account_id));
  if (driver_.execute("return document.querySelector('#agent-model')?.tagName ?? '';") == "INPUT")
    ASSERT_TRUE(fill("#agent-model", "stand-in-model"));
  ASSERT_TRUE(click("input[name=permission][value=ask]"));
  ASSERT_TRUE(click("[data-action=save-agent]"));
  ASSERT_TRUE(wait_for("document.querySelector('#agent-title')?.textContent === 'Cody'")) << text("main");
  // The run may use the user's own Codex setup (the profile's config.toml,
  // which names the stand-in as the service); the window has no switch for
  // it yet, so the saved agent gets it the way the workspace stores it.
  json agent;
  const json agents = bootstrap();
  for (const auto& a : agents["ok"]["agents"])
    if (a["name"] == "Cody") agent = a;
  ASSERT_TRUE(agent.is_object()) << agents.dump();
  agent["personalSetup"] = true;
  ASSERT_TRUE(driver_.call({{"name", "workspace_call"}, {"args", {{"action", "save"}, {"payload", {{"kind", "agents"}, {"value", agent}}}}}})
                  .contains("ok"));

  // A chat: the message waits for approval, then Codex answers through the
  // stand-in and the answer shows its token usage.
  ASSERT_TRUE(click(".rail-item[data-view=chats]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-action=new-chat]')"));
  ASSERT_TRUE(click("[data-action=new-chat]"));
  ASSERT_TRUE(wait_for("document.querySelector('.composer textarea')"));
  ASSERT_TRUE(fill(".composer textarea", "Say hello, Cody."));
  ASSERT_TRUE(driver_
                  .execute("const t = document.querySelector('.composer textarea');"
                           "t.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); return true;")
                  .get<bool>());
  ASSERT_TRUE(wait_for("document.querySelector('[data-status=waiting-approval] [data-action=approve]') || "
                       "document.querySelector('[data-status=running]')",
                       60s))
      << text("main");
  click("[data-status=waiting-approval] [data-action=approve]");
  const bool answered = wait_for(
      "[...document.querySelectorAll('.message.theirs')].some(m => m.textContent.includes('Hello from the Codex stand-in'))",
      120s);
  ASSERT_TRUE(answered) << text("main") << "\nrequests: " << service_.requests().size() << "\n"
                        << bootstrap()["ok"]["tasks"].dump().substr(0, 3000);
  EXPECT_TRUE(wait_for("document.querySelector('[data-testid=answer-tokens]')?.textContent === '17 tokens'", 30s))
      << text(".answer-meta");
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
