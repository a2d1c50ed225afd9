// The tool servers a run hands its agent program: Velmar's own servers and
// the user's, in the form each program reads, secrets never on the command
// line, the run notes in the prompt; and the real Codex and Claude Code
// calling our files and history servers during a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "boards/board_tools.h"
#include "boards/records.h"
#include "boards/run_boards.h"
#include "dovecot_fixture.h"
#include "engine_fixture.h"
#include "loopback_server.h"
#include "runs/codex_images.h"
#include "runs/run_confinement.h"
#include "runs/run_tools.h"
#include "store/conversations.h"
#include "workfolders/work_programs.h"

namespace velmar::engine::testing {
namespace {

namespace fs = std::filesystem;

class RunToolsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    options_.own_executable = velmar::testing::velmar_binary();
    install_engine();
  }
  std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // A real mailbox holding one invoice, set up as the e-mail channel
  // "publish-channel:mail-1"; empty without dovecot.
  std::unique_ptr<velmar::testing::Dovecot> invoice_mailbox() {
    auto imap = velmar::testing::Dovecot::start();
    if (!imap) return imap;
    imap->add_user("agent@example.com", "pw", {"Drafts"});
    imap->add_message("agent@example.com",
                      velmar::testing::mail_message("Bob <bob@example.com>", "Invoice 4711", "Please pay.\r\n"));
    write("settings", {{"id", "publish-channel:mail-1"},
                       {"platform", "email"},
                       {"enabled", true},
                       {"credentials", imap->credentials("agent@example.com", "pw")}});
    return imap;
  }
  // The argument after `option`, or "".
  static std::string after(const std::vector<std::string>& args, const std::string& option) {
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == option) return args[i + 1];
    }
    return {};
  }
  void user_servers(const Json& servers) { write("settings", {{"id", "mcp-servers"}, {"servers", servers}}); }
};

constexpr const char* kCodexDone = R"(out {"type":"thread.started","thread_id":"th-1"}
out {"type":"item.completed","item":{"id":"i2","type":"agent_message","text":"done"}}
out {"type":"turn.completed","usage":{"input_tokens":1,"output_tokens":1}}
)";
constexpr const char* kClaudeDone = R"(out {"type":"system","subtype":"init","session_id":"s-1"}
out {"type":"result","subtype":"success","result":"done","usage":{"input_tokens":1,"output_tokens":1}}
)";

// A work run with full access gets the user's server for its agent, the
// server's token reaches neither program's command line, and the run notes
// reach the prompt.
TEST_F(RunToolsTest, UserServersReachEachProgramWithTheirSecretsOffTheCommandLine) {
  user_servers({{{"name", "Secret Server"},
                 {"command", "/bin/cat"},
                 {"args", {"--a\"b", "x]y"}},
                 {"env", {{"API_TOKEN", "s3cret-value"}}},
                 {"enabled", true},
                 {"agents", {"worker"}}},
                {{"name", "Other agents only"}, {"command", "/bin/cat"}, {"enabled", true}, {"agents", {"someone"}}}});
  add_agent("worker");
  add_account("codex-u", "codex");
  add_account("claude-u", "claude-code", {{"provider", "anthropic"}});
  struct Case {
    std::string account;
    const char* stream;
  } cases[] = {{"codex-u", kCodexDone}, {"claude-u", kClaudeDone}};
  for (const auto& c : cases) {
    // Codex records its arguments and prompt; Claude Code keeps its input
    // open for steering, so its arguments come from the start log.
    const fs::path record = agent_file("rec-" + c.account);
    scenario((c.account == "codex-u" ? "record " + record.string() + "\n" : std::string()) + c.stream);
    std::string id = create_run(new_chat(c.account, "worker"), c.account, "worker", "Use my server");
    ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);
    const std::string log = velmar::testing::read_file(agent_file("agent.log"));
    EXPECT_EQ(log.find("s3cret-value"), std::string::npos) << log;
    EXPECT_EQ(log.find("user_other_agents_only"), std::string::npos);
    if (c.account == "codex-u") {
      std::string joined;
      for (const auto& arg : lines_of(record / "args")) joined += arg + "\n";
      EXPECT_NE(joined.find("mcp_servers.user_secret_server.command=\"/bin/cat\""), std::string::npos) << joined;
      EXPECT_NE(joined.find(R"(mcp_servers.user_secret_server.args=["--a\"b","x]y"])"), std::string::npos) << joined;
      EXPECT_NE(joined.find(R"(mcp_servers.user_secret_server.env_vars=["API_TOKEN"])"), std::string::npos) << joined;
      // The user's server may fail to start without stopping the run; Velmar's may not.
      EXPECT_EQ(joined.find("mcp_servers.user_secret_server.required"), std::string::npos) << joined;
      EXPECT_NE(joined.find("mcp_servers.velmar_agents.required=true\n"), std::string::npos) << joined;
      const std::string prompt = velmar::testing::read_file(record / "stdin");
      EXPECT_NE(prompt.find("The chat renders Markdown"), std::string::npos) << prompt;
    } else {
      // The configuration comes from a file that is gone with the run.
      const size_t at = log.rfind("--mcp-config ");
      ASSERT_NE(at, std::string::npos) << log;
      // The fake program logs its arguments as the shell quotes them.
      std::string config;
      for (size_t i = at + 13; i < log.size() && log[i] != ' ' && log[i] != '\n'; ++i) {
        if (log[i] == '\\' && i + 1 < log.size()) ++i;
        config += log[i];
      }
      EXPECT_TRUE(config.ends_with(".json") && config.front() == '/') << log;
      EXPECT_FALSE(fs::exists(config));
    }
  }
}

