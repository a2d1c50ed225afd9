// app_lock through the real dispatcher on a real workspace. The user's
// answer to the password dialog is scripted by a test-only authenticator
// behind the same interface as polkit's (no test can type into polkit's
// agent); the polkit authenticator is run here against a stand-in pkcheck
// that answers with pkcheck's exit codes, and in polkit_test.cpp against the
// real polkitd.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <future>

#include "app/integration/integration_fixture.h"
#include "app/lock/app_lock.h"
#include "app/lock/polkit_authenticator.h"
#include "health/async_runtime.h"

namespace velmar::app::testing {
namespace {

// Answers password checks from a queue the test fills beforehand, and records the reason given for
// each question. Tests use the record to prove that a step asked, or that it did not. Every method
// takes the mutex, so the test can script answers while another thread asks.
class ScriptedAuthenticator : public lock::Authenticator {
 public:
  lock::Availability availability() override {
    std::lock_guard l(mutex_);
    return available_;
  }
  lock::CheckResult authenticate(const std::string& reason, std::chrono::seconds wait) override {
    std::lock_guard l(mutex_);
    asked_.push_back(reason);
    // The lock code is expected to give the user 300 seconds for every question.
    EXPECT_EQ(wait, std::chrono::seconds(300));
    // With no scripted answer left the check is refused, so a question the test did not plan for
    // can't open the lock. It is still recorded above.
    if (answers_.empty()) return lock::CheckResult::refused;
    auto a = answers_.front();
    answers_.pop_front();
    return a;
  }
  void answer(lock::CheckResult r) {
    std::lock_guard l(mutex_);
    answers_.push_back(r);
  }
  // Leaving out the reason clears the one set before.
  void set_available(bool yes, std::string reason = "") {
    std::lock_guard l(mutex_);
    available_ = {yes, std::move(reason)};
  }
  // Returns a copy made under the mutex, so the caller can read it while further questions arrive.
  std::vector<std::string> asked() {
    std::lock_guard l(mutex_);
    return asked_;
  }

