// The metadata reading of Claude Code accounts and its refresh into the
// account's observation, with a stand-in `claude` on PATH that answers each
// of the program's metadata commands from files the test writes.
#include "accounts/metadata_query.h"

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "accounts_test_support.h"
#include "store/entities.h"
#include "store/workspace_lock.h"

namespace velmar::accounts {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ScopedEnv;

class FakeClaude {
 public:
  FakeClaude() : path_("PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin") {
    fs::create_directories(dir_.path() / "bin");
    const fs::path d = dir_.path();
    velmar::testing::write_file(d / "bin/claude", "#!/bin/bash\n"
                                                  "D='" + d.string() + "'\n"
                                                  "printf '%s\\n' \"$*\" >>\"$D/log\"\n"
                                                  "answer() { [[ -f \"$D/$1.sleep\" ]] && /bin/sleep \"$(/bin/cat \"$D/$1.sleep\")\";\n"
                                                  "  /bin/cat \"$D/$1\" 2>/dev/null; exit \"$(/bin/cat \"$D/$1.exit\" 2>/dev/null || echo 0)\"; }\n"
                                                  "case \"$1 $2\" in\n"
                                                  "  '--version ') answer version ;;\n"
                                                  "  '-p /usage') answer usage ;;\n"
                                                  "  'auth status') answer status ;;\n"
                                                  "  '-p --input-format') read -r request; printf '%s\\n' \"$request\" >\"$D/request\"; answer models ;;\n"
                                                  "esac\n");
    ::chmod((d / "bin/claude").c_str(), 0755);
    set("version", "2.1.320 (Claude Code)\n");
    set("usage", R"({"type":"result","local_command":"usage","num_turns":0,"total_cost_usd":0,"is_error":false,)"
                 R"("result":"Current session: 45% used\nCurrent week (all models): 10% used"})");
    set("status", R"({"loggedIn":true,"email":"ann@example.com","orgId":"org-1","subscriptionType":"max","authMethod":"claude.ai"})");
    set("models", R"({"type":"system"})" "\n" R"({"type":"control_response","response":{"request_id":"models","response":{"models":[)"
                  R"({"value":"default"},{"value":"opus"},{"value":"claude-sonnet-9"},{"value":"x1","resolvedModel":"haiku-4"},)"
                  R"({"value":"custom-1"},{"value":"custom-2","displayName":"Custom Two"},{"value":"custom-1"}]}}})" "\n");
  }
  void set(const std::string& name, const std::string& content) {
    velmar::testing::write_file(dir_.path() / name, content);
  }
  std::string log() const { return velmar::testing::read_file(dir_.path() / "log"); }
  std::string request() const { return velmar::testing::read_file(dir_.path() / "request"); }

 private:
  velmar::testing::TempDir dir_{"velmar-fake-claude"};
  ScopedEnv path_;
};

json claude_account(const std::string& id, const std::string& alias) {
  return {{"id", id}, {"alias", alias}, {"method", "claude-code"}, {"provider", "anthropic"}, {"profile", "isolated"}};
}

json stored_observation(const testing::TestWorkspace& ws, const std::string& id) {
  auto guard = store::lock_workspace(ws.services().store);
  auto record = store::read_entity(guard->store(), store::EntityKind::settings, "account-observation:" + id);
  return record && *record ? **record : json();
}

TEST(ClaudeMetadata, RefreshStoresWhoIsSignedInTheLimitsAndTheExtraModels) {
  FakeClaude claude;
  testing::TestWorkspace ws;
  testing::put_account(ws, claude_account("cc-1", "Ann's Claude"));
  auto refreshed = refresh_account_metadata(ws.services(), "cc-1", false);
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  const json& got = *refreshed;
  EXPECT_EQ(got["status"], "reported") << got.dump();
  EXPECT_EQ(got["authStatus"], "reported");
  EXPECT_EQ(got["plan"], "max");
  EXPECT_EQ(got["identityEmail"], "ann@example.com");
  EXPECT_EQ(got["authMethod"], "claude.ai");
  EXPECT_EQ(got["limits"].dump(),
            R"([{"id":"session","name":"5 h","primary":{"resetsAt":null,"usedPercent":45.0,"windowDurationMins":300},)"
            R"("secondary":{"resetsAt":null,"usedPercent":10.0,"windowDurationMins":10080}}])");
  EXPECT_EQ(got["limitsObservedAt"], got["observedAt"]);
  EXPECT_EQ(got["extraModels"].dump(), R"([{"id":"custom-1","name":null},{"id":"custom-2","name":"Custom Two"}])");
  EXPECT_EQ(got["connectionStatus"], "connected");
  EXPECT_TRUE(got["duplicateOf"].is_null());
  EXPECT_EQ(claude.request(), R"({"request":{"subtype":"initialize"},"request_id":"models","type":"control_request"})" "\n");
  EXPECT_NE(claude.log().find("-p /usage --output-format json --no-session-persistence --strict-mcp-config"),
            std::string::npos);

  const json account = testing::stored_account(ws, "cc-1");
  EXPECT_EQ(account["status"], "connected");
  EXPECT_EQ(account["checkScope"], "sign-in");  // the reading tried no model
  EXPECT_EQ(account["identityEmail"], "ann@example.com");
  EXPECT_EQ(account["extraModels"], got["extraModels"]);
  EXPECT_TRUE(account["verifiedIdentityGroup"].is_string());
  EXPECT_EQ(stored_observation(ws, "cc-1")["kind"], "account-observation");
  EXPECT_FALSE(stored_observation(ws, "cc-1").contains("connectionStatus"));

  // Within a minute the stored reading comes back as it is, even forced
  // (within 5 s); a second account with the same login is its duplicate.
  auto again = refresh_account_metadata(ws.services(), "cc-1", true);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["lastAttemptAt"], got["lastAttemptAt"]);
  testing::put_account(ws, claude_account("cc-2", "Second"));
  auto second = refresh_account_metadata(ws.services(), "cc-2", false);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ((*second)["duplicateOf"], "cc-1");
  EXPECT_EQ((*second)["connectionStatus"], "not-configured");
  EXPECT_EQ(testing::stored_account(ws, "cc-2")["diagnostics"],
            "This provider account is already connected as Ann's Claude. Use that connection or sign in with a "
            "different account.");
}