TEST_F(RunToolsTest, ServersOfAChatRunAndAQuickAnswer) {
  add_account("codex-c", "codex");
  add_agent("reader", {{"permission", "read-only"}, {"autoApprove", true}});
  user_servers({{{"name", "Mine"}, {"command", "/bin/cat"}, {"enabled", true}, {"agents", "all"}}});
  const fs::path attached = agent_file("notes.txt");
  velmar::testing::write_file(attached, "the attached words");
  const fs::path record = agent_file("rec-chat");
  scenario("record " + record.string() + "\n" + kCodexDone);
  std::string chat = new_chat("codex-c", "reader");
  std::string id = create_run(chat, "codex-c", "reader", "Read the file", {{"attachments", {attached.string()}}});
  ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);
  std::string joined;
  for (const auto& arg : lines_of(record / "args")) joined += arg + "\n";
  // A chat run reads the attachments through the files server; the user's
  // servers belong to work runs.
  EXPECT_NE(joined.find("mcp_servers.velmar_files.command=\"" + velmar::testing::velmar_binary().string() + "\""),
            std::string::npos) << joined;
  EXPECT_NE(joined.find("mcp_servers.velmar_files.args=[\"--files-mcp\",\"" + dir_.path().string()), std::string::npos)
      << joined;
  EXPECT_EQ(joined.find("user_mine"), std::string::npos) << joined;
  // Codex waits for a required server before the first turn instead of
  // leaving it out while it still starts.
  EXPECT_NE(joined.find("mcp_servers.velmar_files.required=true\n"), std::string::npos) << joined;
  const std::string prompt = velmar::testing::read_file(record / "stdin");
  EXPECT_NE(prompt.find("The user attached to the latest message"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("The chat renders Markdown"), std::string::npos);

  scenario("record " + agent_file("rec-quick").string() + "\n" + kCodexDone);
  std::string quick = create_run(new_chat("codex-c", "reader"), "codex-c", "reader", "Quick one", {{"quick", true}});
  ASSERT_EQ(wait_final(quick), "completed") << task(quick).dump(2);
  ASSERT_TRUE(task(quick).value("quick", false));
  std::string quick_args;
  for (const auto& arg : lines_of(agent_file("rec-quick") / "args")) quick_args += arg + "\n";
  EXPECT_EQ(quick_args.find("mcp_servers.velmar_"), std::string::npos) << quick_args;
}

