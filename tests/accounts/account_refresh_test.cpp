// The background refresh of connected accounts with a short interval and a
// clock the test moves: model lists merged from a loopback stand-in at most
// hourly, Claude Code metadata read through a stand-in `claude`, and a stop
// after which no pass starts.
#include "accounts/account_refresh.h"

#include <sys/stat.h>

#include <thread>

#include <boost/asio/executor_work_guard.hpp>

#include <gtest/gtest.h>

#include "accounts_test_support.h"
#include "accounts/account_commands.h"

namespace velmar::accounts {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::LoopbackHttpServer;
using testing::StubReply;
using testing::StubRequest;

TEST(AccountRefresh, ModelListsAndMetadataAreKeptFreshUntilStopped) {
  std::atomic<int> model_requests{0};
  std::atomic<bool> down{false};
  LoopbackHttpServer service([&](const StubRequest& request) {
    if (request.path != "/v1/models") return StubReply{404, "{}"};
    ++model_requests;
    if (down) return StubReply{503, "{}"};
    return StubReply{200, R"({"data":[{"id":"b"},{"id":"a"},{"id":"d"}]})"};
  });
  velmar::testing::TempDir bin("velmar-refresh-bin");
  velmar::testing::write_file(bin.path() / "claude",
                              "#!/bin/bash\ncase \"$1 $2\" in\n"
                              "  '--version ') echo '2.1.320 (Claude Code)' ;;\n"
                              "  'auth status') echo '{\"loggedIn\":true,\"email\":\"r@example.com\"}' ;;\n"
                              "  '-p /usage') echo '{\"local_command\":\"usage\",\"num_turns\":0,\"total_cost_usd\":0,"
                              "\"is_error\":false,\"result\":\"Current session: 5% used\"}' ;;\n"
                              "esac\n");
  ::chmod((bin.path() / "claude").c_str(), 0755);
  testing::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");

  testing::TestWorkspace ws;
  testing::put_account(ws, {{"id", "local-1"}, {"alias", "L"}, {"method", "api"}, {"provider", "local"},
                            {"endpoint", service.base() + "/v1"}, {"status", "connected"}, {"models", {"a", "c"}}});
  testing::put_account(ws, {{"id", "off-1"}, {"alias", "O"}, {"method", "api"}, {"provider", "local"},
                            {"endpoint", service.base() + "/v1"}, {"models", {"x"}}});
  testing::put_account(ws, {{"id", "cc-1"}, {"alias", "C"}, {"method", "claude-code"}, {"provider", "anthropic"},
                            {"profile", "isolated"}, {"status", "connected"}});

  std::atomic<std::int64_t> clock{1'800'000'000};
  boost::asio::io_context context;
  auto work = boost::asio::make_work_guard(context);
  AccountRefreshOptions options;
  options.interval = std::chrono::milliseconds(100);
  options.now = [&] { return clock.load(); };
  auto refresher = std::make_shared<AccountRefresher>(ws.services(), context, options);
  refresher->start();
  std::thread runner([&] { context.run(); });
  struct Joined {
    std::shared_ptr<AccountRefresher>& refresher;
    boost::asio::io_context& context;
    std::thread& runner;
    ~Joined() {
      refresher->stop();
      context.stop();
      runner.join();
    }
  } joined{refresher, context, runner};
  auto wait_passes = [&](std::uint64_t n) {
    for (int i = 0; i < 300 && refresher->passes() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return refresher->passes() >= n;
  };
  ASSERT_TRUE(wait_passes(3));
  // Still offered models keep their place, new ones go to the end; once an hour only.
  EXPECT_EQ(testing::stored_account(ws, "local-1")["models"], json::array({"a", "b", "d"}));
  EXPECT_EQ(model_requests, 1);
  EXPECT_EQ(testing::stored_account(ws, "off-1")["models"], json::array({"x"}));
  // The connected Claude Code account got its reading.
  const json cc = testing::stored_account(ws, "cc-1");
  EXPECT_EQ(cc["identityEmail"], "r@example.com") << cc.dump();

  // An hour later the service is down: one attempt, the list stays.
  down = true;
  clock += 3600;
  const std::uint64_t before = refresher->passes();
  ASSERT_TRUE(wait_passes(before + 3));
  EXPECT_EQ(model_requests, 2);
  EXPECT_EQ(testing::stored_account(ws, "local-1")["models"], json::array({"a", "b", "d"}));

  refresher->stop();
  const std::uint64_t stopped = refresher->passes();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(refresher->passes(), stopped);
}

// ACP accounts that stored the agent's model ids with their effort tags get
// model names and effort levels from a pass, once, connected or not; other
// lists are left as they are.
TEST(AccountRefresh, OldAcpModelListsBecomeModelsWithEffortLevels) {
  testing::TestWorkspace ws;
  const json acp = {{"alias", "A"}, {"method", "acp"}, {"provider", "acp"}, {"acpAgent", "custom"}, {"command", "agent"}};
  auto account = [&](const char* id, json extra) {
    json record = acp;
    record["id"] = id;
    record.update(extra);
    testing::put_account(ws, record);
  };
  account("tagged", {{"status", "disconnected"}, {"models", {"m-high", "m-low", "m-high", "beta [max]", "solo", 7}}});
  account("plain", {{"status", "connected"}, {"models", {"a", "b-mini"}}});
  account("converted", {{"models", {"x-high"}}, {"modelEfforts", json::object()}});
  account("no-list", {{"models", "x-high"}});
  testing::put_account(ws, {{"id", "api"}, {"alias", "P"}, {"method", "api"}, {"provider", "local"}, {"models", {"y-high"}}});
  std::map<std::string, json> before;
  for (const char* id : {"plain", "converted", "no-list", "api"}) before[id] = testing::stored_account(ws, id);

  boost::asio::io_context context;
  auto refresher = std::make_shared<AccountRefresher>(ws.services(), context, AccountRefreshOptions{});
  refresher->run_pass();
  const json tagged = testing::stored_account(ws, "tagged");
  EXPECT_EQ(tagged["models"], json({"m", "beta ", "solo"}));
  EXPECT_EQ(tagged["modelEfforts"], (json{{"m", {"low", "high"}}, {"beta ", {"max"}}}));
  EXPECT_EQ(tagged["acpAgent"], "custom");
  EXPECT_EQ(tagged["status"], "disconnected");
  for (const auto& [id, record] : before) EXPECT_EQ(testing::stored_account(ws, id), record) << id;

  // Converted once: the next pass finds an effort object and leaves it.
  refresher->run_pass();
  EXPECT_EQ(testing::stored_account(ws, "tagged"), tagged);
}

}  // namespace
}  // namespace velmar::accounts
