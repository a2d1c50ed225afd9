// A Gemini CLI account with a separate home and an API key, made in the
// Accounts screen of the real window under Xvfb (the key typed into the
// dialog), checked and used in a chat: the official Gemini CLI from the
// tests' npm package answers through a loopback stand-in of the Gemini
// service, named by the program's own base-address variable.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../../runs/loopback_server.h"
#include "program_account_window.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velmar::engine::testing::LoopbackServer;
using velmar::engine::testing::RecordedRequest;
using velmar::engine::testing::ScriptedAnswer;

constexpr const char* kKey = "AIza-loopback-e2e";

// A streamed answer, or the same answer whole for a plain generateContent.
ScriptedAnswer gemini_answer(const RecordedRequest& request) {
  const std::string answer =
      R"({"candidates":[{"content":{"parts":[{"text":"Hello from the Gemini stand-in"}],"role":"model"},)"
      R"("finishReason":"STOP","index":0}],"usageMetadata":{"promptTokenCount":12,"candidatesTokenCount":5,)"
      R"("totalTokenCount":17},"modelVersion":"gemini-2.5-flash"})";
  ScriptedAnswer reply;
  if (request.head.find(kKey) == std::string::npos) {
    reply.status = 400;
    reply.content_type = "application/json";
    reply.chunks.push_back({R"({"error":{"code":400,"message":"API key not valid.","status":"INVALID_ARGUMENT"}})"});
  } else if (request.head.find(":streamGenerateContent") != std::string::npos) {
    reply.chunks.push_back({"data: " + answer + "\r\n\r\n"});
  } else {
    reply.content_type = "application/json";
    reply.chunks.push_back({answer});
  }
  return reply;
}

class GeminiAccountWindow : public velmar::testing::ProgramAccountWindow {
 protected:
  void SetUp() override {
    ASSERT_GT(service_.port(), 0);
    start_window(gemini_, "#!/bin/sh\nexit 0\n", gemini_.parent_path().string(),
                 {{"GOOGLE_GEMINI_BASE_URL", service_.base()}});
  }

  const fs::path gemini_ = npm_program("gemini");
  LoopbackServer service_{gemini_answer};
};

TEST_F(GeminiAccountWindow, ApiKeyCheckAndChat) {
  add_account("gemini-cli", "Work Gemini", "", kKey);
  if (HasFatalFailure()) return;
  const json account = check_connected("Work Gemini");
  ASSERT_TRUE(account.is_object());
  shot("gemini-account-connected");

  const json agent = make_agent("Gemma", account["id"].get<std::string>(), "gemini-2.5-flash", "read-only");
  ASSERT_TRUE(agent.is_object());
  chat("Say hello, Gemma.", "Hello from the Gemini stand-in", "17 tokens",
       [&] { return "requests: " + std::to_string(service_.requests().size()); });
  if (HasFatalFailure()) return;
  shot("gemini-chat-answer");
  bool streamed = false;
  for (const auto& request : service_.requests())
    streamed = streamed || request.head.find("gemini-2.5-flash:streamGenerateContent") != std::string::npos;
  EXPECT_TRUE(streamed);
}

}  // namespace
