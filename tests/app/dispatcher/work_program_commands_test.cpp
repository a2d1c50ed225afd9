/*
 * Sends work_program_status and environment_action through a dispatcher filled with all commands
 * and attached to a fake app with an empty workspace. The status tests pin down how a program
 * given by name or path is resolved, and which ones are refused with which text. They compare with
 * the machine's own sandbox state and its own /bin/ls, so they need a system that has that file.
 */
#include <gtest/gtest.h>

#include <future>

#include "../setup/fake_app.h"
#include "app/dispatcher/install.h"
#include "health/workspace_services.h"
#include "support/test_support.h"
#include "workfolders/work_programs.h"

namespace velmar::app {
namespace {
namespace fs = std::filesystem;
using velmar::testing::FakeApp;
using velmar::testing::TempDir;

class WorkProgramCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    register_all_commands(d_);
    d_.attach(app_);
    auto services = std::make_shared<health::WorkspaceServices>();
    services->root = dir_ / "ws";
    fs::create_directories(services->root);
    app_.state().manage(services);
  }
  // The reply is the only thing that ends the wait, so the name must be in the command table.
  Result<Json> run(const std::string& name, Json args) {
    std::promise<Result<Json>> p;
    auto f = p.get_future();
    EXPECT_TRUE(d_.dispatch(name, std::move(args), [&](Result<Json> r) { p.set_value(std::move(r)); }));
    return f.get();
  }
  TempDir dir_;
  FakeApp app_;
  Dispatcher d_;
};

TEST_F(WorkProgramCommands, StatusSaysWhetherTheSandboxRunsAndResolvesPrograms) {
  auto status = run("work_program_status", Json::object());
  ASSERT_TRUE(status) << status.error().message;
  // Whether the sandbox works depends on the machine, so the answer is compared with the function
  // that decides it.
  EXPECT_EQ((*status)["available"], !workfolders::sandbox_unavailable_reason().has_value());
  EXPECT_EQ(status->size(), 2u);
  auto resolved = run("work_program_status", {{"program", "ls"}});
  ASSERT_TRUE(resolved) << resolved.error().message;
  // The command answers with links resolved, and /bin may itself be a link.
  EXPECT_EQ((*resolved)["path"], fs::canonical("/bin/ls").string());
  EXPECT_EQ((*resolved)["name"], "ls");
  auto missing = run("work_program_status", {{"program", "no-such-program-here"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Program not found");
}

// The window approves what a run will start: the name the agent stores, by
// the rules the runs apply, and the file that name finds on the system path.
TEST_F(WorkProgramCommands, StatusNamesTheProgramAsRunsStartIt) {
  const fs::path own = dir_ / "bin" / "ls";
  velmar::testing::write_file(own, "#!/bin/sh\nexit 0\n");
  // The file is made executable, so its refusal cannot come from a missing execute bit.
  fs::permissions(own, fs::perms::owner_all);
  const fs::path odd = dir_ / "bin" / "my tool";
  velmar::testing::write_file(odd, "#!/bin/sh\nexit 0\n");
  fs::permissions(odd, fs::perms::owner_all);
  struct Case {
    std::string program;
    std::string error;
  };
  // A path is judged by its last part: /bin/rm is refused as rm, and the blank in "my tool" breaks
  // the naming rule. The test's own ls has an allowed name, but that name finds the system's file,
  // so the choice is refused. The list type is spelled out because nested braces alone give the
  // loop no type.
  for (const Case& c : std::initializer_list<Case>{
           {"bash", "bash cannot be allowed: shells and network tools stay blocked"},
           {"/bin/rm", "rm cannot be allowed: shells and network tools stay blocked"},
           {odd.string(), "Program names may contain letters, digits, dot, dash and underscore only"},
           {own.string(), "Runs start ls from " + fs::canonical("/bin/ls").string() + ", not from the file chosen here"},
       }) {
    auto r = run("work_program_status", {{"program", c.program}});
    // The text after the assertion is built only when it fails, which is when r holds a value to
    // dump.
    ASSERT_FALSE(r) << c.program << ": " << r->dump();
    EXPECT_EQ(r.error().message, c.error) << c.program;
  }
  // A full path is accepted when it is the very file the name finds.
  auto by_path = run("work_program_status", {{"program", fs::canonical("/bin/ls").string()}});
  ASSERT_TRUE(by_path) << by_path.error().message;
  EXPECT_EQ((*by_path)["name"], "ls");
}

TEST_F(WorkProgramCommands, EnvironmentActionNeedsAnAccountFirst) {
  // The payload names no account, and that is refused before any preview is made.
  auto r = run("environment_action", {{"action", "preview"}, {"payload", Json::object()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Choose an account");
}

}  // namespace
}  // namespace velmar::app
