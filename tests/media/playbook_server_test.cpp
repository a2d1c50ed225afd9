// The marketing playbook server through the real executable: the framing
// of its lines, what it answers and drops, and the official MCP client.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "media/marketing_pack.h"
#include "media/playbook_server.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace velmar::media {
namespace {

using Json = nlohmann::json;

// Runs one whole session: `input` becomes the server's standard input, and the result holds its
// exit code and both output streams. A failed launch is recorded with EXPECT because ASSERT cannot
// return from a function with a result; the caller then gets an empty ProcessOutput.
platform::ProcessOutput playbook(const std::string& input) {
  platform::ProcessSpec spec;
  spec.program = velmar::testing::velmar_binary().string();
  spec.args = {"--marketing-playbook-mcp"};
  spec.stdin_data = input;
  spec.timeout = std::chrono::seconds(60);
  auto out = platform::run_process(spec);
  EXPECT_TRUE(out);
  return out ? *out : platform::ProcessOutput{};
}

// Parses each text ended by a line feed as one JSON value. Anything after the last line feed is
// left out, so an answer sent without its line feed shows up as a wrong count. A line that is not
// JSON makes parse throw and fails the test.
std::vector<Json> answers(const std::string& output) {
  std::vector<Json> out;
  size_t start = 0;
  for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(Json::parse(output.substr(start, end - start)));
  return out;
}

// A ping padded to exactly `size` bytes with its line feed.
std::string padded_ping(size_t size) {
  std::string line = R"({"jsonrpc":"2.0","id":9,"method":"ping","pad":")";
  // The 3 stands for the closing quote, the brace and the line feed. The opening text has 47
  // bytes, so size 100 gives 47 + 50 + 2 + 1 = 100. A size below 50 would wrap the unsigned
  // subtraction.
  line += std::string(size - line.size() - 3, 'x') + "\"}";
  return line + "\n";
}

TEST(PlaybookServer, LinesAnswersAndLimits) {
  // Nine messages go in and six answers come out: the notification, the broken text and the array
  // are dropped without ending the session. The last request has no line feed and is still served
  // when the input ends.
  auto served = playbook(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
                         "not json\n"
                         "[1,2]\n"
                         R"({"jsonrpc":"2.0","id":null,"method":"initialize","params":{}})" "\n"
                         R"({"jsonrpc":"2.0","id":"r","method":"resources/list"})" "\n"
                         R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"read_file","arguments":{}}})" "\n"
                         R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"read_playbook","arguments":{"topic":"newsletter"}}})" "\n" +
                         padded_ping(kPlaybookLineLimit) +
                         R"({"jsonrpc":"2.0","id":4,"method":7})");
  EXPECT_EQ(served.exit_code, 0) << served.standard_error;
  auto lines = answers(served.standard_output);
  ASSERT_EQ(lines.size(), 6u) << served.standard_output;
  // An id that is present but null still makes a request, unlike the first message, which has no
  // id and gets no answer.
  EXPECT_EQ(lines[0], (Json{{"jsonrpc", "2.0"}, {"id", nullptr},
                            {"result", {{"protocolVersion", "2024-11-05"}, {"capabilities", {{"tools", Json::object()}}},
                                        {"serverInfo", {{"name", "velmar-marketing-playbook"}, {"version", "1.3.0"}}}}}}));
  EXPECT_EQ(lines[1]["result"], (Json{{"resources", Json::array()}}));
  // An unknown tool name is answered as a JSON-RPC error, not as a tool result with isError.
  EXPECT_EQ(lines[2]["error"], (Json{{"code", -32601}, {"message", "Unknown marketing playbook method"}}));
  EXPECT_EQ(lines[3]["result"], (Json{{"content", {{{"type", "text"}, {"text", *marketing_guide("newsletter")}}}}}));
  // This ping is exactly kPlaybookLineLimit bytes long with its line feed counted, so the limit
  // itself is still allowed.
  EXPECT_EQ(lines[4], (Json{{"jsonrpc", "2.0"}, {"id", 9}, {"result", Json::object()}}));
  EXPECT_EQ(lines[5]["error"]["code"], -32601);

  // One byte over the limit ends the server with exit code 1. The valid ping behind it must stay
  // unanswered, which the empty standard output shows.
  auto too_long = playbook(padded_ping(kPlaybookLineLimit + 1) + R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n");
  EXPECT_EQ(too_long.exit_code, 1);
  EXPECT_EQ(too_long.standard_error, "MCP request too large\n");
  EXPECT_EQ(too_long.standard_output, "");
}

