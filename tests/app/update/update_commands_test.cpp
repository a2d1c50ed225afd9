// update_check and update_install through the real dispatcher on a real
// workspace, against a loopback update server serving signed and tampered
// packages. The "installed program" is a file of the test's own; the one
// install that gets as far as the restart carries a package that the kernel
// cannot start, so the test process is never replaced (the real restart is
// shown by the window test).
#include <gtest/gtest.h>

#include "app/integration/integration_fixture.h"
#include "app/update/update_commands.h"
#include "app/window/application_config.h"
#include "platform/gtk/plugins.h"
#include "update_server.h"

namespace velmar::app::testing {
namespace {

using update_testing::Answer;
using update_testing::SigningKey;
using update_testing::UpdateServer;

// Tests reach the updater through call() and steer it by changing what the server answers between
// calls. The key, the folder and the server are new for each test, so a signature or an address
// from one test means nothing in the next.
class UpdateCommands : public IntegrationTest {
 protected:
  void SetUp() override {
    IntegrationTest::SetUp();
    // The slot is reached through a free function rather than through the app, so an update left
    // pending by one test would be found by the next. It is emptied before the app starts and once
    // more in TearDown, also after a test that poisoned it.
    update::pending_update_slot().clear_for_tests();
    installed_ = dir_ / "velmar";
    velmar::testing::write_file(installed_, "old program");
    fs::permissions(installed_, fs::perms::owner_all);
    start();
    // Address, key and program path all belong to this test, so a check cannot leave the loopback
    // server and an install can replace nothing but the file in dir_.
    auto settings = std::make_shared<gtk::UpdaterSettings>();
    settings->endpoints = {server_.url("/latest.json")};
    settings->public_key = key_.public_key();
    settings->installed_program = installed_;
    settings->restart_arguments = {installed_.string()};
    app_->state().manage<gtk::UpdaterSettings>(settings);
  }
  void TearDown() override {
    update::pending_update_slot().clear_for_tests();
    IntegrationTest::TearDown();
  }

  // Announces `version` with a package at /package whose signature is `signature`.
  void announce(const std::string& version, const std::string& signature, Json extra = Json::object()) {
    // Nothing here compares the signature with what /package serves: the two are set separately,
    // which lets a test announce a mismatch. Until a test sets /package, the server answers 404
    // for it.
    Json doc = {{"version", version},
                {"notes", "Notes"},
                {"platforms", {{update::platform_target(), {{"url", server_.url("/package")}, {"signature", signature}}}}}};
    // A merge patch adds or replaces members by name, and a null in `extra` would remove one.
    doc.merge_patch(extra);
    server_.set("/latest.json", {200, doc.dump()});
  }
  std::string program() { return velmar::testing::read_file(installed_); }
  // The error code keeps a missing backups folder from throwing: the iterator is then at its end
  // and the count is 0. The comparison adds 1 for a .sqlite3 file and 0 for anything else.
  size_t safety_copies() {
    std::error_code ec;
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(root() / "backups", ec)) n += e.path().extension() == ".sqlite3";
    return n;
  }

  velmar::testing::TempDir dir_{"velmar-update"};
  fs::path installed_;
  SigningKey key_;
  UpdateServer server_;
  // It has neither an ELF header nor a #! line, so the kernel refuses to execute it even though
  // its signature is good.
  const std::string package_ = "not a program the kernel can start\n";
};

TEST_F(UpdateCommands, CheckRepliesTheUpdateAndKeepsItPending) {
  const Json languages = {{"cs", "Opravy"}, {"en", "Fixes"}};
  announce("9.0.0", key_.sign(package_), {{"notesByLanguage", languages}});
  auto found = call("update_check", Json::object());
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(found.value(), (Json{{"version", "9.0.0"}, {"notes", "Notes"}, {"notesByLanguage", languages}}));

  // A later check that finds nothing clears the pending update; install
  // then checks again by itself.
  announce(std::string(window::kVersion), key_.sign(package_));
  // The announced version equals the running one and so is not newer. That is a normal outcome:
  // the reply is a null value, not an error.
  auto none = call("update_check", Json::object());
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none.value().is_null());
  EXPECT_EQ(call("update_install", Json::object()).error(), update::kCheckFirst);

  // No package for this platform: the check finds nothing, the install's own
  // check fails.
  server_.set("/latest.json", {200, Json{{"version", "9.0.0"}, {"platforms", {{"linux-riscv1", Json::object()}}}}.dump()});
  EXPECT_TRUE(call("update_check", Json::object()).value().is_null());
  EXPECT_TRUE(call("update_install", Json::object()).error().starts_with(update::kCouldNotCheck));

  // The version can be read before the text breaks off, but the document is refused as a whole.
  server_.set("/latest.json", {200, "{\"version\": \"9.0.0\", garbage"});
  auto garbage = call("update_check", Json::object());
  EXPECT_TRUE(garbage.error().starts_with(std::string(update::kCouldNotCheck) + ": the update information is not valid JSON"))
      << garbage.error();
  // The package is fetched by an install that has an update to install. None of the calls above
  // got that far.
  EXPECT_EQ(server_.hits("/package"), 0);
}

