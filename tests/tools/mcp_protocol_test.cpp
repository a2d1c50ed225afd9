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
  // The last argument is the place of the work folder; with "-" the server offers no copy_project,
  // as the tool lists in the project tests show.
  std::vector<std::string> projects_args() { return {"--projects-mcp", dir_.path().string(), "app", "-"}; }
  TempDir dir_{"tools-protocol"};
};

// Fourteen lines go in and ten answers come out. The messages without an id and the empty line are
// among those that get none, while surrounding blanks and a carriage return do not spoil the
// request with id "s". An id that is null or an object cannot be echoed, so those errors carry a
// null id.
TEST_F(ProtocolTest, AnswersEveryLineThatIsNoRequestWithAnError) {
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
      R"({"id":10,"method":7})",
      R"({"id":11,"result":{}})",
      "42",
  });
  auto ex = testing::exchange(projects_args(), input);
  EXPECT_EQ(ex.exit_code, 0) << ex.error_output;
  std::vector<std::string> expected = {
      R"({"id":7,"jsonrpc":"2.0","result":{}})",
      R"({"error":{"code":-32600,"message":"Invalid request: the id must be text or an integer"},"id":null,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32600,"message":"Invalid request: batches are not supported"},"id":null,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})",
      R"({"id":"s","jsonrpc":"2.0","result":{}})",
      R"({"error":{"code":-32600,"message":"Invalid request: the id must be text or an integer"},"id":null,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32600,"message":"Invalid request: no method"},"id":9,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32600,"message":"Invalid request: the method must be text"},"id":10,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32600,"message":"Invalid request"},"id":null,"jsonrpc":"2.0"})",
  };
  // Comparing the raw bytes also fixes the order of the answers, the sorted members, the compact
  // form and the line feed after each one.
  EXPECT_EQ(ex.raw_output, lines(expected));
}

