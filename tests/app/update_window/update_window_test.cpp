// The real velmar window under Xvfb, driven through WebKitWebDriver.
//
// The lock screen: a workspace whose app-lock record is on opens locked.
// The machine runs no polkitd, so the real polkit check reports that it
// cannot ask, and the window stays locked and says why; the screenshot is
// kept under <build>/screenshots/update-lock/.
//
// The update: a copy of the velmar program is started with a loopback
// update address and a public key the test made; it checks, downloads the
// signed package (the same program with a marker appended), replaces itself
// beside itself and restarts into the new file, which removes the copy of
// the old one when it starts.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/update/update_info.h"
#include "app/update/update_server.h"
#include "app/window/application_config.h"
#include "app/update/updater.h"
#include "platform/gtk/plugins.h"
#include "platform/process.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_store.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

bool window_tests_possible() {
  return velmar::testing::webdriver_installed() && !velmar::app::window::embedded_assets().script_hashes.empty();
}

velmar::testing::WebDriverOptions window_options() {
  velmar::testing::WebDriverOptions options;
  options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
  options.driver_timeout = 600s;
  return options;
}

TEST(LockWindow, AWorkspaceWithTheLockOnOpensLocked) {
  if (!window_tests_possible()) GTEST_SKIP() << "WebKitWebDriver, Xvfb or the built interface is missing";
  velmar::testing::TempDir home("velmar-lock-window");
  const fs::path root = home / "data" / "com.velmar.app";
  fs::create_directories(root);
  ::setenv("VELMAR_DATA_KEY_FILE", (home / "data-key").c_str(), 1);
  velmar::store::reset_data_key_cache_for_tests();
  {
    auto store = velmar::store::open_workspace_store(root / "workspace.sqlite3");
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE(velmar::store::write_entity(*store, "settings",
                                            {{"id", "app-lock"}, {"kind", "app-lock"}, {"enabled", true}, {"idleMinutes", 45}}));
  }
  velmar::testing::WebDriverSession driver;
  driver.start(home.path(), window_options());
  ASSERT_TRUE(driver.wait_for("!!document.querySelector('[data-screen=locked]')", 60s)) << driver.output_tail(4000);
  EXPECT_EQ(driver.execute("return document.querySelector('.rail');"), nullptr);
  const std::string text = driver.execute("return document.body.innerText;").get<std::string>();
  EXPECT_NE(text.find("Velmar is locked"), std::string::npos) << text;
  EXPECT_NE(text.find("polkit"), std::string::npos) << text;

  // Unlocking without a working check leaves it locked.
  driver.execute("document.querySelector('[data-testid=unlock]').click(); return true;");
  EXPECT_TRUE(driver.wait_for("document.body.innerText.includes('Try again')", 30s));
  EXPECT_TRUE(driver.wait_for("!!document.querySelector('[data-screen=locked]')", 2s));

  const fs::path shots = velmar::testing::build_dir() / "screenshots" / "update-lock";
  fs::create_directories(shots);
  std::string png;
  driver.screenshot(300ms, png);
  ASSERT_FALSE(png.empty());
  velmar::testing::write_file(shots / "lock-screen.png", png);
  driver.stop();
}

fs::path program_of(int pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
}

// The live window process whose program is `program`, or 0. Velmar's own
// forks (its child guard) run the same program, and after the process
// numbers wrap they may come first in /proc, so the window is the one
// whose parent runs something else.
int process_of(const fs::path& program) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    if (program_of(pid) != program || !velmar::testing::process_running(pid)) continue;
    const auto stat = velmar::testing::process_stat(pid);
    if (stat && program_of(stat->parent) != program) return pid;
  }
  return 0;
}

// The children of a process, over all its threads.
std::vector<int> children_of(int pid) {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream list(velmar::testing::read_file(task.path() / "children"));
    for (int child = 0; list >> child;) found.push_back(child);
  }
  return found;
}

