// Agents working with agents in the real window: Ada's run asks Bob through
// the agents tool server (a fake Claude Code calling it over MCP), Bob's
// task runs, and his answer arrives in Ada's chat, where the ask and the
// answer show as linked cards (kept as a screenshot).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/window/application_config.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string kEnter = "\xee\x80\x87";  // U+E007

class AgentsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velmar::testing::webdriver_installed()) GTEST_SKIP() << "WebKitWebDriver or Xvfb is not installed";
    if (velmar::app::window::embedded_assets().script_hashes.empty())
      GTEST_SKIP() << "the web interface was not built before configuring";
    // Agent runs are confined: what the fake agent writes goes into its home.
    fs::create_directories(exchange());
    const fs::path calls = home_.path() / "calls.json";
    velmar::testing::write_file(
        calls, json{{"once", (exchange() / "asked").string()},
                    {"out", (exchange() / "answers.jsonl").string()},
                    {"calls", {{{"name", "ask_agent"}, {"arguments", {{"agent", "Bob"}, {"message", "What does the red mug cost?"}}}}}}}
                   .dump());
    velmar::testing::write_file(home_.path() / "scenario.txt", "agents-call " + calls.string() + "\ndefault-stream\n");
    velmar::testing::WebDriverOptions options;
    options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"},
                           {"FAKE_AGENT_SCENARIO", (home_.path() / "scenario.txt").string()},
                           {"FAKE_NODE", "/usr/bin/node"},
                           {"FAKE_AGENT_LOG", (exchange() / "agent.log").string()},
                           {"HOME", agent_home().string()}};
    options.driver_timeout = 600s;
    driver_.start(home_.path(), options);
  }
  void TearDown() override {
    if (HasFailure()) {
      std::cout << "[ agents e2e ] output (tail):\n" << driver_.output_tail(6000) << "\n";
      std::error_code ec;
      std::cout << "asked: " << fs::exists(exchange() / "asked", ec) << "\nanswers:\n"
                << velmar::testing::read_file(exchange() / "answers.jsonl") << "\n";
      std::cout << "agent log:\n" << velmar::testing::read_file(exchange() / "agent.log") << "\n";
      std::cout << "tasks: " << workspace("bootstrap", json::object()).dump().substr(0, 6000) << "\n";
    }
    driver_.stop();
  }

  fs::path agent_home() const { return home_.path() / "home"; }
  // What the confined agent writes: only its program's own state is writable.
  fs::path exchange() const { return agent_home() / ".codex" / "exchange"; }
  json workspace(const std::string& action, const json& payload) {
    return driver_.call({{"name", "workspace_call"}, {"args", {{"action", action}, {"payload", payload}}}});
  }
  bool click(const std::string& css) {
    return driver_
        .execute("const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;",
                 json::array({css}))
        .get<bool>();
  }
  bool type(const std::string& css, const std::string& text) {
    auto found = driver_.request("POST", "/element", {{"using", "css selector"}, {"value", css}});
    if (found.status != 200) return false;
    const std::string id = found.body["value"].begin().value().get<std::string>();
    return driver_.request("POST", "/element/" + id + "/value", {{"text", text}}).status == 200;
  }
  std::string text(const std::string& css) {
    return driver_.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : '';",
                           json::array({css}))
        .get<std::string>();
  }

  velmar::testing::TempDir home_{"velmar-agents-e2e"};
  velmar::testing::WebDriverSession driver_;
};

TEST_F(AgentsWindow, AdaAsksBobAndTheAnswerArrivesInHerChat) {
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  const std::string account = "claude-e2e0001";
  ASSERT_TRUE(workspace("save", {{"kind", "accounts"},
                                 {"value",
                                  {{"id", account},
                                   {"alias", "Claude"},
                                   {"method", "claude-code"},
                                   {"provider", "anthropic"},
                                   {"profile", "isolated"},
                                   {"executable", (velmar::testing::fixtures_dir() / "agents" / "claude").string()}}}})
                  .contains("ok"));
  const json check = driver_.call({{"name", "check_account"}, {"args", {{"id", account}}}});
  ASSERT_TRUE(check.contains("ok")) << check.dump();
  ASSERT_EQ(check["ok"]["status"], "connected") << check.dump();
  for (const auto& [id, name] : {std::pair{"agent-ada", "Ada"}, std::pair{"agent-bob", "Bob"}}) {
    ASSERT_TRUE(workspace("save", {{"kind", "agents"},
                                   {"value", {{"id", id}, {"name", name}, {"accountId", account}, {"autoApprove", true}}}})
                    .contains("ok"));
  }
  ASSERT_TRUE(driver_.execute("window.__beforeReload = true; location.reload(); return true;").get<bool>());
  ASSERT_TRUE(driver_.wait_for("!window.__beforeReload && document.querySelector('[data-action=new-chat]')", 60s));

  ASSERT_TRUE(click("[data-action=new-chat]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=new-chat-agent] option[value=agent-ada]')"));
  driver_.execute("const s = document.querySelector('[data-testid=new-chat-agent]'); s.value = 'agent-ada';"
                  "s.dispatchEvent(new Event('change', {bubbles: true})); return true;");
  ASSERT_TRUE(type(".composer textarea", "Ask Bob what the red mug costs." + kEnter));

  // In Ada's chat: the ask to Bob, then Bob's answer, as linked cards.
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.agent-link[data-kind=asked]')", 90s)) << text("main");
  EXPECT_NE(text(".agent-link[data-kind=asked]").find("Asked Bob"), std::string::npos);
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.agent-link[data-kind=answer]')", 90s)) << text("main");
  EXPECT_NE(text(".agent-link[data-kind=answer]").find("Answer from Bob"), std::string::npos);
  EXPECT_TRUE(driver_.wait_for("/Agent Bob answered:/.test(document.querySelector('.timeline')?.textContent ?? '')", 60s))
      << text(".timeline");
  std::string png;
  driver_.screenshot(300ms, png);
  ASSERT_FALSE(png.empty());
  const fs::path shots = velmar::testing::build_dir() / "screenshots" / "ui";
  fs::create_directories(shots);
  velmar::testing::write_file(shots / "agents-ask-answer.png", png);

  // The card opens Bob's inbox chat, where the request from Ada links back.
  ASSERT_TRUE(click(".agent-link[data-kind=asked] .link-button"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.agent-link[data-kind=from]')", 30s)) << text("main");
  EXPECT_NE(text(".agent-link[data-kind=from]").find("Request from Ada"), std::string::npos);
}

}  // namespace