// A marketing agent's run in a project gets the media tool server, for the
// media scope its task froze, and the playbook server; an agent without the
// kit gets neither.
TEST_F(RunToolsTest, AMarketingRunGetsTheMediaServer) {
  add_account("codex-m", "codex");
  write("projects", {{"id", "shop"}, {"name", "Shop"}});
  add_agent("marketer", {{"promotionKit", true}});
  add_agent("plain");
  for (const std::string agent : {"marketer", "plain"}) {
    const fs::path record = agent_file("rec-media-" + agent);
    scenario("record " + record.string() + "\n" + kCodexDone);
    std::string id = create_run(new_chat("codex-m", agent, "shop"), "codex-m", agent, "Post our new bread");
    ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);
    std::string joined;
    for (const auto& arg : lines_of(record / "args")) joined += arg + "\n";
    const bool marketer = agent == "marketer";
    EXPECT_EQ(joined.find("mcp_servers.velmar_media.args=[\"--promotion-media-mcp\",") != std::string::npos, marketer)
        << agent << "\n" << joined;
    // The playbook server comes with the marketing kit, with no arguments at all.
    EXPECT_EQ(joined.find("mcp_servers.velmar_marketing.args=[\"--marketing-playbook-mcp\"]") != std::string::npos, marketer)
        << agent << "\n" << joined;
    if (marketer) {
      EXPECT_NE(joined.find("\"" + id + "\"]"), std::string::npos) << joined;
      EXPECT_EQ(task(id)["mediaProjects"], Json::array({"shop"}));
      EXPECT_EQ(task(id)["mediaPreparation"], true);
    }
  }
}

// The agents server lets a run ask other agents: never for an agent whose
// delegation is switched off.
TEST_F(RunToolsTest, TheAgentsServerFollowsTheAgentsDelegationSwitch) {
  add_account("codex-d", "codex");
  add_agent("asker");
  add_agent("solo", {{"tools", {{"delegate", false}}}});
  for (const std::string agent : {"asker", "solo"}) {
    const fs::path record = agent_file("rec-" + agent);
    scenario("record " + record.string() + "\n" + kCodexDone);
    std::string id = create_run(new_chat("codex-d", agent), "codex-d", agent, "Ask around");
    ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);
    std::string joined;
    for (const auto& arg : lines_of(record / "args")) joined += arg + "\n";
    EXPECT_EQ(joined.find("mcp_servers.velmar_agents.args=[\"--agents-mcp\"") != std::string::npos, agent == "asker")
        << agent << "\n" << joined;
  }
}

// A work run in its folder with approved programs gets them through the
// work-programs server (each call confined), and Codex the work-folder server.
TEST_F(RunToolsTest, ApprovedProgramsReachAFolderRunThroughTheWorkProgramsServer) {
  if (auto reason = workfolders::sandbox_unavailable_reason()) GTEST_SKIP() << *reason;
  add_account("codex-w", "codex");
  add_agent("builder", {{"permission", "work"}, {"autoApprove", true}, {"allowedCommands", {"echo"}}});
  const fs::path record = agent_file("rec-work");
  scenario("record " + record.string() + "\n" + kCodexDone);
  std::string id = create_run(new_chat("codex-w", "builder"), "codex-w", "builder", "Build it");
  ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);
  std::string joined;
  for (const auto& arg : lines_of(record / "args")) joined += arg + "\n";
  EXPECT_NE(joined.find("mcp_servers.velmar_work_programs.args=[\"--work-programs-mcp\",\"" +
                        (dir_.path() / "work-programs").string()),
            std::string::npos)
      << joined;
  EXPECT_NE(joined.find("mcp_servers.velmar_folder.args=[\"--work-folder-mcp\""), std::string::npos) << joined;
}

// A Codex run's images come into the task's attachments: at most eight of
// the first entries, images only, never through a planted link.
TEST_F(RunToolsTest, CodexImagesAreCopiedIntoTheTasksAttachments) {
  add_account("codex-i", "codex");
  add_agent("full");
  const fs::path made = dir_ / "profiles" / "codex-i" / "generated_images" / "th-1";
  fs::create_directories(made);
  velmar::testing::write_file(made / "a.PNG", "png bytes");
  velmar::testing::write_file(made / "notes.txt", "text");
  velmar::testing::write_file(agent_file("secret.png"), "outside");
  fs::create_symlink(agent_file("secret.png"), made / "link.png");
  scenario(kCodexDone);
  std::string id = create_run(new_chat("codex-i", "full"), "codex-i", "full", "Draw");
  ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);
  const Json images = task(id)["generatedImages"];
  ASSERT_EQ(images.size(), 1u) << images.dump();
  EXPECT_TRUE(images[0]["name"].get<std::string>().starts_with("generated-"));
  EXPECT_TRUE(images[0]["name"].get<std::string>().ends_with(".png"));
  EXPECT_EQ(velmar::testing::read_file(images[0]["path"].get<std::string>()), "png bytes");
  EXPECT_EQ(fs::path(images[0]["path"].get<std::string>()).parent_path(), dir_ / "attachments" / id);

  for (int i = 0; i < 12; ++i) velmar::testing::write_file(made / ("m" + std::to_string(i) + ".webp"), "w");
  auto many = collect_codex_generated_images(dir_.path(), {{"id", "codex-i"}}, "th-1", "t-many");
  ASSERT_TRUE(many);
  EXPECT_LE(many->size(), 8u);
  EXPECT_TRUE(collect_codex_generated_images(dir_.path(), {{"id", "codex-i"}}, "../th-1", "t-x")->empty());
}