TEST(PlaybookServer, OnlyOneListedTopicIsRead) {
  auto call = [](Json arguments) {
    Json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                    {"params", {{"name", "read_playbook"}, {"arguments", std::move(arguments)}}}};
    // A discarded value marks the case in which `arguments` is absent altogether; the key is
    // removed so that the handler sees no such member rather than an odd value.
    if (request["params"]["arguments"].is_discarded()) request["params"].erase("arguments");
    return serve_playbook_tool(request)["result"];
  };
  // Every bad argument gets this same tool result, so the refusal does not tell which check failed
  // or repeat the given topic.
  const Json refused = {{"isError", true}, {"content", {{{"type", "text"}, {"text", kPlaybookRefusal}}}}};
  // In order: an extra key beside a valid topic, a trailing space, a file path, a topic inside an
  // array, no topic, null, a bare string and no arguments. The first shows that a valid topic is
  // not enough when another key comes with it.
  for (const Json& arguments : {Json{{"topic", "seo"}, {"more", 1}}, Json{{"topic", "seo "}}, Json{{"topic", "/etc/passwd"}},
                                Json{{"topic", Json::array({"seo"})}}, Json::object(), Json(nullptr), Json("seo"),
                                Json(Json::value_t::discarded)})
    EXPECT_EQ(call(arguments), refused) << arguments;
  EXPECT_EQ(call({{"topic", "seo"}})["content"][0]["text"], *marketing_guide("seo"));

  Json listed = serve_playbook_tool({{"id", 1}, {"method", "tools/list"}});
  ASSERT_EQ(listed["result"]["tools"].size(), 1u);
  const Json& tool = listed["result"]["tools"][0];
  EXPECT_EQ(tool["inputSchema"]["required"], Json::array({"topic"}));
  EXPECT_EQ(tool["inputSchema"]["additionalProperties"], false);
  // Vectors compare in order, so the enum offered to clients must list the same topics in the same
  // sequence as marketing_guide_topics().
  EXPECT_EQ(tool["inputSchema"]["properties"]["topic"]["enum"].get<std::vector<std::string>>(), marketing_guide_topics());
  EXPECT_EQ(serve_playbook_tool({{"id", "p"}, {"method", "prompts/list"}})["result"], (Json{{"prompts", Json::array()}}));
  EXPECT_EQ(serve_playbook_tool(Json::object())["id"], nullptr);
}

TEST(PlaybookServer, OfficialClient) {
  // getenv returns null when PATH is unset, and a string must not be built from null, hence the
  // fallback to an empty search path.
  auto node = platform::find_program("node", std::getenv("PATH") ? std::getenv("PATH") : "");
  if (!node) GTEST_SKIP() << "node is not installed";
  platform::ProcessSpec spec;
  spec.program = node->string();
  // The arguments are positional: the client script, the executable to start, the directory of the
  // client library and the guide file. The order has to match what the script reads.
  spec.args = {(velmar::testing::source_dir() / "tests/media/playbook_mcp_client.mjs").string(),
               velmar::testing::velmar_binary().string(), VELMAR_MCP_CLIENT_DIR,
               (velmar::testing::source_dir() / "src/media/marketing/guides/17-seo.md").string()};
  spec.timeout = std::chrono::seconds(120);
  auto out = platform::run_process(spec);
  ASSERT_TRUE(out);
  // Exit code 77 is the script's request to skip, with the reason on its standard output. It has
  // to be tested before the check for zero, which would report it as a failure.
  if (out->exit_code == 77) GTEST_SKIP() << out->standard_output;
  EXPECT_EQ(out->exit_code, 0) << out->standard_output << out->standard_error;
}

}  // namespace
}  // namespace velmar::media
