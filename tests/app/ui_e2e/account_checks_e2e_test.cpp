// Checks and tests started from the real window say what they verified and
// can be stopped: an API account's check reaches the loopback service, a
// Codex account's check only reads the program's sign-in and says so, a
// Codex check that hangs is cancelled and its program (with what it started)
// is gone, and a tool-server test of a program that never answers is stopped
// the same way. Screenshots of each state are kept; in Czech the engine's
// words of a check are Czech.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "stand_in_service.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"
#include "window_page.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

using velmar::testing::hanging_script_lines;
using velmar::testing::wait_for_pid_file;

class AccountChecksWindow : public velmar::testing::StandInWindowTest {
 protected:
  AccountChecksWindow() : StandInWindowTest("account-checks", {}) {}

  json account(const std::string& id) {
    const json snapshot = workspace("bootstrap", json::object());
    for (const auto& a : snapshot["ok"]["accounts"])
      if (a.value("id", std::string()) == id) return a;
    return nullptr;
  }
  void open_account(const std::string& id) {
    ASSERT_TRUE(click(".rail-item[data-view=accounts]"));
    ASSERT_TRUE(wait_for("document.querySelector('.list-row[data-account=\"" + id + "\"]')")) << text("main");
    ASSERT_TRUE(click(".list-row[data-account=\"" + id + "\"]"));
    ASSERT_TRUE(wait_for("document.querySelector('[data-action=check-account]')")) << text("main");
  }
};

