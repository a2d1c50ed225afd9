// Account checks through the window's commands: a Gemini CLI check that the
// window stops while the program it asks is still running.
#include <chrono>
#include <future>
#include <thread>

#include "integration_fixture.h"

namespace velmar::app::testing {
namespace {

class AccountsRoadTest : public IntegrationTest {
 protected:
  void SetUp() override {
    IntegrationTest::SetUp();
    // Before the workspace's threads start: the fake Gemini CLI hangs.
    velmar::testing::write_file(dir_ / "scenario.txt", "start " + started().string() + "\nhang\n");
    ::setenv("FAKE_AGENT_SCENARIO", (dir_ / "scenario.txt").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("FAKE_AGENT_SCENARIO", "", 1);
    IntegrationTest::TearDown();
  }
  fs::path started() const { return dir_ / "started"; }
};

TEST_F(AccountsRoadTest, TheWindowStopsARunningGeminiCheck) {
  start();
  const Json account = {{"id", "gem-1"},      {"alias", "Gemini"},         {"method", "gemini-cli"},
                        {"provider", "google"}, {"profile", "isolated"}};
  ASSERT_TRUE(call("workspace_call", {{"action", "save"}, {"payload", {{"kind", "accounts"}, {"value", account}}}}).ok());
  velmar::testing::write_file(root() / "profiles" / "gem-1" / ".gemini" / "oauth_creds.json", "{}");
  const auto before = read("accounts", "gem-1");
  ASSERT_TRUE(before.has_value());

  auto check = std::async(std::launch::async, [this] { return call("check_account", {{"id", "gem-1"}}); });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(started()) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(started())) << "the Gemini CLI probe never started";

  Answer cancel = call("check_account", {{"id", "gem-1"}, {"cancel", true}});
  ASSERT_TRUE(cancel.ok()) << cancel.error();
  EXPECT_EQ(cancel.value(), Json({{"cancelled", true}}));
  Answer ended = check.get();
  ASSERT_TRUE(ended.handled);
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error(), "Connection check cancelled");
  EXPECT_EQ(read("accounts", "gem-1"), before);  // a stopped check changes nothing
}

}  // namespace
}  // namespace velmar::app::testing
