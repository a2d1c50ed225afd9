/*
 * Runs the start screen's feeds command and the saving of the mail link against a real store in a
 * temporary folder. SetUp opens the store under a fresh key and gives the services to the fake app
 * before the commands are registered and attached. The helpers wait for the dispatcher's callback
 * and return its result, so each test reads as a series of plain calls. The second test also
 * reaches into the process-wide feed cache, which the save command is expected to clear.
 */
#include <gtest/gtest.h>

#include <future>

#include "../setup/fake_app.h"
#include "app/dispatcher/install.h"
#include "dashboard/feed_client.h"
#include "health/workspace_services.h"
#include "platform/keystore.h"
#include "store/store.h"
#include "support/test_support.h"

namespace velmar::app {
namespace {
using velmar::testing::FakeApp;
using velmar::testing::TempDir;

// The start screen's command and the link save, through the dispatcher with
// every command, on a real workspace.
class DashboardCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir_ / "data.key").c_str(), 1);
    // The key variable now points to a new file, so a key cached by an earlier test must go before
    // the store is opened.
    store::reset_data_key_cache_for_tests();
    auto opened = store::open_workspace_store(dir_ / "workspace.sqlite3");
    ASSERT_TRUE(opened) << opened.error().message;
    services_ = std::make_shared<health::WorkspaceServices>(health::new_workspace_services(std::move(*opened), dir_.path()));
    app_.state().manage(services_);
    register_all_commands(d_);
    d_.attach(app_);
  }
  void TearDown() override { store::reset_data_key_cache_for_tests(); }
  // Blocks until the command's callback has run, which keeps the captured promise alive for as
  // long as it is needed.
  Result<Json> run(const std::string& name, Json args) {
    std::promise<Result<Json>> p;
    auto f = p.get_future();
    EXPECT_TRUE(d_.dispatch(name, std::move(args), [&](Result<Json> r) { p.set_value(std::move(r)); }));
    return f.get();
  }
  // Saves through the general workspace command, so the link's checks are tested where real saves
  // pass. Gives "<ok>" or the error text.
  std::string save(const Json& value) {
    auto r = run("workspace_call", {{"action", "save"}, {"payload", {{"kind", "settings"}, {"value", value}}}});
    return r ? "<ok>" : r.error().message;
  }

  // First member, so it outlives the services that keep a database open inside it.
  TempDir dir_;
  FakeApp app_;
  Dispatcher d_;
  std::shared_ptr<health::WorkspaceServices> services_;
};

// With nothing set up, each feed reports its own state and the command as a whole still succeeds.
// A country of the wrong type fails the call, while null counts as not given.
TEST_F(DashboardCommands, FeedsAnswerWithoutSettingsAndRefuseOddArguments) {
  auto got = run("dashboard_feeds", Json::object());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ((*got)["nameDay"], Json::parse(R"({"error":"off"})"));
  EXPECT_EQ((*got)["prices"], Json::parse(R"({"coins":[]})"));
  EXPECT_EQ((*got)["kivobot"], Json::parse(R"({"error":"not-configured"})"));
  EXPECT_TRUE((*got)["at"].is_number_integer());
  EXPECT_FALSE(run("dashboard_feeds", {{"country", 5}}));
  EXPECT_TRUE(run("dashboard_feeds", {{"country", nullptr}, {"timezone", nullptr}}));
}

TEST_F(DashboardCommands, LinkSaveIsCheckedAndForgetsStoredSummaries) {
  EXPECT_EQ(save({{"id", "kivomail-link"}, {"url", "http://mail.example.com"}, {"token", "12345678"}}),
            "The Kivomail address must start with https://");
  // The address is valid this time, so the seven-character token is what gets refused. The
  // 500-character one below is accepted.
  EXPECT_EQ(save({{"id", "kivomail-link"}, {"url", "https://mail.example.com"}, {"token", "1234567"}}),
            "Enter the KivoBot read token");
  // A summary is planted first, so that its absence after the successful save shows that changing
  // the link cleared it.
  dashboard::feed_cache().store("kivobot:stored", Json{{"date", "2026-12-31"}});
  EXPECT_EQ(save({{"id", "kivomail-link"}, {"url", "https://mail.example.com"}, {"token", std::string(500, 'k')}}), "<ok>");
  EXPECT_FALSE(dashboard::feed_cache().stale_lookup("kivobot:stored"));
}

}  // namespace
}  // namespace velmar::app
