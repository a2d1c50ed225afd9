#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "../setup/fake_app.h"
#include "app/dispatcher/install.h"
#include "app/window/report_preview.h"
#include "health/workspace_services.h"
#include "insights/feedback.h"
#include "support/https_stand_in.h"
#include "platform/keystore.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "support/scripted_dialogs.h"
#include "support/test_support.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;
using velmar::testing::FakeApp;
using velmar::testing::read_file;
using velmar::testing::TempDir;

// The statistics, support report and problem report commands through the
// dispatcher, as the window calls them.
class InsightsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir_ / "data.key").c_str(), 1);
    // The key variable now points into this test's folder. A key cached by an earlier test could
    // otherwise still be used, so the cache is emptied before the store is opened.
    store::reset_data_key_cache_for_tests();
    fs::create_directories(root());
    auto opened = store::open_workspace_store(root() / "workspace.sqlite3");
    ASSERT_TRUE(opened) << opened.error().message;
    services_ = std::make_shared<health::WorkspaceServices>(health::new_workspace_services(std::move(*opened), root()));
    app_.state().manage(services_);
    app_.state().manage(std::make_shared<ReportPreview>());
    app_.state().manage<gtk::Dialogs>(dialogs_);
    d_.attach(app_);
    ASSERT_TRUE(feedback_.ok());
    ::setenv(insights::kTestFeedbackAuthorityVariable, feedback_.ca_file().c_str(), 1);
    ::setenv(std::string(insights::kFeedbackServiceVariable).c_str(), feedback_.url().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv(insights::kTestFeedbackAuthorityVariable);
    ::unsetenv(std::string(insights::kFeedbackServiceVariable).c_str());
    store::reset_data_key_cache_for_tests();
  }
  fs::path root() const { return dir_ / "ws"; }
  // Turns the callback reply into a return value: get() blocks until the callback has filled the
  // promise. The lambda refers to that local promise, so run must not return before the reply is
  // in.
  Result<Json> run(const std::string& name, Json args) {
    std::promise<Result<Json>> p;
    auto f = p.get_future();
    EXPECT_TRUE(d_.dispatch(name, std::move(args), [&](Result<Json> r) { p.set_value(std::move(r)); }));
    return f.get();
  }

  TempDir dir_{"insights commands"};
  TempDir feedback_dir_{"feedback service"};
  // Built from the path of feedback_dir_, so it has to be declared after it.
  organiser::testing::HttpsStandIn feedback_{feedback_dir_.path()};
  FakeApp app_;
  std::shared_ptr<velmar::testing::ScriptedDialogs> dialogs_ = std::make_shared<velmar::testing::ScriptedDialogs>();
  std::shared_ptr<health::WorkspaceServices> services_;
  Dispatcher& d_ = main_dispatcher();
};

TEST_F(InsightsCommands, StatisticsForAPeriod) {
  {
    // The guard holds the workspace lock. The block ends before run() so that the command can take
    // the lock itself.
    auto guard = store::lock_workspace(services_->store);
    ASSERT_TRUE(guard);
    ASSERT_TRUE(store::write_entity(guard->store(), "tasks",
                                    Json{{"id", "t1"}, {"status", "completed"}, {"finishedAt", store::unix_now_secs()},
                                         {"usage", {{"totalTokens", 42}}}}));
  }
  auto stats = run("stats_action", {{"days", 7}});
  ASSERT_TRUE(stats) << stats.error().message;
  EXPECT_EQ((*stats)["days"].size(), 7u);
  EXPECT_EQ((*stats)["totals"]["tokens"], 42);
  // A negative count, 2^32, a fraction and a string are refused. 4294967295, the largest 32-bit
  // value, is accepted below, but its answer is cut to 365 days.
  for (const Json& days : {Json(-1), Json(4'294'967'296ULL), Json(7.5), Json("7")}) EXPECT_FALSE(run("stats_action", {{"days", days}})) << days;
  auto widest = run("stats_action", {{"days", 4'294'967'295ULL}});
  ASSERT_TRUE(widest) << widest.error().message;
  EXPECT_EQ((*widest)["days"].size(), 365u);
}

TEST_F(InsightsCommands, SupportReportPreviewSaveAndAttach) {
  auto shown = run("support_report", {{"action", "preview"}, {"token", nullptr}});
  ASSERT_TRUE(shown) << shown.error().message;
  const std::string token = (*shown)["token"];

  // An empty answer plays a dialog closed without a choice: the command still succeeds, with a
  // null path, and the token stays usable for the next save.
  dialogs_->answer = {};
  auto cancelled = run("support_report", {{"action", "save"}, {"token", token}});
  ASSERT_TRUE(cancelled) << cancelled.error().message;
  EXPECT_EQ(*cancelled, (Json{{"path", nullptr}}));
  ASSERT_EQ(dialogs_->asked.size(), 1u);
  EXPECT_EQ(dialogs_->asked[0].mode, gtk::FileDialogOptions::Mode::save_file);
  EXPECT_EQ(dialogs_->asked[0].suggested_name, "velmar-podpora.txt");
  ASSERT_EQ(dialogs_->asked[0].filters.size(), 1u);
  EXPECT_EQ(dialogs_->asked[0].filters[0].name, "Text");
  EXPECT_EQ(dialogs_->asked[0].filters[0].patterns, std::vector<std::string>{"*.txt"});

  dialogs_->answer = {dir_ / "report.txt"};
  auto saved = run("support_report", {{"action", "save"}, {"token", token}});
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(read_file(dir_ / "report.txt"), (*shown)["text"].get<std::string>());

  EXPECT_EQ(run("pending_feedback", Json::object()).value(), 0);
  // With a 500 from the service the command answers "queued" instead of an error, and the pending
  // count goes from 0 to 1.
  feedback_.on([](const organiser::testing::SeenRequest&) { return organiser::testing::CannedAnswer{500, "{}"}; });
  auto queued = run("send_feedback", {{"input", {{"message", "Stuck"}, {"withReport", true}, {"previewToken", token}}}});
  ASSERT_TRUE(queued) << queued.error().message;
  EXPECT_EQ(*queued, (Json{{"status", "queued"}}));
  EXPECT_EQ(run("pending_feedback", Json::object()).value(), 1);
  ASSERT_EQ(feedback_.seen().size(), 1u);
  // The token stands for the previewed text, which must be found unchanged in the body sent.
  EXPECT_NE(feedback_.seen()[0].body.find((*shown)["text"].get<std::string>()), std::string::npos);

  auto unknown = run("support_report", {{"action", "mail"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "Unknown action");
}

}  // namespace
}  // namespace velmar::app
