// The tool-server commands through the window's dispatcher: a tool request
// answered "always" reaches the run's decision and the agent's own list, and
// mcp_test tries a user's tool server.
#include <thread>

#include "integration_fixture.h"
#include "tools/tool_approval.h"

namespace velmar::app::testing {
namespace {

// Runs the tool-server commands from request to reply. The first test puts the asking side on its
// own thread, where it blocks until the main thread lists the request and answers it through the
// dispatcher. That answer must show up both in the waiting thread and in the stored agent record.
// The second test starts a scripted server and compares the whole reply.
class ToolCommandsTest : public IntegrationTest {};

TEST_F(ToolCommandsTest, AllowingAToolForGoodAnswersTheRunAndKeepsItForTheAgent) {
  start();
  add_agent("asker", {{"permission", "ask"}});
  write("tasks", {{"id", "run-1"}, {"agentId", "asker"}, {"status", "running"}});
  ASSERT_TRUE(tools::prepare_tool_approvals(root(), "run-1"));
  auto folder = tools::tool_approvals_dir(root(), "run-1");
  ASSERT_TRUE(folder);
  // The agent's side: the approvals server asks and waits.
  Json answer;
  std::thread asking([&] {
    answer = tools::await_tool_approval(*folder, {{"tool_name", "Bash"}, {"input", {{"command", "npm test"}}}});
  });
  Json pending;
  // The asking thread may not have filed its request yet, so an empty list means try again rather
  // than fail.
  ASSERT_TRUE(wait_until([&] {
    Answer listed = call("tool_requests", {{"id", "run-1"}});
    if (!listed.ok() || listed.value().empty()) return false;
    pending = listed.value();
    return true;
  }));
  EXPECT_EQ(pending[0]["tool"], "Bash");
  Answer refused = call("tool_requests", {{"id", "../run-1"}});
  EXPECT_EQ(refused.error(), "Invalid run");
  Answer answered = call("answer_tool_request", {{"id", "run-1"}, {"request", pending[0]["id"]}, {"allow", true}, {"always", true}});
  ASSERT_TRUE(answered.ok()) << answered.error();
  // The other thread writes `answer`, so it may be read only after the join.
  asking.join();
  EXPECT_EQ(answer["behavior"], "allow") << answer.dump();
  EXPECT_EQ(read("agents", "asker").value()["alwaysAllow"], Json({"Bash"}));
  Answer gone = call("answer_tool_request", {{"id", "run-1"}, {"request", "no-such-request"}, {"allow", false}});
  EXPECT_EQ(gone.error(), "This request no longer exists");
}

TEST_F(ToolCommandsTest, McpTestAnswersTheToolsOrWhatWentWrong) {
  start();
  // The script plays a fixed exchange: one line read, reply 1 sent, two more lines read (a
  // notification gets no reply), then reply 2 with the tools. The sleep keeps the process alive
  // after its last reply.
  const fs::path server = dir_ / "home" / "server.sh";
  velmar::testing::write_file(server, "#!/bin/bash\nread -r line\n"
      "echo '{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"serverInfo\":{\"name\":\"s\"}}}'\nread -r line; read -r line\n"
      "echo '{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"tools\":[{\"name\":\"look\",\"description\":\"Looks\"}]}}'\nsleep 5\n");
  fs::permissions(server, fs::perms::owner_all);
  // The server is tried even though its entry says `enabled` is false.
  Answer ok = call("mcp_test", {{"server", {{"command", server.string()}, {"enabled", false}, {"agents", "all"}}}});
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok.value(), Json::parse(R"({"ok":true,"server":{"name":"s"},"tools":[{"name":"look","description":"Looks"}]})"));
  Answer invalid = call("mcp_test", {{"server", {{"command", "it's"}}}});
  EXPECT_EQ(invalid.error(), "Enter the program that starts the server");
}

}  // namespace
}  // namespace velmar::app::testing
