#include "accounts/sign_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "accounts_test_support.h"
#include "platform/process.h"
#include "platform/system_open.h"
#include "accounts/agent_command.h"

namespace velmar::accounts {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::put_account;
using testing::ScopedEnv;
using testing::TestWorkspace;

// Polls until `done` holds, for at most `limit`: for what another process
// does on its own (a terminal starting, a child ending), seen when it is.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The account's gate is free again: its sign-in and program are done.
bool gate_frees(TestWorkspace& ws, const std::string& account) {
  const auto gate = ws.services().key_locks->get(account);
  return eventually([&] {
    if (!gate->try_lock()) return false;
    gate->unlock();
    return true;
  });
}

TEST(SignInOutput, OnlyHttpsSignInPagesOfTheMakersAreAccepted) {
  struct Case {
    const char* text;
    const char* found;  // nullptr: nothing accepted
  } cases[] = {
      {"visit https://claude.ai/oauth/authorize?code=true&x=1).", "https://claude.ai/oauth/authorize?code=true&x=1"},
      {"\x1b[1mhttps://auth.openai.com/oauth/authorize?a=b\x1b[0m", "https://auth.openai.com/oauth/authorize?a=b"},
      {"go to https://auth.openai.com/codex/device now", "https://auth.openai.com/codex/device"},
      {"http://claude.ai/oauth/authorize", nullptr},
      {"https://user@claude.ai/oauth/authorize", nullptr},
      {"https://claude.ai/oauth/authorize/more", nullptr},
      {"https://evilclaude.ai/oauth/authorize", nullptr},
      {"https://claude.ai.example.org/oauth/authorize", nullptr},
      {"(https://claude.ai/oauth/authorize)", nullptr},
      {"https://example.org/oauth/authorize https://chatgpt.com/device", "https://chatgpt.com/device"},
  };
  for (const auto& c : cases) {
    const auto found = find_sign_in_address(strip_terminal_escapes(c.text));
    if (c.found)
      EXPECT_EQ(found, std::optional<std::string>(c.found)) << c.text;
    else
      EXPECT_FALSE(found) << c.text << " gave " << *found;
  }
}

TEST(SignInOutput, DeviceCodesAndFailureTexts) {
  EXPECT_EQ(find_device_code("Enter this code:\n   ABCD-1234  \n"), "ABCD-1234");
  EXPECT_FALSE(find_device_code("abcd-1234\nABC-1234\nABCD-1234-EFGH\n"));
  EXPECT_EQ(sign_in_failure_text("Starting\nLogin failed: no network\n"), "Login failed: no network");
  EXPECT_EQ(sign_in_failure_text("see https://claude.ai/oauth/authorize\n"), "The sign-in did not finish.");
  // An error naming the address it could not reach keeps its words, not the address.
  EXPECT_EQ(sign_in_failure_text("Error logging in: error sending request for url "
                                 "(https://auth.openai.com/api/accounts/deviceauth/usercode)\n"),
            "Error logging in: error sending request for url");
  EXPECT_EQ(sign_in_failure_text("Paste code here > OAuth error: bad code\n"), "OAuth error: bad code");
}

// A terminal program that writes what it was asked to run.
class TerminalSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin_);
    velmar::testing::write_file(bin_ / "xterm", "#!/bin/sh\necho \"$@\" > \"" + (dir_.path() / "asked").string() +
                                                    "\"\n");
    fs::permissions(bin_ / "xterm", fs::perms::owner_all);
  }
  velmar::testing::TempDir dir_{"velmar-sign-in"};
  fs::path bin_ = dir_.path() / "bin";
  TestWorkspace ws_;
  ScopedEnv lib_{"FAKE_AGENTS_DIR", testing::agents_fixture_dir().string()};
  ScopedEnv log_{"FAKE_AGENT_LOG", (dir_.path() / "agent.log").string()};
};

