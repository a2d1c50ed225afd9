#include "accounts/metadata_channel.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "accounts_test_support.h"
#include "platform/process.h"
#include "accounts/metadata_query.h"

namespace velmar::accounts {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A program that prints `script` (after reading our request) and then
// echoes back what we write to it into a file.
struct ScriptedPeer {
  explicit ScriptedPeer(const std::string& script, const fs::path& got) {
    platform::ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", "read -r first; " + script + "; cat > \"" + got.string() + "\""};
    auto started = platform::spawn_process(spec);
    if (!started) ADD_FAILURE() << started.error().message;
    child = std::move(*started);
  }
  platform::ChildProcess child;
};

TEST(MetadataChannel, AnswersGoByIdAndProgramRequestsAreRefused) {
  velmar::testing::TempDir dir("velmar-channel");
  struct Case {
    const char* lines;  // printed by the peer before anything else
    const char* expected;  // the result, or the failure message
  } cases[] = {
      {R"(printf '%s\n' 'not json' '{"id":"2","result":1}' '{"method":"x"}' '{"id":2,"result":{"a":1}}')", R"({"a":1})"},
      {R"(printf '{"id":2}\r\n')", "null"},
      {R"(printf '%s\n' '{"id":2,"error":null}')", "Official CLI did not provide this metadata method"},
      {R"(printf '%s\n' '{"id":7,"method":"exec"}' '{"id":null,"method":"y"}' '{"id":2,"method":"z","result":3}')", "3"},
      {"exit 0", "CLI metadata stream closed"},
      {"head -c 3000000 /dev/zero | tr '\\0' a", "CLI metadata exceeded size limit"},
      {"sleep 5", "CLI metadata method timed out"},
  };
  MetadataChannelLimits limits;
  limits.silence = std::chrono::milliseconds(1500);
  int n = 0;
  for (const auto& c : cases) {
    const fs::path got = dir.path() / ("got" + std::to_string(n++));
    ScriptedPeer peer(c.lines, got);
    CliLineReader lines(peer.child.stdout_fd());
    auto answer = call_cli_metadata_method({{"k", 1}}, peer.child.stdin_fd(), lines, "account/read", 2, limits);
    EXPECT_EQ(answer ? answer->dump() : answer.error().message, c.expected) << c.lines;
    peer.child.close_stdin();
    if (std::string(c.expected) != "3") {
      peer.child.terminate_group(std::chrono::milliseconds(100));
      continue;
    }
    peer.child.wait();
    {
      // Each program request got one refusal with its own id.
      EXPECT_EQ(velmar::testing::read_file(got),
                R"({"error":{"code":-32601,"message":"Metadata-only client; actions disabled"},"id":7})" "\n"
                R"({"error":{"code":-32601,"message":"Metadata-only client; actions disabled"},"id":null})" "\n");
    }
  }
}

// The limits and usage requests get 3 s each for their whole answer: a
// program that keeps sending other lines is given up on, so the answers it
// sends after 10 s are never waited for.
TEST(MetadataChannel, LimitsAndUsageAreBoundedAsAWholeNotPerLine) {
  velmar::testing::TempDir dir("velmar-channel-limits");
  const std::string script =
      R"(echo '{"id":1,"result":{}}'; read -r l; read -r l; echo '{"id":2,"result":{"account":{"email":"a@b.c"}}}'; )"
      R"(read -r l; echo '{"id":10,"result":{"data":[]}}'; read -r l; )"
      R"(i=0; while [ $i -lt 20 ]; do echo '{"event":"note"}'; sleep 0.5; i=$((i+1)); done; )"
      R"(echo '{"id":3,"result":{"rateLimits":{"limitId":"late"}}}'; read -r l; )"
      R"(echo '{"id":30,"result":{"summary":{"lifetimeTokens":5}}}'; sleep 5)";
  ScriptedPeer peer(script, dir.path() / "got");
  CliLineReader lines(peer.child.stdout_fd());
  auto read = read_codex_app_server_metadata(peer.child.stdin_fd(), lines);
  peer.child.close_stdin();
  peer.child.terminate_group(std::chrono::milliseconds(100));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ((*read)["limitsStatus"], "not-reported");
  EXPECT_EQ((*read)["limits"], json::array());
  EXPECT_EQ((*read)["activity"], json(nullptr));
  EXPECT_EQ((*read)["identityEmail"], "a@b.c");
}

// The real `codex app-server` answers our initialize; with an API-key
// sign-in in the account's profile the reading says who is signed in.
TEST(MetadataChannel, RealCodexAppServerAnswersTheHandshake) {
  const fs::path codex = velmar::testing::source_dir() / "tests/agents/node_modules/.bin/codex";
  if (!fs::exists(codex)) GTEST_SKIP() << "the official codex is not installed: run npm ci in tests/agents (./dev)";
  testing::TestWorkspace ws;
  const json account = {{"id", "cx-meta"}, {"alias", "c"}, {"method", "codex"}, {"provider", "openai"},
                        {"profile", "isolated"}, {"executable", codex.string()}};
  auto unsigned_reading = query_official_cli_metadata(ws.services(), account, std::chrono::steady_clock::now() + std::chrono::seconds(35));
  ASSERT_FALSE(unsigned_reading);
  EXPECT_EQ(unsigned_reading.error().message, "The selected Codex profile is not authenticated");

  platform::ProcessSpec login;
  login.program = codex.string();
  login.args = {"login", "--with-api-key"};
  login.environment = platform::Environment{{"PATH", "/usr/bin:/bin"}, {"HOME", ws.root().string()},
                                            {"CODEX_HOME", (ws.root() / "profiles/cx-meta").string()}};
  login.stdin_data = "sk-loopback-test\n";
  auto signed_in = platform::run_process(login);
  ASSERT_TRUE(signed_in && signed_in->succeeded());
  auto reading = query_official_cli_metadata(ws.services(), account, std::chrono::steady_clock::now() + std::chrono::seconds(35));
  ASSERT_TRUE(reading) << reading.error().message;
  EXPECT_EQ((*reading)["source"],
            "Official Codex app-server account/read, account/rateLimits/read, model/list and account/usage/read");
  EXPECT_TRUE((*reading)["models"].is_array());

  // The refresh stores the reading as the account's observation and reuses
  // it for a minute.
  testing::put_account(ws, account);
  auto refreshed = refresh_account_metadata(ws.services(), "cx-meta", false);
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  EXPECT_EQ((*refreshed)["status"], "reported") << refreshed->dump();
  auto again = refresh_account_metadata(ws.services(), "cx-meta", true);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["lastAttemptAt"], (*refreshed)["lastAttemptAt"]);
  EXPECT_EQ(refresh_account_metadata(ws.services(), "nobody", false).error().message, "Account not found");
}

}  // namespace
}  // namespace velmar::accounts
