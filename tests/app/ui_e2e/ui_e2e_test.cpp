// The built web interface in the real velmar window under Xvfb, driven
// through WebKitWebDriver: start-up, settings and what the backend offers,
// then (as far as the commands exist) an agent, an API-key account on a
// loopback stand-in service, a chat message with its approval and answer,
// and a cancelled run. Each screen is checked with axe-core in the light and
// the dark appearance, at 1440x960 and at 800x600, and fails on a serious or
// critical violation; screenshots of each are kept under
// <build>/screenshots/ui/.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/window/application_config.h"
#include "dovecot_fixture.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"
#include "stand_in_service.h"
#include "support/https_stand_in.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using velmar::testing::StandInService;

bool not_built(const json& answer) {
  return answer.contains("error") && answer["error"].get<std::string>().find("is not available") != std::string::npos;
}

const std::string kEnter = "\xee\x80\x87";  // U+E007

class UiSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velmar::testing::webdriver_installed()) {
      GTEST_SKIP() << "WebKitWebDriver or Xvfb is not installed";
    }
    if (velmar::app::window::embedded_assets().script_hashes.empty()) {
      GTEST_SKIP() << "the web interface was not built before configuring (npm ci && npm run build in ui/)";
    }
    // Shared with the other window tests, which write there at the same
    // time: made when missing, never emptied.
    shots_ = velmar::testing::build_dir() / "screenshots" / "ui";
    fs::create_directories(shots_);
    // The organiser's calendar comes from a loopback HTTPS server, and its
    // file dialogs answer one CSV file (a knowledge document and a contacts file).
    ASSERT_TRUE(calendar_.ok());
    calendar_.on([](const velmar::organiser::testing::SeenRequest&) -> velmar::organiser::testing::CannedAnswer {
      return {200, "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:d\r\nDTSTART;VALUE=DATE:20200101\r\n"
                   "RRULE:FREQ=DAILY\r\nSUMMARY:Team standup\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"};
    });
    velmar::testing::write_file(home_.path() / "kontakty.csv", "Name,E-mail,Company\nJana Novakova,jana@example.cz,Firma\n");
    velmar::testing::WebDriverOptions options;
    options.environment = {{"UBSAN_OPTIONS", "print_stacktrace=1"},
                           {"ASAN_OPTIONS", "detect_leaks=0"},
                           {"VELMAR_TEST_CALENDAR_CA", calendar_.ca_file()},
                           {"VELMAR_TEST_FILE_DIALOG", (home_.path() / "kontakty.csv").string()}};
    options.driver_timeout = 600s;
    // The tail of the window's and driver's output is shown when the test fails.
    driver_.start(home_.path(), options);
  }

  void TearDown() override {
    if (!waiting_.empty()) {
      std::string list;
      for (const auto& w : waiting_) list += "\n  - " + w;
      std::cout << "[ ui e2e ] steps still waiting for backend commands:" << list << "\n";
    }
    driver_.stop();
    if (HasFailure()) {
      std::cout << "[ ui e2e ] window and driver output (tail):\n" << driver_.output_tail(6000) << "\n";
    }
  }

  velmar::testing::WebDriverReply http(const std::string& method, const std::string& path, const json& body = nullptr,
                                       long timeout_seconds = 60) {
    return driver_.request(method, path, body, timeout_seconds);
  }

  json execute(const std::string& script, const json& args = json::array()) { return driver_.execute(script, args); }

  json call(const std::string& name, const json& args = json::object()) {
    return driver_.call({{"name", name}, {"args", args}});
  }

  bool wait_for(const std::string& condition, std::chrono::seconds limit = 30s) {
    return driver_.wait_for(condition, limit);
  }

  // As a user finds it: once it is there (a screen's code may still be
  // loading).
  std::string element(const std::string& css) {
    (void)wait_for("!!document.querySelector(" + json(css).dump() + ")");
    auto reply = http("POST", "/element", {{"using", "css selector"}, {"value", css}});
    if (reply.status != 200) return {};
    for (auto& [key, value] : reply.body["value"].items()) return value.get<std::string>();
    return {};
  }

  bool click(const std::string& css) {
    const std::string id = element(css);
    EXPECT_FALSE(id.empty()) << "no element " << css;
    if (id.empty()) return false;
    // In the middle of the view first: the driver's own scroll puts it at an
    // edge, where a section still loading above can push it out before the
    // press lands.
    execute("const e = document.querySelector(arguments[0]); if (e) e.scrollIntoView({block: 'center'}); return true;",
            json::array({css}));
    auto reply = http("POST", "/element/" + id + "/click", json::object());
    EXPECT_EQ(reply.status, 200) << css << ": " << reply.body.dump();
    return reply.status == 200;
  }

  bool type(const std::string& css, const std::string& text) {
    const std::string id = element(css);
    EXPECT_FALSE(id.empty()) << "no element " << css;
    if (id.empty()) return false;
    auto reply = http("POST", "/element/" + id + "/value", {{"text", text}});
    EXPECT_EQ(reply.status, 200) << css << ": " << reply.body.dump();
    return reply.status == 200;
  }

  // Chooses an option of a <select> the way a user's choice arrives.
  void choose(const std::string& css, const std::string& value) {
    execute("const s = document.querySelector(arguments[0]); s.value = arguments[1];"
            "s.dispatchEvent(new Event('change', {bubbles: true})); return true;",
            json::array({css, value}));
  }

  void resize(int width, int height) {
    http("POST", "/window/rect", {{"width", width}, {"height", height}});
    wait_for("window.innerWidth <= " + std::to_string(width + 40), 5s);
  }

  // axe-core, injected once into the page (the window's policy governs the
  // page's own scripts, not the driver's).
  bool inject_axe() {
    if (execute("return typeof window.axe === 'object';") == true) return true;
    static const std::string source = velmar::testing::read_file(VELMAR_AXE_SCRIPT);
    EXPECT_FALSE(source.empty()) << "axe-core is not installed: run npm ci in ui/";
    if (source.empty()) return false;
    execute(source + "\nreturn true;");
    return execute("return typeof window.axe === 'object';") == true;
  }

  // Runs axe on what the window shows and fails on serious or critical
  // violations, naming each with the elements it found.
  void audit(const std::string& name) {
    if (!inject_axe()) return;
    execute(
        "window.__axe = null;"
        "axe.run(document, {resultTypes: ['violations']}).then(r => { window.__axe = r.violations.map(v => ({"
        "  id: v.id, impact: v.impact, help: v.help,"
        "  nodes: v.nodes.slice(0, 4).map(n => n.target.join(' ') + ' — ' + (n.failureSummary || '').split('\\n').slice(1, 3).join(' '))"
        "})); }, e => { window.__axe = [{id: 'axe-error', impact: 'critical', help: String(e), nodes: []}]; });"
        "return true;");
    ASSERT_TRUE(wait_for("window.__axe !== null", 60s)) << name << ": axe did not finish";
    const json violations = execute("return window.__axe;");
    ++audits_;
    for (const auto& v : violations) {
      const std::string impact = v.value("impact", std::string());
      if (impact != "serious" && impact != "critical") continue;
      std::string where;
      for (const auto& node : v["nodes"]) where += "\n    " + node.get<std::string>();
      ADD_FAILURE() << name << ": " << impact << " accessibility violation " << v["id"].get<std::string>() << " ("
                    << v["help"].get<std::string>() << ")" << where;
    }
  }

  // One screen in both appearances: a screenshot and an axe check of each.
  void check(const std::string& name) {
    for (const bool dark : {false, true}) {
      execute(dark ? "document.documentElement.dataset.theme = 'dark'; return true;"
                   : "document.documentElement.dataset.theme = 'light'; return true;");
      shot(dark ? name + "-dark" : name);
      audit(name + (dark ? " (dark)" : " (light)"));
    }
    execute("delete document.documentElement.dataset.theme; return true;");
  }

  void shot(const std::string& name) {
    std::string png;
    driver_.screenshot(300ms, png);
    if (png.empty()) return;
    const auto size = execute("return [window.innerWidth, window.innerHeight];");
    velmar::testing::write_file(shots_ / (name + "-" + std::to_string(size[0].get<int>()) + "x" +
                                          std::to_string(size[1].get<int>()) + ".png"),
                                png);
  }

  // What the window shows, for failure messages.
  std::string screen_text() {
    return execute("return (document.querySelector('.shell') ?? document.body).innerText.slice(0, 1500);").dump();
  }

  // A step the interface offers only once a command is built.
  bool needs(const std::string& command, const json& probe_args, const std::string& step) {
    if (!not_built(call(command, probe_args))) return true;
    waiting_.push_back(step + " (waits for " + command + ")");
    return false;
  }

  // Sets a field's text as typing would (one input event).
  void fill(const std::string& css, const std::string& value) {
    execute("const e = document.querySelector(arguments[0]); e.value = arguments[1];"
            "e.dispatchEvent(new Event('input', {bubbles: true})); return true;",
            json::array({css, value}));
  }

  void chat_steps(StandInService& service);
  void organiser_steps(const std::string& agent_id);
  void storage_steps();
  void mail_steps();
  void tool_server_steps();
  void local_tools_steps();
  void speech_steps();

  velmar::testing::TempDir home_{"velmar-ui-e2e"};
  velmar::testing::TempDir certs_{"velmar-ui-e2e-certs"};
  velmar::organiser::testing::HttpsStandIn calendar_{certs_.path()};
  velmar::testing::WebDriverSession driver_;
  fs::path shots_;
  std::vector<std::string> waiting_;
  int audits_ = 0;
};

