// The official agent programs from the tests' own npm package
// (tests/agents), where npm could install them. Nothing here reaches past
// 127.0.0.1: sign-ins use the programs' own offline API-key forms.
#include <gtest/gtest.h>

#include "accounts_test_support.h"
#include "platform/process.h"
#include "accounts/account_check.h"
#include "accounts/account_commands.h"
#include "accounts/account_records.h"
#include "accounts/agent_command.h"

namespace velmar::accounts {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::LoopbackHttpServer;
using testing::put_account;
using testing::ScopedEnv;
using testing::StubReply;
using testing::StubRequest;
using testing::TestWorkspace;

fs::path real_program(const std::string& name) {
  return velmar::testing::source_dir() / "tests/agents/node_modules/.bin" / name;
}

#define REQUIRE_REAL_PROGRAM(name)                                                                \
  if (!fs::exists(real_program(name)))                                                            \
  GTEST_SKIP() << "the official " << name << " is not installed: run npm ci in tests/agents (./dev)"

json program_account(const TestWorkspace& ws, const std::string& id, const std::string& method,
                     const std::string& program) {
  json record = {{"id", id},
                 {"alias", id},
                 {"method", method},
                 {"provider", method == "codex" ? "openai" : "anthropic"},
                 {"profile", "isolated"},
                 {"executable", real_program(program).string()}};
  put_account(ws, record);
  return record;
}

// A key that only Claude Code's settings give is a sign-in that runs on the
// user's own setup use: the check says signed in, not checked against the
// service, and names where the key comes from.
TEST(RealAgentPrograms, ClaudeCheckSignsInWithAKeyOnlyItsSettingsGive) {
  REQUIRE_REAL_PROGRAM("claude");
  TestWorkspace ws;
  program_account(ws, "cc-1", "claude-code", "claude");
  auto fresh = check_account(ws.services(), "cc-1");
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_EQ((*fresh)["status"], "not-configured") << fresh->dump();
  EXPECT_EQ((*fresh)["diagnostics"], "Sign in to this account profile using the official CLI.");

  velmar::testing::write_file(ws.root() / "profiles/cc-1/settings.json",
                              R"({"env":{"ANTHROPIC_API_KEY":"sk-ant-from-settings"}})");
  auto keyed = check_account(ws.services(), "cc-1");
  ASSERT_TRUE(keyed) << keyed.error().message;
  EXPECT_EQ((*keyed)["status"], "connected") << keyed->dump();
  EXPECT_EQ((*keyed)["checkScope"], "sign-in");
  EXPECT_NE((*keyed)["diagnostics"].get<std::string>().find("apiKeyHelper"), std::string::npos);
}

// Codex's own API-key sign-in in the account's separate profile, then the
// check in that same profile says Connected.
TEST(RealAgentPrograms, CodexApiKeySignInInTheSeparateProfileIsConnected) {
  REQUIRE_REAL_PROGRAM("codex");
  TestWorkspace ws;
  const json account = program_account(ws, "cx-1", "codex", "codex");
  auto before = check_account(ws.services(), "cx-1");
  ASSERT_TRUE(before) << before.error().message;
  EXPECT_EQ((*before)["status"], "not-configured") << before->dump();

  auto command = build_agent_cli_command(ws.services(), account);
  ASSERT_TRUE(command) << command.error().message;
  platform::ProcessSpec login = command->to_process_spec({"login", "--with-api-key"});
  login.stdin_data = "sk-test-key-for-loopback\n";
  login.timeout = std::chrono::seconds(30);
  auto signed_in = platform::run_process(login);
  ASSERT_TRUE(signed_in) << signed_in.error().message;
  ASSERT_TRUE(signed_in->succeeded()) << signed_in->standard_error;

  auto after = check_account(ws.services(), "cx-1");
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ((*after)["status"], "connected") << after->dump();
  EXPECT_TRUE(fs::exists(ws.root() / "profiles/cx-1/auth.json"));
}

// The Gemini check of a key, with the real Gemini CLI installed and pointed
// at a loopback stand-in of Google's service: the key's model list decides,
// no prompt is sent; Connected when the service takes the key, not connected
// when it refuses it. No check folder is left behind.
TEST(RealAgentPrograms, GeminiCheckIsConnectedOnlyWhenTheServiceTakesTheKey) {
  REQUIRE_REAL_PROGRAM("gemini");
  const std::string good = "AIza-accepted-loopback-key";
  LoopbackHttpServer service([&](const StubRequest& request) {
    if (request.raw.find(good) == std::string::npos)
      return StubReply{400, R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.",)"
                            R"("status":"INVALID_ARGUMENT"}})"};
    if (request.method == "GET") return StubReply{200, R"({"models":[{"name":"models/gemini-2.5-flash"}]})"};  // the model list
    const std::string answer =
        R"({"candidates":[{"content":{"parts":[{"text":"OK"}],"role":"model"},"finishReason":"STOP","index":0}],)"
        R"("usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":1,"totalTokenCount":4}})";
    if (request.path.find(":streamGenerateContent") != std::string::npos)
      return StubReply{200, "data: " + answer + "\r\n\r\n", "text/event-stream"};
    return StubReply{200, answer};
  });
  ScopedEnv path("PATH", (real_program("gemini").parent_path().string() + ":/usr/bin:/bin"));
  // One address for the program and the check's model list: nothing leaves
  // this computer.
  ScopedEnv base("GOOGLE_GEMINI_BASE_URL", service.base());
  TestWorkspace ws;
  put_account(ws, {{"id", "gm-1"}, {"alias", "gm-1"}, {"method", "gemini-cli"}, {"provider", "google"},
                   {"profile", "isolated"}, {"models", {"kept"}}});

  ASSERT_TRUE(save_api_key(ws.services(), "gm-1", good));
  auto accepted = check_account(ws.services(), "gm-1");
  ASSERT_TRUE(accepted) << accepted.error().message;
  EXPECT_EQ((*accepted)["status"], "connected") << accepted->dump();
  // The key is checked by its model list alone: a check costs no request.
  bool prompted = false;
  for (const StubRequest& request : service.requests())
    prompted = prompted || request.path.find("GenerateContent") != std::string::npos ||
               request.path.find("generateContent") != std::string::npos;
  EXPECT_FALSE(prompted);
  bool listed = false;
  for (const StubRequest& request : service.requests())
    listed = listed || (request.method == "GET" && request.path == "/v1beta/openai/models");
  EXPECT_TRUE(listed) << "the model list comes from the same service";

  ASSERT_TRUE(save_api_key(ws.services(), "gm-1", "AIza-refused-loopback-key"));
  auto refused = check_account(ws.services(), "gm-1");
  ASSERT_TRUE(refused) << refused.error().message;
  EXPECT_EQ((*refused)["status"], "disconnected") << refused->dump();
  EXPECT_EQ((*refused)["diagnostics"], "The service refused this key");
  EXPECT_EQ((*refused)["capabilities"], json::array());

  for (const auto& entry : fs::directory_iterator(ws.root()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("gemini-check-")) << entry.path();
  EXPECT_FALSE(fs::exists(ws.root() / "gemini-run-homes"));
}

}  // namespace
}  // namespace velmar::accounts
