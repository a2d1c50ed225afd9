#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "support/test_support.h"

namespace velmar::platform {
namespace {

using namespace std::chrono_literals;

struct SetVariable {
  SetVariable(const char* name, const char* value) : name(name) { ::setenv(name, value, 1); }
  ~SetVariable() { ::unsetenv(name); }
  const char* name;
};

TEST(RunProcess, CollectsOutputAndStatus) {
  auto out = run_process({.program = "/bin/sh", .args = {"-c", "cat; echo err >&2; exit 3"}, .stdin_data = "hello"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->standard_output, "hello");
  EXPECT_EQ(out->standard_error, "err\n");
  EXPECT_EQ(out->exit_code, 3);
  EXPECT_FALSE(out->succeeded());
}

TEST(RunProcess, DeadlineKillsTheWholeGroup) {
  velmar::testing::TempDir dir;
  auto pidfile = dir / "grandchild.pid";
  // The grandchild ignores nothing special; it must die with the group.
  std::string script = "sleep 30 & echo $! > '" + pidfile.string() + "'; wait";
  auto start = std::chrono::steady_clock::now();
  auto out = run_process({.program = "/bin/sh", .args = {"-c", script}, .timeout = 300ms, .kill_grace = 200ms});
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  std::ifstream in(pidfile);
  pid_t grandchild = 0;
  in >> grandchild;
  ASSERT_GT(grandchild, 0);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(velmar::testing::process_running(grandchild)) << "grandchild survived";
}

TEST(RunProcess, MissingProgramIsAnError) {
  auto out = run_process({.program = "velmar-no-such-program-xyz"});
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().message.find("velmar-no-such-program-xyz"), std::string::npos);
}

// Velmar's settings reach no child, whether the environment is inherited or
// built by the caller from the inherited one; other variables pass.
TEST(RunProcess, ChildrenNeverSeeVelmarSettings) {
  SetVariable key("VELMAR_DATA_KEY_FILE", "/tmp/velmar-key");
  SetVariable profile("HALYX_WORKSPACE_PROFILE", "qa");
  SetVariable other("VELMAR_SOMETHING", "x");
  SetVariable kept("VELMARISH_NOT_OURS", "kept");
  Environment built = current_environment();
  built["VELMAR_ADDED_BY_CALLER"] = "1";
  for (const std::optional<Environment>& environment : {std::optional<Environment>(), std::optional(built)}) {
    auto out = run_process({.program = "/usr/bin/env", .environment = environment});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->standard_output.find("VELMAR_"), std::string::npos) << out->standard_output;
    EXPECT_EQ(out->standard_output.find("HALYX_"), std::string::npos) << out->standard_output;
    EXPECT_NE(out->standard_output.find("VELMARISH_NOT_OURS=kept\n"), std::string::npos);
    EXPECT_NE(out->standard_output.find("PATH="), std::string::npos);
  }
  // A second Velmar started on purpose keeps them.
  auto own = run_process({.program = "/usr/bin/env", .keep_own_settings = true});
  ASSERT_TRUE(own);
  EXPECT_NE(own->standard_output.find("VELMAR_DATA_KEY_FILE=/tmp/velmar-key\n"), std::string::npos);
}

TEST(FindProgram, EmptyPathEntryIsNotTheCurrentFolder) {
  velmar::testing::TempDir dir;
  auto tool = dir / "velmar-fake-tool";
  velmar::testing::write_file(tool, "#!/bin/sh\n");
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  EXPECT_FALSE(find_program("velmar-fake-tool", ":/nonexistent:"));
  EXPECT_TRUE(find_program("velmar-fake-tool", dir.path().string()));
  std::filesystem::current_path(old);
}

}  // namespace
}  // namespace velmar::platform