TEST(ClaudeMetadata, FailedReadingsAreStoredWithTheirReason) {
  struct Case {
    const char* status;
    const char* status_exit;
    const char* error;
    const char* auth;
  } cases[] = {
      {R"({"loggedIn":false})", "1", "The selected Claude profile is not authenticated", "expired"},
      {"Logged in as ann", "0", "Claude auth status is not structured in this CLI version", "unknown"},
      {"Logged in as ann", "1", "Official Claude CLI did not report an authenticated profile", "unknown"},
      {R"({"email":"ann@example.com"})", "0", "The selected Claude profile is not authenticated", "expired"},
  };
  for (const auto& c : cases) {
    FakeClaude claude;
    claude.set("status", c.status);
    claude.set("status.exit", c.status_exit);
    testing::TestWorkspace ws;
    testing::put_account(ws, claude_account("cc-f", "F"));
    auto refreshed = refresh_account_metadata(ws.services(), "cc-f", false);
    ASSERT_TRUE(refreshed) << refreshed.error().message;
    EXPECT_EQ((*refreshed)["status"], "unavailable");
    EXPECT_EQ((*refreshed)["error"], c.error) << c.status;
    EXPECT_EQ((*refreshed)["authStatus"], c.auth) << c.status;
    EXPECT_EQ((*refreshed)["limits"], json::array());
    EXPECT_TRUE((*refreshed)["limitsObservedAt"].is_null());
    EXPECT_FALSE(testing::stored_account(ws, "cc-f").contains("status"));
  }

  // Too old twice over: two version checks, then the update message.
  FakeClaude old;
  old.set("version", "2.1.9 (Claude Code)\n");
  testing::TestWorkspace ws;
  testing::put_account(ws, claude_account("cc-o", "O"));
  auto refreshed = refresh_account_metadata(ws.services(), "cc-o", false);
  ASSERT_TRUE(refreshed);
  EXPECT_EQ((*refreshed)["error"],
            "Update Claude Code to 2.1.318 or newer (run `claude update` in Terminal) so Velmar can check usage limits.");
  EXPECT_EQ(old.log(), "--version\n--version\n");

  // A usage check that fails leaves the reading standing without limits.
  FakeClaude no_usage;
  no_usage.set("usage", R"({"type":"result","local_command":"usage","num_turns":1,"total_cost_usd":0,"is_error":false})");
  testing::put_account(ws, claude_account("cc-u", "U"));
  auto without = refresh_account_metadata(ws.services(), "cc-u", false);
  ASSERT_TRUE(without);
  EXPECT_EQ((*without)["status"], "reported");
  EXPECT_EQ((*without)["limitsStatus"], "not-reported");
  EXPECT_EQ((*without)["limitsError"], "Official Claude renewal did not complete as a local usage check");
}

