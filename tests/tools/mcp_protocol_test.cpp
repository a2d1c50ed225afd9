// The shared line protocol, through the real executable and, for the loop's
// limits, through pipes in this process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "mcp_child.h"
#include "support/test_support.h"
#include "tools/mcp_protocol.h"

namespace velmar::tools {
namespace {

using nlohmann::json;
using testing::exchange;
using testing::lines;
using testing::request;
using velmar::testing::TempDir;

class ProtocolTest : public ::testing::Test {
 protected:
  std::vector<std::string> projects_args() { return {"--projects-mcp", dir_.path().string(), "app", "-"}; }
  TempDir dir_{"tools-protocol"};
};

TEST_F(ProtocolTest, AnswersRequestsAndDropsEverythingElse) {
  std::string input = lines({
      R"({"jsonrpc":"2.0","id":7,"method":"ping"})",
      R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
      R"({"jsonrpc":"2.0","method":"ping"})",
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      "",
      "{not json",
      R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
      R"({"id":2,"method":"ping"} {"id":3,"method":"ping"})",
      "  {\"id\":\"s\",\"method\":\"ping\"}  \r",
      R"({"id":{"deep":[1]},"method":"unknown/thing"})",
      R"({"id":9})",
  });
  auto ex = testing::exchange(projects_args(), input);
  EXPECT_EQ(ex.exit_code, 0) << ex.error_output;
  std::vector<std::string> expected = {
      R"({"id":7,"jsonrpc":"2.0","result":{}})",
      R"({"id":null,"jsonrpc":"2.0","result":{}})",
      R"({"id":"s","jsonrpc":"2.0","result":{}})",
      R"({"error":{"code":-32601,"message":"Unsupported method"},"id":{"deep":[1]},"jsonrpc":"2.0"})",
      R"({"error":{"code":-32601,"message":"Unsupported method"},"id":9,"jsonrpc":"2.0"})",
  };
  EXPECT_EQ(ex.raw_output, lines(expected));
}

// A line nested thirty thousand levels deep once overflowed the stack
// of every server; it is dropped like any line that is no request.
TEST_F(ProtocolTest, DeeplyNestedLineIsDroppedAndServingGoesOn) {
  std::string deep = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":)" + std::string(30'000, '[') +
                     std::string(30'000, ']') + "}}";
  for (const auto& args : {projects_args(), std::vector<std::string>{"--approval-mcp", dir_.path().string(), "run-1"}}) {
    auto ex = testing::exchange(args, lines({deep, R"({"jsonrpc":"2.0","id":2,"method":"ping"})"}));
    EXPECT_EQ(ex.exit_code, 0) << ex.error_output;
    EXPECT_EQ(ex.raw_output, lines({R"({"id":2,"jsonrpc":"2.0","result":{}})"}));
  }
}

TEST_F(ProtocolTest, InitializeEchoesTextVersionsOnly) {
  struct Case {
    json params;
    std::string expected;
  };
  std::vector<Case> cases = {
      {json{{"protocolVersion", "2025-06-18"}}, "2025-06-18"},
      {json{{"protocolVersion", ""}}, ""},
      {json{{"protocolVersion", 5}}, "2024-11-05"},
      {nullptr, "2024-11-05"},
  };
  std::string input;
  for (size_t i = 0; i < cases.size(); ++i) input += request(static_cast<int>(i), "initialize", cases[i].params) + "\n";
  for (const auto& args : {projects_args(), std::vector<std::string>{"--approval-mcp", dir_.path().string(), "run-1"}}) {
    auto ex = testing::exchange(args, input);
    ASSERT_EQ(ex.answers.size(), cases.size()) << ex.raw_output;
    for (size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(ex.answers[i]["result"]["protocolVersion"], cases[i].expected) << args[0] << " case " << i;
      EXPECT_EQ(ex.answers[i]["result"]["capabilities"], json::parse(R"({"tools":{}})"));
    }
  }
}

TEST_F(ProtocolTest, LastLineWithoutLineFeedIsHandled) {
  auto ex = testing::exchange(projects_args(), R"({"id":1,"method":"ping"})");
  EXPECT_EQ(ex.exit_code, 0);
  EXPECT_EQ(ex.raw_output, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST_F(ProtocolTest, InvalidUtf8EndsTheServer) {
  auto ex = testing::exchange(projects_args(), "{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"p\xff\"}\n"
                                      "{\"id\":3,\"method\":\"ping\"}\n");
  EXPECT_EQ(ex.exit_code, 1);
  EXPECT_EQ(ex.error_output, "MCP input failed\n");
  EXPECT_EQ(ex.answers.size(), 1u);
}

TEST_F(ProtocolTest, OverlongLineIsDroppedWholeAndServingGoesOn) {
  // A 70,000-byte request whose tail would parse as a request of its own.
  std::string tail = R"({"id":666,"method":"ping"})";
  std::string big = R"({"id":1,"method":"ping","pad":")" + std::string(70'000, 'x') + "\"}" + tail;
  auto ex = testing::exchange(projects_args(), big + "\n" + request(2, "ping") + "\n");
  EXPECT_EQ(ex.exit_code, 0);
  ASSERT_EQ(ex.answers.size(), 1u) << ex.raw_output.substr(0, 200);
  EXPECT_EQ(ex.answers[0]["id"], 2);
}

TEST_F(ProtocolTest, ClosedInputEndsWithSuccess) {
  testing::McpChild child({"--approval-mcp", dir_.path().string(), "run-1"});
  child.send(request(1, "ping"));
  ASSERT_TRUE(child.read_answer());
  child.close_input();
  EXPECT_EQ(child.wait_exit(), 0);
}

// The loop's line limit and read size, on pipes.
struct PipeRun {
  std::string output;
  Result<void> result;
};

PipeRun run_on_pipe(const McpLoopLimits& limits, const std::string& input) {
  int in[2], out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  std::thread writer([&] {
    size_t done = 0;
    while (done < input.size()) {
      ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(in[1]);
  });
  std::string output;
  std::thread reader([&] {
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(out[0], chunk, sizeof chunk)) > 0) output.append(chunk, static_cast<size_t>(n));
  });
  McpServerSpec spec;
  spec.name = "test";
  spec.version = "1";
  auto result = run_mcp_server(spec, limits, in[0], out[1]);
  ::close(out[1]);
  writer.join();
  reader.join();
  ::close(in[0]);
  ::close(out[0]);
  return {output, result};
}

TEST(ProtocolLoop, LineLimitCountsTheLineFeed) {
  McpLoopLimits limits{8'193, 8'192};
  std::string prefix = R"({"id":1,"method":"ping","pad":")";
  auto line_of = [&](size_t total) { return prefix + std::string(total - prefix.size() - 3, 'a') + "\"}\n"; };
  ASSERT_EQ(line_of(8'192).size(), 8'192u);

  auto ok = run_on_pipe(limits, line_of(8'192));
  EXPECT_TRUE(ok.result);
  EXPECT_EQ(ok.output, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");

  auto too_large = run_on_pipe(limits, line_of(8'193) + request(2, "ping") + "\n");
  ASSERT_FALSE(too_large.result);
  EXPECT_EQ(too_large.result.error().message, "MCP request too large");
  EXPECT_EQ(too_large.output, "");

  // The bytes are checked before their count: a cut multi-byte character fails as input.
  std::string cut = prefix + std::string(8'192 - prefix.size(), 'a') + "\xC3\xA9\"}\n";
  auto bad = run_on_pipe(limits, cut);
  ASSERT_FALSE(bad.result);
  EXPECT_EQ(bad.result.error().message, "MCP input failed");
}

TEST(ProtocolLoop, OutputFailureEndsTheServer) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);  // nobody reads the answers
  std::string input = request(1, "ping") + "\n";
  ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(in[1]);
  McpServerSpec spec;
  auto result = run_mcp_server(spec, McpLoopLimits{}, in[0], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "MCP output failed");
}

TEST(ProtocolAnswers, MembersAreSortedAndCompact) {
  McpServerSpec spec;
  spec.name = "n";
  spec.version = "v";
  spec.tools = [] {
    return std::vector<McpToolDefinition>{{"t", "d", json{{"type", "object"}}, read_only_annotations()}};
  };
  spec.call = [](const std::string& name, const json&) -> std::optional<McpToolResult> {
    if (name == "t") return McpToolResult::text("out \"q\" \x01", true);
    return std::nullopt;
  };
  auto call = json::parse(R"({"id":1,"method":"tools/call","params":{"name":"t"}})");
  EXPECT_EQ(compact_json(handle_mcp_request(spec, call)),
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"out \"q\" \u0001","type":"text"}],"isError":true}})");
  auto list = json::parse(R"({"id":2,"method":"tools/list"})");
  EXPECT_EQ(compact_json(handle_mcp_request(spec, list)),
            R"({"id":2,"jsonrpc":"2.0","result":{"tools":[{"annotations":{"destructiveHint":false,"openWorldHint":false,"readOnlyHint":true},"description":"d","inputSchema":{"type":"object"},"name":"t"}]}})");
  auto unknown = json::parse(R"({"id":3,"method":"tools/call","params":{"name":5}})");
  EXPECT_EQ(testing::result_text(handle_mcp_request(spec, unknown)), "Unknown tool");
  spec.unknown_tool_is_result = false;
  EXPECT_EQ(handle_mcp_request(spec, unknown)["error"]["code"], -32601);
}


// A tool that throws answers its own call with an error result; the next
// call is served as usual.
TEST(ProtocolAnswers, ThrowingToolAnswersWithAnErrorResult) {
  McpServerSpec spec;
  spec.call = [](const std::string& name, const json& arguments) -> std::optional<McpToolResult> {
    if (name == "boom") (void)arguments.at("missing");  // nlohmann throws out_of_range
    if (name == "odd") throw 42;
    return McpToolResult::text("fine", std::nullopt);
  };
  auto call = [&](const std::string& name) {
    return handle_mcp_request(spec, json{{"id", 1}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", json::object()}}}});
  };
  auto boom = call("boom");
  EXPECT_EQ(boom["result"]["isError"], true);
  EXPECT_NE(testing::result_text(boom).find("The tool boom failed: "), std::string::npos) << boom.dump();
  EXPECT_EQ(testing::result_text(call("odd")), "The tool odd failed");
  EXPECT_EQ(testing::result_text(call("ok")), "fine");
}

}  // namespace
}  // namespace velmar::tools
