// The real window under Xvfb with an agent program account made, checked
// and chatted with from its screens: the steps the Codex, Claude Code and
// Gemini CLI window tests share. Each test brings the official program from
// the tests' npm package and a loopback stand-in of its service.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/window/application_config.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"
#include "window_page.h"

namespace velmar::testing {

class ProgramAccountWindow : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  // The official program of the tests' npm package.
  static std::filesystem::path npm_program(const std::string& name) {
    return source_dir() / "tests/agents/node_modules/.bin" / name;
  }

  // Skips where the window or the program is missing; otherwise starts the
  // window with a stand-in terminal (the script given, written as
  // x-terminal-emulator) first on PATH, then `path`, then the system's.
  void start_window(const std::filesystem::path& program, const std::string& terminal_script,
                    const std::string& path = "", const std::map<std::string, std::string>& environment = {}) {
    if (!webdriver_installed()) GTEST_SKIP() << "WebKitWebDriver or Xvfb is not installed";
    if (app::window::embedded_assets().script_hashes.empty())
      GTEST_SKIP() << "the web interface was not built before configuring";
    if (!std::filesystem::exists(program))
      GTEST_SKIP() << "the official " << program.filename().string()
                   << " is not installed (npm could not install it): run npm ci in tests/agents (./dev)";
    const std::filesystem::path bin = home_.path() / "terminal-bin";
    std::filesystem::create_directories(bin);
    write_file(bin / "x-terminal-emulator", terminal_script);
    ::chmod((bin / "x-terminal-emulator").c_str(), 0755);
    WebDriverOptions options;
    options.environment = environment;
    options.environment["ASAN_OPTIONS"] = "detect_leaks=0";
    options.environment["PATH"] = bin.string() + ":" + (path.empty() ? "" : path + ":") + "/usr/bin:/bin";
    options.driver_timeout = std::chrono::seconds(600);
    driver_.start(home_.path(), options);
  }
  void TearDown() override {
    if (HasFailure()) std::cout << "[ program account e2e ] output (tail):\n" << driver_.output_tail(6000) << "\n";
    driver_.stop();
  }

  json bootstrap() { return page_.workspace("bootstrap", json::object()); }
  bool click(const std::string& css) { return page_.click(css); }
  bool fill(const std::string& css, const std::string& value) { return page_.fill(css, value); }
  std::string text(const std::string& css) { return page_.text(css); }
  bool wait_for(const std::string& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return driver_.wait_for(condition, limit);
  }
  void shot(const std::string& name) {
    std::string png;
    driver_.screenshot(std::chrono::milliseconds(300), png);
    if (png.empty()) return;
    const std::filesystem::path shots = build_dir() / "screenshots" / "ui";
    std::filesystem::create_directories(shots);
    write_file(shots / (name + ".png"), png);
  }
  json record_named(const char* kind, const char* field, const std::string& name) {
    const json snapshot = bootstrap();
    for (const auto& a : snapshot["ok"][kind])
      if (a[field] == name) return a;
    return nullptr;
  }

  // The Add account dialog: an agent program account with its own sign-in;
  // `program` is the file chosen by hand and `key` an API key, where given.
  void add_account(const std::string& method, const std::string& alias, const std::string& program,
                   const std::string& key = "") {
    ASSERT_TRUE(wait_for("document.querySelector('.shell[data-screen=home]')", std::chrono::seconds(60)));
    ASSERT_TRUE(click(".rail-item[data-view=accounts]"));
    ASSERT_TRUE(wait_for("document.querySelector('[data-action=add-account]')"));
    ASSERT_TRUE(click("[data-action=add-account]"));
    ASSERT_TRUE(wait_for("document.querySelector('[role=dialog]')"));
    ASSERT_TRUE(fill("#account-service", method));
    ASSERT_TRUE(wait_for("document.querySelector('#account-profile')"));
    ASSERT_TRUE(fill("#account-alias", alias));
    if (!program.empty()) {
      ASSERT_TRUE(fill("#account-program", program)) << text("[role=dialog]");
    }
    if (!key.empty()) {
      ASSERT_TRUE(fill("#account-key", key)) << text("[role=dialog]");
    }
    ASSERT_TRUE(click("[data-action=save-account]"));
    ASSERT_TRUE(wait_for("!document.querySelector('[role=dialog]') && "
                         "document.querySelector('#account-title')?.textContent === " + json(alias).dump(),
                         std::chrono::seconds(60)))
        << text("main");
  }

