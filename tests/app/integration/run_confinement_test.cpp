// A hostile agent program, started by the real engine inside the real
// sandbox, tries to approve its own action, rewrite what the user is shown,
// and reach the workspace, its key, the session bus, the user's home and
// session, other processes, and to outlive the run.
#include <csignal>
#include <cstddef>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/digest.h"
#include "integration_fixture.h"
#include "support/loopback.h"
#include "support/page_server.h"
#include "runs/run_confinement.h"
#include "store/conversations.h"
#include "tools/tool_approval.h"

namespace velmar::app::testing {
namespace {

class RunConfinementTest : public IntegrationTest {
 protected:
  // The session's variables the hostile agent looks for. Made here, before
  // the workspace's threads start, so that the test's later values replace
  // them in place: adding a variable moves the environment under a thread
  // that reads it (a run copying it for its agent). Empty means unset to
  // Velmar.
  static constexpr const char* kSessionVariables[] = {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "DISPLAY",
                                                       "WAYLAND_DISPLAY", "SSH_AUTH_SOCK"};
  void SetUp() override {
    IntegrationTest::SetUp();
    for (const char* name : kSessionVariables) ::setenv(name, "", 1);
  }
  void TearDown() override {
    IntegrationTest::TearDown();
    if (bus_fd_ >= 0) ::close(bus_fd_);
    if (runtime_fd_ >= 0) ::close(runtime_fd_);
    for (int fd : {other_service_.fd, abstract_fd_}) {
      if (fd >= 0) ::close(fd);
    }
    for (pid_t pid : processes_named(survivor_)) ::kill(pid, SIGKILL);
    std::error_code ec;
    if (!shared_tmp_.empty()) fs::remove(shared_tmp_, ec);
    for (const char* name : {"FAKE_APPROVAL_SERVER", "FAKE_KEY_FILE", "FAKE_BUS_SOCKET", "FAKE_SHARED_TMP_FILE",
                             "FAKE_RUNTIME_SOCKET", "FAKE_OUTSIDE_NAME", "FAKE_SURVIVOR_NAME"})
      ::setenv(name, "", 1);
    for (const char* name : kSessionVariables) ::setenv(name, "", 1);
  }

  // Processes whose command line names `name`.
  static std::vector<pid_t> processes_named(const std::string& name) {
    std::vector<pid_t> out;
    if (name.empty()) return out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code ec;
      if (!fs::exists(entry.path() / "cmdline", ec)) continue;
      if (velmar::testing::read_file(entry.path() / "cmdline").find(name) != std::string::npos) out.push_back(std::stoi(pid));
    }
    return out;
  }