TEST(ClaudeMetadata, DeadlineEditsAndOtherMethods) {
  testing::TestWorkspace ws;
  {
    // A usage check that hangs is abandoned at the deadline.
    FakeClaude slow;
    slow.set("usage.sleep", "30");
    testing::put_account(ws, claude_account("cc-s", "S"));
    MetadataRefreshTiming quick;
    quick.claude_code = std::chrono::milliseconds(1500);
    const auto started = std::chrono::steady_clock::now();
    auto refreshed = refresh_account_metadata_with_timeout(ws.services(), "cc-s", false, quick);
    ASSERT_TRUE(refreshed) << refreshed.error().message;
    EXPECT_EQ((*refreshed)["error"], "Official metadata request timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
  {
    // An edit while the programs run: nothing is stored over it.
    FakeClaude claude;
    claude.set("status.sleep", "1.5");
    testing::put_account(ws, claude_account("cc-e", "E"));
    auto pending = std::async(std::launch::async, [&] { return refresh_account_metadata(ws.services(), "cc-e", false); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    json edited = claude_account("cc-e", "Edited");
    testing::put_account(ws, edited);
    auto refreshed = pending.get();
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().message, "Account configuration changed during refresh; retry");
    EXPECT_TRUE(stored_observation(ws, "cc-e").is_null());
  }
  const json gemini = {{"id", "gm-1"}, {"alias", "G"}, {"method", "gemini-cli"}, {"provider", "google"}, {"profile", "isolated"}};
  testing::put_account(ws, gemini);
  auto refreshed = refresh_account_metadata(ws.services(), "gm-1", false);
  ASSERT_TRUE(refreshed);
  EXPECT_EQ((*refreshed)["status"], "unavailable");
  EXPECT_TRUE((*refreshed)["error"].is_string());
  EXPECT_EQ(refresh_account_metadata(ws.services(), "nobody", false).error().message, "Account not found");
}

TEST(ClaudeMetadata, ModelAnswerReader) {
  EXPECT_FALSE(read_claude_model_answer("garbage"));
  EXPECT_FALSE(read_claude_model_answer(R"({"type":"control_response","response":{"request_id":"other"}})"));
  const auto no_list = read_claude_model_answer(R"({"type":"control_response","response":{"request_id":"models"}})");
  ASSERT_TRUE(no_list);
  EXPECT_TRUE(no_list->is_null());
  std::string many = R"({"type":"control_response","response":{"request_id":"models","response":{"models":[)";
  for (int i = 0; i < 150; ++i) many += (i ? "," : "") + std::string(R"({"value":"m)") + std::to_string(i) + "\"}";
  many += "]}}}";
  EXPECT_EQ(read_claude_model_answer(many)->size(), 100u);
}

// A reading that the user stops ends the program (and what it started)
// at once and stores nothing of it.
TEST(MetadataRefresh, AStoppedReadingEndsItsProgramAndStoresNothing) {
  testing::TestWorkspace ws;
  velmar::testing::TempDir dir("velmar-metadata-stop");
  const fs::path program = dir.path() / "codex";
  const fs::path grandchild = dir.path() / "grandchild";
  velmar::testing::write_file(program, "#!/bin/bash\n[ \"$1\" = --version ] && { echo codex-cli 0.50.0; exit 0; }\n" +
                                           velmar::testing::hanging_script_lines(grandchild));
  fs::permissions(program, fs::perms::owner_all);
  testing::put_account(ws, {{"id", "cx-stop"}, {"alias", "c"}, {"method", "codex"}, {"provider", "openai"},
                            {"profile", "isolated"}, {"executable", program.string()}});
  EXPECT_EQ(stop_account_metadata_refresh("cx-stop"), json({{"cancelled", false}}));
  auto reading = std::async(std::launch::async, [&] { return refresh_account_metadata(ws.services(), "cx-stop", false); });
  const int pid = velmar::testing::wait_for_pid_file(grandchild);
  ASSERT_NE(pid, 0) << "the app-server never started";
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(stop_account_metadata_refresh("cx-stop"), json({{"cancelled", true}}));
  auto outcome = reading.get();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, kMetadataStopped);
  EXPECT_TRUE(velmar::testing::process_ends(pid));
  auto guard = store::lock_workspace(ws.services().store);
  ASSERT_TRUE(guard);
  auto stored = store::read_entity(guard->store(), store::EntityKind::settings, "account-observation:cx-stop");
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->has_value());
}

}  // namespace
}  // namespace velmar::accounts