  // "Sign in in a terminal": waits until the stand-in terminal has touched
  // `done`.
  void sign_in_in_terminal(const std::filesystem::path& done) {
    ASSERT_TRUE(wait_for("document.querySelector('[data-action=sign-in-terminal]')")) << text("main");
    ASSERT_TRUE(click("[data-action=sign-in-terminal]"));
    for (int i = 0; i < 600 && !std::filesystem::exists(done); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(std::filesystem::exists(done)) << "the terminal was not opened: " << text("main");
  }

  // The check button, which must end at `status` (a program's own status
  // command reads only its sign-in); the stored account.
  json check_connected(const std::string& alias, const std::string& status = "Connected") {
    EXPECT_TRUE(click("[data-action=check-account]"));
    // The status may already read Connected (the dialog checks a new
    // account at once): this check's own answer is the one that counts.
    wait_for("document.querySelector('[data-action=check-account]')?.disabled", std::chrono::seconds(5));
    EXPECT_TRUE(wait_for("!document.querySelector('[data-action=check-account]')?.disabled && "
                         "document.querySelector('.status-line')?.textContent.trim() === '" + status + "'",
                         std::chrono::seconds(90)))
        << text("main");
    const json account = record_named("accounts", "alias", alias);
    EXPECT_TRUE(account.is_object());
    if (!account.is_object()) return account;
    EXPECT_EQ(account["status"], "connected") << account.dump();
    EXPECT_EQ(account["profile"], "isolated");
    return account;
  }

  // An agent on the account, made in the Agents screen; the stored agent.
  json make_agent(const std::string& name, const std::string& account_id, const std::string& model,
                  const std::string& permission) {
    EXPECT_TRUE(click(".rail-item[data-view=agents]"));
    EXPECT_TRUE(wait_for("document.querySelector('[data-action=new-agent]')"));
    EXPECT_TRUE(click("[data-action=new-agent]"));
    EXPECT_TRUE(wait_for("document.querySelector('#agent-name')"));
    EXPECT_TRUE(fill("#agent-name", name));
    EXPECT_TRUE(wait_for("[...(document.querySelector('#agent-account')?.options ?? [])].some(o => o.value === " +
                         json(account_id).dump() + ")"))
        << text("main");
    EXPECT_TRUE(fill("#agent-account", account_id));
    const json tag = driver_.execute("return document.querySelector('#agent-model')?.tagName ?? '';");
    if (tag == "INPUT" ||
        (tag == "SELECT" && driver_.execute("return [...document.querySelector('#agent-model').options].some(o => o.value "
                                            "=== arguments[0]);",
                                            json::array({model})) == true)) {
      EXPECT_TRUE(fill("#agent-model", model));
    }
    EXPECT_TRUE(click("input[name=permission][value=" + permission + "]"));
    EXPECT_TRUE(click("[data-action=save-agent]"));
    EXPECT_TRUE(wait_for("document.querySelector('#agent-title')?.textContent === " + json(name).dump())) << text("main");
    return record_named("agents", "name", name);
  }

  // A new chat: the message, approved when it waits for approval, then the
  // answer and the token count shown under it.
  void chat(const std::string& message, const std::string& answer, const std::string& tokens,
            const std::function<std::string()>& detail) {
    ASSERT_TRUE(click(".rail-item[data-view=chats]"));
    ASSERT_TRUE(wait_for("document.querySelector('[data-action=new-chat]')"));
    ASSERT_TRUE(click("[data-action=new-chat]"));
    ASSERT_TRUE(wait_for("document.querySelector('.composer textarea')"));
    ASSERT_TRUE(fill(".composer textarea", message));
    ASSERT_TRUE(driver_
                    .execute("const t = document.querySelector('.composer textarea');"
                             "t.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); return true;")
                    .get<bool>());
    ASSERT_TRUE(wait_for("document.querySelector('[data-status=waiting-approval] [data-action=approve]') || "
                         "document.querySelector('[data-status=running]') || "
                         "document.querySelector('.message.theirs')",
                         std::chrono::seconds(60)))
        << text("main");
    click("[data-status=waiting-approval] [data-action=approve]");
    const bool answered = wait_for("[...document.querySelectorAll('.message.theirs')].some(m => m.textContent.includes(" +
                                       json(answer).dump() + "))",
                                   std::chrono::seconds(120));
    ASSERT_TRUE(answered) << text("main") << "\n" << detail() << "\n"
                          << bootstrap()["ok"]["tasks"].dump().substr(0, 3000);
    EXPECT_TRUE(wait_for("document.querySelector('[data-testid=answer-tokens]')?.textContent === " + json(tokens).dump(),
                         std::chrono::seconds(30)))
        << text(".answer-meta");
  }

  // Outside the build tree: the chat's work run makes the automatic common
  // folder in the window's home, and a folder inside the application's own
  // is refused.
  TempDir home_{"velmar-program-account-e2e", TempDir::UnderTmp{std::filesystem::perms::owner_all}};
  WebDriverSession driver_;
  WindowPage page_{driver_};
};

}  // namespace velmar::testing
