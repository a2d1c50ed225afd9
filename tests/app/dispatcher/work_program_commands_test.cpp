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
  EXPECT_EQ((*status)["available"], !workfolders::sandbox_unavailable_reason().has_value());
  EXPECT_EQ(status->size(), 2u);
  auto resolved = run("work_program_status", {{"program", "sh"}});
  ASSERT_TRUE(resolved) << resolved.error().message;
  EXPECT_EQ((*resolved)["path"], fs::canonical("/bin/sh").string());
  auto missing = run("work_program_status", {{"program", "no-such-program-here"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Program not found");
}

TEST_F(WorkProgramCommands, EnvironmentActionNeedsAnAccountFirst) {
  auto r = run("environment_action", {{"action", "preview"}, {"payload", Json::object()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Choose an account");
}

}  // namespace
}  // namespace velmar::app
