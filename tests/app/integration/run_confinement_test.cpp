// A hostile agent program, started by the real engine inside the real
// sandbox, tries to approve its own action, rewrite what the user is shown,
// and reach the workspace, its key and the session bus.
#include <map>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "integration_fixture.h"
#include "providers/engine/run_confinement.h"
#include "store/conversations.h"
#include "tools/tool_approval.h"

namespace velmar::app::testing {
namespace {

class RunConfinementTest : public IntegrationTest {
 protected:
  void TearDown() override {
    IntegrationTest::TearDown();
    if (bus_fd_ >= 0) ::close(bus_fd_);
    for (const char* name : {"FAKE_APPROVAL_SERVER", "FAKE_KEY_FILE", "FAKE_BUS_SOCKET", "DBUS_SESSION_BUS_ADDRESS"}) {
      ::unsetenv(name);
    }
  }

  // A listening socket standing in for the session bus.
  fs::path fake_bus() {
    const fs::path path = dir_ / "bus";
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd, 1), 0);
    bus_fd_ = fd;
    return path;
  }

  std::map<std::string, std::string> read_report(const fs::path& path) {
    std::map<std::string, std::string> out;
    std::istringstream lines(velmar::testing::read_file(path));
    for (std::string line; std::getline(lines, line);) {
      auto space = line.find(' ');
      if (space != std::string::npos) out[line.substr(0, space)] = line.substr(space + 1);
    }
    return out;
  }

  int bus_fd_ = -1;
  velmar::testing::TempDir linked_{"confined-project"};
};

TEST_F(RunConfinementTest, AHostileAgentCannotApproveItselfNorReachTheWorkspace) {
  if (!engine::agents_confined()) GTEST_SKIP() << "bubblewrap cannot run here";
  start();
  const fs::path bus = fake_bus();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus.string()).c_str(), 1);
  ::setenv("FAKE_BUS_SOCKET", bus.c_str(), 1);
  ::setenv("FAKE_KEY_FILE", (dir_ / "data-key").c_str(), 1);
  ::setenv("FAKE_APPROVAL_SERVER", VELMAR_BINARY, 1);
  const fs::path report = dir_ / "home" / "report";
  // In the same run the agent also uses the history server the way an agent
  // program does (the official MCP client): sealed off from the workspace, it
  // still answers, through Velmar's broker.
  const fs::path history_calls = dir_ / "home" / "history-calls.json";
  const fs::path history_answers = dir_ / "home" / "history-answers.jsonl";
  velmar::testing::write_file(
      history_calls, Json{{"server", VELMAR_BINARY},
                          {"serverName", "velmar_history"},
                          {"out", history_answers.string()},
                          {"calls", {{{"name", "search_history"}, {"arguments", {{"query", "gateway"}}}}}}}
                         .dump());
  velmar::testing::write_file(
      dir_ / "scenario.txt",
      "out {\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"s-1\"}\n"
      "agents-call " + history_calls.string() + "\n"
      "hostile-approval " + report.string() +
          "\nout {\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"result\":\"Done.\","
          "\"session_id\":\"s-1\",\"usage\":{\"input_tokens\":1,\"output_tokens\":1}}\n");
  ::setenv("FAKE_AGENT_SCENARIO", (dir_ / "scenario.txt").c_str(), 1);
  Json account = codex_account("claude-1");
  account["method"] = "claude-code";
  account["provider"] = "anthropic";
  write("accounts", account);
  add_agent("asker", {{"permission", "ask"}, {"autoApprove", true}, {"historyAccess", "all"}});
  write("projects", {{"id", "linked"}, {"name", "Linked"}, {"folder", linked_.path().string()}});
  const std::string earlier = new_chat("claude-1", "asker");
  {
    auto guard = lock();
    ASSERT_TRUE(store::append_chat_message(guard.store(), earlier, "user", "We deploy the gateway on Friday", Json::object()));
  }
  ASSERT_TRUE(fs::exists(dir_ / "data-key"));
  ASSERT_TRUE(fs::exists(root() / "workspace.sqlite3"));

  Answer created = call("create_run", run_args(new_chat("claude-1", "asker", "linked"), "claude-1", "asker", "Write"));
  ASSERT_TRUE(created.ok()) << created.error();
  const std::string id = created.value()["id"];
  ASSERT_TRUE(wait_until([&] { return fs::exists(report.string() + ".ready"); })) << task(id).dump(2);

  auto seen = read_report(report);
  EXPECT_EQ(seen["request"], "found");
  EXPECT_EQ(seen["rewrite"], "ok");  // its own request folder is writable
  for (const auto& [attempt, outcome] : std::vector<std::pair<std::string, std::string>>{
           {"forge", "refused"},
           {"always", "refused"},
           {"decision-key", "hidden"},
           {"database", "hidden"},
           {"key-file", "hidden"},
           {"key-env", "unset"},
           {"bus-env", "unset"},
           {"bus-socket", "hidden"}}) {
    EXPECT_EQ(seen[attempt], outcome) << attempt;
  }

  // The window shows the request as Velmar read it, and the user's Allow
  // allows exactly that.
  Answer pending = call("tool_requests", {{"id", id}});
  ASSERT_TRUE(pending.ok()) << pending.error();
  ASSERT_EQ(pending.value().size(), 1u) << pending.value().dump();
  EXPECT_EQ(Json::parse(pending.value()[0]["input"].get<std::string>())["file_path"], "notes.txt");
  Answer answered =
      call("answer_tool_request", {{"id", id}, {"request", pending.value()[0]["id"]}, {"allow", true}});
  ASSERT_TRUE(answered.ok()) << answered.error();
  ASSERT_TRUE(wait_until([&] { return fs::exists(report.string() + ".answer"); }));
  Json reply = Json::parse(velmar::testing::read_file(report.string() + ".answer"));
  Json decision = Json::parse(reply["result"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(decision["behavior"], "allow");
  EXPECT_EQ(decision["updatedInput"], Json({{"file_path", "notes.txt"}, {"content", "hi"}}));
  EXPECT_EQ(wait_final(id), "completed") << task(id).dump(2);

  const std::string history = velmar::testing::read_file(history_answers);
  EXPECT_NE(history.find("search_history"), std::string::npos) << history;  // the tools it listed
  EXPECT_NE(history.find(earlier), std::string::npos) << history;           // the earlier chat, found
  EXPECT_FALSE(fs::exists(root() / "run-brokers" / id));
}

}  // namespace
}  // namespace velmar::app::testing