// The SSE text of one Responses API event.
std::string sse(const Json& value) { return "event: " + value["type"].get<std::string>() + "\ndata: " + value.dump() + "\n\n"; }

ScriptedAnswer responses_answer(const Json& item, int n) {
  ScriptedAnswer answer;
  const std::string id = "resp_" + std::to_string(n);
  answer.chunks.push_back({sse({{"type", "response.created"}, {"response", {{"id", id}}}})});
  answer.chunks.push_back({sse({{"type", "response.output_item.done"}, {"item", item}})});
  Json usage = {{"input_tokens", 10},
                {"input_tokens_details", {{"cached_tokens", 0}}},
                {"output_tokens", 2},
                {"output_tokens_details", {{"reasoning_tokens", 0}}},
                {"total_tokens", 12}};
  Json completed = {{"type", "response.completed"}, {"response", {{"id", id}, {"usage", usage}}}};
  answer.chunks.push_back({sse(completed)});
  return answer;
}

// The namespace under which the request offers `tool` (Codex groups the
// tools of each server), or "".
std::string offered_namespace(const Json& tools, const std::string& tool) {
  if (!tools.is_array()) return {};
  for (const Json& group : tools) {
    if (!group.is_object() || group.value("type", "") != "namespace" || !group.contains("tools")) continue;
    for (const Json& item : group["tools"]) {
      if (item.value("name", "") == tool) return group.value("name", "");
    }
  }
  return {};
}

// The output the request hands back for a call, or "".
std::string call_output(const Json& body) {
  const Json* input = body.contains("input") ? &body["input"] : nullptr;
  if (input == nullptr || !input->is_array()) return {};
  for (const Json& item : *input) {
    if (item.value("type", "") == "function_call_output") return item["output"].is_string() ? item["output"].get<std::string>() : item["output"].dump();
  }
  return {};
}

// A loopback model service that asks for one call of `tool` and then
// answers with what the tool gave back; each program's protocol is a
// subclass, whose respond() runs under the lock.
class ToolCallingService {
 public:
  ToolCallingService(std::string tool, Json arguments)
      : tool_(std::move(tool)), arguments_(std::move(arguments)), service_([this](const RecordedRequest& request) {
          const Json body = Json::parse(request.body, nullptr, false);
          std::lock_guard lock(mutex_);
          return respond(body);
        }) {}
  virtual ~ToolCallingService() = default;
  std::string base() const { return service_.base(); }
  std::string output() {
    std::lock_guard lock(mutex_);
    return output_;
  }

 protected:
  virtual ScriptedAnswer respond(const Json& body) = 0;
  template <typename T>
  T locked(const T& value) {
    std::lock_guard lock(mutex_);
    return value;
  }

  std::string tool_;
  Json arguments_;
  std::string output_;

 private:
  std::mutex mutex_;
  LoopbackServer service_;
};

// The Responses API, as Codex speaks it.
class ToolCallingModel : public ToolCallingService {
 public:
  using ToolCallingService::ToolCallingService;
  // The namespace Codex offered the tool in, or "".
  std::string offered_in() { return locked(namespace_); }

 private:
  ScriptedAnswer respond(const Json& body) override {
    ++round_;
    auto say = [&](const std::string& words) {
      return responses_answer({{"type", "message"}, {"role", "assistant"}, {"id", "msg_" + std::to_string(round_)},
                               {"content", {{{"type", "output_text"}, {"text", words}}}}},
                              round_);
    };
    if (std::string output = call_output(body); !output.empty()) {
      output_ = output;
      return say("Found: " + output);
    }
    namespace_ = offered_namespace(body.value("tools", Json::array()), tool_);
    if (namespace_.empty()) return say("the tool was not offered");
    return responses_answer({{"type", "function_call"}, {"id", "fc_1"}, {"call_id", "call_1"}, {"namespace", namespace_},
                             {"name", tool_}, {"arguments", arguments_.dump()}},
                            round_);
  }

