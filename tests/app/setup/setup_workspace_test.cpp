/*
 * Checks the setup step against real folders, databases and locks, first inside this process and
 * then between separate ones. Each test prepares the data folder and the profile variable, builds
 * a `FakeApp`, runs `setup_workspace`, and reads the outcome from the managed state. A refused
 * profile or an uncreatable root fails the step itself, whereas a database or lock problem lets it
 * succeed and is reported in the start-up status. The environment is shared by the whole process,
 * so it must be set before the app is built or a child is started.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include "app/setup/setup_workspace.h"
#include "app/setup/window_log.h"
#include "fake_app.h"
#include "health/startup_status.h"
#include "health/workspace_services.h"
#include "platform/process.h"
#include "store/conversations.h"
#include "store/entities.h"
#include "store/preferences.h"
#include "store/search_index.h"
#include "store/workspace_lock.h"
#include "support/test_support.h"

namespace velmar::app {
namespace {
namespace fs = std::filesystem;
using velmar::testing::FakeApp;
using velmar::testing::TempDir;

// Compared as text with the dumped answer, so the keys must stay in alphabetical order and without
// spaces, as the JSON library writes them.
const char* kSuccess = R"({"error":null,"locked":false,"recoverable":true,"redirected":null})";
const char* kLocked =
    R"({"error":"Workspace is already open or its lock is unavailable","locked":true,"recoverable":false,"redirected":null})";

// GoogleTest builds a new fixture object for each test, so `data_` starts afresh every time, while
// the static `keys_` is shared by the whole suite.
class SetupWorkspace : public ::testing::Test {
 protected:
  // `FakeApp` reads XDG_DATA_HOME in its constructor, so this has to run before a test creates
  // one. A profile inherited from the caller's environment is dropped for the same reason.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    ::unsetenv(std::string(kProfileVariable).c_str());
    // The helper does not overwrite a key file variable that is already set, so the first value
    // stays in force for later tests.
    velmar::testing::use_test_data_key(keys_.path());
    clear_window_log_path_for_tests();
  }
  void TearDown() override { ::unsetenv(std::string(kProfileVariable).c_str()); }
  // Must match the folder that the default `FakeApp` constructor derives from XDG_DATA_HOME.
  fs::path app_dir() const { return data_ / "com.velmar.app"; }
  static std::string status_of(FakeApp& app) {
    auto status = app.state().try_get<health::StartupStatus>();
    return status ? status->answer().dump() : "<none>";
  }
  TempDir data_;
  static TempDir keys_;
};
TempDir SetupWorkspace::keys_("velmar-setup-keys");

TEST_F(SetupWorkspace, NoProfileUsesTheDataFolderAndTakesTheLock) {
  FakeApp app;
  ASSERT_TRUE(setup_workspace(app));
  EXPECT_EQ(status_of(app), kSuccess);
  EXPECT_TRUE(app.titles().empty());
  EXPECT_TRUE(fs::exists(app_dir() / "workspace.instance.lock"));
  EXPECT_TRUE(fs::exists(app_dir() / "workspace.sqlite3"));
  EXPECT_EQ(app.state().try_get<health::StartupStatus>()->root, app_dir());
  EXPECT_NE(app.state().try_get<WorkspaceInstanceLock>(), nullptr);
  EXPECT_NE(app.state().try_get<health::WorkspaceServices>(), nullptr);
  EXPECT_NE(app.state().try_get<store::PreferencesStore>(), nullptr);
  EXPECT_EQ(window_log_path(), app_dir() / "window.log");
  // The lock is held: a second open of the same root in this process fails.
  EXPECT_FALSE(take_instance_lock(app_dir()));
}

TEST_F(SetupWorkspace, ProfileGetsItsOwnRootAndTitle) {
  ::setenv(std::string(kProfileVariable).c_str(), "test-1", 1);
  FakeApp app;
  ASSERT_TRUE(setup_workspace(app));
  EXPECT_EQ(status_of(app), kSuccess);
  EXPECT_TRUE(fs::is_directory(app_dir() / "workspaces" / "test-1"));
  EXPECT_TRUE(fs::exists(app_dir() / "workspaces" / "test-1" / "workspace.instance.lock"));
  // The title is set only for a named profile; the test without one expects no titles at all.
  EXPECT_EQ(app.titles(), (std::vector<std::string>{"Velmar \u2014 TEST \u00b7 test-1"}));
}

// Under the common umask 022 other local users must still read nothing: the
// folders are owner-only, the databases and the lock owner-only files, and
// an older folder left open is narrowed.
TEST_F(SetupWorkspace, TheDataFolderAndItsDatabasesAreTheOwnersAlone) {
  // With this mask, folders made with default modes would be 0755 and files 0644, so 0700 and 0600
  // below prove that setup narrows them itself.
  const mode_t saved = ::umask(022);
  fs::create_directories(app_dir());
  fs::permissions(app_dir(), fs::perms(0755));
  ::setenv(std::string(kProfileVariable).c_str(), "test-1", 1);
  FakeApp app;
  // The result is kept and asserted only after the old mask is back, because a failed ASSERT
  // leaves the function and would pass the changed mask on to later tests.
  const bool ok = static_cast<bool>(setup_workspace(app));
  ::umask(saved);
  ASSERT_TRUE(ok);
  ASSERT_EQ(status_of(app), kSuccess);
  auto mode = [](const fs::path& path) { return static_cast<unsigned>(fs::status(path).permissions()) & 0777u; };
  const fs::path root = app_dir() / "workspaces" / "test-1";
  for (const fs::path& folder : {app_dir(), app_dir() / "workspaces", root}) EXPECT_EQ(mode(folder), 0700u) << folder;
  size_t databases = 0;
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    // Searching for ".sqlite3" anywhere in the name also takes in SQLite's side files, such as
    // those ending in "-wal" and "-shm". Only names that end in it count as databases.
    if (!entry.is_regular_file() || (name.find(".sqlite3") == std::string::npos && !name.ends_with(".lock"))) continue;
    EXPECT_EQ(mode(entry.path()), 0600u) << name;
    if (name.ends_with(".sqlite3")) ++databases;
  }
  // Without this, a folder with no database would pass, since the loop would have nothing to
  // check.
  EXPECT_GT(databases, 0u);
}

TEST_F(SetupWorkspace, InvalidProfilesStopTheStartWithoutSideEffects) {
  // An empty value is refused, unlike an unset one. The others are one character over the limit of
  // 40, or hold a character outside ASCII letters, digits and the hyphen, including a trailing
  // newline.
  const std::vector<std::string> bad = {"", std::string(41, 'a'), "a_b", "a.b", "a/b", "caf\xc3\xa9", " a", "a\n"};
  for (const auto& profile : bad) {
    ::setenv(std::string(kProfileVariable).c_str(), profile.c_str(), 1);
    FakeApp app;
    auto r = setup_workspace(app);
    ASSERT_FALSE(r) << profile;
    EXPECT_EQ(r.error().message, "Invalid workspace profile name") << profile;
    EXPECT_EQ(app.state().try_get<health::StartupStatus>(), nullptr);
    EXPECT_TRUE(app.titles().empty());
    // The folder is not cleared between rounds, so the first profile that creates anything is the
    // one named in the failure.
    EXPECT_FALSE(fs::exists(app_dir())) << profile << ": something was created";
  }
}

TEST_F(SetupWorkspace, ProfileRulesAtTheEdges) {
  EXPECT_TRUE(is_valid_profile_name(std::string(40, 'Z')));
  EXPECT_TRUE(is_valid_profile_name("a-B-9"));
  EXPECT_FALSE(is_valid_profile_name(std::string(41, 'a')));
  // Not UTF-8: the variable counts as unset.
  auto loc = resolve_workspace_root("/data", std::string("\xff\xfe"));
  // The bytes are not valid UTF-8, so the result is the base folder with no profile. The accented
  // name in the test above is valid UTF-8 and is refused instead.
  ASSERT_TRUE(loc);
  EXPECT_EQ(loc->root, fs::path("/data"));
  EXPECT_FALSE(loc->profile);
}

TEST_F(SetupWorkspace, UncreatableRootFailsTheStep) {
  velmar::testing::write_file(data_ / "com.velmar.app", "a file where the folder should be");
  FakeApp app;
  EXPECT_FALSE(setup_workspace(app));
}

TEST_F(SetupWorkspace, DatabaseFailuresAreStatusNotStepFailures) {
  // A folder stands where a database file is expected, and SQLite cannot open a folder as a
  // database.
  fs::create_directories(app_dir() / "halyx-v1.sqlite3");
  FakeApp app;
  ASSERT_TRUE(setup_workspace(app));
  auto status = app.state().try_get<health::StartupStatus>();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->error);
  EXPECT_FALSE(status->recoverable);
  EXPECT_FALSE(status->locked);
  EXPECT_EQ(app.state().try_get<health::WorkspaceServices>(), nullptr);
}

TEST_F(SetupWorkspace, WorkspaceFailureAfterPreferencesIsRecoverable) {
  fs::create_directories(app_dir());
  // A page of 0x01 bytes lacks the SQLite file header, so the workspace database cannot be read.
  // The preferences store is still registered, and the status says recoverable.
  velmar::testing::write_file(app_dir() / "workspace.sqlite3", std::string(4096, '\x01'));
  FakeApp app;
  ASSERT_TRUE(setup_workspace(app));
  auto status = app.state().try_get<health::StartupStatus>();
  ASSERT_TRUE(status && status->error);
  EXPECT_TRUE(status->recoverable);
  EXPECT_NE(app.state().try_get<store::PreferencesStore>(), nullptr);
  EXPECT_EQ(app.state().try_get<health::WorkspaceServices>(), nullptr);
}

// A workspace from before automatic titles: its untitled chat is named at
// start from its oldest request, with the Markdown marks gone and the title
// searchable; a title the user gave stays.
TEST_F(SetupWorkspace, OlderUntitledChatsAreNamedOnceFromTheirFirstRequest) {
  // Declared outside the block because the ids are needed after the seeding store has closed.
  std::string untitled, renamed;
  {
    fs::create_directories(app_dir());
    auto store = store::open_workspace_store(app_dir() / "workspace.sqlite3");
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE(store::write_entity(*store, "accounts", {{"id", "acc"}, {"provider", "codex"}}));
    untitled = store::create_native_chat(*store, "acc", "", "").value();
    renamed = store::create_native_chat(*store, "acc", "", "").value();
    ASSERT_TRUE(store::update_conversation_organization(*store, renamed, {{"title", "Mine"}}));
    // The later request is written first, so choosing by insertion order would give "A later
    // request". Choosing the lowest `createdAt`, 10 against 20, gives t1.
    const nlohmann::json tasks[] = {
        {{"id", "t2"}, {"conversationId", untitled}, {"createdAt", 20}, {"prompt", "A later request"}},
        {{"id", "t1"},
         {"conversationId", untitled},
         {"createdAt", 10},
         {"prompt", "\n## **Quarterly** numbers for the `north` region, with every branch and every month\nmore"}},
        {{"id", "t3"}, {"conversationId", renamed}, {"createdAt", 5}, {"prompt", "Whatever"}},
    };
    // Each task is copied because the array is const and the status is added here.
    for (nlohmann::json task : tasks) {
      task["status"] = "completed";
      ASSERT_TRUE(store::write_entity(*store, "tasks", task));
    }
  }
  FakeApp app;
  ASSERT_TRUE(setup_workspace(app));
  ASSERT_EQ(status_of(app), kSuccess);
  auto services = app.state().try_get<health::WorkspaceServices>();
  ASSERT_NE(services, nullptr);
  // The guard must outlive every use of the `store` reference taken from it.
  auto guard = store::lock_workspace(services->store);
  ASSERT_TRUE(guard);
  store::WorkspaceStore& store = guard->store();
  // The heading, bold and code marks are gone, and so is the second line, "more". The cut falls
  // between words: 57 characters up to "branch", then the ellipsis.
  EXPECT_EQ(store::read_conversation_organization(store, untitled).value()["title"],
            "Quarterly numbers for the north region, with every branch\u2026");
  EXPECT_EQ(store::read_conversation_organization(store, renamed).value()["title"], "Mine");
  // This settings record marks the naming as done.
  auto marker = store::read_entity(store, "settings", "migration:titles-backfilled");
  ASSERT_TRUE(marker && marker->has_value());
  EXPECT_EQ((**marker)["kind"], "migration");
  // The two words are not next to each other in the title, so the hit shows that they are matched
  // separately and not as a phrase.
  auto found = store::search_conversations(store, {.query = "Quarterly branch"});
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_EQ((*found)["total"], 1);
  EXPECT_EQ((*found)["items"][0]["id"], untitled);
}

// ---- Two real processes on one workspace ------------------------------------

struct Instance {
  platform::ChildProcess child;
  std::string line;
};

// Starts the setup program and reads its status line.
Instance start_instance() {
  platform::ProcessSpec spec;
  spec.program = VELMAR_SETUP_INSTANCE;
  spec.keep_own_settings = true;
  auto child = platform::spawn_process(spec);
  EXPECT_TRUE(child) << (child ? "" : child.error().message);
  Instance inst{std::move(*child), {}};
  // Reading byte by byte stops exactly at the newline, while the child lives on with its output
  // open. The child prints only after its setup step, so when this returns the lock has been taken
  // or refused. End of output also ends the loop.
  char c;
  while (::read(inst.child.stdout_fd(), &c, 1) == 1 && c != '\n') inst.line += c;
  return inst;
}

TEST_F(SetupWorkspace, SecondProcessOnTheSameRootGetsTheLockedStatus) {
  Instance first = start_instance();
  EXPECT_EQ(first.line, std::string("status ") + kSuccess + " services yes");

  Instance second = start_instance();
  // A held lock does not fail the step, so the second process prints a status and not a "failed"
  // line, but it gets no services.
  EXPECT_EQ(second.line, std::string("status ") + kLocked + " services no");
  // Closing its input ends the child's read loop, so it exits and the wait can return.
  second.child.close_stdin();
  second.child.wait();

  // The first keeps its databases and lock while the second ran.
  EXPECT_FALSE(take_instance_lock(app_dir()));

  // A crash releases the lock too: the next start takes it.
  ::kill(first.child.pid(), SIGKILL);
  // Waiting for the killed process makes sure that it is gone, and its lock with it, before the
  // third one starts.
  first.child.wait();
  Instance third = start_instance();
  EXPECT_EQ(third.line, std::string("status ") + kSuccess + " services yes");
  third.child.close_stdin();
  EXPECT_EQ(third.child.wait(), 0);

  // A different profile is a different workspace with its own lock.
  Instance holder = start_instance();
  ::setenv(std::string(kProfileVariable).c_str(), "other", 1);
  // The holder started before the variable was set, so it keeps the default root while this one
  // opens the "other" profile alongside it.
  Instance profiled = start_instance();
  EXPECT_EQ(profiled.line, std::string("status ") + kSuccess + " services yes");
  profiled.child.close_stdin();
  holder.child.close_stdin();
  profiled.child.wait();
  holder.child.wait();
}

}  // namespace
}  // namespace velmar::app
