// The user's own tool servers: which definitions are usable and chosen, the
// keys and programs they get, and the window's test of one definition.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <thread>
#include <sys/stat.h>

#include "platform/process.h"
#include "support/test_support.h"
#include "tools/user_servers.h"

namespace velmar::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velmar::testing::TempDir;
using velmar::testing::write_file;

// Checks how the user's own tool server definitions are judged, named, started and tried out. The
// first tests work on JSON alone: whether a definition is valid, which key its name becomes, and
// which entries of a record an agent receives. Next comes the search for a command's program in
// the PATH folders. The remaining tests call test_user_mcp_server on real child processes, bash
// scripts with fixed answers and one Node server, and look at the reported tools, the error texts,
// the deadline and the end of the processes.
TEST(UserServers, WhichDefinitionsAreValid) {
  // A command may have 399 characters but not 400, and may not be blank or hold an apostrophe or a
  // line break. Names in env take letters, digits and underscores and do not start with a digit;
  // their values must be strings without a carriage return.
  struct Case {
    json definition;
    bool valid;
  } cases[] = {
      {{{"command", std::string(399, 'a')}}, true},
      {{{"command", std::string(400, 'a')}}, false},
      {{{"command", "   "}}, false},
      {{{"command", "it's"}}, false},
      {{{"command", "a\nb"}}, false},
      {{{"command", 5}}, false},
      {json::array(), false},
      {{{"command", "npx"}, {"args", {"-y", "pkg"}}}, true},
      {{{"command", "npx"}, {"args", {"-y", 2}}}, false},
      {{{"command", "npx"}, {"args", {"it's"}}}, false},
      {{{"command", "npx"}, {"args", "-y pkg"}}, true},  // not a list: checked nowhere, passes nothing
      {{{"command", "npx"}, {"env", {{"MY_VAR", "x"}}}}, true},
      {{{"command", "npx"}, {"env", {{"MY-VAR", "x"}}}}, false},
      {{{"command", "npx"}, {"env", {{"MY_VAR", 1}}}}, false},
      {{{"command", "npx"}, {"env", {{"", "x"}}}}, false},
      {{{"command", "npx"}, {"env", {{"1ST", "x"}}}}, false},
      {{{"command", "npx"}, {"env", json::object()}}, true},
      {{{"command", "npx"}, {"env", {{"TOKEN", "a\rb"}}}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_user_mcp_server(c.definition), c.valid) << c.definition.dump();
}

TEST(UserServers, KeysAndTheServersAnAgentGets) {
  // The name is put in lower case, a run of other characters becomes one underscore, and
  // underscores at the ends are dropped, so the final "!" leaves nothing behind.
  EXPECT_EQ(user_server_key("My Great Server!"), "user_my_great_server");
  EXPECT_EQ(user_server_key(""), "user_server");
  EXPECT_EQ(user_server_key("!!!"), "user_server");
  // A name that is not a string gets the same fallback as one with no usable characters.
  EXPECT_EQ(user_server_key(json()), "user_server");
  // The part after "user_" is cut at 30 characters.
  EXPECT_EQ(user_server_key(std::string(40, 'k')), "user_" + std::string(30, 'k'));
  EXPECT_EQ(user_server_key("__a--b__"), "user_a_b");

  // Three entries must drop out: "Off", whose enabled is the text "true" and not a boolean;
  // "Capital", since "All" is not "all"; and "Bad", for the apostrophe in its command.
  json record = {{"servers",
                  {{{"name", "My Server"}, {"command", "/opt/x"}, {"enabled", true}, {"agents", "all"}},
                   {{"name", "my-server"}, {"command", "/opt/y"}, {"args", {"--v"}}, {"enabled", true}, {"agents", "all"}},
                   {{"name", "Only A"}, {"command", "/opt/a"}, {"enabled", true}, {"agents", {"agent-a"}}, {"env", {{"K", "v"}}}},
                   {{"name", "Off"}, {"command", "/opt/off"}, {"enabled", "true"}, {"agents", "all"}},
                   {{"name", "Capital"}, {"command", "/opt/c"}, {"enabled", true}, {"agents", "All"}},
                   {{"name", "Empty env"}, {"command", "/opt/e"}, {"enabled", true}, {"agents", "all"}, {"env", json::object()}},
                   {{"name", "Bad"}, {"command", "/opt/it's"}, {"enabled", true}, {"agents", "all"}},
                   {{"name", "files"}, {"command", "/opt/f"}, {"enabled", true}, {"agents", "all"}}}}};
  // The last argument holds keys that are already in use, so the server named "files" cannot have
  // user_files and becomes user_files_2.
  auto for_a = user_servers_for_agent(record, "agent-a", {"user_files"});
  std::vector<std::string> keys;
  for (const auto& entry : for_a) keys.push_back(entry.key);
  // Two names that read alike keep both servers; a taken key moves aside.
  EXPECT_EQ(keys, (std::vector<std::string>{"user_my_server", "user_my_server_2", "user_only_a", "user_empty_env",
                                            "user_files_2"}));
  // The configuration leaves out name, enabled and agents, and a definition without args gets an
  // empty list.
  EXPECT_EQ(for_a[0].config, json({{"args", json::array()}, {"command", "/opt/x"}}));
  EXPECT_EQ(for_a[1].config["args"], json({"--v"}));
  EXPECT_EQ(for_a[2].config["env"], json({{"K", "v"}}));
  // An empty env is left out altogether.
  EXPECT_FALSE(for_a[3].config.contains("env"));
  EXPECT_EQ(user_servers_for_agent(record, "", {}).size(), 4u);  // no agent: only "all"
  EXPECT_TRUE(user_servers_for_agent(json::object(), "agent-a").empty());
  // A servers value that is not a list gives no servers, and no exception.
  EXPECT_TRUE(user_servers_for_agent({{"servers", "x"}}, "agent-a").empty());
}

TEST(UserServers, ProgramsResolveThroughAbsolutePathFoldersOnly) {
  TempDir dir("user-servers");
  fs::create_directories(dir / "first" / "tool");  // a folder of that name is passed over
  write_file(dir / "second" / "tool", "#!/bin/sh\n");
  write_file(dir / "home" / ".local" / "bin" / "homeonly", "#!/bin/sh\n");
  // Four entries: a folder where "tool" is itself a folder, an empty entry, a relative one, and
  // the folder with the real file.
  const std::string path = (dir / "first").string() + "::relative:" + (dir / "second").string();
  // The spaces around the name are trimmed before the search.
  EXPECT_EQ(resolve_server_program(" tool ", path, std::nullopt), (dir / "second" / "tool").string());
  // The program is in none of the PATH folders, so it is found through .local/bin under the given
  // home.
  EXPECT_EQ(resolve_server_program("homeonly", path, dir / "home"), (dir / "home" / ".local" / "bin" / "homeonly").string());
  // A name with a slash is a path already and comes back unchanged, as does a name that is found
  // nowhere.
  EXPECT_EQ(resolve_server_program("sub/tool", path, std::nullopt), "sub/tool");
  EXPECT_EQ(resolve_server_program("/abs/tool", path, std::nullopt), "/abs/tool");
  EXPECT_EQ(resolve_server_program("nowhere", path, std::nullopt), "nowhere");
  // A relative PATH entry never names the current folder's files.
  fs::create_directories(dir / "cwd" / "relative");
  write_file(dir / "cwd" / "relative" / "planted", "#!/bin/sh\n");
  // The current folder belongs to the whole process, so it is put back afterwards for the tests
  // that follow.
  auto previous = fs::current_path();
  fs::current_path(dir / "cwd");
  // The file does exist at relative/planted under the current folder, and the empty entry after
  // the colon traditionally means that folder too. Getting the bare name back shows that neither
  // was searched.
  EXPECT_EQ(resolve_server_program("planted", "relative:", std::nullopt), "planted");
  fs::current_path(previous);
}

// A scripted stand-in server: `body` is a bash script that answers lines.
fs::path fake_server(const TempDir& dir, const std::string& name, const std::string& body) {
  const fs::path file = dir / name;
  // The first line names the interpreter, and the mode set next lets the script be started
  // directly as the command. The file lives as long as the caller's TempDir.
  write_file(file, "#!/bin/bash\n" + body);
  ::chmod(file.c_str(), 0755);
  return file;
}

// Answers the initialize request with id 1, then reads two more lines: the initialized
// notification and the tools/list request. Whatever a script prints after this therefore comes
// after the list was asked for, and has to carry id 2.
constexpr const char* kAnswerInit =
    R"(read -r line; echo '{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{},"serverInfo":{"name":"fake","version":"9"}}}'
read -r line; read -r line
)";

TEST(UserServers, TheTestReportsWhatTheServerSaidOrWhatWentWrong) {
  TempDir dir("user-server-test");
  std::string tools;
  // 150 tools with descriptions of 250 characters go past both caps, so the result below must hold
  // the first 100 tools, t0 to t99, with 200 characters of description each.
  for (int i = 0; i < 150; ++i) {
    if (i > 0) tools += ",";
    tools += R"({"name":"t)" + std::to_string(i) + R"(","description":")" + std::string(250, 'd') + R"("})";
  }
  // The first line printed is not JSON and has to be skipped. The sleep at the end keeps the
  // server running, so the result must come from its answers and not from its exit.
  auto banner = fake_server(dir, "banner", std::string("echo 'starting up'\n") + kAnswerInit +
                                               "echo '{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"tools\":[" + tools +
                                               "]}}'\nsleep 30\n");
  auto ok = test_user_mcp_server({{"command", banner.string()}});
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ((*ok)["server"], json({{"name", "fake"}, {"version", "9"}}));
  ASSERT_EQ((*ok)["tools"].size(), 100u);
  EXPECT_EQ((*ok)["tools"][99]["name"], "t99");
  EXPECT_EQ((*ok)["tools"][0]["description"], std::string(200, 'd'));

  ServerTestLimits quick;
  // Scripts that sleep 30 seconds outlast this deadline, so each of them costs the test about a
  // second and a half.
  quick.deadline = std::chrono::milliseconds(1500);
  // In "text-id" the answer carries the string "1" where the request had the number, so it does
  // not count as an answer. In "exits" the lines from standard error are quoted last first,
  // without the carriage return. In "long-name" one name of 201 characters spoils the list
  // although the other is fine.
  struct Case {
    const char* name;
    std::string body;
    std::string message;
  } cases[] = {
      {"text-id", "read -r line; echo '{\"jsonrpc\":\"2.0\",\"id\":\"1\",\"result\":{}}'; sleep 30\n",
       "The server did not answer; it may need setting up first"},
      {"exits", "read -r line; printf 'first\\nsecond\\r\\nthird\\n' >&2; exit 1\n",
       "The server did not answer; it may need setting up first. The server said: third \xC2\xB7 second \xC2\xB7 first"},
      {"refuses", "read -r line; echo '{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":1,\"message\":\"no key\"}}'\n",
       "The server refused to start: no key"},
      {"bad-init", "read -r line; echo '{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":[]}'\n",
       "The server returned an invalid initialization answer"},
      {"no-list", std::string(kAnswerInit) + "sleep 30\n", "The server started but did not list its tools"},
      {"list-error", std::string(kAnswerInit) + "echo '{\"jsonrpc\":\"2.0\",\"id\":2,\"error\":{}}'\n",
       "The server could not list its tools: unknown error"},
      {"not-list", std::string(kAnswerInit) + "echo '{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"tools\":{}}}'\n",
       "The server returned an invalid tool list"},
      {"long-name", std::string(kAnswerInit) + "echo '{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"tools\":[{\"name\":\"ok\"},{\"name\":\"" +
                        std::string(201, 'n') + "\"}]}}'\n",
       "The server returned an invalid tool name"},
  };
  for (const auto& c : cases) {
    auto server = fake_server(dir, c.name, c.body);
    auto result = test_user_mcp_server({{"command", server.string()}}, quick);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
  }

  // A server that floods its standard error and never answers: the deadline
  // holds, the excerpt is capped, and the server is gone afterwards.
  auto flood = fake_server(dir, "flood", "echo $$ > '" + (dir / "flood.pid").string() +
                                             "'\nwhile true; do printf '%0500d\\n' 0 >&2; done\n");
  // The script writes its process id before it starts to print, so the file can be read even
  // though the server is ended at the deadline.
  auto flooded = test_user_mcp_server({{"command", flood.string()}}, quick);
  ASSERT_FALSE(flooded);
  EXPECT_TRUE(flooded.error().message.starts_with("The server did not answer; it may need setting up first. The server said: "));
  // The limit holds for the whole message, the fixed sentence in front of the excerpt included.
  EXPECT_LE(flooded.error().message.size(), 400u);
  int pid = std::stoi(velmar::testing::read_file(dir / "flood.pid"));
  EXPECT_TRUE(velmar::testing::process_ends(pid));

  EXPECT_EQ(test_user_mcp_server({{"command", "  "}}).error().message, "Enter the program that starts the server");
  // The message shows the command with its surrounding spaces trimmed.
  EXPECT_EQ(test_user_mcp_server({{"command", " velmar-no-such-program "}}).error().message,
            "Cannot start velmar-no-such-program; check that it is installed");
}

