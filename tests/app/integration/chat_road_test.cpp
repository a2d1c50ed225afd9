// The road of a chat message through the window's dispatcher: accounts,
// approval and the queue, a whole run, cancellation, and the refusals.
#include <sys/stat.h>

#include "integration_fixture.h"
#include "accounts/account_commands.h"
#include "accounts/endpoints.h"
#include "requests/commands.h"
#include "../../accounts/accounts_test_support.h"

namespace velmar::app::testing {
namespace {

using accounts::testing::LoopbackHttpServer;
using accounts::testing::StubReply;
using accounts::testing::StubRequest;

// Adding an API key: saved through the dispatcher, the account then lists
// the models of its service (a loopback stand-in) and the key reaches the
// window nowhere.
TEST_F(IntegrationTest, SavedApiKeyListsTheServiceModelsAndStaysHidden) {
  start();
  struct stat key_file {};
  ASSERT_EQ(::stat((dir_ / "data-key").c_str(), &key_file), 0);
  EXPECT_EQ(key_file.st_mode & 0777, 0600u);

  LoopbackHttpServer server([](const StubRequest& r) {
    if (r.path != "/v1/models") return StubReply{404, "{}"};
    auto auth = r.headers.find("authorization");
    if (auth == r.headers.end() || auth->second != "Bearer sk-local-42") return StubReply{401, R"({"error":"no"})"};
    return StubReply{200, R"({"data":[{"id":"models/qwen3"},{"id":"llama-3"}]})"};
  });
  write("accounts", {{"id", "home"}, {"alias", "Home"}, {"method", "api"}, {"provider", "local"},
                     {"endpoint", server.base() + "/v1"}, {"models", {"llama-3"}}});

  Answer saved = call("save_api_key", {{"id", "home"}, {"key", "  sk-local-42  "}});
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved.value(), Json(nullptr));
  EXPECT_EQ(saved.replies, 1);

  // The connection check through the window's command stores the models.
  Answer checked = call("check_account", {{"id", "home"}});
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_EQ(checked.replies, 1);
  EXPECT_EQ(checked.value()["status"], "connected");
  EXPECT_EQ(checked.value().dump().find("sk-local-42"), std::string::npos);
  ASSERT_EQ(server.requests().size(), 1u);

  // As the window lists accounts.
  Json listed;
  {
    auto guard = lock();
    auto accounts = accounts::list_accounts_for_window(guard.store());
    ASSERT_TRUE(accounts) << accounts.error().message;
    listed = *accounts;
  }
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], "home");
  EXPECT_EQ(listed[0]["status"], "connected");
  EXPECT_EQ(listed[0]["models"], Json({"qwen3", "llama-3"}));  // in the service's order
  EXPECT_EQ(listed[0]["hasApiKey"], true);
  EXPECT_EQ(listed.dump().find("sk-local-42"), std::string::npos);

  // The workspace snapshot the window starts from carries the account, not the key.
  Answer snapshot = call("workspace_call", {{"action", "bootstrap"}, {"payload", Json::object()}});
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  EXPECT_EQ(snapshot.replies, 1);
  EXPECT_NE(snapshot.value().dump().find("\"home\""), std::string::npos);
  EXPECT_EQ(snapshot.value().dump().find("sk-local-42"), std::string::npos);
}