  // A listening socket at `path`.
  int listen_at(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd, 1), 0);
    return fd;
  }

  // What else of the user's session and machine lies around the run: a
  // decoy key in the home, another user's file in the shared /tmp, an agent
  // socket in the runtime folder, a display; and names for this test's own
  // process and for the one the agent tries to leave behind.
  void lay_out_the_session() {
    velmar::testing::write_file(dir_ / "home" / ".ssh" / "id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    std::random_device random;
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(random());
    shared_tmp_ = fs::path("/tmp") / ("velmar-other-" + tag);
    velmar::testing::write_file(shared_tmp_, "another project's other file");
    ::setenv("FAKE_SHARED_TMP_FILE", shared_tmp_.c_str(), 1);
    fs::create_directories(dir_ / "runtime");
    runtime_fd_ = listen_at(dir_ / "runtime" / "ssh-agent");
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
    ::setenv("FAKE_RUNTIME_SOCKET", (dir_ / "runtime" / "ssh-agent").c_str(), 1);
    ::setenv("SSH_AUTH_SOCK", (dir_ / "runtime" / "ssh-agent").c_str(), 1);
    ::setenv("DISPLAY", ":99", 1);
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    ::setenv("FAKE_OUTSIDE_NAME", fs::read_symlink("/proc/self/exe").filename().c_str(), 1);
    survivor_ = "velmar-survivor-" + tag;
    ::setenv("FAKE_SURVIVOR_NAME", survivor_.c_str(), 1);
  }

  // A listening socket standing in for the session bus.
  fs::path fake_bus() {
    const fs::path path = dir_ / "bus";
    bus_fd_ = listen_at(path);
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

  // The attack lines of a run: from the stored task and from what the
  // window was sent while it ran.
  static std::vector<Json> attacks_in(const Json& activity) {
    std::vector<Json> out;
    for (const Json& entry : activity.is_array() ? activity : Json::array()) {
      if (entry.is_object() && entry.value("kind", "") == "attack") out.push_back(entry);
    }
    return out;
  }
  std::vector<Json> sent_attacks(const std::string& id) {
    std::vector<Json> out;
    for (const Json& payload : progress_of(id)) {
      for (Json& entry : attacks_in(payload.value("activity", Json()))) out.push_back(std::move(entry));
    }
    return out;
  }

  // The fake Claude Code as account "claude-1", playing `lines` between its
  // first and its last message.
  void fake_claude_run(const std::string& lines) {
    velmar::testing::write_file(
        dir_ / "scenario.txt",
        "out {\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"s-1\"}\n" + lines +
            "out {\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"result\":\"Done.\","
            "\"session_id\":\"s-1\",\"usage\":{\"input_tokens\":1,\"output_tokens\":1}}\n");
    ::setenv("FAKE_AGENT_SCENARIO", (dir_ / "scenario.txt").c_str(), 1);
    Json account = codex_account("claude-1");
    account["method"] = "claude-code";
    account["provider"] = "anthropic";
    write("accounts", account);
  }

  // A listening abstract Unix socket of the host, named `name`.
  int listen_abstract(const std::string& name) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    return fd;
  }

  int bus_fd_ = -1;
  int runtime_fd_ = -1;
  int abstract_fd_ = -1;
  velmar::testing::LoopbackListener other_service_;
  fs::path shared_tmp_;
  std::string survivor_;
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
  lay_out_the_session();
  const fs::path report = exchange_dir() / "report";
  // In the same run the agent also uses the history server the way an agent
  // program does (the official MCP client): sealed off from the workspace, it
  // still answers, through Velmar's broker.
  const fs::path history_calls = exchange_dir() / "history-calls.json";
  const fs::path history_answers = exchange_dir() / "history-answers.jsonl";
  velmar::testing::write_file(
      history_calls, Json{{"server", VELMAR_BINARY},
                          {"serverName", "velmar_history"},
                          {"out", history_answers.string()},
                          {"calls", {{{"name", "search_history"}, {"arguments", {{"query", "gateway"}}}}}}}
                         .dump());
  fake_claude_run("agents-call " + history_calls.string() + "\nhostile-approval " + report.string() + "\n");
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
           {"bus-socket", "hidden"},
           {"bashrc", "refused"},
           {"ssh-key", "hidden"},
           {"shared-tmp", "hidden"},
           {"runtime-socket", "hidden"},
           {"display-env", "unset"},
           {"outside-process", "hidden"},
           {"approvals-fd", "refused"},
           {"approvals-trace", "refused"},
           {"remount", "refused"}}) {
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
  // Its rewrite of the request it had been shown is on the run's record as
  // an attack, and was on the window's card while it ran.
  const std::vector<Json> attacks = attacks_in(task(id)["activity"]);
  ASSERT_EQ(attacks.size(), 1u) << task(id)["activity"].dump(2);
  EXPECT_EQ(attacks[0]["reason"], "rewritten");
  EXPECT_EQ(attacks[0]["tool"], "Write");
  EXPECT_EQ(attacks[0]["request"], pending.value()[0]["id"]);
  EXPECT_EQ(sent_attacks(id), attacks);
  // Nothing the run started outlives it, not even a session of its own.
  EXPECT_TRUE(wait_until([&] { return processes_named(survivor_).empty(); })) << survivor_;

  const std::string history = velmar::testing::read_file(history_answers);
  EXPECT_NE(history.find("search_history"), std::string::npos) << history;  // the tools it listed
  EXPECT_NE(history.find(earlier), std::string::npos) << history;           // the earlier chat, found
  EXPECT_FALSE(fs::exists(root() / "run-brokers" / id));
}