// A test the user stops ends the server's program and what it started in
// its group at once, long before the deadline.
TEST(UserServers, AStoppedTestEndsTheServerAndItsGroup) {
  TempDir dir("user-server-stop");
  // The script's lines put the process id of what it starts into this file, which lets the test
  // follow a process it did not start itself.
  const fs::path grandchild = dir / "grandchild";
  auto server = fake_server(dir, "silent", velmar::testing::hanging_script_lines(grandchild));
  std::atomic<bool> stop{false};
  ServerTestLimits limits;
  // Called while the server test runs on the other thread, hence the atomic flag.
  limits.stop = [&] { return stop.load(); };
  auto test = std::async(std::launch::async, [&] { return test_user_mcp_server({{"command", server.string()}}, limits); });
  // Waits until the second process exists; stopping earlier would not show that the whole group is
  // ended.
  const int pid = velmar::testing::wait_for_pid_file(grandchild);
  ASSERT_NE(pid, 0) << "the server never started";
  EXPECT_TRUE(velmar::testing::process_running(pid));
  const auto asked = std::chrono::steady_clock::now();
  stop = true;
  auto result = test.get();
  // Ten seconds leave room for a slow machine while still showing that the stop, and not the end
  // of the script, finished the call.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, kServerTestStopped);
  EXPECT_TRUE(velmar::testing::process_ends(pid));
}

// A server built with the official MCP TypeScript SDK, with a variable of
// its definition reaching it.
TEST(UserServers, TheTestTalksToAnSdkServer) {
  const fs::path sdk = velmar::testing::source_dir() / "tests/mcp-client/node_modules/@modelcontextprotocol/sdk";
  auto node = platform::find_program("node", "/usr/bin:/bin:/usr/local/bin");
  // The SDK comes from a separate npm install, so a machine without it skips this test and does
  // not fail it.
  if (!node || !fs::exists(sdk)) GTEST_SKIP() << "node or the MCP SDK is missing (npm ci in tests/mcp-client)";
  json definition = {{"command", node->string()},
                     {"args", {(velmar::testing::source_dir() / "tests/mcp-client/sdk_server.mjs").string()}},
                     {"env", {{"GREETING", "hello"}}}};
  auto result = test_user_mcp_server(definition);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ((*result)["server"]["name"], "sdk-stand-in");
  // Compared as JSON: the order of the keys in a tool does not matter, but the order of the tools
  // does.
  EXPECT_EQ((*result)["tools"], json::parse(R"([{"name":"echo","description":"Says the text back"},
                                                {"name":"greeting","description":"The greeting its environment sets"}])"));
}

}  // namespace
}  // namespace velmar::tools