  int round_ = 0;
  std::string namespace_;
};

class RealCodexTest : public RunToolsTest {
 protected:
  void SetUp() override {
    RunToolsTest::SetUp();
    codex_ = velmar::testing::source_dir() / "tests/agents/node_modules/.bin/codex";
    if (!fs::exists(codex_)) GTEST_SKIP() << "the official codex is not installed: run npm ci in tests/agents (./dev)";
    ::setenv("PATH", "/usr/bin:/bin", 1);  // the real node for npm's launcher
    allow_real_program_silence(std::chrono::seconds(90));
    install_engine();
    add_account("codex-real", "codex", {{"executable", codex_.string()}, {"models", {"stand-in-model"}}});
    add_agent("real-agent");
  }
  fs::path codex_;
};

// The official Codex in a confined run, its agent given an e-mail channel:
// the mail server Codex starts inside the sandbox holds no password and
// cannot open the workspace; it asks Velmar's mail broker, which lists the
// real mailbox's message. The broker is gone with the run.
TEST_F(RealCodexTest, ListsTheAgentsMailThroughTheBroker) {
  auto imap = invoice_mailbox();
  if (!imap) GTEST_SKIP() << "dovecot is not installed";
  ToolCallingModel model("list_mail", {{"limit", 5}});
  auto signed_in = sign_in_real_codex(codex_, "codex-real", model.base());
  ASSERT_TRUE(signed_in) << signed_in.error().message;
  add_agent("clerk", {{"publishChannels", {"publish-channel:mail-1"}}});
  std::string id = create_run(new_chat("codex-real", "clerk"), "codex-real", "clerk", "Any new mail?",
                              {{"model", "stand-in-model"}});
  ASSERT_EQ(wait_final(id, std::chrono::seconds(120)), "completed") << task(id).dump(2);
  ASSERT_EQ(model.offered_in(), "mcp__velmar_mail") << "Codex offered no list_mail tool";
  EXPECT_NE(model.output().find("Invoice 4711"), std::string::npos) << model.output();
  EXPECT_NE(model.output().find("bob@example.com"), std::string::npos) << model.output();
  EXPECT_FALSE(fs::exists(dir_ / "run-brokers" / id));
}

// The official Codex in a work run, pointed at a loopback model that asks
// for the files server's list_attachments: Codex starts our server, calls
// it, and the answer it gets back holds the attached file's name. Our
// servers start slowly here, as on a loaded machine: Codex leaves a server
// that is still starting out of the turn unless it waits for it.
TEST_F(RealCodexTest, CallsTheFilesServerDuringARun) {
  const fs::path slow = agent_file("slow-start") / "velmar";
  velmar::testing::write_file(slow, "#!/bin/sh\nsleep 3\nexec '" + velmar::testing::velmar_binary().string() + "' \"$@\"\n");
  fs::permissions(slow, fs::perms::owner_all);
  options_.own_executable = slow;
  install_engine();
  ToolCallingModel model("list_attachments", Json::object());
  auto signed_in = sign_in_real_codex(codex_, "codex-real", model.base());
  ASSERT_TRUE(signed_in) << signed_in.error().message;
  const fs::path attached = agent_file("quarterly-report.txt");
  velmar::testing::write_file(attached, "numbers");
  std::string chat = new_chat("codex-real", "real-agent");
  std::string id = create_run(chat, "codex-real", "real-agent", "What did I attach?",
                              {{"model", "stand-in-model"}, {"attachments", {attached.string()}}});
  ASSERT_EQ(wait_final(id, std::chrono::seconds(120)), "completed") << task(id).dump(2);
  ASSERT_EQ(model.offered_in(), "mcp__velmar_files") << "Codex offered no list_attachments tool";
  EXPECT_NE(model.output().find("quarterly-report.txt"), std::string::npos) << model.output();
  EXPECT_NE(task(id)["output"].get<std::string>().find("quarterly-report.txt"), std::string::npos) << task(id).dump(2);
}