TEST(UpdateWindow, InstallsASignedPackageAndRestartsIntoIt) {
  if (!window_tests_possible()) GTEST_SKIP() << "WebKitWebDriver, Xvfb or the built interface is missing";
  velmar::testing::TempDir home("velmar-update-window");
  const fs::path program = home / "bin" / "velmar";
  fs::create_directories(program.parent_path());
  fs::copy_file(velmar::testing::velmar_binary(), program);
  // Only the program: it carries its window module, so the update, which
  // replaces this one file, restarts into a whole window.
  // A sanitizer build with its debug information outgrows the largest
  // package the updater takes; the program runs the same without it.
  velmar::platform::ProcessSpec strip;
  strip.program = "strip";
  strip.args = {"--strip-debug", program.string()};
  auto stripped = velmar::platform::run_process(strip);
  ASSERT_TRUE(stripped && stripped->succeeded()) << (stripped ? stripped->standard_error : stripped.error().message);
  const std::string package = velmar::testing::read_file(program) + "\nvelmar update test package\n";
  ASSERT_LT(package.size(), velmar::app::update::kMaxPackageBytes);

  velmar::update_testing::SigningKey key;
  velmar::update_testing::UpdateServer server;
  const json languages = {{"cs", "Nová verze"}, {"en", "A new version"}};
  server.set("/latest.json",
             {200, json{{"version", "99.0.0"},
                        {"notes", "A new version"},
                        {"notesByLanguage", languages},
                        {"platforms",
                         {{velmar::app::update::platform_target(),
                           {{"url", server.url("/velmar")}, {"signature", key.sign(package)}}}}}}
                       .dump()});
  server.set("/velmar", {200, package});

  auto options = window_options();
  options.binary = program;
  options.environment["HALYX_UPDATE_URL"] = server.url("/latest.json");
  options.environment["VELMAR_TEST_UPDATE_PUBKEY"] = key.public_key();
  velmar::testing::WebDriverSession driver;
  driver.start(home.path(), options);
  ASSERT_TRUE(driver.wait_for("!!document.querySelector('.shell')", 60s)) << driver.output_tail(4000);
  const int before = process_of(program);
  ASSERT_NE(before, 0);

  auto found = driver.call({{"name", "update_check"}, {"args", json::object()}});
  ASSERT_TRUE(found.contains("ok")) << found.dump();
  EXPECT_EQ(found["ok"], (json{{"version", "99.0.0"}, {"notes", "A new version"}, {"notesByLanguage", languages}}));

  // As the user does it: Settings, check, install.
  driver.execute("document.querySelector('[data-view=settings]').click(); return true;");
  ASSERT_TRUE(driver.wait_for("!!document.querySelector('[data-testid=update-check]')", 30s));
  driver.execute("document.querySelector('[data-testid=update-check]').click(); return true;");
  ASSERT_TRUE(driver.wait_for("(document.querySelector('[data-testid=update-found]')?.innerText ?? '').includes('99.0.0')", 60s))
      << driver.execute("return document.body.innerText;").dump();
  EXPECT_NE(driver.execute("return document.querySelector('[data-testid=update-found]').innerText;").get<std::string>().find(
                "A new version"),
            std::string::npos);
  std::string png;
  driver.screenshot(300ms, png);
  if (!png.empty()) {
    fs::create_directories(velmar::testing::build_dir() / "screenshots" / "update-lock");
    velmar::testing::write_file(velmar::testing::build_dir() / "screenshots" / "update-lock" / "update-found.png", png);
  }
  // The install never answers: the process becomes the new program.
  driver.execute("document.querySelector('[data-testid=update-install]').click(); return true;");
  const auto deadline = std::chrono::steady_clock::now() + 180s;
  const fs::path previous = velmar::gtk::previous_program_path(program);
  bool replaced = false;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    replaced = fs::file_size(program, ec) == package.size() && !fs::exists(previous);
    if (replaced) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(replaced) << driver.output_tail(4000);
  EXPECT_EQ(velmar::testing::read_file(program), package);
  // The same process, now running the new file; the old one was kept until
  // it started and is gone.
  EXPECT_TRUE(velmar::testing::process_running(before));
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(before) + "/exe", ec), program);
  EXPECT_FALSE(fs::exists(previous));
  // Nothing the old program started is left defunct under the new one: one
  // that ends now is reaped as it ends.
  std::string defunct;
  const auto no_defunct_child = [&] {
    defunct.clear();
    for (const int child : children_of(before)) {
      const auto stat = velmar::testing::process_stat(child);
      if (stat && stat->state == 'Z')
        defunct += std::to_string(child) + " " + velmar::testing::read_file("/proc/" + std::to_string(child) + "/comm");
    }
    return defunct.empty();
  };
  const auto reaped_by = std::chrono::steady_clock::now() + 10s;
  while (!no_defunct_child() && std::chrono::steady_clock::now() < reaped_by) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(defunct.empty()) << "defunct children: " << defunct;
  // The safety copy of the workspace was taken first.
  size_t copies = 0;
  for (const auto& e : fs::directory_iterator(home / "data" / "com.velmar.app" / "backups", ec))
    copies += e.path().filename().string().starts_with("workspace-auto-") ? 0 : 1;
  EXPECT_EQ(copies, 1u);
  driver.stop();
}

