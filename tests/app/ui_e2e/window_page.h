// What the window tests do on a page: click, fill a field as the user's
// input arrives, read a text, call the workspace, and add the account that
// answers through the loopback stand-in service.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/window/application_config.h"
#include "stand_in_service.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"

namespace velmar::testing {

// A work folder of the test's own under /tmp, outside the build folder
// where the program itself lives; removed with everything in it.
struct OutsideWorkFolder {
  std::filesystem::path path;
  explicit OutsideWorkFolder(const std::string& prefix) {
    std::string name = "/tmp/" + prefix + "-XXXXXX";
    if (::mkdtemp(name.data()) != nullptr) path = name;
  }
  ~OutsideWorkFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

class WindowPage {
 public:
  explicit WindowPage(WebDriverSession& driver) : driver_(driver) {}

  nlohmann::json workspace(const std::string& action, const nlohmann::json& payload) {
    return driver_.call({{"name", "workspace_call"}, {"args", {{"action", action}, {"payload", payload}}}});
  }
  bool click(const std::string& css) {
    // As a user does: once it is there (a screen's code may still be loading).
    (void)driver_.wait_for("!!document.querySelector(" + nlohmann::json(css).dump() + ")", std::chrono::seconds(30));
    return driver_
        .execute("const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;",
                 nlohmann::json::array({css}))
        .get<bool>();
  }
  // A value set the way the user's input arrives (input and change events).
  bool fill(const std::string& css, const std::string& value) {
    (void)driver_.wait_for("!!document.querySelector(" + nlohmann::json(css).dump() + ")", std::chrono::seconds(30));
    return driver_
        .execute("const e = document.querySelector(arguments[0]); if (!e) return false; e.value = arguments[1];"
                 "e.dispatchEvent(new Event('input', {bubbles: true}));"
                 "e.dispatchEvent(new Event('change', {bubbles: true})); return true;",
                 nlohmann::json::array({css, value}))
        .get<bool>();
  }
  std::string text(const std::string& css) {
    return driver_.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : '';",
                           nlohmann::json::array({css}))
        .get<std::string>();
  }
  // An API account on the stand-in service at `port`, its key saved and checked.
  std::string add_loopback_account(const std::string& id, int port) {
    nlohmann::json saved = workspace("save", {{"kind", "accounts"},
                                              {"value",
                                               {{"id", id},
                                                {"alias", "Loopback service"},
                                                {"method", "api"},
                                                {"provider", "local"},
                                                {"profile", "isolated"},
                                                {"endpoint", "http://127.0.0.1:" + std::to_string(port) + "/v1"}}}});
    if (!saved.contains("ok")) return saved.dump();
    nlohmann::json key = driver_.call({{"name", "save_api_key"}, {"args", {{"id", id}, {"key", "test-key-123"}}}});
    if (!key.contains("ok")) return key.dump();
    nlohmann::json check = driver_.call({{"name", "check_account"}, {"args", {{"id", id}}}});
    return check.contains("ok") ? std::string() : check.dump();
  }
  // A Claude Code account on the tests' fake program, checked: empty, or
  // what went wrong.
  std::string add_fake_claude_account(const std::string& id) {
    nlohmann::json saved =
        workspace("save", {{"kind", "accounts"},
                           {"value",
                            {{"id", id},
                             {"alias", "Claude"},
                             {"method", "claude-code"},
                             {"provider", "anthropic"},
                             {"profile", "isolated"},
                             {"executable", (fixtures_dir() / "agents" / "claude").string()}}}});
    if (!saved.contains("ok")) return saved.dump();
    nlohmann::json check = driver_.call({{"name", "check_account"}, {"args", {{"id", id}}}});
    return check.contains("ok") ? std::string() : check.dump();
  }
  // An agent with `permission` on the account, whose runs start without the
  // run-level approval, and a project on `folder` (named as its id).
  bool add_project_agent(const std::string& agent, const std::string& account, const std::string& permission,
                         const std::string& project, const std::filesystem::path& folder) {
    return workspace("save", {{"kind", "agents"},
                              {"value",
                               {{"id", agent},
                                {"name", agent},
                                {"accountId", account},
                                {"permission", permission},
                                {"autoApprove", true}}}})
               .contains("ok") &&
           workspace("save", {{"kind", "projects"}, {"value", {{"id", project}, {"name", project}, {"folder", folder.string()}}}})
               .contains("ok");
  }
  // A chat of the agent in the project and a run in it with `prompt`: the
  // chat's and the run's ids, or empty ones (and the answer) when refused.
  std::pair<std::string, std::string> start_project_run(const std::string& agent, const std::string& account,
                                                        const std::string& project, const std::string& prompt,
                                                        std::string& refusal) {
    nlohmann::json chat = workspace("newConversation", {{"agentId", agent}, {"accountId", account}, {"projectId", project}});
    if (!chat.contains("ok")) {
      refusal = chat.dump();
      return {};
    }
    const std::string chat_id = chat["ok"]["id"];
    nlohmann::json created = driver_.call(
        {{"name", "create_run"},
         {"args", {{"conversationId", chat_id}, {"accountId", account}, {"agentId", agent}, {"model", ""},
                   {"prompt", prompt}, {"includeContext", true}}}});
    if (!created.contains("ok")) {
      refusal = created.dump();
      return {};
    }
    return {chat_id, created["ok"]["id"]};
  }
  // The chat opened from the Chats screen's list.
  bool open_chat(const std::string& chat_id) {
    const std::string row = ".chat-list .chat-row-main[data-chat=\"" + chat_id + "\"]";
    return click(".rail-item[data-view=chats]") &&
           driver_.wait_for("document.querySelector('" + row + "')", std::chrono::seconds(30)) && click(row);
  }
  // A read-only agent on that account, as the Agents screen saves it.
  bool add_agent(const std::string& id, const std::string& name, const std::string& account) {
    return workspace("save", {{"kind", "agents"},
                              {"value",
                               {{"id", id},
                                {"name", name},
                                {"accountId", account},
                                {"model", "stand-in-model"},
                                {"permission", "read-only"}}}})
        .contains("ok");
  }
  // The window as it looks now, kept as <build>/screenshots/ui/<name>.png.
  void keep_screenshot(const std::string& name) {
    std::string png;
    driver_.screenshot(std::chrono::milliseconds(300), png);
    ASSERT_FALSE(png.empty());
    const std::filesystem::path shots = build_dir() / "screenshots" / "ui";
    std::filesystem::create_directories(shots);
    write_file(shots / (name + ".png"), png);
  }
  // The part named by `css` scrolled to the top and kept in the light and the
  // dark appearance, as <name>.png and <name>-dark.png.
  void keep_light_and_dark(const std::string& css, const std::string& name) {
    driver_.execute("document.querySelector(arguments[0])?.scrollIntoView({block: 'start'}); return true;",
                    nlohmann::json::array({css}));
    for (const bool dark : {false, true}) {
      driver_.execute(std::string("document.documentElement.dataset.theme = '") + (dark ? "dark" : "light") +
                      "'; return true;");
      keep_screenshot(name + (dark ? "-dark" : ""));
    }
    driver_.execute("delete document.documentElement.dataset.theme; return true;");
  }
  // axe-core's serious and critical findings on what the window shows now,
  // one line each with the elements it names; "axe-core is missing" when ui's
  // development dependencies are not installed.
  std::vector<std::string> serious_accessibility_findings() {
    if (driver_.execute("return typeof window.axe === 'object';") != true) {
      static const std::string source = read_file(VELMAR_AXE_SCRIPT);
      if (source.empty()) return {"axe-core is missing: run npm ci in ui/"};
      driver_.execute(source + "\nreturn true;");
    }
    driver_.execute(
        "window.__axe = null;"
        "axe.run(document, {resultTypes: ['violations']}).then(r => { window.__axe = r.violations"
        "  .filter(v => v.impact === 'serious' || v.impact === 'critical').map(v => v.impact + ' ' + v.id + ' (' + "
        "  v.help + ')' + v.nodes.slice(0, 4).map(n => '\\n    ' + n.target.join(' ') + ' \u2014 ' + "
        "  (n.failureSummary || '').split('\\n').slice(1, 3).join(' ')).join('')); },"
        "  e => { window.__axe = ['axe failed: ' + String(e)]; });"
        "return true;");
    if (!driver_.wait_for("window.__axe !== null", std::chrono::seconds(60))) return {"axe did not finish"};
    std::vector<std::string> found;
    for (const auto& line : driver_.execute("return window.__axe;")) found.push_back(line.get<std::string>());
    return found;
  }
  // Reloads and waits for the new page, not the old one on its way out (it carries a mark).
  bool reload_home() {
    if (!driver_.execute("window.__beforeReload = true; location.reload(); return true;").get<bool>()) return false;
    return driver_.wait_for("!window.__beforeReload && document.querySelector('.shell[data-screen=home]') && "
                            "document.querySelector('.rail-item[data-view=automation]')",
                            std::chrono::seconds(60));
  }