 private:
  std::mutex mutex_;
  lock::Availability available_{true, ""};
  std::deque<lock::CheckResult> answers_;
  std::vector<std::string> asked_;
};

class AppLock : public IntegrationTest {
 protected:
  void SetUp() override {
    IntegrationTest::SetUp();
    // The unlocked flag is not part of the workspace and would carry over from an earlier test in
    // the same process.
    lock::reset_app_unlocked_for_tests();
    start();
    // Registered under the interface type, so a lookup of lock::Authenticator finds the scripted
    // one. The fixture shares ownership and can go on adding answers.
    app_->state().manage<lock::Authenticator>(auth_);
  }
  Answer act(const std::string& action, Json payload = nullptr) {
    return call("app_lock", {{"action", action}, {"payload", payload}});
  }
  // A failed call is reported here and gives a null value, so the caller's comparison fails too
  // instead of reading a missing result.
  Json status() {
    auto a = act("status");
    EXPECT_TRUE(a.ok()) << a.error();
    return a.ok() ? a.value() : Json();
  }
  std::shared_ptr<ScriptedAuthenticator> auth_ = std::make_shared<ScriptedAuthenticator>();
};

TEST_F(AppLock, SwitchOnLockAndUnlock) {
  // Compares the whole reply: without a stored record the lock is off with 15 minutes, and no
  // unavailableReason key is present.
  EXPECT_EQ(status(), (Json{{"enabled", false}, {"idleMinutes", 15}, {"locked", false}, {"available", "available"}}));

  auth_->answer(lock::CheckResult::refused);
  EXPECT_EQ(act("set", {{"enabled", true}, {"idleMinutes", 5}}).error(), lock::kNotConfirmed);
  // A refused switch-on must leave no record behind.
  EXPECT_EQ(read("settings", "app-lock"), std::nullopt);

  auth_->answer(lock::CheckResult::confirmed);
  auto on = act("set", {{"enabled", true}, {"idleMinutes", 5}});
  ASSERT_TRUE(on.ok()) << on.error();
  EXPECT_EQ(on.value()["locked"], false);  // switching on does not lock at once
  // The record holds only the settings. Whether the window is locked now is not stored in it.
  EXPECT_EQ(*read("settings", "app-lock"),
            (Json{{"id", "app-lock"}, {"kind", "app-lock"}, {"enabled", true}, {"idleMinutes", 5}}));
  EXPECT_EQ(auth_->asked(), (std::vector<std::string>{std::string(lock::kSwitchOnReason), std::string(lock::kSwitchOnReason)}));

  // Changing the minutes while on and unlocked asks nothing.
  EXPECT_EQ(act("set", {{"enabled", true}, {"idleMinutes", 30}}).value()["idleMinutes"], 30);
  EXPECT_EQ(auth_->asked().size(), 2u);

  EXPECT_EQ(act("lock").value()["locked"], true);
  auth_->answer(lock::CheckResult::refused);
  auto refused = act("unlock");
  // A refused unlock is a normal reply that still says locked, whereas a refused switch-on is an
  // error.
  ASSERT_TRUE(refused.ok()) << refused.error();
  EXPECT_EQ(refused.value()["locked"], true);
  auth_->answer(lock::CheckResult::confirmed);
  EXPECT_EQ(act("unlock").value()["locked"], false);
  EXPECT_EQ(auth_->asked().back(), lock::kUnlockReason);
  // Unlocking while not locked asks nothing.
  EXPECT_EQ(act("unlock").value()["locked"], false);
  // Two questions for switching on and two for unlocking; the idle minutes, the lock action and
  // the second unlock added none.
  EXPECT_EQ(auth_->asked().size(), 4u);

  // A new start is locked again.
  lock::reset_app_unlocked_for_tests();
  // The record survives the reset but the unlocked flag does not, and an enabled lock without that
  // flag counts as locked.
  EXPECT_EQ(status()["locked"], true);
}

TEST_F(AppLock, ALockedWindowChangesTheLockOnlyAfterTheCheck) {
  // Writing the record directly skips the switch-on question. As nothing has unlocked this
  // process, the window starts out locked.
  write("settings", {{"id", "app-lock"}, {"kind", "app-lock"}, {"enabled", true}, {"idleMinutes", 15}});
  ASSERT_EQ(status()["locked"], true);
  auth_->answer(lock::CheckResult::refused);
  // The error differs from kNotConfirmed, which a refused switch-on gives while the window is
  // open.
  EXPECT_EQ(act("set", {{"enabled", false}}).error(), lock::kStillLocked);
  EXPECT_EQ((*read("settings", "app-lock"))["enabled"], true);
  auth_->answer(lock::CheckResult::confirmed);
  auto off = act("set", {{"enabled", false}});
  ASSERT_TRUE(off.ok()) << off.error();
  EXPECT_EQ(off.value()["locked"], false);
  EXPECT_EQ(off.value()["enabled"], false);
  // Locking while the lock is off changes nothing.
  EXPECT_EQ(act("lock").value()["locked"], false);
}

TEST_F(AppLock, WithoutPolkitTheLockCannotBeSwitchedOnAndNeverOpensUnchecked) {
  auth_->set_available(false, "polkit is not running");
  auto refused = act("set", {{"enabled", true}});
  EXPECT_NE(refused.error().find("polkit is not running"), std::string::npos) << refused.error();
  // The switch-on fails on availability alone, before any question is put to the user.
  EXPECT_TRUE(auth_->asked().empty());
  EXPECT_EQ(status()["unavailableReason"], "polkit is not running");

  // An agent that is missing shows only when asking.
  auth_->set_available(true);
  // Availability says yes here and the missing agent comes out only as the result of the check.
  auth_->answer(lock::CheckResult::no_agent);
  EXPECT_NE(act("set", {{"enabled", true}}).error().find("no polkit authentication agent"), std::string::npos);
  EXPECT_EQ(read("settings", "app-lock"), std::nullopt);

  // A lock that is on stays locked when the check goes away.
  write("settings", {{"id", "app-lock"}, {"kind", "app-lock"}, {"enabled", true}, {"idleMinutes", 15}});
  auth_->set_available(false, "polkit is not running");
  auto s = status();
  EXPECT_EQ(s["locked"], true);
  EXPECT_EQ(s["available"], "not-set-up");
  auth_->answer(lock::CheckResult::failed);
  // A failed check, like a refused one, gives a normal reply with the window still locked.
  EXPECT_EQ(act("unlock").value()["locked"], true);
}

// Without an authentication agent nobody can ask for the password: the
// unlock says so and how to be asked in a terminal instead, the window stays
// locked, and once an agent answers the user is let in.
TEST_F(AppLock, WithoutAnAgentTheUnlockSaysHowToBeAskedAndWorksOnceOneRuns) {
  write("settings", {{"id", "app-lock"}, {"kind", "app-lock"}, {"enabled", true}, {"idleMinutes", 15}});
  auth_->answer(lock::CheckResult::no_agent);
  auto no_agent = act("unlock");
  // A missing agent is an error, unlike a refusal, because the user needs the text that explains
  // what to do.
  ASSERT_FALSE(no_agent.ok());
  EXPECT_NE(no_agent.error().find("no polkit authentication agent is running"), std::string::npos) << no_agent.error();
  // The hint names the id of the process that asks, which is this test process since the app runs
  // inside it.
  EXPECT_NE(no_agent.error().find("pkttyagent --process " + std::to_string(::getpid())), std::string::npos)
      << no_agent.error();
  EXPECT_EQ(status()["locked"], true);
  auth_->answer(lock::CheckResult::no_agent);
  // Switching the lock off while locked needs the same check, so it gives the same hint.
  EXPECT_NE(act("set", {{"enabled", false}}).error().find("pkttyagent"), std::string::npos);

  auth_->answer(lock::CheckResult::confirmed);
  auto unlocked = act("unlock");
  ASSERT_TRUE(unlocked.ok()) << unlocked.error();
  EXPECT_EQ(unlocked.value()["locked"], false);
}

// The polkit check through the dispatcher: while more unlocks wait for the
// user than the runtime has threads, other commands are still answered, and
// every waiting unlock is answered once the checks end.
class AppLockOverPolkit : public IntegrationTest {
 protected:
  void SetUp() override {
    IntegrationTest::SetUp();
    lock::reset_app_unlocked_for_tests();
    start();
    // Opening a named pipe for reading blocks until someone opens it for writing. Each interactive
    // check notes its start in a file and then stops at this pipe; the availability question exits
    // with 2 without touching it.
    ASSERT_EQ(::mkfifo((dir_ / "answer").c_str(), 0600), 0);
    // The check blocks until the test opens the pipe (the user answering);
    // the availability question is answered at once.
    velmar::testing::write_file(dir_ / "pkcheck", "#!/bin/sh\ncase \"$*\" in\n  *--allow-user-interaction*)\n    echo >> '" +
                                                      (dir_ / "started").string() + "'\n    read answer < '" +
                                                      (dir_ / "answer").string() + "'\n    exit 0;;\nesac\nexit 2\n");
    fs::permissions(dir_ / "pkcheck", fs::perms::owner_all);
    app_->state().manage<lock::Authenticator>(lock::polkit_authenticator((dir_ / "pkcheck").string()));
  }
  // Each check appends one line before it blocks, so the number of newlines is the number of
  // checks begun.
  size_t started_checks() {
    const std::string text = velmar::testing::read_file(dir_ / "started");
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
};

TEST_F(AppLockOverPolkit, WaitingChecksHoldNoThread) {
  write("settings", {{"id", "app-lock"}, {"kind", "app-lock"}, {"enabled", true}, {"idleMinutes", 15}});
  // One more than the threads: with 4 threads, 5 unlocks are sent. If each held a thread while
  // waiting, the fifth check would never start and the count would stop at 4.
  const size_t waiting = shared_runtime().thread_count() + 1;
  std::vector<std::future<Result<Json>>> unlocks;
  for (size_t i = 0; i < waiting; ++i) {
    // A promise can't be copied, so the callback shares it. It also stays alive if the test ends
    // early while a reply is still to come.
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    unlocks.push_back(promise->get_future());
    ASSERT_TRUE(main_dispatcher().dispatch("app_lock", {{"action", "unlock"}, {"payload", nullptr}},
                                           [promise](Result<Json> r) { promise->set_value(std::move(r)); }));
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (started_checks() < waiting && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // All checks must have begun before the pipe is opened, since a script that reached it after the
  // writer closed would block again.
  ASSERT_EQ(started_checks(), waiting);

  // Sent while every check is still blocked, so an answer shows that the dispatcher has a thread
  // free.
  auto status = call("app_lock", {{"action", "status"}, {"payload", nullptr}});
  ASSERT_TRUE(status.ok()) << "a status call waited behind the checks: " << status.error();
  EXPECT_EQ(status.value()["locked"], true);

  // The user answers: every check ends confirmed.
  { std::ofstream answer(dir_ / "answer"); }
  // Nothing is written to the pipe. A script waiting there meets the end of input, its read fails,
  // and it goes on to exit 0, which means confirmed.
  for (auto& unlock : unlocks) {
    ASSERT_EQ(unlock.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto reply = unlock.get();
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ((*reply)["locked"], false);
  }
}

TEST_F(AppLock, OddValues) {
  // What set makes of odd input: 7, 61, -5, 5.0 and "5" become the default 15, while 0, 30 and 60
  // are kept. An enabled that is not a boolean counts as false, and a payload that is not an
  // object counts as empty.
  struct SetCase {
    Json payload;
    bool enabled;
    unsigned idle;
  } sets[] = {
      {{{"enabled", false}, {"idleMinutes", 7}}, false, 15},  {{{"enabled", false}, {"idleMinutes", 61}}, false, 15},
      {{{"enabled", false}, {"idleMinutes", -5}}, false, 15}, {{{"enabled", false}, {"idleMinutes", 5.0}}, false, 15},
      {{{"enabled", false}, {"idleMinutes", "5"}}, false, 15}, {{{"enabled", false}, {"idleMinutes", 0}}, false, 0},
      {{{"enabled", false}, {"idleMinutes", 60}}, false, 60}, {{{"enabled", "yes"}, {"idleMinutes", 30}}, false, 30},
      {{{"idleMinutes", 30}}, false, 30},                      {Json::array({true}), false, 15},
  };
  for (const auto& c : sets) {
    auto reply = act("set", c.payload);
    ASSERT_TRUE(reply.ok()) << c.payload.dump() << ": " << reply.error();
    EXPECT_EQ(reply.value()["enabled"], c.enabled) << c.payload.dump();
    // Read from the stored record, so the replaced value is what was saved and not only what was
    // replied.
    EXPECT_EQ((*read("settings", "app-lock"))["idleMinutes"], c.idle) << c.payload.dump();
  }
  // No case switches the lock on, so none may ask for the password.
  EXPECT_TRUE(auth_->asked().empty());

  // Records written by hand.
  struct RecordCase {
    // Reading is more lenient than set: whole numbers such as 45 or 99999999999 are kept as they
    // stand, while -1, 2.5 and "60" fall back to 15. Only a real true enables the lock, so 1 and
    // "true" leave it off and unlocked.
    Json record;
    Json expected;  // enabled, idleMinutes, locked
  } records[] = {
      {{{"enabled", true}, {"idleMinutes", 45}}, {true, 45, true}},
      {{{"enabled", "true"}, {"idleMinutes", -1}}, {false, 15, false}},
      {{{"enabled", 1}, {"idleMinutes", 2.5}}, {false, 15, false}},
      {{{"idleMinutes", "60"}}, {false, 15, false}},
      {{{"enabled", nullptr}, {"idleMinutes", 99999999999}}, {false, 99999999999, false}},
  };
  for (const auto& c : records) {
    Json record = c.record;
    // Added to a copy, so the table needs to hold only the odd fields.
    record["id"] = "app-lock";
    record["kind"] = "app-lock";
    write("settings", record);
    auto s = status();
    EXPECT_EQ((Json{s["enabled"], s["idleMinutes"], s["locked"]}), c.expected) << c.record.dump();
  }

  // Action names are matched by exact case, and an empty one is not taken as status.
  EXPECT_EQ(act("Status").error(), lock::kUnknownAction);
  EXPECT_EQ(act("").error(), lock::kUnknownAction);
}

// pkcheck's exit codes as the polkit authenticator reads them.
TEST(PolkitAuthenticator, ReadsPkcheckAnswers) {
  velmar::testing::TempDir dir;
  const auto script = dir / "pkcheck";
  // Writes a script that logs its arguments and then tells the two questions apart by
  // --allow-user-interaction. With the flag it exits with check_code at once; without it, it
  // prints stderr_text and exits with availability_code.
  auto answer_with = [&](int availability_code, int check_code, const std::string& stderr_text = "") {
    velmar::testing::write_file(
        script, "#!/bin/sh\necho \"$@\" >> '" + (dir / "args").string() + "'\ncase \"$*\" in\n  *--allow-user-interaction*) exit " +
                    std::to_string(check_code) + ";;\nesac\necho '" + stderr_text + "' >&2\nexit " +
                    std::to_string(availability_code) + "\n");
    fs::permissions(script, fs::perms::owner_all);
  };
  // Made once, before the script exists. Each call runs whatever is at that path, so rewriting the
  // script changes the next answer.
  auto polkit = lock::polkit_authenticator(script.string());
  // In the first row the availability question exits 2, meaning the user would have to be asked,
  // which counts as available; the interactive check then exits 0 and is confirmed. As a check
  // result 1 and 3 are refusals, 2 is a missing agent and 4 a failure.
  struct Case {
    int availability, check;
    std::string stderr_text;
    bool available;
    const char* reason;
    lock::CheckResult result;
  } cases[] = {
      {2, 0, "", true, "", lock::CheckResult::confirmed},
      {0, 3, "", true, "", lock::CheckResult::refused},
      {2, 1, "", true, "", lock::CheckResult::refused},
      {2, 2, "", true, "", lock::CheckResult::no_agent},
      {1, 4, "Action com.velmar.app.unlock is not registered", false, "is not installed", lock::CheckResult::failed},
      {4, 4, "Error getting authority: Could not connect", false, "polkit is not running", lock::CheckResult::failed},
  };
  for (const auto& c : cases) {
    answer_with(c.availability, c.check, c.stderr_text);
    auto a = polkit->availability();
    EXPECT_EQ(a.available, c.available) << c.availability;
    // The reason has to contain the expected words, not equal them. For codes 1 and 4 it is the
    // app's own wording, not the text pkcheck printed.
    EXPECT_NE(a.reason.find(c.reason), std::string::npos) << a.reason;
    EXPECT_EQ(polkit->authenticate("Unlock", std::chrono::seconds(10)), c.result) << c.check;
  }
  const std::string args = velmar::testing::read_file(dir / "args");
  // The comma after the process id matters: pkcheck takes the start time there, which tells this
  // process from a later one with the same id.
  EXPECT_NE(args.find("--action-id com.velmar.app.unlock --process " + std::to_string(::getpid()) + ","),
            std::string::npos)
      << args;

  // A check nobody answers in time counts as refused.
  velmar::testing::write_file(script, "#!/bin/sh\nsleep 30\n");
  // The script would run for 30 seconds against a limit of one, so no exit code is there to read.
  EXPECT_EQ(polkit->authenticate("Unlock", std::chrono::seconds(1)), lock::CheckResult::refused);
  // A program that can't be started makes the check unavailable instead of throwing.
  EXPECT_FALSE(lock::polkit_authenticator((dir / "missing").string())->availability().available);
}

}  // namespace
}  // namespace velmar::app::testing