// Approval and the queue: a careful agent's request waits for the user; once
// approved the queue starts it; with six runs active a seventh waits until
// one of them ends.
TEST_F(IntegrationTest, ApprovedRequestStartsAndTheSeventhRunWaitsForAFreeSlot) {
  start();
  write("accounts", codex_account("hold", {{"executable", hold_codex().string()}}));
  add_agent("careful");  // neither full permission nor automatic approval
  std::string careful_chat = new_chat("hold", "careful");

  Answer created = call("create_run", run_args(careful_chat, "hold", "careful", "Please hold:careful"));
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(created.replies, 1);
  const std::string careful = created.value()["id"];
  EXPECT_EQ(created.value()["status"], "waiting-approval");
  EXPECT_EQ(status_of(careful), "waiting-approval");
  EXPECT_EQ(read("approvals", careful).value()["status"], "pending");
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(hold_started("careful")) << "a waiting request must not run";

  Answer decided = call("decide_run", {{"id", careful}, {"approve", true}});
  ASSERT_TRUE(decided.ok()) << decided.error();
  EXPECT_EQ(decided.replies, 1);
  EXPECT_EQ(decided.value()["status"], "queued");
  EXPECT_EQ(read("approvals", careful).value()["status"], "approved");
  ASSERT_TRUE(wait_until([&] { return hold_started("careful"); })) << task(careful).dump(2);
  EXPECT_EQ(status_of(careful), "running");

  // Deciding again is refused.
  Answer again = call("decide_run", {{"id", careful}, {"approve", false}});
  EXPECT_EQ(again.error(), "Task has already been decided");
  EXPECT_EQ(again.replies, 1);

  // Five more agents that start on their own fill the six slots. (They
  // answer in chat: agents with full permission work in the shared work
  // folder, which holds one run at a time.)
  std::vector<std::string> ids;
  for (int i = 1; i <= 6; ++i) {
    const std::string agent = "worker-" + std::to_string(i);
    add_agent(agent, {{"autoApprove", true}});
    std::string chat = new_chat("hold", agent);
    Answer a = call("create_run", run_args(chat, "hold", agent, "Work hold:" + agent));
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a.replies, 1);
    EXPECT_EQ(a.value()["status"], "queued") << agent;
    ids.push_back(a.value()["id"]);
  }
  for (int i = 1; i <= 5; ++i) {
    const std::string agent = "worker-" + std::to_string(i);
    ASSERT_TRUE(wait_until([&] { return hold_started(agent); })) << agent << task(ids[i - 1]).dump(2);
  }
  const std::string seventh = ids[5];
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(hold_started("worker-6"));
  EXPECT_EQ(status_of(seventh), "queued");
  EXPECT_EQ(run_keys(), 6u);

  // One run ends: the seventh starts.
  release("careful");
  EXPECT_EQ(wait_final(careful), "completed") << task(careful).dump(2);
  ASSERT_TRUE(wait_until([&] { return hold_started("worker-6"); })) << task(seventh).dump(2);
  EXPECT_EQ(status_of(seventh), "running");

  release_all_holds();
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(wait_final(ids[i]), "completed") << task(ids[i]).dump(2);
    EXPECT_EQ(task(ids[i])["output"], "Released worker-" + std::to_string(i + 1));
  }
  EXPECT_EQ(task(careful)["output"], "Released careful");
  EXPECT_TRUE(wait_until([&] { return run_keys() == 0; }));
}

constexpr const char* kCodexStream = R"(out {"type":"thread.started","thread_id":"th-1"}
out {"type":"turn.started"}
out {"type":"item.completed","item":{"id":"i0","type":"agent_message","text":"Looking at it."}}
out {"type":"item.completed","item":{"id":"i1","type":"todo_list","items":[{"text":"Read","completed":true},{"text":"Answer","completed":false}]}}
out {"type":"item.completed","item":{"id":"i2","type":"agent_message","text":"Hello from the fake Codex."}}
out {"type":"turn.completed","usage":{"input_tokens":1200,"cached_input_tokens":200,"output_tokens":80}}
)";