// The history server started by Codex inside the confined run cannot open
// the workspace; it asks Velmar's broker with the run's token and finds the
// earlier chat. The broker is gone with the run.
TEST_F(RealCodexTest, CallsTheHistoryServerThroughTheBroker) {
  ToolCallingModel model("search_history", {{"query", "gateway"}});
  auto signed_in = sign_in_real_codex(codex_, "codex-real", model.base());
  ASSERT_TRUE(signed_in) << signed_in.error().message;
  add_agent("historian", {{"historyAccess", "all"}});
  std::string earlier = new_chat("codex-real", "historian");
  {
    auto guard = lock();
    ASSERT_TRUE(store::append_chat_message(guard.store(), earlier, "user", "We deploy the gateway on Friday", Json::object()));
  }
  std::string chat = new_chat("codex-real", "historian");
  std::string id = create_run(chat, "codex-real", "historian", "When do we deploy?", {{"model", "stand-in-model"}});
  ASSERT_EQ(wait_final(id, std::chrono::seconds(120)), "completed") << task(id).dump(2);
  ASSERT_EQ(model.offered_in(), "mcp__velmar_history") << "Codex offered no search_history tool";
  EXPECT_NE(model.output().find(earlier), std::string::npos) << model.output();
  EXPECT_FALSE(fs::exists(dir_ / "run-brokers" / id));
}

// The official Codex in a run whose request names a vision board: the run's
// tool table gives it the board tool server, the loopback model asks for
// add_card, and after the run the window's board job puts the card on the
// board in the store.
TEST_F(RealCodexTest, AddsACardToAVisionBoard) {
  options_.board_tools = [](store::WorkspaceStore& store, const fs::path& root, const Json& task)
      -> Result<std::optional<EngineOptions::BoardTools>> {
    VELMAR_TRY(setup, boards::prepare_vision_board_tools(root, store, task));
    if (!*setup) return std::optional<EngineOptions::BoardTools>();
    return std::optional(EngineOptions::BoardTools{(*setup)->folder, (*setup)->prompt_block});
  };
  options_.after_run = [](const requests::ServicesHandle& services, Json& task) {
    if (auto requests = boards::take_board_requests(services->root, task))
      boards::apply_board_requests(services->root, *services->store, task, *requests, {}, {});
  };
  install_engine();
  std::string board;
  {
    auto guard = lock();
    auto made = boards::upsert_vision_board(guard.store(), {{"name", "Garden"}});
    ASSERT_TRUE(made) << made.error().message;
    board = (*made)["id"];
  }
  ToolCallingModel model("add_card", {{"board", "Garden"}, {"kind", "goal"}, {"title", "Dig a pond"}, {"progress", 20}});
  auto signed_in = sign_in_real_codex(codex_, "codex-real", model.base());
  ASSERT_TRUE(signed_in) << signed_in.error().message;
  std::string id = create_run(new_chat("codex-real", "real-agent"), "codex-real", "real-agent",
                              "Put a pond goal on my garden board", {{"model", "stand-in-model"}});
  ASSERT_EQ(wait_final(id, std::chrono::seconds(120)), "completed") << task(id).dump(2);
  ASSERT_EQ(model.offered_in(), "mcp__velmar_vision") << "Codex offered no add_card tool";
  EXPECT_NE(model.output().find("The card will be added when your answer is finished."), std::string::npos)
      << model.output();
  auto guard = lock();
  auto stored = boards::read_vision_board(guard.store(), board);
  ASSERT_TRUE(stored);
  ASSERT_EQ((*stored)["cards"].size(), 1u) << stored->dump(2);
  EXPECT_EQ((*stored)["cards"][0]["title"], "Dig a pond");
  EXPECT_EQ((*stored)["cards"][0]["progress"], 20);
}