// A large package on a slow line: the window shows how far the download
// came, with the whole size and the speed, while it moves, and Stop ends it;
// nothing is installed.
TEST(UpdateWindow, ALargeDownloadShowsItsProgressAndIsStopped) {
  if (!window_tests_possible()) GTEST_SKIP() << "WebKitWebDriver, Xvfb or the built interface is missing";
  velmar::testing::TempDir home("velmar-update-progress");
  const std::string package(24u << 20, 'v');
  velmar::update_testing::SigningKey key;
  velmar::update_testing::UpdateServer server;
  // Signed for other bytes: had it come whole, nothing would be installed.
  server.set("/latest.json",
             {200, json{{"version", "99.0.0"},
                        {"notes", "A large one"},
                        {"platforms",
                         {{velmar::app::update::platform_target(),
                           {{"url", server.url("/large")}, {"signature", key.sign("other bytes")}}}}}}
                       .dump()});
  server.set("/large", {.status = 200, .body = package, .piece = 64u << 10, .pause = 40ms});

  auto options = window_options();
  options.environment["HALYX_UPDATE_URL"] = server.url("/latest.json");
  options.environment["VELMAR_TEST_UPDATE_PUBKEY"] = key.public_key();
  velmar::testing::WebDriverSession driver;
  driver.start(home.path(), options);
  ASSERT_TRUE(driver.wait_for("!!document.querySelector('.shell')", 60s)) << driver.output_tail(4000);
  driver.execute("document.querySelector('[data-view=settings]').click(); return true;");
  ASSERT_TRUE(driver.wait_for("!!document.querySelector('[data-testid=update-check]')", 30s));
  driver.execute("document.querySelector('[data-testid=update-check]').click(); return true;");
  ASSERT_TRUE(driver.wait_for("!!document.querySelector('[data-testid=update-install]')", 60s))
      << driver.execute("return document.body.innerText;").dump();
  driver.execute("document.querySelector('[data-testid=update-install]').click(); return true;");

  const std::string shown = "document.querySelector('[data-testid=update-progress] progress')?.value ?? 0";
  ASSERT_TRUE(driver.wait_for(shown + " > 0", 60s)) << driver.execute("return document.body.innerText;").dump();
  const double first = driver.execute("return " + shown + ";").get<double>();
  ASSERT_TRUE(driver.wait_for(shown + " > " + std::to_string(first), 60s)) << "the progress did not move";
  const std::string text =
      driver.execute("return document.querySelector('[data-testid=update-progress]').innerText;").get<std::string>();
  EXPECT_NE(text.find(" of 24 MB"), std::string::npos) << text;
  EXPECT_NE(text.find("/s"), std::string::npos) << text;
  driver.execute("document.querySelector('[data-testid=update-progress]').scrollIntoView({block: 'center'}); return true;");
  std::string png;
  driver.screenshot(300ms, png);
  if (!png.empty()) {
    fs::create_directories(velmar::testing::build_dir() / "screenshots" / "update-lock");
    velmar::testing::write_file(velmar::testing::build_dir() / "screenshots" / "update-lock" / "update-progress.png", png);
  }
  driver.execute("document.querySelector('[data-action=stop-update]').click(); return true;");
  ASSERT_TRUE(driver.wait_for("!!document.querySelector('[data-testid=update-stopped]') && "
                              "!document.querySelector('[data-testid=update-progress]')",
                              30s))
      << driver.execute("return document.body.innerText;").dump();
  EXPECT_EQ(driver.execute("return document.querySelector('[data-testid=update-settings] [role=alert]')?.innerText ?? '';"),
            "");
  EXPECT_EQ(server.hits("/large"), 1);
  driver.stop();
}

}  // namespace
