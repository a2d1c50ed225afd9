// A message typed on a paired phone runs through the window's own request
// path to its answer with a fake agent program, and the phone's chat view
// and state show it.
#include "app/commands/phone_commands.h"
#include "integration_fixture.h"
#include "phone_server_fixture.h"
#include "phone/pairing.h"
#include "phone/server.h"
#include "../../phone/phone_fixture.h"

namespace velmar::app::testing {
namespace {

TEST_F(IntegrationTest, PhoneMessageRunsToItsAnswerAndShowsInThePhonesChat) {
  start();
  velmar::testing::write_file(dir_ / "scenario.txt", kCodexDoneScenario);
  ::setenv("FAKE_AGENT_SCENARIO", (dir_ / "scenario.txt").c_str(), 1);
  write("accounts", codex_account("codex-1"));
  add_agent("full", {{"permission", "full"}, {"accountId", "codex-1"}, {"model", "model-a"}});

  auto started = start_loopback_phone_server(*app_, "ABCD2345");
  ASSERT_TRUE(started) << started.error().message;
  std::uint16_t port = *started;
  auto paired = phone::testing::http_request(port, "POST", "/api/pair", "", R"({"code":"ABCD2345","name":"Phone"})");
  ASSERT_EQ(paired.status, 200) << paired.body;
  std::string token = Json::parse(paired.body)["token"];

  // No chat yet: the phone's message makes one and becomes a request.
  auto sent = phone::testing::http_request(port, "POST", "/api/send", token,
                                           Json{{"agentId", "full"}, {"conversationId", ""}, {"text", "  Say hello "}}.dump());
  ASSERT_EQ(sent.status, 200) << sent.body;
  Json task = Json::parse(sent.body);
  EXPECT_EQ(task["status"], "queued");
  EXPECT_EQ(task["prompt"], "Say hello");
  const std::string id = task["id"];
  const std::string chat = task["conversationId"];
  ASSERT_EQ(wait_final(id), "completed") << this->task(id).dump(2);

  auto view = phone::testing::http_request(port, "GET", "/api/chat?agent=full&conversation=" + chat, token);
  ASSERT_EQ(view.status, 200) << view.body;
  Json shown = Json::parse(view.body);
  EXPECT_EQ(shown["conversationId"], chat);
  ASSERT_EQ(shown["messages"].size(), 2u) << shown.dump(2);
  EXPECT_EQ(shown["messages"][0]["text"], "Say hello");
  EXPECT_EQ(shown["messages"][1]["role"], "assistant");
  EXPECT_EQ(shown["messages"][1]["text"], "Done.");
  EXPECT_EQ(shown["run"], nullptr);
  EXPECT_EQ(shown["failed"], nullptr);
  // The window reads the same conversation.
  EXPECT_EQ(messages(chat).size(), 2u);

  auto state = phone::testing::http_request(port, "GET", "/api/state", token);
  ASSERT_EQ(state.status, 200) << state.body;
  Json snapshot = Json::parse(state.body);
  EXPECT_EQ(snapshot["agents"][0]["status"], "free");
  EXPECT_EQ(snapshot["chats"][0]["preview"], "Done.");
  EXPECT_EQ(snapshot["activity"][0]["status"], "done");
  stop_loopback_phone_server();
}

}  // namespace
}  // namespace velmar::app::testing