// The official Codex, confined, its provider's address given only by a "-c"
// override on its command line (its config file names a dead port): the
// run's network reads the override as Codex does and forwards that service.
TEST_F(RealCodexTest, ReachesTheServiceItsCommandLineOverrideNames) {
  if (!agents_confined()) GTEST_SKIP() << "bubblewrap cannot run here";
  LoopbackServer model(responses_answer("Hello through the override"));
  auto signed_in = sign_in_real_codex(codex_, "codex-real", "http://127.0.0.1:1");
  ASSERT_TRUE(signed_in) << signed_in.error().message;
  const fs::path home = dir_ / "profiles" / "codex-real";
  const fs::path work = agent_file("override-work");
  fs::create_directories(work);
  platform::ProcessSpec spec;
  spec.program = codex_.string();
  spec.args = {"exec", "--json", "--ephemeral", "--skip-git-repo-check", "-c",
               "model_providers.standin.base_url=\"" + model.base() + "/v1\"", "--model", "stand-in-model", "-"};
  spec.environment = platform::Environment{{"PATH", "/usr/bin:/bin"}, {"HOME", home_.path().string()},
                                           {"CODEX_HOME", home.string()}};
  spec.working_directory = work;
  spec.stdin_data = "Say hello";
  spec.timeout = std::chrono::seconds(120);
  const std::optional<fs::path> saved = network_relay_program();
  set_network_relay_program(velmar::testing::velmar_binary());
  ASSERT_TRUE(confine_run(spec, RunConfinement{dir_.path(), work, {home}, {}}));
  auto ran = platform::run_process(spec);
  if (saved) set_network_relay_program(*saved);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_TRUE(ran->succeeded()) << ran->standard_error.substr(0, 3000);
  EXPECT_NE(ran->standard_output.find("Hello through the override"), std::string::npos)
      << ran->standard_output.substr(0, 3000) << ran->standard_error.substr(0, 3000);
  EXPECT_FALSE(model.requests().empty());
}

// ---- The real Claude Code ------------------------------------------------

// The text of a tool result block (a text or a list of text blocks).
std::string result_text(const Json& block) {
  const Json content = block.value("content", Json());
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  if (content.is_array()) {
    for (const Json& part : content) {
      if (part.value("type", "") == "text") out += part.value("text", "");
    }
  }
  return out;
}

// The Messages API, as Claude Code speaks it; a tool it defers is loaded
// through ToolSearch first.
class ToolCallingMessagesModel : public ToolCallingService {
 public:
  using ToolCallingService::ToolCallingService;
  bool offered() { return locked(offered_); }

 private:
  ScriptedAnswer respond(const Json& body) override {
    bool searched = false;
    if (body.is_object() && body.contains("messages") && body["messages"].is_array()) {
      for (const Json& message : body["messages"]) {
        if (!message.contains("content") || !message["content"].is_array()) continue;
        for (const Json& block : message["content"]) {
          if (block.value("type", "") != "tool_result") continue;
          if (block.value("tool_use_id", "") == "toolu_search") searched = true;
          if (block.value("tool_use_id", "") == "toolu_call") {
            output_ = result_text(block);
            return say("Found: " + output_);
          }
        }
      }
    }
    std::vector<std::string> names;
    if (body.is_object() && body.contains("tools") && body["tools"].is_array()) {
      for (const Json& item : body["tools"]) names.push_back(item.value("name", ""));
    }
    auto listed = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    if (listed(tool_)) {
      offered_ = true;
      return messages_answer({{"type", "tool_use"}, {"id", "toolu_call"}, {"name", tool_}, {"input", arguments_}},
                             "tool_use");
    }
    if (listed("ToolSearch") && !searched) {
      return messages_answer({{"type", "tool_use"}, {"id", "toolu_search"}, {"name", "ToolSearch"},
                              {"input", {{"query", "select:" + tool_}}}},
                             "tool_use");
    }
    return say("the tool was not offered");
  }
  static ScriptedAnswer say(const std::string& words) {
    return messages_answer({{"type", "text"}, {"text", words}}, "end_turn");
  }

  bool offered_ = false;
};

class RealClaudeTest : public RunToolsTest {
 protected:
  void SetUp() override {
    RunToolsTest::SetUp();
    claude_ = velmar::testing::source_dir() / "tests/agents/node_modules/.bin/claude";
    if (!fs::exists(claude_)) {
      GTEST_SKIP() << "the official claude is not installed (npm could not install it): run npm ci in tests/agents (./dev)";
    }
    ::setenv("PATH", "/usr/bin:/bin", 1);
    allow_real_program_silence(std::chrono::seconds(90));
    install_engine();
  }
  // The account runs the official program through a launcher that gives it
  // the loopback service and a test key: the engine clears the Anthropic
  // variables from every agent program's environment.
  void add_real_claude_account(const std::string& base) {
    const fs::path launcher = agent_file("claude-launcher") / "claude";
    velmar::testing::write_file(launcher, "#!/bin/sh\nexport ANTHROPIC_BASE_URL='" + base +
                                              "' ANTHROPIC_API_KEY='sk-ant-loopback-test'"
                                              " CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 DISABLE_AUTOUPDATER=1\n"
                                              "exec '" + fs::canonical(claude_).string() + "' \"$@\"\n");
    fs::permissions(launcher, fs::perms::owner_all);
    // The account's own settings name the service too: a confined run
    // reaches no other service of this computer.
    velmar::testing::write_file(dir_ / "profiles" / "claude-real" / "settings.json",
                                Json{{"env", {{"ANTHROPIC_BASE_URL", base}}}}.dump());
    add_account("claude-real", "claude-code",
                {{"provider", "anthropic"}, {"executable", launcher.string()}, {"models", {"stand-in-model"}}});
  }
  fs::path claude_;
};

