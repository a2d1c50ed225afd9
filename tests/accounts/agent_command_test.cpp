#include "accounts/agent_command.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "accounts_test_support.h"
#include "accounts/account_commands.h"
#include "accounts/claude_readers.h"
#include "store/entities.h"

namespace velmar::accounts {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ScopedEnv;
using testing::TestWorkspace;

std::map<std::string, std::string> child_environment(const AgentCliCommand& command) {
  platform::ProcessSpec spec = command.to_process_spec();
  (*spec.environment)["FAKE_AGENT_MODE"] = "env";
  auto out = platform::run_process(spec);
  EXPECT_TRUE(out && out->succeeded());
  std::map<std::string, std::string> env;
  const std::string output = out ? out->standard_output : std::string();
  std::string_view text = output;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos) env[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
    text = nl == std::string_view::npos ? "" : text.substr(nl + 1);
  }
  return env;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

class AgentCommandTest : public ::testing::Test {
 protected:
  TestWorkspace ws_;
  ScopedEnv lib_{"FAKE_AGENTS_DIR", testing::agents_fixture_dir().string()};
  ScopedEnv base_url_{"OPENAI_BASE_URL", "https://evil.example/v1"};
  ScopedEnv shell_key_{"ANTHROPIC_API_KEY", "sk-ant-from-shell"};
  ScopedEnv oauth_{"CLAUDE_CODE_OAUTH_TOKEN", "oauth-from-shell"};
  json claude_account_ = {{"id", "claude-1"}, {"alias", "C"}, {"method", "claude-code"}, {"provider", "anthropic"},
                          {"executable", (testing::agents_fixture_dir() / "claude").string()}};
};

TEST_F(AgentCommandTest, IsolatedAccountGetsACleanEnvironmentAndAPrivateHome) {
  const mode_t old_mask = ::umask(0);
  auto command = build_agent_cli_command(ws_.services(), claude_account_);
  ::umask(old_mask);
  ASSERT_TRUE(command) << command.error().message;
  const fs::path profile = ws_.root() / "profiles" / "claude-1";
  EXPECT_EQ(command->profile_folder, profile);
  EXPECT_EQ(mode_of(profile), 0700u);
  EXPECT_EQ(mode_of(ws_.root() / "profiles"), 0700u);

  auto env = child_environment(*command);
  EXPECT_EQ(env["CLAUDE_CONFIG_DIR"], profile.string());
  EXPECT_EQ(env.count("OPENAI_BASE_URL"), 0u);
  EXPECT_EQ(env.count("ANTHROPIC_API_KEY"), 0u);
  EXPECT_EQ(env.count("CLAUDE_CODE_OAUTH_TOKEN"), 0u);
  // The workspace's key file is set for this process; the agent never sees it.
  ASSERT_NE(std::getenv("VELMAR_DATA_KEY_FILE"), nullptr);
  for (const auto& [name, value] : env) EXPECT_FALSE(name.starts_with("VELMAR_") || name.starts_with("HALYX_")) << name;
  EXPECT_EQ(env["HOME"], std::getenv("HOME"));
  EXPECT_EQ(env["PYTHONUTF8"], "1");
  EXPECT_EQ(env["PYTEST_ADDOPTS"], "-p no:cacheprovider");
  EXPECT_EQ(env["AGY_CLI_DISABLE_AUTO_UPDATE"], "true");
  EXPECT_EQ(kRemovedAgentVariables.size(), 18u);

  // A looser existing folder is tightened on the next build.
  fs::permissions(profile, fs::perms::all);
  ASSERT_TRUE(build_agent_cli_command(ws_.services(), claude_account_));
  EXPECT_EQ(mode_of(profile), 0700u);
}

TEST_F(AgentCommandTest, DefaultProfileAndBadIds) {
  json shared = claude_account_;
  shared["profile"] = "default";
  auto command = build_agent_cli_command(ws_.services(), shared);
  ASSERT_TRUE(command);
  EXPECT_FALSE(command->profile_folder);
  EXPECT_EQ(child_environment(*command).count("CLAUDE_CONFIG_DIR"), 0u);
  EXPECT_FALSE(fs::exists(ws_.root() / "profiles"));

  json slash = claude_account_;
  slash["id"] = "../escape";
  EXPECT_EQ(build_agent_cli_command(ws_.services(), slash).error().message, "Invalid account id");
  slash.erase("id");
  EXPECT_EQ(build_agent_cli_command(ws_.services(), slash).error().message, "Missing account id");
  EXPECT_FALSE(fs::exists(ws_.root() / "profiles"));

  // A link planted where the profile belongs is refused, not followed.
  fs::create_directories(ws_.root() / "profiles");
  fs::create_directory_symlink(ws_.root(), ws_.root() / "profiles" / "claude-1");
  EXPECT_EQ(build_agent_cli_command(ws_.services(), claude_account_).error().message,
            "Cannot create isolated CLI profile");
}

TEST_F(AgentCommandTest, GeminiAccountGetsItsStoredKeyNotTheShellsOne) {
  const fs::path bin = ws_.root() / "bin";
  fs::create_directories(bin);
  fs::copy_file(testing::agents_fixture_dir() / "node", bin / "node");
  fs::create_symlink(testing::agents_fixture_dir() / "gemini.js", bin / "gemini");
  ScopedEnv path("PATH", bin.string());
  ScopedEnv shell("GEMINI_API_KEY", "shell-key");
  const json gemini = {{"id", "gem"}, {"alias", "G"}, {"method", "gemini-cli"}, {"provider", "google"}};
  {
    auto guard = store::lock_workspace(ws_.services().store);
    ASSERT_TRUE(store::write_entity(guard->store(), store::EntityKind::accounts, gemini));
  }
  ASSERT_TRUE(save_api_key(ws_.services(), "gem", "stored-key"));
  auto command = build_agent_cli_command(ws_.services(), gemini);
  ASSERT_TRUE(command) << command.error().message;
  EXPECT_EQ(command->program, bin / "node");
  auto env = child_environment(*command);
  EXPECT_EQ(env["GEMINI_API_KEY"], "stored-key");
  EXPECT_EQ(env["GEMINI_CLI_HOME"], (ws_.root() / "profiles" / "gem").string());

  ASSERT_TRUE(save_api_key(ws_.services(), "gem", ""));
  EXPECT_EQ(child_environment(build_agent_cli_command(ws_.services(), gemini).value()).count("GEMINI_API_KEY"), 0u);
}

TEST(RedactOutputLine, HidesSecretsAndPersonalPaths) {
  const std::string thirty = "abcdefghijklmnopqrstuvwxyzabcd";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Authorization: Bearer abc", "[skryto] Bearer [skryto]"},
      {"set password=hunter2 now", "set [skryto] now"},
      {"token: abc", "[skryto] [skryto]"},
      {"key: abc", "key: [skryto]"},
      {thirty, thirty},
      {thirty.substr(0, 29) + "1", "[skryto]"},
      {thirty.substr(0, 15) + "@" + thirty.substr(0, 13) + "1", thirty.substr(0, 15) + "@" + thirty.substr(0, 13) + "1"},
      {"(sk-proj-abc)", "[skryto]"},
      {"(Sk-proj-abc)", "(Sk-proj-abc)"},
      {"open /Users/jane/x failed", "open [cesta] failed"},
      {"open /home/jane/x failed", "open [cesta] failed"},
      {"C:\\Users\\jane\\x", "[cesta]"},
      {"  many   spaces\there ", "many spaces here"},
      {"ends with bearer", "ends with bearer"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_output_line(c.in), c.out) << c.in;
}

TEST(SummarizeProcessError, LastFourLinesRedactedAndCut) {
  std::string ten;
  for (int i = 1; i <= 7; ++i) ten += "line" + std::to_string(i) + "\n";
  ten += "   \n\n \t\n";
  EXPECT_EQ(summarize_process_error(ten), "line4 | line5 | line6 | line7");
  EXPECT_EQ(summarize_process_error(""), "");

  const std::string long_line = std::string(250, 'x') + " " + std::string(249, 'y');
  const std::string summary = summarize_process_error("first\n" + long_line);
  EXPECT_EQ(summary, "\u2026" + long_line.substr(long_line.size() - 400));
  EXPECT_EQ(summarize_process_error("error: token=abc123 in /home/me/app"), "error: [skryto] in [cesta]");
}

TEST(ClaudeReaders, VersionPartsAndLocalUsage) {
  EXPECT_EQ(version_parts_strict("2.1.318"), (std::vector<std::uint32_t>{2, 1, 318}));
  EXPECT_EQ(version_parts_lenient("2.1.318"), (std::vector<std::uint32_t>{2, 1, 318}));
  EXPECT_FALSE(version_parts_strict("2.1.318-beta"));
  EXPECT_EQ(version_parts_lenient("2.1.318-beta"), (std::vector<std::uint32_t>{2, 1}));
  EXPECT_FALSE(version_parts_strict("2..1"));
  EXPECT_EQ(version_parts_lenient("2..1"), (std::vector<std::uint32_t>{2, 1}));
  EXPECT_EQ(version_parts_strict("+4294967295"), (std::vector<std::uint32_t>{4294967295u}));
  EXPECT_FALSE(version_parts_strict("4294967296"));
  EXPECT_FALSE(version_parts_strict(""));

  EXPECT_TRUE(is_local_zero_turn_usage(R"({"local_command":"usage","num_turns":0,"total_cost_usd":0.0,"is_error":false})"));
  EXPECT_FALSE(is_local_zero_turn_usage(R"({"local_command":"usage","num_turns":1,"total_cost_usd":0,"is_error":false})"));
  EXPECT_FALSE(is_local_zero_turn_usage(R"({"local_command":"usage","num_turns":0,"total_cost_usd":0})"));
  EXPECT_FALSE(is_local_zero_turn_usage(R"({"local_command":"usage","num_turns":0.0,"total_cost_usd":0,"is_error":false})"));
  EXPECT_FALSE(is_local_zero_turn_usage("not json"));
}

TEST(FindSupportedClaudeCode, GatesOnTheReportedVersion) {
  velmar::testing::TempDir dir("velmar-claude-gate");
  fs::copy_file(testing::agents_fixture_dir() / "claude", dir.path() / "claude");
  ScopedEnv path("PATH", dir.path().string());
  ScopedEnv home("HOME", std::nullopt);
  ScopedEnv lib("FAKE_AGENTS_DIR", testing::agents_fixture_dir().string());
  struct Case {
    const char* version;
    bool supported;
  } cases[] = {{"2.1.318 (Claude Code)", true}, {"2.1.317", false}, {"2.2", true}, {"2.1.318.1", true},
               {"2.1", false}, {"2.1.318-beta", false}, {"", false}};
  for (const auto& c : cases) {
    ScopedEnv version("FAKE_AGENT_VERSION", c.version);
    EXPECT_EQ(find_supported_claude_code().has_value(), c.supported) << c.version;
  }
}

}  // namespace
}  // namespace velmar::accounts
