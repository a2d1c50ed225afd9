// Agents end with Velmar, even when Velmar itself is killed: a second copy
// of this test program plays Velmar, starts a run through the dispatcher and
// is then killed with SIGKILL.
#include <csignal>
#include <cstdlib>

#include "integration_fixture.h"
#include "platform/process.h"

namespace velmar::app::testing {
namespace {

constexpr const char* kReportVariable = "QUIT_ROAD_REPORT";

// Runs only in the copy started below: a held run whose agent left a child
// in its group; the group goes to the report file, then it waits to be killed.
TEST_F(IntegrationTest, DISABLED_HeldRunWaitingToBeKilled) {
  const char* report = std::getenv(kReportVariable);
  ASSERT_NE(report, nullptr);
  start();
  write("accounts", codex_account("hold", {{"executable", hold_codex().string()}}));
  add_agent("full", {{"permission", "full"}});
  std::string chat = new_chat("hold", "full");
  Answer created = call("create_run", run_args(chat, "hold", "full", "Work hold:kill orphan:yes"));
  ASSERT_TRUE(created.ok()) << created.error();
  ASSERT_TRUE(wait_until([&] { return hold_started("kill"); }));
  const int group = hold_pid("kill");
  ASSERT_TRUE(wait_until([&] { return processes_in_group(group).size() >= 2; }));
  velmar::testing::write_file(std::string(report) + ".tmp", std::to_string(group));
  fs::rename(std::string(report) + ".tmp", report);
  std::this_thread::sleep_for(120s);  // killed long before
}

TEST(QuitRoad, KilledVelmarLeavesNoProcessOfItsRun) {
  velmar::testing::TempDir dir("quit-road");
  const fs::path report = dir / "group";
  platform::Environment environment = platform::current_environment();
  environment[kReportVariable] = report.string();
  auto velmar = platform::spawn_process({.program = "/proc/self/exe",
                                         .args = {"--gtest_also_run_disabled_tests",
                                                  "--gtest_filter=IntegrationTest.DISABLED_HeldRunWaitingToBeKilled"},
                                         .environment = environment});
  ASSERT_TRUE(velmar) << velmar.error().message;
  ASSERT_TRUE(wait_until([&] { return fs::exists(report) || velmar->try_wait().has_value(); }, 60s));
  ASSERT_TRUE(fs::exists(report)) << "the run did not start";
  const int group = std::atoi(velmar::testing::read_file(report).c_str());
  ASSERT_GT(group, 0);
  ASSERT_GE(processes_in_group(group).size(), 2u);

  ASSERT_EQ(::kill(velmar->pid(), SIGKILL), 0);
  velmar->wait();
  EXPECT_TRUE(wait_until([&] { return processes_in_group(group).empty(); }, 10s))
      << processes_in_group(group).size() << " processes of the run left";

  // The killed copy could not remove its folders.
  const std::string pid = std::to_string(velmar->pid());
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir.path().parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("integration-" + pid + "-", 0) == 0 || name.rfind("integration-data-" + pid + "-", 0) == 0)
      fs::remove_all(entry.path(), ec);
  }
}

}  // namespace
}  // namespace velmar::app::testing