// A whole chat message with the fake Codex found on PATH.
TEST_F(IntegrationTest, ChatMessageRunsToCompletionWithAnswerUsageAndOrderedProgress) {
  start();
  velmar::testing::write_file(dir_ / "scenario.txt", kCodexStream);
  ::setenv("FAKE_AGENT_SCENARIO", (dir_ / "scenario.txt").c_str(), 1);
  write("accounts", codex_account("codex-1"));
  add_agent("full", {{"permission", "full"}});
  std::string chat = new_chat("codex-1", "full");

  Answer created = call("create_run", run_args(chat, "codex-1", "full", "Say hello"));
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(created.replies, 1);
  EXPECT_EQ(created.value()["status"], "queued");
  const std::string id = created.value()["id"];
  ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);

  // running, then completed, in the status history.
  auto statuses = event_statuses(id);
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[statuses.size() - 2], "running");
  EXPECT_EQ(statuses.back(), "completed");

  // The answer is in the conversation, after the user's message.
  Json chat_messages = messages(chat);
  ASSERT_EQ(chat_messages.size(), 2u) << chat_messages.dump(2);
  EXPECT_EQ(chat_messages[0]["role"], "user");
  EXPECT_EQ(chat_messages[0]["text"], "Say hello");
  EXPECT_EQ(chat_messages[1]["role"], "assistant");
  EXPECT_EQ(chat_messages[1]["text"], "Hello from the fake Codex.");
  EXPECT_EQ(chat_messages[1]["metadata"]["taskId"], id);

  // Usage in the task and in the usage records.
  Json record = task(id);
  EXPECT_EQ(record["usage"]["inputTokens"], 1200);
  EXPECT_EQ(record["usage"]["outputTokens"], 80);
  auto usage = read("model_usage", id);
  ASSERT_TRUE(usage);
  EXPECT_EQ((*usage)["usage"], record["usage"]);

  // The window saw the progress in stream order, the final status last.
  ASSERT_TRUE(wait_until([&] {
    auto p = progress_of(id);
    return !p.empty() && p.back().contains("status");
  }));
  std::vector<std::string> seen;
  for (const Json& p : progress_of(id)) {
    if (p.contains("delta")) seen.push_back("delta:" + p["delta"].get<std::string>());
    else if (p.contains("plan")) seen.push_back("plan");
    else if (p.contains("status")) seen.push_back("status:" + p["status"].get<std::string>());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"status:running", "delta:Looking at it.", "plan", "delta:\n\nHello from the fake Codex.",
                                            "status:completed"}));
  EXPECT_TRUE(wait_until([&] { return run_keys() == 0; }));
}

// Cancelling a running task ends it "cancelled", and its whole process
// group (the program and what it started) is gone.
TEST_F(IntegrationTest, CancelledRunEndsCancelledAndLeavesNoProcess) {
  start();
  write("accounts", codex_account("hold", {{"executable", hold_codex().string()}}));
  add_agent("full", {{"permission", "full"}});
  std::string chat = new_chat("hold", "full");

  Answer created = call("create_run", run_args(chat, "hold", "full", "Long work hold:stop orphan:yes"));
  ASSERT_TRUE(created.ok()) << created.error();
  const std::string id = created.value()["id"];
  ASSERT_TRUE(wait_until([&] { return hold_started("stop"); })) << task(id).dump(2);
  // The program runs inside the sandbox; its group is the one the run started.
  const int group = ::getpgid(hold_pid("stop"));
  ASSERT_GT(group, 0);
  ASSERT_TRUE(wait_until([&] { return processes_in_group(group).size() >= 2; })) << "the fake leaves a child";

  Answer cancelled = call("cancel_run", {{"id", id}});
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  EXPECT_EQ(cancelled.value(), Json(nullptr));
  EXPECT_EQ(cancelled.replies, 1);

  EXPECT_EQ(wait_final(id, 15s), "cancelled") << task(id).dump(2);
  EXPECT_EQ(task(id)["stoppedBy"], "user");
  EXPECT_TRUE(wait_until([&] { return processes_in_group(group).empty(); }, 10s))
      << processes_in_group(group).size() << " processes left";
  EXPECT_TRUE(wait_until([&] { return run_keys() == 0; }));

  Answer twice = call("cancel_run", {{"id", id}});
  EXPECT_EQ(twice.error(), "This task is not running or queued");
  EXPECT_EQ(twice.replies, 1);
}