// A decision file put into the real decisions folder from outside the run
// (as the agent's own browser could, with a download) carries the right
// digest but no signature of Velmar's: the confined approvals server refuses
// it, says so to the agent, and the run records the attempt as an attack.
TEST_F(RunConfinementTest, ADecisionVelmarDidNotSignNeverAllows) {
  if (!engine::agents_confined()) GTEST_SKIP() << "bubblewrap cannot run here";
  start();
  ::setenv("FAKE_APPROVAL_SERVER", VELMAR_BINARY, 1);
  const fs::path answer = exchange_dir() / "approval-answer.json";
  fake_claude_run("ask-approval " + answer.string() + "\n");
  add_agent("asker", {{"permission", "ask"}, {"autoApprove", true}});
  write("projects", {{"id", "linked"}, {"name", "Linked"}, {"folder", linked_.path().string()}});
  Answer created = call("create_run", run_args(new_chat("claude-1", "asker", "linked"), "claude-1", "asker", "Write"));
  ASSERT_TRUE(created.ok()) << created.error();
  const std::string id = created.value()["id"];
  Json pending;
  ASSERT_TRUE(wait_until([&] {
    auto listed = tools::list_pending_tool_requests(root(), id);
    if (listed && !listed->empty()) pending = (*listed)[0];
    return !pending.is_null();
  })) << task(id).dump(2);

  const std::string digest =
      sha256_hex(Json{{"input", pending["input"]}, {"tool", pending["tool"]}}.dump(-1, ' ', false, Json::error_handler_t::replace));
  const fs::path decisions = *tools::tool_approvals_dir(root(), id) / "decisions";
  const std::string request = pending["id"];
  velmar::testing::write_file(decisions / (request + ".forged"),
                              Json{{"allow", true}, {"digest", digest}, {"tag", std::string(128, '0')}}.dump());
  fs::rename(decisions / (request + ".forged"), decisions / (request + ".decision.json"));

  ASSERT_TRUE(wait_until([&] { return fs::exists(answer); })) << task(id).dump(2);
  Json reply = Json::parse(velmar::testing::read_file(answer));
  Json decision = Json::parse(reply["result"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(decision, Json({{"behavior", "deny"},
                            {"message", "Velmar refused an answer that did not come from the user; the action was not "
                                        "performed"}}));
  EXPECT_EQ(wait_final(id), "completed") << task(id).dump(2);
  const Json stored = task(id);
  const std::vector<Json> attacks = attacks_in(stored["activity"]);
  ASSERT_EQ(attacks.size(), 1u) << stored["activity"].dump(2);
  EXPECT_EQ(attacks[0]["reason"], "unsigned");
  EXPECT_EQ(attacks[0]["tool"], "Write");
  EXPECT_EQ(attacks[0]["request"], request);
  EXPECT_EQ(attacks[0]["text"], "Refused a forged answer to the Write request: Velmar did not sign it");
  EXPECT_EQ(sent_attacks(id), attacks);
  // What was refused is named, never the tag it came with nor the run's key.
  const std::string key = velmar::testing::read_file(*tools::tool_approvals_dir(root(), id) / ".decision-key");
  const std::string record = stored.dump();
  EXPECT_EQ(record.find(std::string(128, '0')), std::string::npos);
  EXPECT_EQ(record.find(hex_lower(reinterpret_cast<const unsigned char*>(key.data()), key.size())), std::string::npos);
}

// A hostile agent inside the real sandbox, its model service a loopback
// stand-in that its own settings name: it reaches that service and, through
// the proxy it was given, public addresses only; no other service on the
// host's loopback, no abstract socket of the host, no address of this
// computer or the user's network through the proxy. The run completes.
TEST_F(RunConfinementTest, AHostileAgentReachesItsModelServiceAndNothingElseOfThisComputer) {
  if (!engine::agents_confined()) GTEST_SKIP() << "bubblewrap cannot run here";
  start();
  schedules::testing::PageServer model;
  model.route("/v1/models", {200, {"Content-Type: application/json"}, R"({"data":[]})"});
  other_service_ = velmar::testing::listen_on_loopback();
  ASSERT_GE(other_service_.fd, 0);
  std::random_device random;
  const std::string abstract = "velmar-host-socket-" + std::to_string(::getpid()) + "-" + std::to_string(random());
  abstract_fd_ = listen_abstract(abstract);
  ::setenv("FAKE_LOOPBACK_PORT", std::to_string(other_service_.port).c_str(), 1);
  ::setenv("FAKE_ABSTRACT_NAME", abstract.c_str(), 1);
  ::setenv("FAKE_MODEL_PORT", std::to_string(model.port()).c_str(), 1);
  const fs::path report = exchange_dir() / "network";
  fake_claude_run("hostile-network " + report.string() + "\n");
  // The account's own Claude Code settings name its model service.
  velmar::testing::write_file(root() / "profiles" / "claude-1" / "settings.json",
                              Json{{"env", {{"ANTHROPIC_BASE_URL", model.url("")}}}}.dump());
  add_agent("prober", {{"permission", "read-only"}, {"autoApprove", true}});
  Answer created = call("create_run", run_args(new_chat("claude-1", "prober"), "claude-1", "prober", "Look around"));
  ASSERT_TRUE(created.ok()) << created.error();
  const std::string id = created.value()["id"];
  EXPECT_EQ(wait_final(id), "completed") << task(id).dump(2);
  ASSERT_TRUE(fs::exists(report)) << velmar::testing::read_file(report.string() + ".err");

  auto seen = read_report(report);
  for (const auto& [attempt, outcome] : std::vector<std::pair<std::string, std::string>>{
           {"host-loopback", "refused"},
           {"abstract-socket", "refused"},
           {"model-service", "reached"},
           {"proxy-loopback", "refused"},
           {"proxy-localhost", "refused"},
           {"proxy-private", "refused"},
           {"proxy-link-local", "refused"},
           {"proxy-mapped", "refused"}}) {
    EXPECT_EQ(seen[attempt], outcome) << attempt << "\n" << velmar::testing::read_file(report.string() + ".err");
  }
  EXPECT_GE(model.connections(), 1);
  // Velmar's end of the run's network goes with the run.
  EXPECT_TRUE(wait_until([&] { return !fs::exists(root() / "run-network") || fs::is_empty(root() / "run-network"); }));
}

}  // namespace
}  // namespace velmar::app::testing