TEST_F(UpdateCommands, BadPackagesReplaceNothingAndStayPending) {
  announce("9.0.0", key_.sign(package_));
  ASSERT_TRUE(call("update_check", Json::object()).ok());
  SigningKey stranger;
  struct Case {
    const char* name;
    Answer package;
    const char* reason;
  } cases[] = {
      {"bad signature", {200, package_ + "tampered"}, "does not match"},
      {"truncated", {200, package_.substr(0, 10), "", package_.size()}, "cut short"},
      {"redirect to another host", {302, "", "http://localhost:" + std::to_string(server_.port()) + "/package"},
       "another host"},
      {"missing", {404, ""}, "HTTP 404"},
  };
  for (const auto& c : cases) {
    server_.set("/package", c.package);
    auto reply = call("update_install", Json::object());
    // The start of the message tells which stage failed, the text searched for below tells why.
    // Without the second check, a row could pass by failing for another row's reason.
    EXPECT_TRUE(reply.error().starts_with(update::kDownloadFailed)) << c.name << ": " << reply.error();
    EXPECT_NE(reply.error().find(c.reason), std::string::npos) << c.name << ": " << reply.error();
    EXPECT_EQ(program(), "old program") << c.name;
  }
  // Each retry took the pending update: the information was read once.
  EXPECT_EQ(server_.hits("/latest.json"), 1);

  // A signature for another file, and one by another key.
  for (const std::string& signature : {key_.sign("another file"), stranger.sign(package_)}) {
    server_.set("/package", {200, package_});
    announce("9.0.0", signature);
    // The signature travels in the update information and not with the package, so a new check has
    // to replace the pending update before the install can see the new signature.
    ASSERT_TRUE(call("update_check", Json::object()).ok());
    EXPECT_TRUE(call("update_install", Json::object()).error().starts_with(update::kDownloadFailed));
    EXPECT_EQ(program(), "old program");
  }
  // The workspace is copied and the program moved aside after the package has passed its checks,
  // so refused packages leave neither a copy nor a previous program.
  EXPECT_EQ(safety_copies(), 0u);
  EXPECT_FALSE(fs::exists(gtk::previous_program_path(installed_)));
}

TEST_F(UpdateCommands, ActiveWorkBlocksInstalling) {
  announce("9.0.0", key_.sign(package_));
  server_.set("/package", {404, ""});  // a gate that lets through reaches the download
  // The rows run in order on one workspace, and rows of a kind share an id, so each write takes
  // the place of the record before it. The last tasks row does not block, which leaves the team
  // run alone to decide the settings rows. Status is compared with its case: "Running" does not
  // count as running.
  struct Case {
    const char* kind;
    Json record;
    bool blocks;
  } cases[] = {
      {"tasks", {{"id", "t1"}, {"status", "queued"}}, true},
      {"tasks", {{"id", "t1"}, {"status", "running"}}, true},
      {"tasks", {{"id", "t1"}, {"status", "waiting-approval"}}, false},
      {"tasks", {{"id", "t1"}, {"status", "Running"}}, false},
      {"settings", {{"id", "team-run:1"}, {"kind", "team-run"}, {"status", "running"}}, true},
      {"settings", {{"id", "team-run:1"}, {"kind", "team-run"}, {"status", "finished"}}, false},
  };
  for (const auto& c : cases) {
    write(c.kind, c.record);
    auto reply = call("update_install", Json::object());
    if (c.blocks) {
      EXPECT_EQ(reply.error(), update::kActiveWork) << c.record.dump();
    } else {
      EXPECT_TRUE(reply.error().starts_with(update::kDownloadFailed)) << c.record.dump() << ": " << reply.error();
    }
  }
  write("tasks", {{"id", "t1"}, {"status", "completed"}});
  // No stored record blocks at this point, so the refusal below can come only from work registered
  // with the running services.
  auto work = requests_services()->tasks->register_work("restore:x");
  ASSERT_TRUE(work);
  EXPECT_EQ(call("update_install", Json::object()).error(), update::kActiveWork);
  ASSERT_TRUE(requests_services()->tasks->remove_work("restore:x"));
  EXPECT_EQ(program(), "old program");
}

TEST_F(UpdateCommands, InstallTakesASafetyCopyReplacesAndPutsTheOldProgramBackWhenTheNewOneCannotStart) {
  announce("9.0.0", key_.sign(package_));
  server_.set("/package", {200, package_});
  // Without an earlier check: install checks by itself.
  auto reply = call("update_install", Json::object());
  EXPECT_TRUE(reply.error().starts_with(update::kInstallFailed)) << reply.error();
  EXPECT_NE(reply.error().find("could not be started"), std::string::npos) << reply.error();
  // The copy of the workspace stays after the failed install; it is the program file alone that is
  // put back.
  EXPECT_EQ(safety_copies(), 1u);
  EXPECT_EQ(program(), "old program");
  EXPECT_FALSE(fs::exists(gtk::previous_program_path(installed_)));
}

TEST_F(UpdateCommands, UnusableSettingsAndAPoisonedSlot) {
  announce("9.0.0", key_.sign(package_));
  update::pending_update_slot().poison_for_tests();
  EXPECT_EQ(call("update_check", Json::object()).error(), update::kUpdatesBusy);
  EXPECT_EQ(call("update_install", Json::object()).error(), update::kUpdatesBusy);
  // The slot has to be usable again before the key is tested, or kUpdatesBusy would hide the error
  // about the key.
  update::pending_update_slot().clear_for_tests();
  // The key changes after the app has started and the next check reports it, so the settings are
  // read when a command runs.
  app_->state().try_get<gtk::UpdaterSettings>()->public_key = "not a key";
  EXPECT_TRUE(call("update_check", Json::object()).error().starts_with(update::kUpdatesNotAvailable));
}

}  // namespace
}  // namespace velmar::app::testing