TEST_F(UiSession, ScreensWorkAgainstTheRealBackend) {
  ASSERT_TRUE(wait_for("document.querySelector('.shell[data-screen=home]')", 60s)) << "the interface did not start";
  EXPECT_EQ(execute("return [window.innerWidth, window.innerHeight];"), json::array({1440, 960}));
  EXPECT_EQ(execute("return document.documentElement.lang;"), "en");

  // What the rail offers follows what the backend has.
  const bool workspace = needs("workspace_call", {{"action", "bootstrap"}, {"payload", json::object()}},
                               "chats, agents, projects and accounts screens");
  const json rail = execute("return [...document.querySelectorAll('.rail-item')].map(b => b.dataset.view);");
  if (workspace) {
    EXPECT_EQ(rail, json::array({"dashboard", "chats", "agents", "projects", "automation", "organiser", "vision", "files", "media", "publishing", "stats", "accounts", "help", "settings"}));
  } else {
    EXPECT_EQ(rail, json::array({"settings"}));
  }

  // Settings: the appearance is saved through save_entry and read back.
  ASSERT_TRUE(click(".rail-item[data-view=settings]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-testid=workspace-status]')"));
  EXPECT_EQ(execute("return document.querySelector('[data-testid=workspace-status]').textContent;"),
            "Your workspace is open and ready.");
  ASSERT_TRUE(click("input[name=theme][value=dark]"));
  ASSERT_TRUE(wait_for("document.documentElement.dataset.theme === 'dark'"));
  EXPECT_EQ(call("load_state")["ok"]["theme"], "dark");
  ASSERT_TRUE(click("input[name=theme][value=system]"));
  EXPECT_TRUE(wait_for("document.documentElement.dataset.theme === undefined"));
  check("settings");
  // Every language can be chosen; the window follows at once.
  choose("select[aria-labelledby=language-title]", "de");
  EXPECT_TRUE(wait_for("document.querySelector('#settings-title')?.textContent === 'Einstellungen'"));
  EXPECT_EQ(execute("return document.documentElement.lang;"), "de");
  check("settings-de");
  choose("select[aria-labelledby=language-title]", "en");
  ASSERT_TRUE(wait_for("document.querySelector('#settings-title')?.textContent === 'Settings'"));

  if (!workspace) {
    waiting_.push_back("create an agent, send a message, approve and cancel a run (waits for workspace_call)");
    resize(800, 600);
    check("settings");
    return;
  }

  // The first run: without an account the chat pane leads to adding one.
  ASSERT_TRUE(click(".rail-item[data-view=chats]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-action=first-account]')")) << screen_text();
  check("first-run");

  // Agents: create one through the form.
  ASSERT_TRUE(click(".rail-item[data-view=agents]"));
  check("agents-empty");
  ASSERT_TRUE(click("[data-action=new-agent]"));
  // A new form starts in its first field.
  EXPECT_TRUE(wait_for("document.activeElement?.id === 'agent-name'", 5s));
  ASSERT_TRUE(type("#agent-name", "Ada"));
  ASSERT_TRUE(type("#agent-personality", "Be brief and friendly."));
  ASSERT_TRUE(click("[data-action=save-agent]"));
  ASSERT_TRUE(wait_for("document.querySelector('#agent-title')?.textContent === 'Ada'"))
      << "the agent was not saved: " << screen_text();
  const json snapshot = call("workspace_call", {{"action", "bootstrap"}, {"payload", json::object()}});
  ASSERT_TRUE(snapshot.contains("ok")) << snapshot.dump();
  ASSERT_EQ(snapshot["ok"]["agents"].size(), 1u);
  EXPECT_EQ(snapshot["ok"]["agents"][0]["name"], "Ada");
  check("agent");

  // Skills: Ada gets the built-in bug-fix procedure.
  ASSERT_TRUE(wait_for("document.querySelectorAll('[data-list=builtin-skills] input').length === 14")) << screen_text();
  ASSERT_TRUE(click("[data-list=builtin-skills] label:nth-child(3) input"));
  ASSERT_TRUE(click("[data-action=save-skills]"));
  json skilled;
  for (int i = 0; i < 100; ++i) {
    skilled = call("workspace_call", {{"action", "bootstrap"}, {"payload", json::object()}});
    if (skilled["ok"]["agents"][0].contains("velmarSkills")) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(skilled["ok"]["agents"][0]["velmarSkills"], json::array({"bug-fix"})) << screen_text();
  organiser_steps(snapshot["ok"]["agents"][0]["id"].get<std::string>());

  // Accounts: an API key for the loopback stand-in service.
  StandInService service;
  ASSERT_GT(service.port(), 0);
  ASSERT_TRUE(click(".rail-item[data-view=accounts]"));
  check("accounts-empty");
  if (needs("save_api_key", json::object(), "add an API key account")) {
    ASSERT_TRUE(click("[data-action=add-account]"));
    ASSERT_TRUE(wait_for("document.querySelector('[role=dialog]')"));
    choose("#account-service", "local");
    ASSERT_TRUE(wait_for("document.querySelector('#account-endpoint')"));
    ASSERT_TRUE(type("#account-alias", "Loopback service"));
    ASSERT_TRUE(type("#account-endpoint", "http://127.0.0.1:" + std::to_string(service.port()) + "/v1"));
    ASSERT_TRUE(type("#account-key", "test-key-123"));
    check("account-dialog");
    ASSERT_TRUE(click("[data-action=save-account]"));
    ASSERT_TRUE(wait_for("!document.querySelector('[role=dialog]') && document.querySelector('#account-title')", 60s))
        << execute("return document.querySelector('.error-line')?.textContent ?? '';").dump();
    // The key is kept apart from the account record and never sent back.
    const json accounts = call("workspace_call", {{"action", "bootstrap"}, {"payload", json::object()}});
    ASSERT_EQ(accounts["ok"]["accounts"].size(), 1u);
    EXPECT_EQ(accounts["ok"]["accounts"][0].dump().find("test-key-123"), std::string::npos);
    EXPECT_EQ(accounts["ok"].dump().find("test-key-123"), std::string::npos);
    // Saving the key checked the connection: the stand-in listed its model.
    if (needs("check_account", json::object(), "connect the account")) {
      const json account = accounts["ok"]["accounts"][0];
      EXPECT_EQ(account["status"], "connected") << account.dump();
      EXPECT_EQ(account["models"], json::array({"stand-in-model"}));
      EXPECT_EQ(account["diagnostics"], "Connected. Answers in chat only.");
      EXPECT_TRUE(wait_for("document.querySelector('.status-line')?.textContent.trim() === 'Connected'"))
          << screen_text();
      EXPECT_TRUE(wait_for("[...document.querySelectorAll('.chips li')].some(c => c.textContent.includes('stand-in-model'))"))
          << screen_text();
      // The header's check button asks again and shows the same outcome.
      ASSERT_TRUE(click(".pane-head .button.small"));
      EXPECT_TRUE(wait_for("!document.querySelector('.pane-head .button.small').disabled"));
      const json again = call("workspace_call", {{"action", "bootstrap"}, {"payload", json::object()}});
      EXPECT_EQ(again["ok"]["accounts"][0]["status"], "connected");
      EXPECT_TRUE(again["ok"]["accounts"][0]["lastSuccess"].is_number());
    }
    check("account");
  }

  // Agents: edit Ada to use that account explicitly (an explicit account
  // routes without the automatic route's connection check).
  ASSERT_TRUE(click(".rail-item[data-view=agents]"));
  ASSERT_TRUE(click(".list-row"));
  ASSERT_TRUE(wait_for("document.querySelector('#agent-account')?.options.length > 1"));
  execute("const s = document.querySelector('#agent-account'); s.value = s.options[1].value;"
          "s.dispatchEvent(new Event('change', {bubbles: true})); return true;");
  ASSERT_TRUE(wait_for("document.querySelector('#agent-account').value !== ''"))
      << execute("const s = document.querySelector('#agent-account'); return [s.value, s.selectedIndex, [...s.options].map(o => o.value)];").dump();
  if (execute("return document.querySelector('#agent-model').tagName;") == "INPUT") {
    ASSERT_TRUE(type("#agent-model", "stand-in-model"));
  } else {
    choose("#agent-model", "stand-in-model");
  }
  ASSERT_TRUE(click("[data-action=save-agent]"));
  ASSERT_TRUE(wait_for("(() => { const a = document.querySelector('.toast'); return a && a.textContent.includes('Saved'); })()"));
  const json edited = call("workspace_call", {{"action", "bootstrap"}, {"payload", json::object()}});
  ASSERT_EQ(edited["ok"]["agents"].size(), 1u);
  EXPECT_EQ(edited["ok"]["agents"][0]["model"], "stand-in-model");
  EXPECT_FALSE(edited["ok"]["agents"][0].value("accountId", std::string()).empty());

  // Projects: create one with an icon and instructions.
  ASSERT_TRUE(click(".rail-item[data-view=projects]"));
  ASSERT_TRUE(click("[data-action=new-project]"));
  ASSERT_TRUE(type("#project-name", "Launch plan"));
  ASSERT_TRUE(click("input[name=icon][value=rocket]"));
  ASSERT_TRUE(type("#project-instructions", "Keep answers short."));
  ASSERT_TRUE(click("[data-action=save-project]"));
  ASSERT_TRUE(wait_for("document.querySelector('#project-title')?.textContent === 'Launch plan'"))
      << execute("return document.querySelector('.error-line')?.textContent ?? '';").dump();
  // The long form scrolls inside; Save stays in view.
  EXPECT_EQ(execute("const b = document.querySelector('[data-action=save-project]').getBoundingClientRect();"
                    "return b.bottom <= window.innerHeight && b.top >= 0;"),
            true);
  check("project");

  // Chats: a new chat with Ada; the message waits for approval, then the
  // stand-in's answer streams in.
  ASSERT_TRUE(click(".rail-item[data-view=chats]"));
  check("chats-empty");
  const bool can_chat = needs("create_run", json::object(), "send a message");
  if (can_chat) chat_steps(service);
  if (HasFatalFailure()) return;

  // Deleting the account Ada uses names her first; Cancel keeps it.
  ASSERT_TRUE(click(".rail-item[data-view=accounts]"));
  ASSERT_TRUE(click(".column .list-row"));
  ASSERT_TRUE(click("[data-action=delete-account]"));
  ASSERT_TRUE(wait_for("document.querySelector('[role=dialog]')"));
  EXPECT_NE(execute("return document.querySelector('[role=dialog]').textContent;").get<std::string>().find("These agents use it: Ada."),
            std::string::npos);
  check("account-delete");
  ASSERT_TRUE(click("[role=dialog] .dialog-foot .button:not(.danger)"));
  ASSERT_TRUE(wait_for("!document.querySelector('[role=dialog]')"));
  EXPECT_TRUE(wait_for("document.activeElement?.dataset.action === 'delete-account'", 5s));
  ASSERT_TRUE(click(".rail-item[data-view=chats]"));
  ASSERT_TRUE(click(".chat-row-main"));

  // Accounts: an agent program with a separate sign-in, its file chosen by
  // hand (npm's link to the official launcher where the tests' package is
  // installed, otherwise the fake program).
  if (needs("check_account", json::object(), "add an agent program account")) {
    std::filesystem::path program = velmar::testing::source_dir() / "tests/agents/node_modules/.bin/codex";
    if (!std::filesystem::exists(program)) program = velmar::testing::fixtures_dir() / "agents/codex";
    ASSERT_TRUE(click(".rail-item[data-view=accounts]"));
    ASSERT_TRUE(click("[data-action=add-account]"));
    ASSERT_TRUE(wait_for("document.querySelector('[role=dialog]')"));
    choose("#account-service", "codex");
    ASSERT_TRUE(wait_for("document.querySelector('#account-program') && document.querySelector('#account-profile')"));
    EXPECT_FALSE(execute("return Boolean(document.querySelector('#account-key'));").get<bool>());
    ASSERT_TRUE(type("#account-alias", "My Codex"));
    ASSERT_TRUE(type("#account-program", program.string()));
    check("account-dialog-program");
    ASSERT_TRUE(click("[data-action=save-account]"));
    ASSERT_TRUE(wait_for("!document.querySelector('[role=dialog]') && document.querySelector('#account-title')?.textContent === 'My Codex'", 60s))
        << execute("return document.querySelector('.error-line')?.textContent ?? '';").dump();
    const json all = call("workspace_call", {{"action", "bootstrap"}, {"payload", json::object()}});
    json codex;
    for (const auto& a : all["ok"]["accounts"])
      if (a["alias"] == "My Codex") codex = a;
    ASSERT_TRUE(codex.is_object()) << all.dump();
    EXPECT_EQ(codex["method"], "codex");
    EXPECT_EQ(codex["provider"], "openai");
    EXPECT_EQ(codex["profile"], "isolated");
    EXPECT_EQ(codex["executable"], program.string());
    // A fresh separate sign-in is not connected, and the check says why.
    EXPECT_NE(codex["status"], "connected") << codex.dump();
    ASSERT_TRUE(click(".rail-item[data-view=chats]"));
    ASSERT_TRUE(click(".chat-row-main"));
  }

  // The small window: the list folds behind its toggle, nothing scrolls sideways.
  resize(800, 600);
  EXPECT_EQ(execute("return document.documentElement.scrollWidth <= window.innerWidth;"), true);
  check("chat");
  ASSERT_TRUE(click(".list-toggle"));
  ASSERT_TRUE(wait_for("getComputedStyle(document.querySelector('.column')).display !== 'none'"));
  check("chat-list");
  for (const char* area : {"agents", "projects", "accounts"}) {
    ASSERT_TRUE(click(std::string(".rail-item[data-view=") + area + "]"));
    check(std::string(area) + "-list");
    ASSERT_TRUE(click(".column .list-row"));
    ASSERT_TRUE(wait_for("getComputedStyle(document.querySelector('.column')).display === 'none'"));
    check(area);
  }
  ASSERT_TRUE(click(".rail-item[data-view=projects]"));
  ASSERT_TRUE(click(".column .list-row"));
  EXPECT_EQ(execute("const b = document.querySelector('[data-action=save-project]').getBoundingClientRect();"
                    "return b.bottom <= window.innerHeight && b.top >= 0;"),
            true);
  ASSERT_TRUE(click(".rail-item[data-view=settings]"));
  check("settings");
  if (needs("storage_space", {{"action", "usage"}}, "the storage report in Settings")) storage_steps();
  if (needs("publish_action", {{"action", "channels"}, {"payload", json::object()}}, "the mail channel setup"))
    mail_steps();
  if (needs("mcp_test", {{"server", {{"command", ""}}}}, "the tool-server test in Settings")) tool_server_steps();
  if (needs("local_tools_action", {{"action", "inspect"}, {"payload", json::object()}}, "Settings, Local tools"))
    local_tools_steps();
  if (needs("speech_action", {{"action", "status"}, {"payload", nullptr}}, "Settings, Speech")) speech_steps();
  EXPECT_GE(audits_, 40);
}

// Settings › Speech tells whether the model is there; with a file of the
// model's size in place, the window's dictation command answers (an empty
// dictation never loads the model).
void UiSession::speech_steps() {
  ASSERT_TRUE(click(".rail-item[data-view=agents]"));
  ASSERT_TRUE(click(".rail-item[data-view=settings]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-testid=speech-status]')?.textContent.includes('not installed')"))
      << screen_text();
  const fs::path model = home_.path() / "data" / "com.velmar.app" / "speech" / "ggml-large-v3-turbo-q5_0.bin";
  fs::create_directories(model.parent_path());
  velmar::testing::write_file(model, "");
  fs::resize_file(model, 574'041'195);
  ASSERT_TRUE(click(".rail-item[data-view=agents]"));
  ASSERT_TRUE(click(".rail-item[data-view=settings]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-testid=speech-status]')?.textContent.includes('is installed')"))
      << screen_text();
  EXPECT_EQ(call("speech_action", {{"action", "transcribe"}, {"payload", {{"audio", ""}}}})["ok"], json({{"text", ""}}));
}

// Settings → Tool servers: a server of the user's own is added, its test
// shows the tools it lists, and it is saved for all agents.
void UiSession::tool_server_steps() {
  const fs::path server = home_.path() / "echo-server.sh";
  velmar::testing::write_file(server, "#!/bin/bash\nread -r line\n"
      "echo '{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"serverInfo\":{\"name\":\"echo-server\"}}}'\n"
      "read -r line; read -r line\n"
      "echo '{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"tools\":[{\"name\":\"echo\",\"description\":\"Says it back\"}]}}'\n"
      "sleep 5\n");
  fs::permissions(server, fs::perms::owner_all);
  ASSERT_TRUE(click(".rail-item[data-view=agents]"));
  ASSERT_TRUE(click(".rail-item[data-view=settings]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-testid=tool-servers-settings]')")) << screen_text();
  execute("document.querySelector('[data-testid=tool-servers-settings]').scrollIntoView(); return true;");
  ASSERT_TRUE(click("[data-action=add-tool-server]"));
  ASSERT_TRUE(wait_for("document.querySelector('#tool-server-command')"));
  fill("#tool-server-name", "Echo");
  fill("#tool-server-command", server.string());
  ASSERT_TRUE(click("[data-action=test-tool-server]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-testid=tool-server-test-answer]')", 60s)) << screen_text();
  EXPECT_NE(execute("return document.querySelector('[data-testid=tool-server-test-answer]').textContent;")
                .get<std::string>()
                .find("echo-server answered with 1 tool."),
            std::string::npos);
  check("settings-tool-server-test");
  ASSERT_TRUE(click("[data-action=save-tool-server]"));
  ASSERT_TRUE(wait_for("!document.querySelector('#tool-server-command') && "
                       "document.querySelector('[data-testid=tool-servers-settings]').textContent.includes('Echo')"))
      << screen_text();
  check("settings-tool-servers");
}

// Settings → Local tools: the programs found on this machine, git among
// them, and Settings → Plugins and skills beside it.
void UiSession::local_tools_steps() {
  ASSERT_TRUE(click(".rail-item[data-view=agents]"));
  ASSERT_TRUE(click(".rail-item[data-view=settings]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-testid=local-tools-settings]')")) << screen_text();
  execute("document.querySelector('[data-testid=local-tools-settings]').scrollIntoView(); return true;");
  ASSERT_TRUE(click("[data-action=check-local-tools]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-tool=git]')?.textContent.includes('Found')", 60s))
      << screen_text();
  check("settings-local-tools");
  ASSERT_TRUE(wait_for("document.querySelector('[data-testid=plugins-settings]')?.textContent.includes('Codex skills')"))
      << screen_text();
}

// The mail channel setup against a real dovecot on loopback: the server's
// own certificate is trusted explicitly, and "Test connection" shows what
// the mailbox answered.
void UiSession::mail_steps() {
  auto server = velmar::testing::Dovecot::start();
  if (!server) {
    waiting_.push_back("the mail channel test (dovecot is not installed)");
    return;
  }
  server->add_user("e2e@example.com", "pw", {"Drafts"});
  server->add_message("e2e@example.com", velmar::testing::mail_message("Bob <bob@example.com>", "Hello", "x"));
  ASSERT_TRUE(click(".rail-item[data-view=agents]"));
  ASSERT_TRUE(click(".rail-item[data-view=settings]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-testid=mail-channel-settings]')")) << screen_text();
  fill("#mail-name", "Support");
  fill("#mail-server", "127.0.0.1");
  fill("#mail-port", std::to_string(server->port()));
  choose("#mail-security", "trusted");
  ASSERT_TRUE(wait_for("document.querySelector('#mail-certificate')"));
  fill("#mail-certificate", server->certificate());
  fill("#mail-smtp", "127.0.0.1");
  fill("#mail-user", "e2e@example.com");
  fill("#mail-password", "pw");
  execute("document.querySelector('[data-testid=mail-channel-settings]').scrollIntoView(); return true;");
  ASSERT_TRUE(click("[data-testid=mail-test]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-testid=mail-test-answer]')", 60s)) << screen_text();
  EXPECT_EQ(execute("return document.querySelector('[data-testid=mail-test-answer]').textContent;"),
            "The server answered: e2e@example.com \u00b7 1 messages, 1 unread");
  check("settings-mail");
}

// Settings shows the storage report; "Free up" asks first, then the
// numbers come back fresh from the cleanup.
void UiSession::storage_steps() {
  const fs::path backups = home_.path() / "data" / "com.velmar.app" / "backups";
  // The start-up's automatic backup is the newest archive; the three older
  // ones written here are what the report offers to free.
  const auto automatic_archive = [&]() -> std::optional<fs::path> {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(backups, ec)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("workspace-auto-") && name.ends_with(".zip")) return e.path();
    }
    return std::nullopt;
  };
  std::optional<fs::path> automatic;
  for (int i = 0; i < 300 && !(automatic = automatic_archive()); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(automatic) << "no automatic backup after start-up";
  for (int i = 1; i <= 3; ++i) {
    const fs::path archive = backups / ("workspace-auto-" + std::to_string(i) + ".zip");
    velmar::testing::write_file(archive, std::string(static_cast<size_t>(i) * 512 * 1024, 'x'));
    const auto at = std::chrono::duration_cast<std::chrono::seconds>(
                        (std::chrono::system_clock::now() - std::chrono::hours(24 * (4 - i))).time_since_epoch())
                        .count();
    timespec times[2] = {{at, 0}, {at, 0}};
    ::utimensat(AT_FDCWD, archive.c_str(), times, 0);
  }
  ASSERT_TRUE(click(".rail-item[data-view=agents]"));
  ASSERT_TRUE(click(".rail-item[data-view=settings]"));
  ASSERT_TRUE(wait_for("document.querySelector('.storage [data-testid=storage-total]')")) << screen_text();
  EXPECT_EQ(execute("return document.querySelector('[data-kind=oldBackups] .storage-size').textContent;"),
            "3.0 MB · 3 items");
  execute("document.querySelector('.storage').scrollIntoView(); return true;");
  shot("settings-storage");
  ASSERT_TRUE(click(".storage-actions .button"));
  ASSERT_TRUE(wait_for("document.querySelector('.dialog')"));
  shot("settings-storage-confirm");
  ASSERT_TRUE(click(".dialog .button.danger"));
  ASSERT_TRUE(wait_for("document.querySelector('.storage [role=status]')")) << screen_text();
  EXPECT_EQ(execute("return document.querySelector('.storage [role=status]').textContent;"), "Freed 3.0 MB.");
  EXPECT_EQ(execute("return document.querySelector('[data-kind=oldBackups] .storage-size').textContent;"),
            "0 B · 0 items");
  EXPECT_FALSE(fs::exists(backups / "workspace-auto-3.zip"));
  EXPECT_TRUE(fs::exists(*automatic));
  EXPECT_FALSE(fs::exists(backups / "workspace-auto-1.zip"));
  shot("settings-storage-freed");
}

