// The phone page in Chromium at a phone's size, against the real phone
// server and workspace with a fake agent: pair, open a chat from the list,
// send, approve the run and read the agent's answer, then the sheets, the
// chat search, a notice, the to-dos, the wide layout and the pull gestures.
// Each screen is kept as <build>/screenshots/phone/<name>.png.
#include "integration_fixture.h"
#include "phone_server_fixture.h"
#include "platform/process.h"

namespace velmar::app::testing {
namespace {

constexpr const char* kCodexCommandThenDoneScenario =
    R"(out {"type":"thread.started","thread_id":"0199a213-81c0-7800-8aa1-bbab2a035a53"}
out {"type":"item.started","item":{"id":"i1","type":"command_execution","command":"ls -la","status":"in_progress"}}
out {"type":"item.completed","item":{"id":"i1","type":"command_execution","command":"ls -la","aggregated_output":"a","exit_code":0,"status":"completed"}}
out {"type":"item.completed","item":{"id":"i0","type":"agent_message","text":"Done."}}
out {"type":"turn.completed","usage":{"input_tokens":10,"cached_input_tokens":0,"output_tokens":2}}
)";

TEST_F(IntegrationTest, PhonePageInChromiumPairsSendsApprovesAndShowsTheAnswer) {
  const fs::path script = velmar::testing::source_dir() / "phone-web" / "tests" / "phone_page.mjs";
  // The system's own: the fixture's PATH starts with fake agent programs.
  const std::string system_path = "/usr/local/bin:/usr/bin:/bin";
  auto node = platform::find_program("node", system_path);
  if (!fs::exists(velmar::testing::source_dir() / "phone-web" / "node_modules" / "playwright-core") ||
      !platform::find_program("chromium", system_path) || !node)
    GTEST_SKIP() << "needs node, chromium and npm ci in phone-web";
  start();
  // The answer comes after one command, so it carries two steps.
  velmar::testing::write_file(dir_ / "scenario.txt", kCodexCommandThenDoneScenario);
  ::setenv("FAKE_AGENT_SCENARIO", (dir_ / "scenario.txt").c_str(), 1);
  write("accounts", codex_account("codex-1"));
  add_agent("careful", {{"name", "Careful Clara"}, {"accountId", "codex-1"}, {"model", "model-a"}});
  // A post the agent prepared, waiting for the user's decision.
  write("attachments", {{"id", "post-1"},
                        {"kind", "post"},
                        {"status", "draft"},
                        {"agentId", "careful"},
                        {"text", "Spring sale starts on Monday"},
                        {"at", 1'893'456'000}});

  auto started = start_loopback_phone_server(*app_, "ABCD2345");
  ASSERT_TRUE(started) << started.error().message;
  std::uint16_t port = *started;
  const fs::path shots = velmar::testing::build_dir() / "screenshots" / "phone";

  // Spoken words for the fake microphone, when espeak-ng is there.
  std::vector<std::string> args = {script.string(), std::to_string(port), "ABCD2345", "Careful Clara", shots.string()};
  if (auto espeak = platform::find_program("espeak-ng", system_path)) {
    const fs::path wav = dir_ / "speech.wav";
    platform::ProcessSpec say{.program = espeak->string(),
                              .args = {"-w", wav.string(), "Please water the plants on Monday"},
                              .environment = std::nullopt,
                              .working_directory = dir_.path(),
                              .stdin_data = {},
                              .timeout = std::chrono::seconds(30)};
    if (auto said = platform::run_process(say); said && said->succeeded() && fs::exists(wav)) args.push_back(wav.string());
  }
  platform::ProcessSpec spec{.program = node->string(),
                             .args = args,
                             .environment = std::nullopt,
                             .working_directory = script.parent_path(),
                             .stdin_data = {},
                             .timeout = std::chrono::minutes(3)};
  auto ran = platform::run_process(spec);
  stop_loopback_phone_server();
  ASSERT_TRUE(ran) << ran.error().message;
  ASSERT_TRUE(ran->succeeded()) << ran->standard_output << ran->standard_error;
  // The script's last line is its report.
  std::string out = ran->standard_output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  Json report = Json::parse(out.substr(out.rfind('\n') + 1), nullptr, false);
  ASSERT_TRUE(report.is_object()) << ran->standard_output << ran->standard_error;
  EXPECT_EQ(report.value("ok", false), true) << report.dump(2);
  EXPECT_TRUE(fs::exists(shots / "chat-answer.png"));
  EXPECT_TRUE(fs::exists(shots / "notice.png"));
}

}  // namespace
}  // namespace velmar::app::testing