 private:
  WebDriverSession& driver_;
};

// A window test: the stand-in service, a home of its own and the window
// started with the settings the test adds.
class StandInWindowTest : public ::testing::Test {
 protected:
  StandInWindowTest(std::string name, std::map<std::string, std::string> settings)
      : name_(std::move(name)), settings_(std::move(settings)), home_("velmar-" + name_ + "-e2e") {}
  void SetUp() override {
    using namespace std::chrono_literals;
    if (!webdriver_installed()) GTEST_SKIP() << "WebKitWebDriver or Xvfb is not installed";
    if (velmar::app::window::embedded_assets().script_hashes.empty())
      GTEST_SKIP() << "the web interface was not built before configuring";
    ASSERT_GT(service_.port(), 0);
    WebDriverOptions options;
    options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
    for (const auto& [key, value] : settings_) options.environment.insert_or_assign(key, value);
    options.driver_timeout = 600s;
    driver_.start(home_.path(), options);
  }
  void TearDown() override {
    if (HasFailure()) std::cout << "[ " << name_ << " e2e ] output (tail):\n" << driver_.output_tail(6000) << "\n";
    driver_.stop();
  }

  nlohmann::json workspace(const std::string& action, const nlohmann::json& payload) {
    return page_.workspace(action, payload);
  }
  bool click(const std::string& css) { return page_.click(css); }
  bool fill(const std::string& css, const std::string& value) { return page_.fill(css, value); }
  std::string text(const std::string& css) { return page_.text(css); }
  bool wait_for(const std::string& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return driver_.wait_for(condition, limit);
  }
  void keep_screenshot(const std::string& name) { page_.keep_screenshot(name); }

  std::string name_;
  std::map<std::string, std::string> settings_;
  StandInService service_;
  TempDir home_;
  WebDriverSession driver_;
  WindowPage page_{driver_};
};

}  // namespace velmar::testing