void UiSession::chat_steps(StandInService& service) {
  ASSERT_TRUE(click("[data-action=new-chat]"));
  ASSERT_TRUE(wait_for("document.querySelector('.composer textarea')"));
  check("new-chat");
  ASSERT_TRUE(type(".composer textarea", "Hello Ada, please say hello." + kEnter));
  ASSERT_TRUE(wait_for("document.querySelector('[data-task]') || document.querySelector('.error-line')", 60s));
  const std::string sent_error = execute("return document.querySelector('.error-line')?.textContent ?? '';");
  if (!sent_error.empty()) {
    // The refusal is shown as the backend words it, and the draft is kept.
    shot("chat-refused");
    EXPECT_NE(execute("return document.querySelector('.composer textarea').value;").get<std::string>().find("Hello Ada"),
              std::string::npos);
    const bool checkable = needs("check_account", json::object(), "send a message on a connected account");
    ASSERT_FALSE(checkable) << "create_run refused the message: " << sent_error;
    waiting_.push_back("see the answer, approve a pending task, cancel a running one (wait for check_account; create_run said: " +
                       sent_error + ")");
    return;
  }
  // Ada asks before every run (automatic approval is off by default): the
  // request waits in its approval card, which quotes the message, until the
  // user approves it.
  ASSERT_TRUE(wait_for("document.querySelector('[data-status=waiting-approval]')", 20s))
      << "the run did not wait for approval: " << screen_text();
  EXPECT_EQ(execute("return document.querySelector('[data-status=waiting-approval] .request-text')?.textContent ?? '';"),
            "Hello Ada, please say hello.");
  EXPECT_EQ(service.completions(), 0) << "the service was asked before the run was approved";
  check("chat-approval");
  ASSERT_TRUE(needs("decide_run", json::object(), "approve a pending task")) << "decide_run is not built";
  ASSERT_TRUE(click("[data-status=waiting-approval] [data-action=approve]"));
  const bool answered = wait_for(
      "[...document.querySelectorAll('.message.theirs')].some(m => m.textContent.includes('hello from the loopback service'))",
      90s);
  if (!answered) {
    const std::string failure = execute("return document.querySelector('[data-status] .failure-text')?.textContent ?? '';");
    ADD_FAILURE() << "no answer in the chat; the run shows: " << failure;
    shot("chat-failed");
    return;
  }
  EXPECT_EQ(service.completions(), 1);
  EXPECT_TRUE(wait_for("[...document.querySelectorAll('.message.mine')].some(m => m.textContent.includes('Hello Ada'))"))
      << "the sent message is not in the chat: " << screen_text();
  // The streamed row is the answer row: it turns done in place.
  EXPECT_TRUE(wait_for("!document.querySelector('[data-status=waiting-approval], [data-status=running]')"))
      << screen_text();
  EXPECT_TRUE(wait_for("document.querySelector('.message.theirs[data-status=completed]')")) << screen_text();
  // Markdown of the answer is rendered, and nothing of it is a live link.
  EXPECT_EQ(execute("return document.querySelector('.message.theirs strong')?.textContent ?? '';"), "hello");
  // After the decision the writer is back in the composer.
  EXPECT_TRUE(wait_for("document.activeElement === document.querySelector('.composer textarea')", 5s));
  // The chat is titled from its first message in the list and the header.
  EXPECT_TRUE(wait_for("document.querySelector('.chat-row.active .chat-row-title')?.textContent === 'Hello Ada, please say hello.'"))
      << screen_text();
  check("chat-answer");
  // The run's details open in the drawer; Escape closes it and focus goes
  // back to where it was.
  ASSERT_TRUE(click(".message.theirs[data-status=completed] .answer-meta .link-button"));
  ASSERT_TRUE(wait_for("document.querySelector('.drawer')"));
  EXPECT_TRUE(wait_for("document.querySelector('.drawer').textContent.includes('50')")) << screen_text();
  check("run-details");
  execute("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return true;");
  ASSERT_TRUE(wait_for("!document.querySelector('.drawer')"));
  EXPECT_TRUE(wait_for("document.activeElement?.closest('.answer-meta') !== null", 5s));

  // Ctrl+K is search on every screen: the chat search box, never the composer.
  for (const std::string screen : {"agents", "projects", "automation", "accounts", "settings", "chats"}) {
    ASSERT_TRUE(click(".rail-item[data-view=" + screen + "]"));
    ASSERT_TRUE(wait_for("document.querySelector('.shell')?.dataset.view === '" + screen + "'"));
    // Control held over k, as a keyboard sends it to whatever has focus.
    const json keys = json::parse(R"({"actions": [{"type": "key", "id": "keyboard", "actions": [
        {"type": "keyDown", "value": "\uE009"}, {"type": "keyDown", "value": "k"},
        {"type": "keyUp", "value": "k"}, {"type": "keyUp", "value": "\uE009"}]}]})");
    const auto pressed = http("POST", "/actions", keys);
    EXPECT_EQ(pressed.status, 200) << pressed.body.dump();
    http("DELETE", "/actions");
    EXPECT_TRUE(wait_for("document.activeElement?.matches('.search input') === true", 5s))
        << "Ctrl+K on " << screen << " focused " << execute("return document.activeElement?.outerHTML.slice(0, 120) ?? '';").dump();
    EXPECT_TRUE(wait_for("document.querySelector('.shell')?.dataset.view === 'chats'"));
  }

  // Rename inline: the title is the chat's own, stored with the conversation.
  ASSERT_TRUE(click("[data-action=rename]"));
  ASSERT_TRUE(wait_for("document.querySelector('.rename-field')"));
  execute("const f = document.querySelector('.rename-field'); f.value = 'Greetings';"
          "f.dispatchEvent(new Event('input', {bubbles: true})); return true;");
  ASSERT_TRUE(type(".rename-field", kEnter));
  ASSERT_TRUE(wait_for("document.querySelector('#chat-title')?.textContent.includes('Greetings')")) << screen_text();
  const json found = call("workspace_call", {{"action", "search"}, {"payload", {{"query", "Greetings"}}}});
  ASSERT_EQ(found["ok"]["items"].size(), 1u) << found.dump();
  EXPECT_EQ(found["ok"]["items"][0]["organization"]["title"], "Greetings");
  // Search finds it by the answer's words, with the match marked.
  ASSERT_TRUE(type("input[type=search]", "loopback"));
  EXPECT_TRUE(wait_for("document.querySelector('[data-testid=snippet] mark')?.textContent.toLowerCase() === 'loopback'"))
      << screen_text();
  check("chat-search");
  execute("const s = document.querySelector('input[type=search]'); s.value = '';"
          "s.dispatchEvent(new Event('input', {bubbles: true})); return true;");
  // Into the project and out again, through the organisation calls.
  const std::string project = execute("return document.querySelector('[data-action=move-project] option:nth-child(2)').value;");
  choose("[data-action=move-project]", project);
  ASSERT_TRUE(wait_for("document.querySelector('[data-action=move-project]').value === '" + project + "'"));
  EXPECT_TRUE(wait_for("document.querySelector('.pane-title .secondary')?.textContent.includes('Launch plan')"));
  const json in_project = call("workspace_call", {{"action", "search"}, {"payload", {{"project", project}}}});
  EXPECT_EQ(in_project["ok"]["items"].size(), 1u) << in_project.dump();
  choose("[data-action=move-project]", "");
  ASSERT_TRUE(wait_for("!document.querySelector('.pane-title .secondary')?.textContent.includes('Launch plan')"));
  EXPECT_EQ(call("workspace_call", {{"action", "search"}, {"payload", {{"project", project}}}})["ok"]["items"].size(), 0u);

  // A slow run is cancelled with Stop.
  if (needs("cancel_run", json::object(), "cancel a running task")) {
    ASSERT_TRUE(type(".composer textarea", "Now answer slowly, please." + kEnter));
    ASSERT_TRUE(wait_for("document.querySelector('[data-status=waiting-approval]')", 20s)) << screen_text();
    ASSERT_TRUE(click("[data-status=waiting-approval] [data-action=approve]"));
    ASSERT_TRUE(wait_for("document.querySelector('[data-status=running] .activity-lines, [data-status=running]')", 60s));
    ASSERT_TRUE(wait_for("document.querySelector('[data-status=running] .streaming')", 30s));
    // Tokens count while it streams.
    EXPECT_TRUE(wait_for("/token/i.test(document.querySelector('[data-status=running] [data-testid=answer-tokens]')?.textContent ?? '')", 10s));
    check("chat-running");
    ASSERT_TRUE(click("[data-status=running] [data-action=stop]"));
    EXPECT_TRUE(wait_for("document.querySelector('[data-status=cancelled]') && !document.querySelector('[data-status=running]')", 60s))
        << screen_text();
    // Stop keeps what came, marked as stopped.
    EXPECT_TRUE(wait_for("(document.querySelector('[data-status=cancelled]')?.textContent ?? '').includes('Working on it')", 10s))
        << screen_text();
    EXPECT_TRUE(wait_for("(document.querySelector('[data-status=cancelled] .answer-status')?.textContent ?? '') === 'Stopped'", 10s));
    EXPECT_EQ(service.completions(), 2);
    // The stopped run ends for good: its request stays in the chat, the
    // answer does not go on, and the composer can send again.
    EXPECT_TRUE(wait_for("[...document.querySelectorAll('.message.mine')].some(m => m.textContent.includes('answer slowly'))"));
    EXPECT_TRUE(wait_for("!document.querySelector('.composer [data-action=stop]')", 10s));
    check("chat-cancelled");
  }

}

