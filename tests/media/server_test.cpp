// The media tool server through the real executable: its start-up checks
// and line limits, then the official MCP client against a sealed workspace
// whose media host is this test process, directly and through the run's
// broker (where the server holds neither the workspace nor its key).
#include "media/jobs.h"
#include "media/library.h"
#include "media/media_server.h"
#include "media_fixture.h"
#include "platform/process.h"
#include "store/entities.h"
#include "store/sqlite.h"
#include "tools/run_broker.h"

#include <thread>

namespace velmar::media::testing {
namespace {

// Lines are kept as text so that each test can parse the ones it needs. A tail without a line feed
// is left out and so shows up in the line count.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// A job step that needs no media tools: it adds every source unchanged, once for each format. Two
// sources and three formats give 6 planned outputs.
MediaJobStep copy_sources_step() {
  return [](const health::WorkspaceServices& services, const Json& job, MediaJobControl& control) -> Result<void> {
    control.planned = job["sources"].size() * job["formats"].size();
    for (const Json& source : job["sources"]) {
      fs::path path;
      {
        // The guard lives only in this block. The path is copied out first, and the outputs are
        // added after the lock is released.
        VELMAR_TRY(guard, store::lock_workspace(services.store));
        VELMAR_TRY(asset, store::read_entity(guard->store(), store::EntityKind::attachments, source.get<std::string>()));
        path = std::string((**asset)["path"]);
      }
      for (size_t i = 0; i < job["formats"].size(); ++i) VELMAR_TRY_VOID(add_media_job_output(services, job, control, path));
    }
    return {};
  };
}

// Each test gets two pictures and a run t1 that is granted only the first. The media host runs in
// this process, while the server under test is a child process that works on the same workspace.
class Server : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    add_project("p2");
    auto made = copy_media_into_library(services_, "p1", picture("shop.jpg", 1200, 900), std::nullopt);
    ASSERT_TRUE(made) << made.error().message;
    picture_ = (*made)["id"];
    // This picture belongs to p2 and is not named in the run, so the client has an existing id
    // that must be refused.
    auto other = copy_media_into_library(services_, "p2", picture("other.jpg", 900, 900), std::nullopt);
    ASSERT_TRUE(other);
    ungranted_ = (*other)["id"];
    add_run("t1", {{"mediaAssets", {picture_}}});
    // The step is set before the host starts, so no job can be taken up without it.
    set_media_job_step("media", copy_sources_step());
    auto host = MediaHost::start(services_);
    ASSERT_TRUE(host) << host.error().message;
    host_ = *host;
  }
  void TearDown() override {
    // The order matters: stop the host, wait for running jobs, then remove the step. Removing it
    // first could take it away from a job still in progress.
    host_->stop();
    // Polls every 10 ms until the registry is empty, for at most 30 seconds, so a stuck job cannot
    // hang the whole test run.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         media_job_registry().size() > 0 && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The step is registered for the whole process and would otherwise reach later tests.
    set_media_job_step("media", nullptr);
  }
  // Without `env` the child keeps this process's own settings. With one it gets that environment
  // and keep_own_settings is off, which is how a server inside a run is started.
  platform::ProcessOutput velmar(const std::vector<std::string>& args, const std::string& input,
                                 std::optional<platform::Environment> env = std::nullopt) {
    platform::ProcessSpec spec;
    spec.program = velmar::testing::velmar_binary().string();
    spec.args = args;
    spec.stdin_data = input;
    spec.keep_own_settings = !env;
    spec.environment = std::move(env);
    spec.timeout = std::chrono::seconds(60);
    auto out = platform::run_process(spec);
    EXPECT_TRUE(out);
    return out ? *out : platform::ProcessOutput{};
  }
  // The SDK client script; exit 77 means the SDK is not installed.
  void run_client(const std::string& first, const platform::Environment& extra, bool keep_key) {
    auto node = platform::find_program("node", std::getenv("PATH") ? std::getenv("PATH") : "");
    // GTEST_SKIP returns from this helper only. Statements that follow the call in a test still
    // run, although the test is already marked as skipped.
    if (!node) GTEST_SKIP() << "node is not installed";
    platform::ProcessSpec spec;
    spec.program = node->string();
    // The arguments are positional: script, executable, database path or broker address, run id,
    // client directory, then the granted and the ungranted picture.
    spec.args = {(velmar::testing::source_dir() / "tests/media/media_mcp_client.mjs").string(),
                 velmar::testing::velmar_binary().string(), first, "t1", VELMAR_MCP_CLIENT_DIR, picture_, ungranted_};
    platform::Environment env = platform::current_environment();
    // Entries of `extra` replace variables of the same name; all others are passed on unchanged.
    for (const auto& [name, value] : extra) env[name] = value;
    spec.environment = env;
    spec.keep_own_settings = keep_key;
    spec.timeout = std::chrono::seconds(120);
    auto out = platform::run_process(spec);
    ASSERT_TRUE(out);
    if (out->exit_code == 77) GTEST_SKIP() << out->standard_output;
    EXPECT_EQ(out->exit_code, 0) << out->standard_output << out->standard_error;
  }
  std::string picture_;
  std::string ungranted_;
  std::shared_ptr<MediaHost> host_;
};

