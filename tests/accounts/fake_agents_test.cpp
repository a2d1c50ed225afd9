// The fake agent programs themselves: the other tests lean on their scenario
// directives behaving as their README says.
#include <gtest/gtest.h>

#include "accounts_test_support.h"
#include "platform/process.h"

namespace velmar::accounts {
namespace {

TEST(FakeAgents, EchoStdinCopiesTheProgramsInputAndTheScenarioGoesOn) {
  velmar::testing::TempDir dir("velmar-fake-agent");
  // Comment and blank lines are passed over, and the run ends at exit 4, so the last line must
  // leave no trace in the output.
  velmar::testing::write_file(dir.path() / "scenario",
                              "# comment\nout before\necho-stdin\n\nout after\nargs\nerr warn\nexit 4\nout never\n");
  platform::ProcessSpec spec;
  spec.program = (testing::agents_fixture_dir() / "codex").string();
  spec.args = {"exec", "--json"};
  // Starts from the full current environment, so the program still finds what it needs to run. An
  // inherited mode is then removed, because it could change the scenario.
  spec.environment = platform::current_environment();
  (*spec.environment)["FAKE_AGENT_SCENARIO"] = (dir.path() / "scenario").string();
  spec.environment->erase("FAKE_AGENT_MODE");
  spec.stdin_data = "typed input\nsecond line\n";
  auto out = platform::run_process(spec);
  ASSERT_TRUE(out) << out.error().message;
  // The args step prints one argument per line, without the program's own name.
  EXPECT_EQ(out->standard_output, "before\ntyped input\nsecond line\nafter\nexec\n--json\n");
  EXPECT_EQ(out->standard_error, "warn\n");
  EXPECT_EQ(out->exit_code, 4);
}

}  // namespace
}  // namespace velmar::accounts
