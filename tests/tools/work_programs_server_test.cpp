/*
 * Runs the real executable in its work-programs mode as a child process, feeds it input lines and
 * checks its answers, error output, exit code and what is left on disk. The fixture writes a
 * policy that names a work folder, a home folder and one program, and each exchange starts a new
 * child. A served session removes the home folder when its input ends. The last test gets its
 * policy from prepare_program_policy and shares the folder's lifetime with the child.
 */
#include "tools/work_programs_server.h"

#include <gtest/gtest.h>

#include "mcp_child.h"
#include "platform/program_policy.h"
#include "support/test_support.h"

namespace velmar::tools {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using velmar::testing::TempDir;
using velmar::testing::write_file;

constexpr const char* kId = "3f1b2c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";

// A policy file for the real executable's `--work-programs-mcp` mode.
class WorkProgramsMode : public ::testing::Test {
 protected:
  // The folders are made before their canonical paths are taken, because those results are
  // dereferenced at once. The place under data/work-programs matters: the start-up test shows a
  // home elsewhere being refused.
  void SetUp() override {
    fs::create_directories(dir_ / "work");
    fs::create_directories(dir_ / "data/work-programs" / kId);
    home_ = *platform::canonical_program_path(dir_ / "data/work-programs" / kId);
    write_policy(json{{"root", platform::canonical_program_path(dir_ / "work")->string()},
                      {"home", home_.string()},
                      {"codex", "/unused"},
                      {"programs", {{"true", {{"exe", platform::canonical_program_path("/bin/true")->string()},
                                              {"prefix", json::array()}}}}}}
                     .dump());
  }
  void write_policy(const std::string& text) { write_file(dir_ / "policy.json", text); }
  testing::Exchange talk(const std::string& input) {
    return testing::exchange({"--work-programs-mcp", (dir_ / "policy.json").string()}, input);
  }
  TempDir dir_;
  fs::path home_;
};

TEST_F(WorkProgramsMode, AnswersTheProtocolAndRetiresItsFolderAtTheEnd) {
  // Seven lines go in and six answers come out: the notification gets none, while the plain text
  // gets an error whose id is null.
  auto ex = talk(testing::lines({
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})",
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      "plain text",
      testing::request(2, "tools/list"),
      testing::tool_call(3, "execute", {{"program", "true"}, {"args", json::array()}}),
      testing::tool_call(4, "other", json::object()),
      testing::request(5, "ping"),
  }));
  EXPECT_EQ(ex.exit_code, 0) << ex.error_output;
  ASSERT_EQ(ex.answers.size(), 6u) << ex.raw_output;
  // Calls answer when they end, which may come after later requests.
  auto answer = [&](const json& id) {
    // Looks an answer up by id, so arrival order does not matter; a missing one gives a null
    // value.
    for (const json& a : ex.answers) {
      if (a["id"] == id) return a;
    }
    return json();
  };
  EXPECT_EQ(answer(nullptr)["error"]["code"], -32700);
  EXPECT_EQ(answer(1)["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(answer(1)["result"]["serverInfo"], (json{{"name", "velmar-work-programs"}, {"version", "1.0.0"}}));
  const json tool = answer(2)["result"]["tools"][0];
  EXPECT_EQ(tool["name"], "execute");
  EXPECT_NE(tool["description"].get<std::string>().find("Approved programs: true. Pass each argument separately"),
            std::string::npos);
  // Two plain strings in braces make a JSON array; the name and version pairs above make an
  // object.
  EXPECT_EQ(tool["inputSchema"]["required"], (json{"program", "args"}));
  const json call = answer(3)["result"];
  // Without a sandbox the call still gets a result, marked as an error, so the count of six holds
  // either way.
  if (workfolders::sandbox_unavailable_reason()) {
    EXPECT_EQ(call["isError"], true);
  } else {
    EXPECT_EQ(call["isError"], false) << call.dump();
    EXPECT_EQ(json::parse(call["content"][0]["text"].get<std::string>())["exitCode"], 0);
  }
  // An unknown tool is a protocol error, unlike a failed run, which is a result with isError set.
  EXPECT_EQ(answer(4)["error"]["message"], "Unknown tool: other");
  EXPECT_EQ(answer(5)["result"], json::object());
  EXPECT_FALSE(fs::exists(home_));
}

TEST_F(WorkProgramsMode, RequestLinesAreBoundedAndTheFolderIsStillRetired) {
  // 262,144 bytes with the line feed are served; one byte more is refused and serving goes on.
  const std::string head = R"({"jsonrpc":"2.0","id":1,"method":"ping","pad":")";
  const std::string tail = R"("})";
  // The filler brings the line to 262,143 bytes, and the line feed makes 262,144.
  const std::string fits = head + std::string(262'143 - head.size() - tail.size(), 'x') + tail;
  auto served = talk(fits + "\n" + testing::request(2, "ping") + "\n");
  EXPECT_EQ(served.exit_code, 0);
  EXPECT_EQ(served.answers.size(), 2u);
  // The first child removed the folder at its end, so it is made again for the second.
  fs::create_directories(home_);
  auto refused = talk(head + std::string(262'144 - head.size() - tail.size(), 'x') + tail + "\n" +
                      testing::request(2, "ping") + "\n");
  EXPECT_EQ(refused.exit_code, 0);
  // Two answers, not more: the rest of the long line must not be read as another request.
  ASSERT_EQ(refused.answers.size(), 2u) << refused.raw_output.substr(0, 300);
  EXPECT_EQ(refused.answers[0]["error"]["code"], -32600);
  EXPECT_NE(refused.answers[0]["error"]["message"].get<std::string>().find("262144 bytes"), std::string::npos);
  EXPECT_EQ(refused.answers[1]["id"], 2);
  EXPECT_FALSE(fs::exists(home_));
}

TEST_F(WorkProgramsMode, StartUpFailuresEndTheModeWithTheirMessage) {
  // The second text names root twice and is refused like the empty one. The last two are well
  // formed and fail on home: first a folder that exists in the wrong place, then one that does not
  // exist.
  struct Case {
    std::string policy;
    std::string message;
  } cases[] = {
      {"", "Invalid sandbox policy"},
      {R"({"root":"/","root":"/","home":"/","codex":"/","programs":{}})", "Invalid sandbox policy"},
      {json{{"root", "/"}, {"home", (dir_ / "data").string()}, {"codex", "/"}, {"programs", json::object()}}.dump(),
       "Invalid owned program policy directory"},
      {json{{"root", "/"}, {"home", (dir_ / "nowhere").string()}, {"codex", "/"}, {"programs", json::object()}}.dump(),
       "The program or work folder is unavailable"},
  };
  for (const auto& c : cases) {
    write_policy(c.policy);
    auto ex = talk("");
    EXPECT_EQ(ex.exit_code, 1) << c.policy;
    EXPECT_EQ(ex.error_output, c.message + "\n") << c.policy;
  }
  // No policy above names home_, so the folder is still there to take the marker that stops the
  // next start.
  write_file(home_ / "velmar-policy-retired", "retired");
  write_policy(json{{"root", "/"}, {"home", home_.string()}, {"codex", "/"}, {"programs", json::object()}}.dump());
  EXPECT_EQ(talk("").error_output, "Program policy is being retired\n");
  auto missing = testing::exchange({"--work-programs-mcp", (dir_ / "absent.json").string()}, "");
  EXPECT_EQ(missing.error_output, "Sandbox policy unavailable\n");
}

TEST(PreparedProgramPolicy, AServerUsesItAndTheLastOneToLetGoRetiresIt) {
  TempDir dir;
  fs::create_directories(dir / "work");
  auto prepared = workfolders::prepare_program_policy(dir.path(), dir / "work", {{"echo", {"/bin/echo", {}}}});
  ASSERT_TRUE(prepared) << prepared.error().message;
  // Copied before the release, so that the path can still be checked afterwards.
  const fs::path folder = prepared->lifetime.folder();
  EXPECT_EQ(fs::status(prepared->file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto ex = testing::exchange({"--work-programs-mcp", prepared->file.string()},
                              testing::tool_call(1, "execute", {{"program", "echo"}, {"args", {"hi"}}}) + "\n");
  ASSERT_EQ(ex.answers.size(), 1u) << ex.error_output;
  if (!workfolders::sandbox_unavailable_reason()) {
    EXPECT_EQ(json::parse(ex.answers[0]["result"]["content"][0]["text"].get<std::string>())["stdout"], "hi\n");
  }
  // The run still holds it after its server ended.
  EXPECT_TRUE(fs::exists(folder));
  // The child has already ended, so this is the last hold and the folder goes with it.
  prepared->lifetime.release();
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace velmar::tools