TEST_F(AccountChecksWindow, ACheckSaysWhatItVerifiedAndACancelEndsItsProgram) {
  ASSERT_TRUE(wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  // An API account on the loopback service: the check reached the service.
  const json saved = workspace("save", {{"kind", "accounts"},
                                        {"value",
                                         {{"id", "local-check001"},
                                          {"alias", "Loopback service"},
                                          {"method", "api"},
                                          {"provider", "local"},
                                          {"profile", "isolated"},
                                          {"endpoint", "http://127.0.0.1:" + std::to_string(service_.port()) + "/v1"}}}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  ASSERT_TRUE(driver_.call({{"name", "save_api_key"}, {"args", {{"id", "local-check001"}, {"key", "test-key-123"}}}})
                  .contains("ok"));
  // A Codex account whose program answers the status question from a mode file.
  const fs::path bin = home_.path() / "codex-bin";
  fs::create_directories(bin);
  const fs::path mode = bin / "mode";
  const fs::path pid_file = bin / "child";
  velmar::testing::write_file(mode, "signed-in\n");
  velmar::testing::write_file(bin / "codex", "#!/bin/bash\n[ \"$1\" = --version ] && { echo codex-cli 0.50.0; exit 0; }\n"
                                             "if [ \"$(cat '" + mode.string() + "')\" = hang ]; then\n" +
                                                 hanging_script_lines(pid_file) +
                                                 "fi\necho 'Logged in using ChatGPT'\nexit 0\n");
  fs::permissions(bin / "codex", fs::perms::owner_all);
  const json codex = workspace("save", {{"kind", "accounts"},
                                        {"value",
                                         {{"id", "codex-check01"},
                                          {"alias", "Codex here"},
                                          {"method", "codex"},
                                          {"provider", "openai"},
                                          {"profile", "isolated"},
                                          {"executable", (bin / "codex").string()}}}});
  ASSERT_TRUE(codex.contains("ok")) << codex.dump();
  ASSERT_TRUE(page_.reload_home());

  open_account("local-check001");
  ASSERT_TRUE(click("[data-action=check-account]"));
  ASSERT_TRUE(wait_for("document.querySelector('.stat-value.status-line')?.textContent.trim() === 'Connected'", 60s))
      << text("main");
  EXPECT_NE(text(".stat").find("Connected. Answers in chat only."), std::string::npos) << text(".stat");
  EXPECT_EQ(account("local-check001").value("checkScope", json()), "service");
  page_.keep_light_and_dark("main", "account-check-service");

  // The Codex check read the local sign-in only, and the window says so.
  open_account("codex-check01");
  ASSERT_TRUE(click("[data-action=check-account]"));
  ASSERT_TRUE(wait_for("document.querySelector('.stat-value.status-line')?.textContent.includes('Signed in')", 60s))
      << text("main");
  EXPECT_NE(text(".stat-value.status-line").find("not checked against the service"), std::string::npos);
  EXPECT_NE(text(".stat").find("The service itself was not contacted"), std::string::npos) << text(".stat");
  EXPECT_EQ(account("codex-check01").value("checkScope", json()), "sign-in");
  page_.keep_light_and_dark("main", "account-check-sign-in");

  // A check that hangs shows its time and is cancelled; its program is gone
  // and the account is as it was.
  velmar::testing::write_file(mode, "hang\n");
  ASSERT_TRUE(click("[data-action=check-account]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-field=check-progress]')")) << text("main");
  const int pid = wait_for_pid_file(pid_file);
  ASSERT_NE(pid, 0) << "the status program never started";
  EXPECT_TRUE(velmar::testing::process_running(pid));
  ASSERT_TRUE(wait_for("document.querySelector('[data-field=check-progress]')?.textContent.match(/Checking… \\d+ s/)"));
  page_.keep_light_and_dark("main", "account-check-running");
  ASSERT_TRUE(click("[data-action=cancel-check]"));
  ASSERT_TRUE(wait_for("!document.querySelector('[data-field=check-progress]') && "
                       "document.body.textContent.includes('The check was stopped; the account is as it was.')",
                       30s))
      << text("main");
  EXPECT_TRUE(velmar::testing::process_ends(pid));
  const json after = account("codex-check01");
  EXPECT_EQ(after.value("status", json()), "connected") << after.dump();
  EXPECT_EQ(after.value("checkScope", json()), "sign-in");

  // In Czech the engine's words of the check are Czech too.
  ASSERT_TRUE(click(".rail-item[data-view=settings]"));
  ASSERT_TRUE(wait_for("document.querySelector('select[aria-labelledby=language-title]')"));
  ASSERT_TRUE(fill("select[aria-labelledby=language-title]", "cs"));
  ASSERT_TRUE(wait_for("document.documentElement.lang === 'cs'"));
  open_account("local-check001");
  EXPECT_TRUE(wait_for("document.querySelector('.stat')?.textContent.includes('Připojeno. Odpovídá jen v chatu.')"))
      << text(".stat");
}

TEST_F(AccountChecksWindow, AToolServerTestIsStoppedAndItsProgramEnds) {
  ASSERT_TRUE(wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  const fs::path pid_file = home_.path() / "server-child";
  const fs::path server = home_.path() / "silent-server.sh";
  velmar::testing::write_file(server, "#!/bin/bash\n" + hanging_script_lines(pid_file));
  fs::permissions(server, fs::perms::owner_all);
  ASSERT_TRUE(click(".rail-item[data-view=settings]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-testid=tool-servers-settings]')")) << text("main");
  driver_.execute("document.querySelector('[data-testid=tool-servers-settings]').scrollIntoView(); return true;");
  ASSERT_TRUE(click("[data-action=add-tool-server]"));
  ASSERT_TRUE(wait_for("document.querySelector('#tool-server-command')"));
  ASSERT_TRUE(fill("#tool-server-name", "Silent"));
  ASSERT_TRUE(fill("#tool-server-command", server.string()));
  ASSERT_TRUE(click("[data-action=test-tool-server]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-testid=tool-servers-settings] [data-field=job-progress]')"))
      << text("[data-testid=tool-servers-settings]");
  const int pid = wait_for_pid_file(pid_file);
  ASSERT_NE(pid, 0) << "the server never started";
  EXPECT_TRUE(velmar::testing::process_running(pid));
  page_.keep_light_and_dark("[data-testid=tool-servers-settings]", "tool-server-test-running");
  ASSERT_TRUE(click("[data-testid=tool-servers-settings] [data-action=stop-job]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-testid=tool-server-test-stopped]')", 30s))
      << text("[data-testid=tool-servers-settings]");
  EXPECT_TRUE(velmar::testing::process_ends(pid));
  // The form is still there, as the user filled it.
  EXPECT_EQ(driver_.execute("return document.querySelector('#tool-server-name').value;"), "Silent");
  EXPECT_EQ(text("[data-testid=tool-servers-settings] [role=alert]"), "");
}

}  // namespace