// The organiser: a to-do added, assigned to the agent and checked off; a
// day's note written in the journal; each confirmed through the commands.
void UiSession::organiser_steps(const std::string& agent_id) {
  ASSERT_TRUE(click(".rail-item[data-view=files]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-testid=files-pane][aria-busy=false]')")) << screen_text();
  check("files");

  ASSERT_TRUE(click(".rail-item[data-view=media]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-testid=media-pane]:not([aria-busy=true])')")) << screen_text();
  check("media");

  ASSERT_TRUE(click(".rail-item[data-view=publishing]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-testid=publishing]:not([aria-busy=true]) [data-testid=pub-add-channel]')"))
      << screen_text();
  check("publishing");

  ASSERT_TRUE(click(".rail-item[data-view=organiser]"));
  ASSERT_TRUE(wait_for("document.querySelector('.organiser[data-section=todos]')")) << screen_text();
  ASSERT_TRUE(type("#todo-title", "Buy stamps"));
  ASSERT_TRUE(click("[data-action=add-todo]"));
  ASSERT_TRUE(wait_for("[...document.querySelectorAll('.todo-row')].some(r => r.textContent.includes('Buy stamps'))"))
      << screen_text();
  const json listed = call("todo_action", {{"action", "list"}, {"payload", json::object()}});
  ASSERT_EQ(listed["ok"].size(), 1u) << listed.dump();
  const std::string row = ".todo-row[data-todo='" + listed["ok"][0]["id"].get<std::string>() + "']";
  choose(row + " select", agent_id);
  EXPECT_TRUE(wait_for("document.querySelector(\"" + row + " select\").value === '" + agent_id + "'"));
  ASSERT_TRUE(click(row + " .todo-title"));  // the label ticks its box
  ASSERT_TRUE(wait_for("document.querySelector(\"" + row + "\")?.classList.contains('done')")) << screen_text();
  const json done = call("todo_action", {{"action", "list"}, {"payload", json::object()}});
  EXPECT_EQ(done["ok"][0]["owner"], agent_id);
  EXPECT_EQ(done["ok"][0]["status"], "done");
  check("todos");

  ASSERT_TRUE(click(".list-row[data-section=journal]"));
  ASSERT_TRUE(wait_for("document.querySelector('.journal-day')")) << screen_text();
  ASSERT_TRUE(type("#journal-note", "A good day"));
  ASSERT_TRUE(click("[data-action=save-note]"));
  ASSERT_TRUE(wait_for("document.querySelector('.journal-day [role=status]')")) << screen_text();
  const json day = call("journal_action", {{"action", "day"}, {"payload", json::object()}});
  EXPECT_EQ(day["ok"]["note"], "A good day") << day.dump();
  EXPECT_TRUE(wait_for("document.querySelector('.journal-days [aria-current=date]')?.textContent.includes('note')"));
  check("journal");

  // Knowledge: a document added through the file dialog shows its passages.
  ASSERT_TRUE(click(".list-row[data-section=knowledge]"));
  ASSERT_TRUE(wait_for("document.querySelector('.organiser[data-section=knowledge] [data-action=add-document]')"));
  ASSERT_TRUE(click("[data-action=add-document]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-document] [data-passages=\"1\"]')")) << screen_text();
  const json docs = call("workspace_call", {{"action", "documents"}, {"payload", json::object()}});
  ASSERT_EQ(docs["ok"].size(), 1u) << docs.dump();
  EXPECT_EQ(docs["ok"][0]["title"], "kontakty.csv");
  EXPECT_EQ(docs["ok"][0]["scope"], "shared");
  check("knowledge");

  // Calendars: the address is tried, subscribed to, and the agenda lists its events.
  ASSERT_TRUE(click(".list-row[data-section=calendars]"));
  ASSERT_TRUE(wait_for("document.querySelector('#cal-url')"));
  ASSERT_TRUE(type("#cal-name", "Team"));
  ASSERT_TRUE(type("#cal-url", calendar_.url() + "/team.ics"));
  ASSERT_TRUE(click("[data-action=try-calendar]"));
  ASSERT_TRUE(wait_for("document.querySelector('.calendar-preview')?.textContent.includes('Team standup')"))
      << screen_text();
  ASSERT_TRUE(click("[data-action=add-calendar]"));
  ASSERT_TRUE(wait_for("document.querySelectorAll('.calendar-agenda-entry .calendar-event').length === 15"))
      << screen_text();
  check("calendars");

  // Contacts: the CSV file imported through the dialog is listed.
  ASSERT_TRUE(click(".list-row[data-section=contacts]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-action=import-contacts]')"));
  ASSERT_TRUE(click("[data-action=import-contacts]"));
  ASSERT_TRUE(wait_for("[...document.querySelectorAll('[data-contact]')].some(r => r.textContent.includes('Jana Novakova'))"))
      << screen_text();
  check("contacts");
}

}  // namespace
