// A damaged workspace in the real window: the start-up check refuses it,
// the window shows the backend's text with the recovery actions, the
// repair prepares a copy, and the next start opens it with the data back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/window/application_config.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_store.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Breaks one leaf page of the tasks' primary-key index: the tables still
// read, the quick check does not pass.
void damage_index_page(const fs::path& database) {
  int64_t page = 0;
  {
    auto check = velmar::store::Connection::open(database.string(), velmar::store::OpenMode::read_only);
    ASSERT_TRUE(check);
    auto statement = check->prepare_uncached(
        "SELECT pageno FROM dbstat WHERE name LIKE 'sqlite_autoindex_tasks%' AND pagetype='leaf' LIMIT 1");
    ASSERT_TRUE(statement);
    auto row = statement->step();
    ASSERT_TRUE(row && *row);
    page = statement->column_int64(0);
  }
  std::fstream f(database, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>((page - 1) * 4096 + 100));
  const std::string junk(64, '\xA5');
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

class DamagedWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velmar::testing::webdriver_installed()) GTEST_SKIP() << "WebKitWebDriver or Xvfb is not installed";
    if (velmar::app::window::embedded_assets().script_hashes.empty())
      GTEST_SKIP() << "the web interface was not built before configuring";
    root_ = home_.path() / "data" / "com.velmar.app";
    fs::create_directories(root_);
    ::setenv("VELMAR_DATA_KEY_FILE", (home_.path() / "data-key").c_str(), 1);
    velmar::store::reset_data_key_cache_for_tests();
    auto store = velmar::store::open_workspace_store(root_ / "workspace.sqlite3");
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE(velmar::store::write_entity(*store, velmar::store::EntityKind::projects,
                                            json{{"id", "project-kept"}, {"name", "Kept through the repair"}}));
    for (int i = 0; i < 400; ++i)
      ASSERT_TRUE(velmar::store::write_entity(*store, velmar::store::EntityKind::tasks,
                                              json{{"id", "task-" + std::to_string(i)}, {"status", "done"}}));
    ASSERT_TRUE(store->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  void TearDown() override {
    if (HasFailure()) std::cout << "[ damaged e2e ] output (tail):\n" << driver_.output_tail(6000) << "\n";
    driver_.stop();
  }
  void start() {
    velmar::testing::WebDriverOptions options;
    options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
    options.driver_timeout = 600s;
    driver_.start(home_.path(), options);
  }
  bool click(const std::string& css) {
    auto reply = driver_.request("POST", "/element", {{"using", "css selector"}, {"value", css}});
    if (reply.status != 200) return false;
    std::string id;
    for (auto& [key, value] : reply.body["value"].items()) id = value.get<std::string>();
    return driver_.request("POST", "/element/" + id + "/click", json::object()).status == 200;
  }
  std::string text(const std::string& css) {
    return driver_.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : '';",
                           json::array({css}))
        .get<std::string>();
  }

  velmar::testing::TempDir home_{"velmar-damaged-e2e"};
  fs::path root_;
  velmar::testing::WebDriverSession driver_;
};

TEST_F(DamagedWorkspace, RefusedAtStartRepairedAndOpenedWithTheDataBack) {
  damage_index_page(root_ / "workspace.sqlite3");
  const std::string damaged_bytes = velmar::testing::read_file(root_ / "workspace.sqlite3");

  start();
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-screen=startup][data-workspace=problem]')", 60s));
  EXPECT_NE(text(".detail-box").find("The workspace failed its startup integrity check; original data was not reset"),
            std::string::npos);
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=repair-workspace]')"));
  EXPECT_TRUE(driver_.wait_for("document.querySelector('[data-testid=restore-latest]')"));
  ASSERT_TRUE(click("[data-testid=repair-workspace]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=recovery-ready]')", 60s)) << text("main");
  EXPECT_TRUE(driver_.wait_for("document.querySelector('[data-testid=restart-app]')"));
  // Nothing in the original changed; the copy waits for the next start.
  EXPECT_EQ(velmar::testing::read_file(root_ / "workspace.sqlite3"), damaged_bytes);
  EXPECT_TRUE(fs::exists(root_ / "workspace.repair-ready"));
  driver_.stop();

  start();
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.shell[data-screen=home]')", 60s))
      << "the window shows: " << text("body") << "\nfiles left: " << [&] {
           std::string names;
           for (const auto& entry : fs::directory_iterator(root_)) names += entry.path().filename().string() + " ";
           return names;
         }();
  ASSERT_TRUE(click(".rail-item[data-view=projects]"));
  EXPECT_TRUE(driver_.wait_for("document.body.innerText.includes('Kept through the repair')", 30s));
  EXPECT_FALSE(fs::exists(root_ / "workspace.repair-ready"));
}

}  // namespace
