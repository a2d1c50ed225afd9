// Session logs written by the official Codex from the tests' npm package
// (tests/agents) against a loopback model stand-in, then found and adopted
// through the window commands as the user's own sessions would be.
#include <gtest/gtest.h>

#include "export_fixtures.h"
#include "platform/process.h"
#include "runs/loopback_server.h"

namespace velmar::imports::testing {
namespace {

using engine::testing::LoopbackServer;
using engine::testing::responses_answer;
using engine::testing::ScriptedAnswer;


// A Messages API stream answering `text`, as the stand-in of Claude's service.
ScriptedAnswer messages_answer(const std::string& text) {
  auto event = [](const json& value) {
    return "event: " + value["type"].get<std::string>() + "\ndata: " + value.dump() + "\n\n";
  };
  ScriptedAnswer answer;
  answer.chunks.push_back({event(json::parse(
      R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","model":"stand-in-model","content":[],"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":12,"output_tokens":1}}})"))});
  answer.chunks.push_back({event(json::parse(
      R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"))});
  answer.chunks.push_back({event({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}})});
  answer.chunks.push_back({event(json::parse(R"({"type":"content_block_stop","index":0})"))});
  answer.chunks.push_back({event(json::parse(
      R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":5}})"))});
  answer.chunks.push_back({event(json::parse(R"({"type":"message_stop"})"))});
  return answer;
}

using RealSessions = ImportFixture;

TEST_F(RealSessions, ClaudeCodeSessionsAreFoundAndAdopted) {
  const fs::path claude = velmar::testing::source_dir() / "tests/agents/node_modules/.bin/claude";
  if (!fs::exists(claude)) GTEST_SKIP() << "the official claude is not installed: run npm ci in tests/agents (./dev)";
  LoopbackServer service(messages_answer("Claude stand-in answer"));
  const fs::path home = file("home");
  const fs::path work = file("work/Harbour");
  fs::create_directories(home);
  fs::create_directories(work);
  platform::ProcessSpec run;
  run.program = claude.string();
  run.args = {"-p", "Describe the harbour", "--model", "stand-in-model"};
  run.environment = platform::Environment{{"PATH", "/usr/bin:/bin"},
                                          {"HOME", home.string()},
                                          {"ANTHROPIC_API_KEY", "sk-ant-test-key-for-loopback"},
                                          {"ANTHROPIC_BASE_URL", service.base()},
                                          {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
                                          {"DISABLE_AUTOUPDATER", "1"}};
  run.working_directory = work;
  run.timeout = std::chrono::seconds(120);
  auto ran = platform::run_process(run);
  ASSERT_TRUE(ran) << ran.error().message;
  if (!ran->succeeded() || !fs::exists(home / ".claude/projects"))
    GTEST_SKIP() << "the official claude did not run against the stand-in here: " << ran->standard_error.substr(0, 400)
                 << ran->standard_output.substr(0, 400);

  ::setenv("HALYX_LOCAL_WORK_HOME", home.c_str(), 1);
  json listing = ok("local_work", json::object());
  ASSERT_EQ(listing.size(), 1u) << listing.dump();
  EXPECT_EQ(listing[0]["name"], "Harbour");
  EXPECT_EQ(listing[0]["claude"], 1);
  json adopted = ok("adopt_local_work", {{"folder", listing[0]["folder"]}, {"name", "Harbour work"}});
  ::unsetenv("HALYX_LOCAL_WORK_HOME");
  EXPECT_EQ(adopted["skipped"], 0);
  EXPECT_EQ(adopted["newConversations"], 1);
  auto project = record("projects", adopted["projectId"].get<std::string>());
  ASSERT_TRUE(project);
  EXPECT_EQ((*project)["name"], "Harbour work");
  auto locked = store::lock_workspace(services_->store);
  ASSERT_TRUE(locked);
  auto summaries = store::list_conversation_summaries(locked->store());
  ASSERT_TRUE(summaries);
  ASSERT_EQ((*summaries)["recent"].size(), 1u);
  EXPECT_EQ((*summaries)["recent"][0]["title"], "Describe the harbour");
  auto messages = store::load_conversation_messages(locked->store(), (*summaries)["recent"][0].value("id", ""));
  ASSERT_TRUE(messages);
  EXPECT_NE(messages->dump().find("Claude stand-in answer"), std::string::npos) << messages->dump();
}

TEST_F(RealSessions, CodexSessionsAreFoundGroupedAndAdopted) {
  const fs::path codex = velmar::testing::source_dir() / "tests/agents/node_modules/.bin/codex";
  if (!fs::exists(codex)) GTEST_SKIP() << "the official codex is not installed: run npm ci in tests/agents (./dev)";
  LoopbackServer service(responses_answer("Answer from the stand-in"));
  const fs::path home = file("home");
  const fs::path codex_home = home / ".codex";
  const fs::path work = file("work/Lighthouse");
  fs::create_directories(codex_home);
  fs::create_directories(work);
  write_text(codex_home / "config.toml",
             "model_provider = \"standin\"\n[model_providers.standin]\nname = \"Stand-in\"\nbase_url = \"" +
                 service.base() + "/v1\"\nwire_api = \"responses\"\nrequires_openai_auth = true\n");
  const platform::Environment environment{
      {"PATH", "/usr/bin:/bin"}, {"HOME", home.string()}, {"CODEX_HOME", codex_home.string()}};
  platform::ProcessSpec login;
  login.program = codex.string();
  login.args = {"login", "--with-api-key"};
  login.environment = environment;
  login.stdin_data = "sk-test-key-for-loopback\n";
  login.timeout = std::chrono::seconds(60);
  auto signed_in = platform::run_process(login);
  ASSERT_TRUE(signed_in && signed_in->succeeded()) << (signed_in ? signed_in->standard_error : signed_in.error().message);
  for (const std::string prompt : {"Remember the word lighthouse", "Which word was it?"}) {
    platform::ProcessSpec run;
    run.program = codex.string();
    run.args = {"exec", "--skip-git-repo-check", "-m", "stand-in-model", prompt};
    run.environment = environment;
    run.working_directory = work;
    run.timeout = std::chrono::seconds(120);
    auto ran = platform::run_process(run);
    ASSERT_TRUE(ran) << ran.error().message;
    ASSERT_TRUE(ran->succeeded()) << ran->standard_error;
  }

  ::setenv("HALYX_LOCAL_WORK_HOME", home.c_str(), 1);
  json listing = ok("local_work", json::object());
  ASSERT_EQ(listing.size(), 1u) << listing.dump();
  EXPECT_EQ(listing[0]["name"], "Lighthouse");
  EXPECT_EQ(listing[0]["codex"], 2);
  EXPECT_EQ(listing[0]["exists"], true);
  const std::string folder = listing[0]["folder"];
  json adopted = ok("adopt_local_work", {{"folder", folder}, {"name", ""}});
  ::unsetenv("HALYX_LOCAL_WORK_HOME");
  EXPECT_EQ(adopted["created"], true);
  EXPECT_EQ(adopted["skipped"], 0);
  EXPECT_EQ(adopted["newConversations"], 2);

  auto locked = store::lock_workspace(services_->store);
  ASSERT_TRUE(locked);
  auto summaries = store::list_conversation_summaries(locked->store());
  ASSERT_TRUE(summaries) << summaries.error().message;
  const json& recent = (*summaries)["recent"];
  ASSERT_EQ(recent.size(), 2u) << summaries->dump();
  std::set<std::string> titles;
  std::string texts;
  for (const json& summary : recent) {
    titles.insert(summary.value("title", ""));
    auto messages = store::load_conversation_messages(locked->store(), summary.value("id", ""));
    ASSERT_TRUE(messages) << summary.dump();
    texts += messages->dump();
  }
  EXPECT_TRUE(titles.contains("Remember the word lighthouse")) << summaries->dump();
  EXPECT_TRUE(titles.contains("Which word was it?")) << summaries->dump();
  EXPECT_NE(texts.find("Answer from the stand-in"), std::string::npos);
  EXPECT_EQ(texts.find("sk-test-key"), std::string::npos);
}

}  // namespace
}  // namespace velmar::imports::testing