TEST_F(TerminalSignIn, TheScriptQuotesEveryValueAndRunsTheChosenProgram) {
  // A program folder with shell specials in its name.
  const fs::path odd = dir_.path() / "it's $(touch pwned) `x`";
  fs::create_directories(odd);
  fs::copy_file(testing::agents_fixture_dir() / "codex", odd / "codex");
  fs::permissions(odd / "codex", fs::perms::owner_all);
  put_account(ws_, {{"id", "cx_1"}, {"alias", "a'; rm -rf ~"}, {"method", "codex"}, {"provider", "openai"},
                    {"profile", "isolated"}, {"executable", (odd / "codex").string()}});
  {
    ScopedEnv path("PATH", bin_.string() + ":/usr/bin:/bin");
    auto done = login_account(ws_.services(), "cx_1");
    ASSERT_TRUE(done) << done.error().message;
  }
  const fs::path script = ws_.root() / "sign-in/sign-in-cx_1.sh";
  struct stat st {};
  ASSERT_EQ(::stat(script.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The terminal starts on its own and writes its whole line at once.
  const fs::path asked = dir_.path() / "asked";
  ASSERT_TRUE(eventually([&] { return fs::exists(asked) && velmar::testing::read_file(asked).ends_with("\n"); }));
  EXPECT_EQ(velmar::testing::read_file(asked), "-e " + script.string() + "\n");

  // The script runs the program itself in the account's profile.
  platform::ProcessSpec run;
  run.program = "/bin/sh";
  run.args = {script.string()};
  run.working_directory = dir_.path();
  auto ran = platform::run_process(run);
  ASSERT_TRUE(ran);
  EXPECT_FALSE(fs::exists(dir_.path() / "pwned"));
  const std::string log = velmar::testing::read_file(dir_.path() / "agent.log");
  EXPECT_NE(log.find("codex login --device-auth"), std::string::npos) << log;
  EXPECT_NE(log.find("codex login status"), std::string::npos) << log;
  EXPECT_NE(velmar::testing::read_file(script).find("export CODEX_HOME='" + (ws_.root() / "profiles/cx_1").string() +
                                                    "'"),
            std::string::npos);
}

TEST_F(TerminalSignIn, WithoutATerminalTheMessageSaysWhatToInstall) {
  put_account(ws_, {{"id", "g1"}, {"alias", "g"}, {"method", "claude-code"}, {"provider", "anthropic"},
                    {"executable", (testing::agents_fixture_dir() / "claude").string()}});
  ScopedEnv path("PATH", (dir_.path() / "none").string());
  auto refused = login_account(ws_.services(), "g1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "No terminal program was found. Install one of: xterm, gnome-terminal, konsole or xfce4-terminal.");
  put_account(ws_, {{"id", "api1"}, {"alias", "k"}, {"method", "api"}, {"provider", "openai-api"}});
  EXPECT_EQ(login_account(ws_.services(), "api1").error().message, "This account has no CLI sign-in");
}

// The desktop opener, replaced for a test by a script that writes down each
// address it is given.
class RecordingOpener {
 public:
  explicit RecordingOpener(const char* name) : dir_(name), saved_(platform::system_open_programs()) {
    velmar::testing::write_file(dir_.path() / "opener",
                                "#!/bin/sh\necho \"$1\" >> \"" + (dir_.path() / "opened").string() + "\"\n");
    fs::permissions(dir_.path() / "opener", fs::perms::owner_all);
    platform::set_system_open_programs({dir_.path() / "opener", saved_.gdbus});
  }
  ~RecordingOpener() { platform::set_system_open_programs(saved_); }
  const fs::path& folder() const { return dir_.path(); }
  std::string opened() const {
    return fs::exists(dir_.path() / "opened") ? velmar::testing::read_file(dir_.path() / "opened") : "";
  }

 private:
  velmar::testing::TempDir dir_;
  platform::SystemOpenPrograms saved_;
};

// The real Claude Code's sign-in, started offline: our reader finds the
// address it prints, opens it through the guarded opener, refuses an email
// code, and cancel leaves nothing running.
TEST(RealSignIn, ClaudeCodeSignInAddressIsFoundAndCancelStopsIt) {
  const fs::path claude = velmar::testing::source_dir() / "tests/agents/node_modules/.bin/claude";
  if (!fs::exists(claude)) GTEST_SKIP() << "the official claude is not installed: run npm ci in tests/agents (./dev)";
  RecordingOpener opener("velmar-real-sign-in");
  TestWorkspace ws;
  put_account(ws, {{"id", "cc"}, {"alias", "c"}, {"method", "claude-code"}, {"provider", "anthropic"},
                   {"profile", "isolated"}, {"executable", claude.string()}});
  auto started = login_action(ws.services(), "start", "cc", std::nullopt);
  ASSERT_TRUE(started) << started.error().message;
  json state;
  for (int i = 0; i < 300; ++i) {
    state = *login_action(ws.services(), "status", "cc", std::nullopt);
    if (state["status"] != "starting") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(state["status"], "waiting") << state.dump();
  EXPECT_TRUE(state["url"].get<std::string>().starts_with("https://claude.ai/oauth/authorize")) << state.dump();
  EXPECT_TRUE(state["code"].is_null());
  // The opener runs on its own once the address is shown.
  EXPECT_TRUE(eventually([&] { return !opener.opened().empty(); })) << "the address was not opened";
  EXPECT_EQ(opener.opened(), state["url"].get<std::string>() + "\n");
  EXPECT_EQ(login_action(ws.services(), "code", "cc", "123456").error().message,
            "This is an email verification code. Enter it on the original browser sign-in page, finish "
            "authorization, then paste the long authorization code here.");
  EXPECT_EQ(login_action(ws.services(), "code", "cc", "short").error().message,
            "Paste the final authorization code from the browser, not an email code or a web address.");
  // Another sign-in of the same account is refused while this one runs.
  EXPECT_EQ(login_account(ws.services(), "cc").error().message,
            "This account is busy; wait for its current check or sign-in to finish");
  EXPECT_EQ(*login_action(ws.services(), "cancel", "cc", std::nullopt), json({{"status", "cancelled"}}));
  EXPECT_EQ(login_action(ws.services(), "status", "cc", std::nullopt).error().message,
            "No sign-in is running for this account");
  // The gate comes back once the child is gone: a new start succeeds.
  auto again = login_action(ws.services(), "start", "cc", std::nullopt);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(login_action(ws.services(), "cancel", "cc", std::nullopt));
  EXPECT_TRUE(gate_frees(ws, "cc"));
  EXPECT_EQ(login_action(ws.services(), "start", "nobody", std::nullopt).error().message, "Account not found");
}

// The real Codex sign-in, started offline in the account's separate profile.
// Its browser sign-in prints the sign-in page before it needs the network:
// our reader finds that address, and once the program is ended its local
// callback server is gone. The in-window sign-in (the device code form)
// asks the service for a code first, so offline it ends as failed with the
// program's own words and its gate free, nothing left running.
TEST(RealSignIn, CodexSignInAddressIsFoundAndNothingKeepsRunning) {
  const fs::path codex = velmar::testing::source_dir() / "tests/agents/node_modules/.bin/codex";
  if (!fs::exists(codex)) GTEST_SKIP() << "the official codex is not installed: run npm ci in tests/agents (./dev)";
  RecordingOpener opener("velmar-real-codex-sign-in");
  TestWorkspace ws;
  const json account = {{"id", "cx"}, {"alias", "c"}, {"method", "codex"}, {"provider", "openai"},
                        {"profile", "isolated"}, {"executable", codex.string()}};
  put_account(ws, account);

  auto command = build_agent_cli_command(ws.services(), account);
  ASSERT_TRUE(command) << command.error().message;
  platform::ProcessSpec login = command->to_process_spec({"login"});
  if (!login.environment) login.environment = command->environment;
  (*login.environment)["BROWSER"] = (opener.folder() / "no-browser").string();
  login.timeout = std::chrono::seconds(6);
  login.kill_grace = std::chrono::milliseconds(500);
  auto printed = platform::run_process(login);
  ASSERT_TRUE(printed) << printed.error().message;
  EXPECT_TRUE(printed->timed_out) << printed->standard_output << printed->standard_error;
  const std::string output = strip_terminal_escapes(printed->standard_output + "\n" + printed->standard_error);
  const auto address = find_sign_in_address(output);
  ASSERT_TRUE(address) << output;
  EXPECT_TRUE(address->starts_with("https://auth.openai.com/oauth/authorize?")) << *address;
  EXPECT_NE(address->find("client_id="), std::string::npos) << *address;
  // Its callback server on 127.0.0.1:1455 ended with it.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(probe, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(1455);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::connect(probe, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << "the sign-in server still listens";
  ::close(probe);

  ASSERT_TRUE(login_action(ws.services(), "start", "cx", std::nullopt));
  json state;
  for (int i = 0; i < 300; ++i) {
    state = *login_action(ws.services(), "status", "cx", std::nullopt);
    if (state["status"] != "starting" && state["status"] != "waiting") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(state["status"], "failed") << state.dump();
  EXPECT_NE(state["error"].get<std::string>().find("Error logging in"), std::string::npos) << state.dump();
  EXPECT_TRUE(state["url"].is_null()) << state.dump();
  EXPECT_TRUE(gate_frees(ws, "cx"));
  EXPECT_EQ(opener.opened(), "");
}

// With the deadlines shortened: a sign-in that never finishes and one whose
// program never ends after the pasted code both end as timed out, and the
// program's group is gone.
TEST(InWindowSignIn, DeadlinesEndTheSignInAndItsProgram) {
  const SignInDeadlines saved = sign_in_deadlines();
  set_sign_in_deadlines({std::chrono::milliseconds(1500), std::chrono::milliseconds(800)});
  velmar::testing::TempDir dir("velmar-sign-in-deadline");
  velmar::testing::write_file(dir.path() / "opener", "#!/bin/sh\nexit 0\n");
  fs::permissions(dir.path() / "opener", fs::perms::owner_all);
  const auto openers = platform::system_open_programs();
  platform::set_system_open_programs({dir.path() / "opener", openers.gdbus});
  struct Case {
    const char* scenario;
    const char* code;  // pasted once the address is shown; none: never
  } cases[] = {
      {"hang\n", nullptr},
      {"out Open https://claude.ai/oauth/authorize?code=true&client_id=x to sign in\nhang\n",
       "abcdefghijklmnopqrstuvwxyz0123456789#state"},
  };
  for (const auto& c : cases) {
    velmar::testing::write_file(dir.path() / "scenario", c.scenario);
    ScopedEnv scenario("FAKE_AGENT_SCENARIO", (dir.path() / "scenario").string());
    TestWorkspace ws;
    put_account(ws, {{"id", "cc"}, {"alias", "c"}, {"method", "claude-code"}, {"provider", "anthropic"},
                     {"profile", "isolated"}, {"executable", (velmar::testing::fixtures_dir() / "agents/claude").string()}});
    ASSERT_TRUE(login_action(ws.services(), "start", "cc", std::nullopt));
    json state;
    if (c.code) {
      for (int i = 0; i < 100; ++i) {
        state = *login_action(ws.services(), "status", "cc", std::nullopt);
        if (state["status"] == "waiting") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ASSERT_EQ(state["status"], "waiting") << state.dump();
      ASSERT_TRUE(login_action(ws.services(), "code", "cc", std::string(c.code)));
    }
    for (int i = 0; i < 200; ++i) {
      state = *login_action(ws.services(), "status", "cc", std::nullopt);
      if (state["status"] == "failed") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(state["status"], "failed") << c.scenario;
    EXPECT_EQ(state["error"],
              "Sign-in timed out. Start again and paste the final authorization code, not the email verification code.");
    EXPECT_TRUE(gate_frees(ws, "cc"));
  }
  platform::set_system_open_programs(openers);
  set_sign_in_deadlines(saved);
}

}  // namespace
}  // namespace velmar::accounts