// The start-up pass runs over a workspace whose open has already marked the
// work the last quit left queued as interrupted: such a task is not started
// behind the user's back, and says why it stopped.
TEST_F(IntegrationTest, TaskLeftQueuedAtQuitIsInterruptedNotRunAtTheNextStart) {
  std::string id;
  {
    fs::create_directories(root());
    auto opened = store::open_workspace_store(root() / "workspace.sqlite3");
    ASSERT_TRUE(opened) << opened.error().message;
    auto before = std::make_shared<requests::RequestServices>();
    before->root = root();
    before->store = store::make_workspace_handle(std::move(*opened));
    std::string chat;
    {
      auto guard = store::lock_workspace(before->store);
      ASSERT_TRUE(guard);
      ASSERT_TRUE(store::write_entity(guard->store(), "accounts", codex_account("codex-1")));
      ASSERT_TRUE(store::write_entity(guard->store(), "agents", {{"id", "careful"}, {"name", "Careful"}}));
      auto made = store::create_native_chat(guard->store(), "codex-1", "careful", "");
      ASSERT_TRUE(made);
      chat = *made;
    }
    auto created = requests::create_run_command(before, run_args(chat, "codex-1", "careful", "Left in the queue"));
    ASSERT_TRUE(created) << created.error().message;
    ASSERT_EQ((*created)["status"], "waiting-approval");
    id = (*created)["id"];
    // Approved, but the application quit before a slot was free.
    Json record = *created;
    record["status"] = "queued";
    auto guard = store::lock_workspace(before->store);
    ASSERT_TRUE(guard);
    ASSERT_TRUE(store::write_entity(guard->store(), "tasks", record));
  }
  store::reset_data_key_cache_for_tests();
  ::setenv("FAKE_AGENT_LOG", (dir_ / "agent.log").c_str(), 1);

  start();
  std::this_thread::sleep_for(500ms);
  ::setenv("FAKE_AGENT_LOG", "", 1);
  EXPECT_EQ(status_of(id), "interrupted");
  EXPECT_EQ(task(id)["error"], "Application stopped before this run completed. Review before retrying.");
  EXPECT_EQ(run_keys(), 0u);
  // The start-up account refresh may read the account's metadata; no run started.
  const std::string log = fs::exists(dir_ / "agent.log") ? velmar::testing::read_file(dir_ / "agent.log") : "";
  EXPECT_EQ(log.find(" exec"), std::string::npos) << "no agent program ran: " << log;
}

struct Refusal {
  std::string command;
  Json args;
  std::string error;
};

// Every call is answered once; malformed arguments are refused before any
// work with a text that names the command and the argument.
TEST_F(IntegrationTest, MalformedArgumentsAreRefusedOnceWithAClearText) {
  start();
  const std::vector<Refusal> cases = {
      {"create_run", Json::object(), "Invalid arguments for create_run: missing required key \"conversationId\""},
      {"create_run", Json::array(), "Invalid arguments for create_run: expected an object of named arguments"},
      {"create_run",
       {{"conversationId", "c"}, {"accountId", "a"}, {"agentId", "g"}, {"model", "m"}, {"prompt", "p"},
        {"includeContext", "yes"}},
       "Invalid arguments for create_run: \"includeContext\" must be a boolean"},
      {"create_run",
       {{"conversationId", "c"}, {"accountId", "a"}, {"agentId", "g"}, {"model", "m"}, {"prompt", nullptr},
        {"includeContext", false}},
       "Invalid arguments for create_run: \"prompt\" must be a string"},
      {"create_run",
       {{"conversationId", "c"}, {"accountId", "a"}, {"agentId", "g"}, {"model", "m"}, {"prompt", "p"},
        {"includeContext", false}, {"dependsOn", {1}}},
       "Invalid arguments for create_run: \"dependsOn\" must be an array of strings or null"},
      {"create_run",
       {{"conversationId", "c"}, {"accountId", "a"}, {"agentId", "g"}, {"model", "m"}, {"prompt", "p"},
        {"includeContext", false}, {"quick", "true"}},
       "Invalid arguments for create_run: \"quick\" must be a boolean or null"},
      {"decide_run", {{"id", "t"}}, "Invalid arguments for decide_run: missing required key \"approve\""},
      {"decide_run", {{"id", 7}, {"approve", true}}, "Invalid arguments for decide_run: \"id\" must be a string"},
      {"decide_run", {{"id", "t"}, {"approve", 1}}, "Invalid arguments for decide_run: \"approve\" must be a boolean"},
      {"cancel_run", Json::object(), "Invalid arguments for cancel_run: missing required key \"id\""},
      {"cancel_run", {{"id", {"t"}}}, "Invalid arguments for cancel_run: \"id\" must be a string"},
      // Well formed, but nothing to act on.
      {"decide_run", {{"id", "no-such-task"}, {"approve", true}}, "Task not found"},
      {"cancel_run", {{"id", "no-such-task"}}, "This task is not running or queued"},
  };
  for (const Refusal& c : cases) {
    Answer a = call(c.command, c.args);
    EXPECT_TRUE(a.handled) << c.command;
    EXPECT_EQ(a.error(), c.error) << c.command << " " << c.args.dump();
    EXPECT_EQ(a.replies, 1) << c.command << " " << c.args.dump();
  }
  EXPECT_TRUE(list("tasks").empty());
}