TEST_F(Server, StartUpAndLines) {
  // A file the window has not set up is refused, and nothing is created in it.
  const fs::path blank = files_ / "blank.sqlite3";
  // Opening in create mode and closing at once leaves an existing file of 0 bytes. The size check
  // below then proves that the server wrote no tables into it.
  ASSERT_TRUE(store::Connection::open(blank.string(), store::OpenMode::read_write_create));
  auto refused = velmar({"--promotion-media-mcp", blank.string(), "t1"}, "");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.standard_error, "Open this workspace in Velmar before using media tools\n");
  EXPECT_EQ(fs::file_size(blank), 0u);
  // A path that does not exist is a different failure from an empty file, with its own message,
  // and the server must not create the file by opening it.
  auto missing = velmar({"--promotion-media-mcp", (files_ / "none.sqlite3").string(), "t1"}, "");
  EXPECT_EQ(missing.standard_error, "Local database operation failed; data was not reset\n");
  EXPECT_FALSE(fs::exists(files_ / "none.sqlite3"));

  const std::string call = R"({"jsonrpc":"2.0","id":"s","method":"tools/call","params":{"name":"list_media"}})";
  std::string padded = R"({"jsonrpc":"2.0","id":3,"method":"ping","pad":")";
  // The subtractions leave room for the text so far and the closing quote and brace, so the line
  // has kMediaLineLimit - 2 bytes, or one below the limit with its line feed. The ASSERT guards
  // this sum.
  padded += std::string(kMediaLineLimit - 2 - padded.size() - 2, 'x') + "\"}";
  ASSERT_EQ(padded.size() + 1, kMediaLineLimit - 1);
  // Four lines go in and three answers come out, because the notification gets none. The
  // upper-case tool name shows that names are matched by case.
  auto served = velmar({"--promotion-media-mcp", database_.string(), "t1"},
                       R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n" + call + "\n" + padded + "\n" +
                           R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"LIST_MEDIA"}})" "\n");
  EXPECT_EQ(served.exit_code, 0) << served.standard_error;
  auto lines = split_lines(served.standard_output);
  ASSERT_EQ(lines.size(), 3u) << served.standard_output;
  Json listed = Json::parse(lines[0]);
  EXPECT_EQ(listed["id"], "s");
  // The tool's result is JSON inside a text field, so it has to be parsed a second time. Only the
  // granted picture is listed, not the one of p2.
  Json page = Json::parse(std::string(listed["result"]["content"][0]["text"]));
  ASSERT_EQ(page["assets"].size(), 1u);
  EXPECT_EQ(page["assets"][0]["id"], picture_);
  EXPECT_EQ(Json::parse(lines[1])["id"], 3);
  // Here an unknown tool is a normal result with isError set, while the playbook server answers it
  // with a JSON-RPC error.
  EXPECT_EQ(Json::parse(lines[2])["result"],
            (Json{{"content", {{{"type", "text"}, {"text", "Unknown managed media tool"}}}}, {"isError", true}}));

  // A finished run can use none of the tools.
  add_run("t1", {{"status", "complete"}});
  // The same call listed a picture above, so the run's changed status is the only reason for the
  // refusal.
  auto ended = velmar({"--promotion-media-mcp", database_.string(), "t1"}, call + "\n");
  EXPECT_NE(ended.standard_output.find("This media run is no longer active"), std::string::npos) << ended.standard_output;
}

// The first argument is the database path itself, so this server opens the workspace and needs to
// keep the key.
TEST_F(Server, OfficialClientDirect) { run_client(database_.string(), {}, true); }

TEST_F(Server, OfficialClientThroughTheRunsBroker) {
  auto broker = start_media_broker(services_, "t1");
  ASSERT_TRUE(broker) << broker.error().message;
  // The prefix tells the server that a broker socket follows and not a database path. `broker` has
  // to live until the client has finished.
  const std::string first = std::string(tools::kBrokerPrefix) + (*broker)->socket().string();
  // The server inside the run has no key and no workspace: only the broker.
  run_client(first, {{std::string(kMediaBrokerTokenVariable), (*broker)->token()}}, false);
  // Starts from the normal environment and replaces only the token, which is passed as a variable
  // and not on the command line.
  platform::Environment wrong = platform::current_environment();
  wrong[std::string(kMediaBrokerTokenVariable)] = "not-the-token";
  // The run id t2 and the token are both wrong for this broker. The refusal arrives as an answer
  // to the tool call on standard output, so it is searched for there.
  auto refused = velmar({"--promotion-media-mcp", first, "t2"},
                        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_media"}})" "\n", wrong);
  EXPECT_NE(refused.standard_output.find("This run's media is not available"), std::string::npos)
      << refused.standard_output;
}

}  // namespace
}  // namespace velmar::media::testing