// A line nested thirty thousand levels deep once overflowed the stack of
// every server; it is refused by its id and serving goes on.
TEST_F(ProtocolTest, DeeplyNestedLineIsRefusedAndServingGoesOn) {
  // The brackets add 60,000 bytes, which keeps the line under the 65,537-byte limit. The refusal
  // therefore comes from the depth and not from the length, and the id can still be reported.
  std::string deep = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":)" + std::string(30'000, '[') +
                     std::string(30'000, ']') + "}}";
  for (const auto& args : {projects_args(), std::vector<std::string>{"--approval-mcp", dir_.path().string(), "run-1"}}) {
    auto ex = testing::exchange(args, lines({deep, R"({"jsonrpc":"2.0","id":2,"method":"ping"})"}));
    EXPECT_EQ(ex.exit_code, 0) << ex.error_output;
    EXPECT_EQ(ex.raw_output,
              lines({R"({"error":{"code":-32600,"message":"Invalid request: nested deeper than 256 levels"},"id":1,"jsonrpc":"2.0"})",
                     R"({"id":2,"jsonrpc":"2.0","result":{}})"}));
  }
}

TEST_F(ProtocolTest, InitializeNegotiatesASupportedVersion) {
  struct Case {
    json params;
    std::string expected;
  };
  // The three supported versions are echoed. Anything else, be it unknown, empty, not text or
  // missing, gets 2025-06-18. The null entry makes `request` leave params out altogether.
  std::vector<Case> cases = {
      {json{{"protocolVersion", "2025-06-18"}}, "2025-06-18"},
      {json{{"protocolVersion", "2024-11-05"}}, "2024-11-05"},
      {json{{"protocolVersion", "2025-03-26"}}, "2025-03-26"},
      {json{{"protocolVersion", "2099-01-01"}}, "2025-06-18"},
      {json{{"protocolVersion", "not-a-version"}}, "2025-06-18"},
      {json{{"protocolVersion", ""}}, "2025-06-18"},
      {json{{"protocolVersion", 5}}, "2025-06-18"},
      {nullptr, "2025-06-18"},
  };
  std::string input;
  // The index serves as the id, and all cases travel in one conversation, so a repeated initialize
  // has to be answered each time.
  for (size_t i = 0; i < cases.size(); ++i) input += request(static_cast<int>(i), "initialize", cases[i].params) + "\n";
  for (const auto& args : {projects_args(), std::vector<std::string>{"--approval-mcp", dir_.path().string(), "run-1"},
                           std::vector<std::string>{"--velmar-skills-mcp"}}) {
    auto ex = testing::exchange(args, input);
    // The loop below indexes the answers by case, so a wrong count has to stop the test first.
    ASSERT_EQ(ex.answers.size(), cases.size()) << ex.raw_output;
    for (size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(ex.answers[i]["result"]["protocolVersion"], cases[i].expected) << args[0] << " case " << i;
      EXPECT_EQ(ex.answers[i]["result"]["capabilities"], json::parse(R"({"tools":{}})"));
    }
  }
}

// The end of input closes the last request as a line feed would, and the answer still ends with
// its own line feed.
TEST_F(ProtocolTest, LastLineWithoutLineFeedIsHandled) {
  auto ex = testing::exchange(projects_args(), R"({"id":1,"method":"ping"})");
  EXPECT_EQ(ex.exit_code, 0);
  EXPECT_EQ(ex.raw_output, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST_F(ProtocolTest, InvalidUtf8IsAnsweredByItsIdAndServingGoesOn) {
  // The byte 0xFF occurs nowhere in valid UTF-8. It sits in the method of the second request,
  // whose id must still be found for the error, unlike the null id of a plain parse error.
  auto ex = testing::exchange(projects_args(), "{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"p\xff\"}\n"
                                      "{\"id\":3,\"method\":\"ping\"}\n");
  EXPECT_EQ(ex.exit_code, 0) << ex.error_output;
  ASSERT_EQ(ex.answers.size(), 3u) << ex.raw_output;
  EXPECT_EQ(ex.answers[1], json::parse(R"({"error":{"code":-32700,"message":"Parse error: the line is not valid UTF-8"},"id":2,"jsonrpc":"2.0"})"));
  EXPECT_EQ(ex.answers[2]["id"], 3);
}

TEST_F(ProtocolTest, OverlongLineIsDiscardedWholeAnsweredOnceAndServingGoesOn) {
  // A 70,000-byte request whose tail would parse as a request of its own.
  std::string tail = R"({"id":666,"method":"ping"})";
  // The tail follows on the same line, beyond the limit. If the server resumed reading right after
  // the refusal instead of after the next line feed, an answer with id 666 would appear.
  std::string big = R"({"id":1,"method":"ping","pad":")" + std::string(70'000, 'x') + "\"}" + tail;
  auto ex = testing::exchange(projects_args(), big + "\n" + request(2, "ping") + "\n");
  EXPECT_EQ(ex.exit_code, 0);
  EXPECT_EQ(ex.raw_output,
            lines({R"({"error":{"code":-32600,"message":"Invalid request: a line may hold at most 65537 bytes"},"id":null,"jsonrpc":"2.0"})",
                   R"({"id":2,"jsonrpc":"2.0","result":{}})"}));
}

TEST_F(ProtocolTest, ClosedInputEndsWithSuccess) {
  testing::McpChild child({"--approval-mcp", dir_.path().string(), "run-1"});
  child.send(request(1, "ping"));
  // Waiting for an answer first proves that the server was up and serving, so the exit below is
  // caused by the closed input.
  ASSERT_TRUE(child.read_answer());
  child.close_input();
  // A timeout gives nullopt and a death by signal gives -1; neither equals 0.
  EXPECT_EQ(child.wait_exit(), 0);
}

// The loop's line limit and read size, on pipes.
struct PipeRun {
  // Everything the loop wrote, complete because the reader ran to the end of the pipe.
  std::string output;
  // What the loop itself returned: success at the end of input, an error when it had to give up.
  Result<void> result;
};

// Runs the server loop on the calling thread between two pipes, with one thread feeding the input
// and another draining the output. A pipe holds a limited amount, so without these threads a large
// input or many answers could block both sides for good. Closing the input's write end is what
// lets the loop finish.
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
  // Only the reader thread touches this until it is joined, so no lock is needed.
  std::string output;
  std::thread reader([&] {
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(out[0], chunk, sizeof chunk)) > 0) output.append(chunk, static_cast<size_t>(n));
  });
  McpServerSpec spec;
  spec.name = "test";
  spec.version = "1";
  // Echoes the arguments under any tool name, so an answer shows exactly what reached the tool.
  spec.call = [](const std::string&, const json& arguments) -> std::optional<McpToolResult> {
    return McpToolResult::text(arguments.dump(), std::nullopt);
  };
  // Returns once the writer has closed its end. The output's write end must then be closed before
  // the reader is joined, because its read reports the end only when no write end is open.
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
  // The 3 stands for the closing quote, the brace and the line feed. The prefix has 31 bytes, so a
  // total of 8,192 takes 8,158 filler letters.
  auto line_of = [&](size_t total) { return prefix + std::string(total - prefix.size() - 3, 'a') + "\"}\n"; };
  // Guards the helper's arithmetic, on which both boundary checks rest.
  ASSERT_EQ(line_of(8'192).size(), 8'192u);

  auto ok = run_on_pipe(limits, line_of(8'192));
  EXPECT_TRUE(ok.result);
  EXPECT_EQ(ok.output, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");

  // One byte more is refused, as is a line cut inside a multi-byte character.
  const std::string refused =
      R"({"error":{"code":-32600,"message":"Invalid request: a line may hold at most 8192 bytes"},"id":null,"jsonrpc":"2.0"})"
      "\n";
  // The ping behind the refused line shows that reading resumes at the right place.
  auto too_large = run_on_pipe(limits, line_of(8'193) + request(2, "ping") + "\n");
  EXPECT_TRUE(too_large.result);
  EXPECT_EQ(too_large.output, refused + "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  // The filler ends at byte 8,192 and the two-byte character starts at byte 8,193. The answer has
  // to be the size error, not a complaint about invalid UTF-8 caused by the cut.
  std::string cut = prefix + std::string(8'192 - prefix.size(), 'a') + "\xC3\xA9\"}\n";
  auto bad = run_on_pipe(limits, cut);
  EXPECT_TRUE(bad.result);
  EXPECT_EQ(bad.output, refused);
  // A line over the limit at the end of input is still answered.
  EXPECT_EQ(run_on_pipe(limits, std::string(20'000, ' ')).output, refused);
}

// Text cut inside an emoji arrives as a lone surrogate escape: the request
// is served with U+FFFD in its place, while a proper pair stays as it is.
TEST(ProtocolLoop, LoneSurrogatesAreReplacedAndTheRequestServed) {
  // In a raw string the escapes reach the loop as written. Value "d" holds an escaped backslash
  // followed by plain letters, so it is no surrogate and must survive untouched.
  std::string input = lines({
      R"({"id":1,"method":"tools/call","params":{"name":"t","arguments":{"a":"x\ud800","b":"\udc00y","c":"\ud83d\ude00","d":"\\ud800"}}})",
  });
  auto run = run_on_pipe(McpLoopLimits{}, input);
  ASSERT_TRUE(run.result);
  json answer = json::parse(run.output);
  // The tool returned its arguments as JSON text inside the JSON answer, hence the second parse.
  // EF BF BD is U+FFFD in UTF-8, and the pair D83D DE00 becomes the four bytes of U+1F600.
  EXPECT_EQ(json::parse(testing::result_text(answer)),
            (json{{"a", "x\xEF\xBF\xBD"}, {"b", "\xEF\xBF\xBDy"}, {"c", "\xF0\x9F\x98\x80"}, {"d", "\\ud800"}}));
}

// Batches are answered under the one version that had them and refused under the others.
TEST(ProtocolLoop, BatchesFollowTheNegotiatedVersion) {
  auto init = [](const std::string& version) {
    return request(0, "initialize", json{{"protocolVersion", version}});
  };
  // Two pings with a notification between them: the answer array holds two entries, not three.
  const std::string batch = R"([{"id":1,"method":"ping"},{"method":"notifications/x"},{"id":2,"method":"ping"}])";
  auto old = run_on_pipe(McpLoopLimits{}, lines({init("2025-03-26"), batch, "[]", R"([{"method":"n"}])"}));
  // Drops the answer to initialize, which is the first line.
  auto old_lines = old.output.substr(old.output.find('\n') + 1);
  // Three inputs follow initialize but only two lines come back: a batch made of notifications
  // alone gets no answer, not even an empty array.
  EXPECT_EQ(old_lines,
            lines({R"([{"id":1,"jsonrpc":"2.0","result":{}},{"id":2,"jsonrpc":"2.0","result":{}}])",
                   R"({"error":{"code":-32600,"message":"Invalid request: empty batch"},"id":null,"jsonrpc":"2.0"})"}));
  // The refusal is one error for the whole batch and names the negotiated version. Without a
  // preceding initialize the text is the general one, as the first test of this file expects.
  auto current = run_on_pipe(McpLoopLimits{}, lines({init("2025-06-18"), batch, request(3, "ping")}));
  EXPECT_EQ(current.output.substr(current.output.find('\n') + 1),
            lines({R"({"error":{"code":-32600,"message":"Invalid request: protocol version 2025-06-18 has no batches"},"id":null,"jsonrpc":"2.0"})",
                   R"({"id":3,"jsonrpc":"2.0","result":{}})"}));
}

TEST(ProtocolLoop, OutputFailureEndsTheServer) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);  // nobody reads the answers
  std::string input = request(1, "ping") + "\n";
  // One short request fits into the empty pipe, so it can be written before the loop runs and no
  // thread is needed.
  ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(in[1]);
  McpServerSpec spec;
  auto result = run_mcp_server(spec, McpLoopLimits{}, in[0], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  // Writing to a pipe without a reader fails with EPIPE and also raises SIGPIPE, whose default
  // action ends the process. Getting an error back here therefore depends on that signal not
  // taking its default effect.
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
    // No result means that the name is unknown, which the handler turns into the error with code
    // -32602 checked at the end.
    return std::nullopt;
  };
  auto call = json::parse(R"({"id":1,"method":"tools/call","params":{"name":"t"}})");
  EXPECT_EQ(compact_json(handle_mcp_request(spec, call)),
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"out \"q\" \u0001","type":"text"}],"isError":true}})");
  auto list = json::parse(R"({"id":2,"method":"tools/list"})");
  EXPECT_EQ(compact_json(handle_mcp_request(spec, list)),
            R"({"id":2,"jsonrpc":"2.0","result":{"tools":[{"annotations":{"destructiveHint":false,"openWorldHint":false,"readOnlyHint":true},"description":"d","inputSchema":{"type":"object"},"name":"t"}]}})");
  auto nameless = json::parse(R"({"id":3,"method":"tools/call","params":{"name":5}})");
  // A name that is not text is an invalid parameter, so it gets the same code as an unknown tool.
  EXPECT_EQ(handle_mcp_request(spec, nameless)["error"]["code"], -32602);
  auto unknown = json::parse(R"({"id":4,"method":"tools/call","params":{"name":"u"}})");
  EXPECT_EQ(compact_json(handle_mcp_request(spec, unknown)),
            R"({"error":{"code":-32602,"message":"Unknown tool: u"},"id":4,"jsonrpc":"2.0"})");
}

// Arguments are checked against the called tool's own schema before it runs.
TEST(ProtocolAnswers, ArgumentsOutsideTheSchemaAreRefusedByName) {
  const json schema = json::parse(R"({
    "type": "object", "additionalProperties": false, "required": ["id"],
    "properties": {
      "id": {"type": "string", "minLength": 2, "maxLength": 4},
      "limit": {"type": "integer", "minimum": 1, "maximum": 20},
      "owner": {"type": "string", "enum": ["me", "user", "anyone"]},
      "days": {"type": "array", "maxItems": 2, "items": {"type": "integer", "minimum": 1, "maximum": 7}},
      "input": {"type": "object"}
    }})");
  int runs = 0;
  McpServerSpec spec;
  // The handler takes the schema from this list, so the checks depend on the called name matching
  // an entry in it.
  spec.tools = [&] { return std::vector<McpToolDefinition>{{"t", "d", schema, std::nullopt}}; };
  spec.call = [&](const std::string&, const json& arguments) -> std::optional<McpToolResult> {
    // Counts real executions, to prove at the end that refused calls did not reach the tool.
    ++runs;
    return McpToolResult::text(arguments.dump(), std::nullopt);
  };
  // Each limit is tried just outside its range. Lengths count characters: three "é" take six bytes
  // in UTF-8 yet pass a maximum of 4. The number 2.0 is no integer, an explicit null does not
  // count as an object, and `days[1]` counts from zero, so it names the 8 in [1, 8].
  struct Case {
    json arguments;
    std::string fault;  // empty: the call runs
  } cases[] = {
      {json{{"id", "ab"}}, ""},
      {nullptr, "Missing argument id"},
      {json{{"limit", 3}}, "Missing argument id"},
      {json{{"id", 7}}, "id must be of type string"},
      {json{{"id", "a"}}, "id must have at least 2 characters"},
      {json{{"id", "\u00e9\u00e9\u00e9"}}, ""},
      {json{{"id", "abcde"}}, "id must have at most 4 characters"},
      {json{{"id", "ab"}, {"limit", 0}}, "limit must be at least 1"},
      {json{{"id", "ab"}, {"limit", 21}}, "limit must be at most 20"},
      {json{{"id", "ab"}, {"limit", 2.0}}, "limit must be of type integer"},
      {json{{"id", "ab"}, {"owner", "bob"}}, R"(owner must be one of "me", "user", "anyone")"},
      {json{{"id", "ab"}, {"days", {1, 8}}}, "days[1] must be at most 7"},
      {json{{"id", "ab"}, {"days", {1, 2, 3}}}, "days must have at most 2 items"},
      {json{{"id", "ab"}, {"input", nullptr}}, "input must be of type object"},
      {json{{"id", "ab"}, {"extra", 1}}, "Unknown argument extra"},
      {json{{"id", "ab"}, {"wait_for_previous", true}}, ""},
      {json::array(), "the arguments must be an object"},
  };
  int expected_runs = 0;
  for (const auto& c : cases) {
    json params = {{"name", "t"}};
    // A null entry stands for a call without any arguments member, which is then checked like an
    // empty object and lacks its id.
    if (!c.arguments.is_null()) params["arguments"] = c.arguments;
    json answer = handle_mcp_request(spec, json{{"id", 1}, {"method", "tools/call"}, {"params", params}});
    if (c.fault.empty()) {
      ++expected_runs;
      EXPECT_FALSE(answer.contains("error")) << answer.dump();
      // `wait_for_previous` is accepted although the schema forbids additional members, and it is
      // taken out before the tool sees its arguments.
      EXPECT_EQ(testing::result_text(answer).find("wait_for_previous"), std::string::npos);
    } else {
      EXPECT_EQ(answer["error"]["code"], -32602) << c.arguments.dump();
      // Only the part that names the argument is fixed; the message may hold more around it.
      EXPECT_NE(answer["error"]["message"].get<std::string>().find(c.fault), std::string::npos) << answer.dump();
    }
  }
  // Three of the seventeen cases may run, so the counter has to end at 3.
  EXPECT_EQ(runs, expected_runs);
}


// A tool that throws answers its own call with an error result; the next
// call is served as usual.
TEST(ProtocolAnswers, ThrowingToolAnswersWithAnErrorResult) {
  McpServerSpec spec;
  spec.call = [](const std::string& name, const json& arguments) -> std::optional<McpToolResult> {
    if (name == "boom") (void)arguments.at("missing");  // nlohmann throws out_of_range
    // An int is not a std::exception, so the handler needs a catch for everything. There is no
    // message to append, and the answer is the bare sentence without a colon.
    if (name == "odd") throw 42;
    return McpToolResult::text("fine", std::nullopt);
  };
  auto call = [&](const std::string& name) {
    return handle_mcp_request(spec, json{{"id", 1}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", json::object()}}}});
  };
  auto boom = call("boom");
  // A failing tool is reported inside a result with isError set, not as a protocol error.
  EXPECT_EQ(boom["result"]["isError"], true);
  EXPECT_NE(testing::result_text(boom).find("The tool boom failed: "), std::string::npos) << boom.dump();
  EXPECT_EQ(testing::result_text(call("odd")), "The tool odd failed");
  EXPECT_EQ(testing::result_text(call("ok")), "fine");
}

}  // namespace
}  // namespace velmar::tools