// Without an open workspace the run commands answer the state error.
TEST_F(IntegrationTest, RunCommandsWithoutAWorkspaceAnswerTheStateError) {
  main_dispatcher().attach(*app_);  // no setup: nothing registered
  for (const char* command : {"create_run", "decide_run", "cancel_run"}) {
    Answer a = call(command, {{"id", "t"}, {"approve", true}});
    EXPECT_EQ(a.error(), std::string("State not managed for \"services\" of command ") + command +
                             ": the workspace is not open");
    EXPECT_EQ(a.replies, 1);
  }
}

// A draft through the window's command runs its program in a folder made
// fresh for it, owner-only, in the temporary folder, and removed afterwards:
// the fixed name "velmar-drafts" planted there by someone else (here a link
// to a folder of theirs) is never used.
TEST_F(IntegrationTest, ADraftRunsInAFreshPrivateFolderNotAPlantedOne) {
  start();
  const fs::path temp = dir_ / "tmp", planted = dir_ / "planted", seen = dir_ / "seen";
  fs::create_directories(temp);
  fs::create_directories(planted);
  fs::create_directory_symlink(planted, temp / "velmar-drafts");
  accounts::testing::ScopedEnv tmpdir("TMPDIR", temp.string());
  write("accounts", codex_account("codex-1"));
  const Json answer = {{"type", "item.completed"},
                       {"item", {{"type", "agent_message"}, {"text", R"({"name":"Ada","instructions":"Keeps the books."})"}}}};
  velmar::testing::write_file(dir_ / "draft.txt", "record " + seen.string() + "\nout " + answer.dump() + "\n");
  accounts::testing::ScopedEnv scenario("FAKE_AGENT_SCENARIO", (dir_ / "draft.txt").string());

  Answer drafted = call("draft", {{"kind", "agent"}, {"input", "someone who keeps our books"}});
  ASSERT_TRUE(drafted.ok()) << drafted.error();
  EXPECT_EQ(drafted.value()["name"], "Ada");
  std::string cwd = velmar::testing::read_file(seen / "cwd");
  while (!cwd.empty() && cwd.back() == '\n') cwd.pop_back();
  const fs::path folder = cwd;
  EXPECT_EQ(folder.parent_path(), fs::canonical(temp));
  EXPECT_TRUE(folder.filename().string().starts_with("velmar-draft-")) << folder;
  EXPECT_FALSE(fs::exists(folder)) << "the draft's folder is removed afterwards";
  EXPECT_TRUE(fs::is_empty(planted));
  EXPECT_TRUE(fs::is_symlink(temp / "velmar-drafts"));
}

}  // namespace
}  // namespace velmar::app::testing