// The official Claude Code in a chat run (its full access refuses to run as
// root, as test machines often are), pointed at a loopback Messages service
// that asks for the files server's list_attachments: Claude Code starts our
// server, calls it, and gets the attached file's name back.
TEST_F(RealClaudeTest, CallsTheFilesServerDuringARun) {
  ToolCallingMessagesModel model("mcp__velmar_files__list_attachments", Json::object());
  add_real_claude_account(model.base());
  add_agent("real-agent", {{"permission", "read-only"}, {"autoApprove", true}});
  const fs::path attached = agent_file("harbour-plan.txt");
  velmar::testing::write_file(attached, "numbers");
  std::string id = create_run(new_chat("claude-real", "real-agent"), "claude-real", "real-agent", "What did I attach?",
                              {{"model", "stand-in-model"}, {"attachments", {attached.string()}}});
  ASSERT_EQ(wait_final(id, std::chrono::seconds(120)), "completed") << task(id).dump(2);
  ASSERT_TRUE(model.offered()) << "Claude Code offered no list_attachments tool: " << task(id)["output"];
  EXPECT_NE(model.output().find("harbour-plan.txt"), std::string::npos) << model.output();
  EXPECT_NE(task(id)["output"].get<std::string>().find("harbour-plan.txt"), std::string::npos) << task(id).dump(2);
}

// Claude Code's history server, inside the confined run, asks Velmar's
// broker with the run's token and finds the earlier chat.
TEST_F(RealClaudeTest, CallsTheHistoryServerThroughTheBroker) {
  ToolCallingMessagesModel model("mcp__velmar_history__search_history", {{"query", "gateway"}});
  add_real_claude_account(model.base());
  add_agent("historian", {{"permission", "read-only"}, {"autoApprove", true}, {"historyAccess", "all"}});
  std::string earlier = new_chat("claude-real", "historian");
  {
    auto guard = lock();
    ASSERT_TRUE(store::append_chat_message(guard.store(), earlier, "user", "We deploy the gateway on Friday", Json::object()));
  }
  std::string id = create_run(new_chat("claude-real", "historian"), "claude-real", "historian", "When do we deploy?",
                              {{"model", "stand-in-model"}});
  ASSERT_EQ(wait_final(id, std::chrono::seconds(120)), "completed") << task(id).dump(2);
  ASSERT_TRUE(model.offered()) << "Claude Code offered no search_history tool: " << task(id)["output"];
  EXPECT_NE(model.output().find(earlier), std::string::npos) << model.output();
  EXPECT_FALSE(fs::exists(dir_ / "run-brokers" / id));
}

// Claude Code in a confined run that has both brokers (history and mail,
// one folder): its mail server lists the real mailbox through Velmar, and
// the folder goes when the run ends.
TEST_F(RealClaudeTest, ListsTheAgentsMailThroughTheBroker) {
  auto imap = invoice_mailbox();
  if (!imap) GTEST_SKIP() << "dovecot is not installed";
  ToolCallingMessagesModel model("mcp__velmar_mail__list_mail", {{"limit", 5}});
  add_real_claude_account(model.base());
  add_agent("clerk", {{"permission", "read-only"},
                      {"autoApprove", true},
                      {"historyAccess", "all"},
                      {"publishChannels", {"publish-channel:mail-1"}}});
  std::string id = create_run(new_chat("claude-real", "clerk"), "claude-real", "clerk", "Any new mail?",
                              {{"model", "stand-in-model"}});
  ASSERT_EQ(wait_final(id, std::chrono::seconds(120)), "completed") << task(id).dump(2);
  ASSERT_TRUE(model.offered()) << "Claude Code offered no list_mail tool: " << task(id)["output"];
  EXPECT_NE(model.output().find("Invoice 4711"), std::string::npos) << model.output();
  EXPECT_FALSE(fs::exists(dir_ / "run-brokers" / id));
}

}  // namespace
}  // namespace velmar::engine::testing
