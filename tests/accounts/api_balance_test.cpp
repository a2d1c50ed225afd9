// Balances of API-key accounts from loopback stand-ins of the services'
// own endpoints, read through the account metadata refresh.
#include "accounts/api_balance.h"

#include <gtest/gtest.h>

#include "accounts_test_support.h"
#include "accounts/account_commands.h"
#include "accounts/metadata_query.h"

namespace velmar::accounts {
namespace {

using nlohmann::json;
using testing::LoopbackHttpServer;
using testing::StubReply;
using testing::StubRequest;

class BalanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = balance_hosts();
    set_balance_hosts({server_.base(), server_.base(), server_.base()});
  }
  void TearDown() override { set_balance_hosts(saved_); }

  // The balance record stored for an account of `provider` whose service answers `replies` by path.
  json refresh(const std::string& provider, std::map<std::string, StubReply> replies) {
    {
      std::lock_guard lock(mutex_);
      replies_ = std::move(replies);
    }
    const std::string id = "api-" + std::to_string(++count_);
    testing::put_account(ws_, {{"id", id}, {"alias", "k"}, {"method", "api"}, {"provider", provider}});
    if (provider != "none") {
      EXPECT_TRUE(save_api_key(ws_.services(), id, "sk-balance-test"));
    }
    auto observation = refresh_account_metadata(ws_.services(), id, false);
    EXPECT_TRUE(observation) << observation.error().message;
    return observation ? *observation : json();
  }

  testing::TestWorkspace ws_;
  std::mutex mutex_;
  std::map<std::string, StubReply> replies_;
  LoopbackHttpServer server_{[this](const StubRequest& request) {
    std::lock_guard lock(mutex_);
    auto it = replies_.find(request.path);
    if (it == replies_.end()) return StubReply{404, "{}"};
    EXPECT_EQ(request.headers.at("authorization"), "Bearer sk-balance-test");
    return it->second;
  }};
  BalanceHosts saved_;
  int count_ = 0;
};

TEST_F(BalanceTest, EachServiceAnswerBecomesABalanceAndItsLimit) {
  struct Case {
    const char* provider;
    std::map<std::string, StubReply> replies;
    const char* balance;    // JSON text of `balance`, or of `limitsError` when failing
    const char* limits;
  } cases[] = {
      {"deepseek", {{"/user/balance", {200, R"({"balance_infos":[{"currency":"CNY","total_balance":"110.5"}]})"}}}, R"("110.50 CNY")", "[]"},
      {"deepseek", {{"/user/balance", {200, R"({"balance_infos":[{"currency":"CNY","total_balance":110.5}]})"}}}, R"("110.50 CNY")", "[]"},
      {"deepseek", {{"/user/balance", {200, R"({"balance_infos":[{"total_balance":-2}]})"}}}, R"("-2.00 ")", "[]"},
      {"deepseek", {{"/user/balance", {200, R"({"balance_infos":[{"currency":"CNY","total_balance":1e300}]})"}}}, "null", "[]"},
      {"deepseek", {{"/user/balance", {200, R"({"balance_infos":[]})"}}}, "null", "[]"},
      {"deepseek", {{"/user/balance", {401, "{}"}}}, R"j("Balance not available (HTTP 401)")j", "[]"},
      {"deepseek", {{"/user/balance", {200, "<html>"}}}, R"("Invalid answer from the service")", "[]"},
      {"moonshot", {{"/v1/users/me/balance", {200, R"({"data":{"available_balance":3}})"}}}, R"("3.00 USD")", "[]"},
      {"moonshot", {{"/v1/users/me/balance", {200, R"({"data":{"available_balance":"3"}})"}}}, "null", "[]"},
      {"openrouter", {{"/api/v1/key", {200, R"({"data":{"usage":2.5,"limit":10}})"}}}, R"("7.50 USD")",
       R"([{"primary":{"resetsAt":null,"usedPercent":25.0,"windowDurationMins":null}}])"},
      {"openrouter", {{"/api/v1/key", {200, R"({"data":{"usage":12,"limit":10}})"}}}, R"("0.00 USD")",
       R"([{"primary":{"resetsAt":null,"usedPercent":100.0,"windowDurationMins":null}}])"},
      {"openrouter",
       {{"/api/v1/key", {200, R"({"data":{"limit":null}})"}}, {"/api/v1/credits", {200, R"({"data":{"total_credits":20,"total_usage":5}})"}}},
       R"("15.00 USD")", R"([{"primary":{"resetsAt":null,"usedPercent":25.0,"windowDurationMins":null}}])"},
      {"openrouter", {{"/api/v1/key", {200, R"({"data":{"limit":null}})"}}}, "null", "[]"},
      {"openrouter", {{"/api/v1/key", {500, "{}"}}}, R"j("Balance not available (HTTP 500)")j", "[]"},
      {"openai-api", {}, R"("This service does not report a balance or limit")", "[]"},
  };
  for (auto& c : cases) {
    const json got = refresh(c.provider, c.replies);
    const bool failed = got.contains("limitsError") && got["limitsError"].is_string();
    EXPECT_EQ(failed ? got["limitsError"].dump() : got["balance"].dump(), c.balance) << c.provider << " " << got.dump();
    EXPECT_EQ(got["limits"].dump(), c.limits) << c.provider;
    EXPECT_EQ(got["status"], "reported");
    EXPECT_EQ(got["limitsStatus"], std::string(c.limits) == "[]" ? "not-reported" : "reported");
    EXPECT_EQ(got["source"], "The service's own balance or key endpoint");
  }
  // The account record is left as it was: a balance says nothing of the connection.
  EXPECT_FALSE(testing::stored_account(ws_, "api-1").contains("lastSuccess"));
}

TEST_F(BalanceTest, ASlowServiceEndsAfterItsDeadline) {
  const auto started = std::chrono::steady_clock::now();
  const json got = refresh("moonshot", {{"/v1/users/me/balance", {200, "", "application/json", true}}});
  EXPECT_EQ(got["limitsError"], "The service is unreachable");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

}  // namespace
}  // namespace velmar::accounts
