/*
 * Checks the choice of a working folder from start to end: which paths are accepted, how a preview
 * must match the later apply, when a default is made automatically, and which folder a project
 * finally gets. The fixture gives each test a new temporary tree with the workspace store in `ws`,
 * an ordinary disk in `disk` and the application under `app/bin`. Tests put records in the store
 * or change environment variables, then compare the resulting path or the exact refusal text.
 * Expected paths are made canonical first, because the temporary folder may itself be reached
 * through a link.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "files/working_folders/common_folder.h"
#include "files/working_folders/project_folders.h"
#include "platform/keystore.h"
#include "store/store.h"
#include "support/test_support.h"

namespace velmar::files {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velmar::testing::TempDir;
using velmar::testing::write_file;

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // Keeps only the pointer to the name, so the name must outlive the object; the tests pass string
  // literals. An empty `value` removes the variable for the scope.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old value is copied before the change, because `setenv` may invalidate the pointer that
    // `getenv` returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    // A variable that was not set before is removed again, not left empty. Nested scopes for one
    // name undo themselves in reverse order.
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class WorkingFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir_ / "data.key").c_str(), 1);
    // Must come after the variable is set and before the store opens, or a key kept from an
    // earlier test could be used with this test's files.
    store::reset_data_key_cache_for_tests();
    fs::create_directories(root());
    fs::create_directories(disk());
    auto opened = store::open_workspace_store(root() / "workspace.sqlite3");
    ASSERT_TRUE(opened) << opened.error().message;
    store_.emplace(std::move(*opened));
  }
  void TearDown() override {
    // The store is closed first, so nothing is still using the key when its cache is reset.
    store_.reset();
    store::reset_data_key_cache_for_tests();
  }
  fs::path root() const { return dir_ / "ws"; }
  fs::path disk() const { return dir_ / "disk"; }
  fs::path install() const { return dir_ / "app" / "bin"; }
  store::WorkspaceStore& st() { return *store_; }

  // Returns the accepted path or the refusal text as one string, so that a single table can hold
  // both outcomes.
  std::string check(const std::string& chosen) {
    auto r = validate_shared_folder_choice(chosen, root(), install());
    return r ? r->string() : r.error().message;
  }
  // Previews and applies the folder; the written record or the refusal.
  Result<json> choose(const fs::path& folder) {
    // The digest goes straight from the preview into the apply, so a refusal from here concerns
    // the folder itself and not a change in between.
    auto preview = preview_shared_folder(st(), root(), install(), folder.string());
    if (!preview) return std::unexpected(preview.error());
    return apply_shared_folder(st(), root(), install(), folder.string(), (*preview)["digest"].get<std::string>(), true);
  }
  // A failed ASSERT leaves only this helper, not the calling test, which then goes on without the
  // record.
  void put(std::string_view kind, const json& value) {
    auto written = store::write_entity(st(), kind, value);
    ASSERT_TRUE(written) << written.error().message;
  }
  std::string resolve(const std::string& project) {
    auto r = resolve_project_work_folder(st(), project, root());
    return r ? r->string() : r.error().message;
  }

  // Declared before `store_` and therefore destroyed after it, so the store's folder outlives the
  // open store.
  TempDir dir_{"workfolders"};
  std::optional<store::WorkspaceStore> store_;
};

TEST_F(WorkingFolders, ChoiceChecks) {
  fs::create_directories(install());
  fs::create_directories(disk() / "real");
  fs::create_directories(disk() / ".ssh" / "keys");
  fs::create_directories(disk() / "repo" / ".GIT" / "x");
  fs::create_symlink(disk() / "real", disk() / "link");
  write_file(disk() / "file.txt", "x");
  // The expected path is built from the canonical disk folder, since a choice comes back with
  // links resolved and without "." or a closing slash.
  const std::string real = (fs::canonical(disk()) / "real").string();
  const std::string kTraversal = "Choose an absolute local folder without parent traversal";
  const std::string kExcluded = "Choose a working-files directory outside system, credential and excluded service folders";
  const std::string kSeparate = "Keep working files separate from the application and its private data";
  // The last component may be absent but its parent must exist, so "new" passes and "new/deeper"
  // does not. A ".." is refused even where it leads back to a valid folder, and ".GIT" shows that
  // excluded names ignore case. Separation works in both directions: a folder inside the private
  // data is refused, and so is one that contains it or the application.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {(disk() / "real").string() + "/", real},
      {(disk() / "." / "real").string(), real},
      {(disk() / "link").string(), real},
      {(disk() / "new").string(), (fs::canonical(disk()) / "new").string()},
      {(disk() / "new" / "deeper").string(), "Create or choose the parent directory first"},
      {(disk() / "file.txt").string(), "Choose a directory, not a file"},
      {(disk() / "file.txt" / "x").string(), "The parent must be a directory"},
      {"", kTraversal},
      {"relative/folder", kTraversal},
      {(disk() / "real" / ".." / "real").string(), kTraversal},
      {"/", "Choose a named folder, not an entire drive"},
      {(disk() / ".ssh" / "keys").string(), kExcluded},
      {(disk() / "repo" / ".GIT" / "x").string(), kExcluded},
      {(disk() / "Program Files").string(), kExcluded},
      {root().string(), kSeparate},
      {(root() / "inside").string(), kSeparate},
      {dir_.path().string(), kSeparate},
      {(dir_ / "app").string(), kSeparate},
  };
  for (const auto& [chosen, expected] : cases) EXPECT_EQ(check(chosen), expected) << chosen;
}

TEST_F(WorkingFolders, PreviewDigestGuardsTheApply) {
  const fs::path folder = disk() / "common";
  auto first = preview_shared_folder(st(), root(), install(), folder.string());
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["exists"], false);
  EXPECT_EQ((*first)["digest"].get<std::string>().size(), 64u);
  EXPECT_EQ((*first)["notice"], std::string(kSharedFolderNotice));
  // Without a change in between the digest repeats. If it included a time or a random part, no
  // apply could ever match its preview.
  EXPECT_EQ((*preview_shared_folder(st(), root(), install(), folder.string()))["digest"], (*first)["digest"]);
  const std::string digest = (*first)["digest"];

  // A correct digest alone is not enough; the confirmation flag is required as well.
  auto unconfirmed = apply_shared_folder(st(), root(), install(), folder.string(), digest, false);
  EXPECT_EQ(unconfirmed.error().message, "Review and confirm the folder preview first");
  // The preview said that the folder did not exist, so creating it is already a change that makes
  // the digest stale.
  fs::create_directories(folder);  // made by hand in between
  auto changed = apply_shared_folder(st(), root(), install(), folder.string(), digest, true);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, "Folder or workspace configuration changed. Preview again.");
  // Neither refused attempt may leave a record behind.
  EXPECT_FALSE(store::read_entity(st(), "settings", kWorkspaceFolderId)->has_value());

  auto applied = choose(folder);
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_EQ((*applied)["kind"], "shared-workspace-folder");
  EXPECT_EQ((*applied)["applicationWriteCheck"], "passed");
  EXPECT_EQ((*applied)["agentPermissions"], "unchanged");
  // A default-made iterator is the end, so equality means that the folder is empty and the file
  // used to test writing was removed.
  EXPECT_EQ(fs::directory_iterator(folder), fs::directory_iterator()) << "the write-check file stayed";

  // The stored record is part of the digest.
  auto before = preview_shared_folder(st(), root(), install(), folder.string());
  // Two dereferences: the outer result says that reading worked, the optional inside it that the
  // record exists.
  json record = **store::read_entity(st(), "settings", kWorkspaceFolderId);
  // One changed field is enough to refuse the apply, though folder and path are as they were in
  // the preview.
  record["configuredAt"] = 1;
  put("settings", record);
  auto after = apply_shared_folder(st(), root(), install(), folder.string(), (*before)["digest"].get<std::string>(), true);
  EXPECT_EQ(after.error().message, "Folder or workspace configuration changed. Preview again.");
}

// Makes a folder unwritable for this process while it lives: permission bits,
// or for root, whom they do not bind, the immutable flag.
class UnwritableFolder {
 public:
  // Check `made()` before relying on the lock, since either way of locking can fail without an
  // error being raised here.
  explicit UnwritableFolder(fs::path path) : path_(std::move(path)) {
    if (::geteuid() != 0) {
      made_ = ::chmod(path_.c_str(), 0555) == 0;
      return;
    }
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      // The present flags are read first and one bit is added, because the call replaces the whole
      // set.
      flags |= FS_IMMUTABLE_FL;
      // Both members become true only if the file system took the flag; `immutable_` then tells
      // the destructor which way to undo.
      immutable_ = made_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) ::close(fd);
  }
  ~UnwritableFolder() {
    // The folder has to become writable again, or files could not be created or removed in it
    // during cleanup.
    if (!immutable_) {
      ::chmod(path_.c_str(), 0755);
      return;
    }
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      // Clears just the one bit, so flags that the folder had before remain.
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  }
  bool made() const { return made_; }

 private:
  fs::path path_;
  bool made_ = false, immutable_ = false;
};

TEST_F(WorkingFolders, UnwritableFolderIsRefusedAndAutomaticDefaultFallsAway) {
  const fs::path locked = disk() / "locked";
  fs::create_directories(locked);
  // As a local object it is undone at the end of the test body, before the fixture and its
  // temporary folder go away.
  UnwritableFolder unwritable(locked);
  if (!unwritable.made()) GTEST_SKIP() << "this file system cannot make a folder unwritable for root";
  auto r = choose(locked);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "The application cannot write to this folder");
  // An explicit choice of this folder is an error, but for the automatic default the same obstacle
  // is a success without a value, so callers must check both levels.
  auto none = ensure_shared_folder_setting(st(), root(), locked);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(store::read_entity(st(), "settings", kWorkspaceFolderId)->has_value());
}

TEST_F(WorkingFolders, AutomaticDefaultThatCannotBeMadeGivesNone) {
  // The default is a folder named "Velmar" under the given base, so a plain file of that name
  // blocks it.
  write_file(disk() / "Velmar", "a file where the folder would go");
  auto none = ensure_shared_folder_setting(st(), root(), disk());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(store::read_entity(st(), "settings", kWorkspaceFolderId)->has_value());
  // A base folder that does not exist also gives no default and no error.
  auto missing_base = ensure_shared_folder_setting(st(), root(), disk() / "absent");
  ASSERT_TRUE(missing_base);
  EXPECT_FALSE(missing_base->has_value());
}

TEST_F(WorkingFolders, AutomaticDefaultReplacesAnEmptyPath) {
  // A record with an empty path counts as no choice, so the default may replace it; the new record
  // is marked `automatic`.
  put("settings", {{"id", "workspace-folder"}, {"path", ""}});
  auto made = ensure_shared_folder_setting(st(), root(), disk());
  ASSERT_TRUE(made) << made.error().message;
  ASSERT_TRUE(made->has_value());
  EXPECT_EQ((**made)["source"], "shared");
  EXPECT_EQ((**made)["path"], (fs::canonical(disk()) / "Velmar").string());
  EXPECT_EQ((**store::read_entity(st(), "settings", kWorkspaceFolderId))["automatic"], true);
  EXPECT_TRUE(fs::is_directory(disk() / "Velmar"));
}

TEST(WorkSlug, Table) {
  // Each run of other characters becomes one hyphen, hyphens at the ends go, and letters are
  // lowered beyond ASCII too: "Můj Projekt 2024!" gives "můj-projekt-2024". Names are cut at 60
  // characters. The fallback is used when the name is not a string, as with 7; an empty name is
  // still a string and gives "general".
  const std::vector<std::tuple<json, std::string, std::string>> cases = {
      {{{"name", "Můj Projekt 2024!"}}, "", "můj-projekt-2024"},
      {{{"name", " -- - "}}, "", "general"},
      {{{"name", "Ünïcödé / Test"}}, "", "ünïcödé-test"},
      {{{"name", std::string(100, 'a')}}, "", std::string(60, 'a')},
      {json::object(), "", "general"},
      {{{"name", 7}}, "Fallback Id", "fallback-id"},
      {{{"name", ""}}, "ignored", "general"},
  };
  for (const auto& [record, fallback, expected] : cases) EXPECT_EQ(make_work_slug(record, fallback), expected) << record.dump();

  // A saved identifier is used exactly as stored, capitals included, while one made from the name
  // is lowered.
  EXPECT_EQ(*project_work_slug({{"workSlug", "Alpha-1"}}, "p"), "Alpha-1");
  EXPECT_EQ(*project_work_slug({{"name", "Beta"}}, "p"), "beta");
  // Only an absent `workSlug` falls back to the name. One that is present but malformed is an
  // error, even when it is null, so damaged data cannot quietly lead a project to another folder.
  for (json bad : {json("a_b"), json("a/b"), json(""), json(std::string(257, 'a')), json(nullptr), json(3)}) {
    auto r = project_work_slug({{"workSlug", bad}}, "p");
    ASSERT_FALSE(r) << bad.dump();
    EXPECT_EQ(r.error().message, "The project's saved work folder identifier is invalid; no fallback was used");
  }
}

TEST_F(WorkingFolders, AutomaticCommonFolderOrNone) {
  // Removes a profile set on the machine running the tests, which could otherwise decide the base
  // folder.
  ScopedEnv profile("HALYX_WORKSPACE_PROFILE", std::nullopt);
  {
    // With neither a profile nor HOME there is no place for a default, so resolving fails and, as
    // checked below, stores nothing.
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(resolve("p1"),
              "Work mode needs a folder: choose the common working folder in Settings or link a folder to this project");
    EXPECT_FALSE(store::read_entity(st(), "settings", kWorkspaceFolderId)->has_value());
  }
  // Without a Documents folder the automatic default goes under HOME; an
  // unknown project is named by its id.
  ScopedEnv home("HOME", disk().string());
  // Resolving has a side effect: it makes the common folder under HOME and stores its record,
  // which the next line reads back.
  EXPECT_EQ(resolve("p1"), (fs::canonical(disk()) / "Velmar" / "p1").string());
  EXPECT_EQ((**store::read_entity(st(), "settings", kWorkspaceFolderId))["automatic"], true);
}

TEST_F(WorkingFolders, ProjectFoldersInsideTheCommonFolder) {
  // An empty home folder inside the temporary tree keeps the real user's folders and configuration
  // out of the result.
  ScopedEnv home("HOME", (dir_ / "home").string());
  fs::create_directories(dir_ / "home");
  const fs::path common = disk() / "common";
  fs::create_directories(common);
  ASSERT_TRUE(choose(common));
  const fs::path canonical = fs::canonical(common);

  // A folder of blanks only counts as not linked, so the project gets a subfolder of the common
  // folder.
  put("projects", {{"id", "p1"}, {"name", "Garden Plan"}, {"folder", "   "}});
  // The record was put without a `workSlug`; writing it adds one. The test reads it back instead
  // of assuming its form.
  const std::string slug = (**store::read_entity(st(), "projects", "p1"))["workSlug"];
  EXPECT_EQ(resolve("p1"), (canonical / slug).string());
  EXPECT_TRUE(fs::is_directory(canonical / slug));
  // An empty project id stands for work outside a project and leads to "general".
  EXPECT_EQ(resolve(""), (canonical / "general").string());

  // A subfolder that is a link out of the common folder, or a file.
  put("projects", {{"id", "p2"}, {"name", "Escape"}});
  const std::string slug2 = (**store::read_entity(st(), "projects", "p2"))["workSlug"];
  fs::create_directories(disk() / "elsewhere");
  // The link has exactly the name that the project's subfolder would have, so the refusal must
  // come from where it resolves, not from its path.
  fs::create_symlink(disk() / "elsewhere", canonical / slug2);
  EXPECT_EQ(resolve("p2"),
            "The project's work folder resolves outside the approved common folder; link a different project folder "
            "explicitly");
  put("projects", {{"id", "p3"}, {"name", "Plain File"}});
  write_file(canonical / std::string((**store::read_entity(st(), "projects", "p3"))["workSlug"]), "x");
  // A file in the folder's place is an error; no other directory is chosen instead.
  EXPECT_EQ(resolve("p3"), "The approved working folder is unavailable; no fallback directory was used");

  // Two legacy projects of one name share a folder name.
  auto legacy = [&](const std::string& id) {
    auto sealed = store::seal_json_value({{"id", id}, {"name", "Same Name"}});
    auto st2 = st().prepare("INSERT INTO projects(id,payload) VALUES(?1,?2)");
    ASSERT_TRUE(sealed && st2 && st2->bind_text(1, id) && st2->bind_blob(2, *sealed) && st2->run());
  };
  legacy("l1");
  legacy("l2");
  EXPECT_EQ(resolve("l1"),
            "Two projects share a legacy work folder name. Link them to separate folders in Projects; no files were moved.");
}

TEST_F(WorkingFolders, LinkedFolders) {
  ScopedEnv home("HOME", (dir_ / "home").string());
  fs::create_directories(dir_ / "home" / ".codex" / "work");
  // Two levels deep, so that `code` can later hold the configuration file and act as the read-only
  // base while the link points to `app` below it.
  const fs::path linked = disk() / "code" / "app";
  fs::create_directories(linked);
  put("projects", {{"id", "p"}, {"name", "P"}, {"folder", linked.string()}});
  EXPECT_EQ(resolve("p"), fs::canonical(linked).string());

  // Codex project configuration above the folder (below HOME) blocks it.
  write_file(disk() / "code" / ".codex" / "config.toml", "x");
  EXPECT_EQ(resolve("p"),
            "This working folder has CLI project configuration in its ancestry. Review that configuration separately "
            "before enabling file tools.");
  // Removed so that the later checks of project "p" get past this refusal and reach their own.
  fs::remove_all(disk() / "code" / ".codex");

  // The same file directly in the home folder is not looked at.
  put("projects", {{"id", "h"}, {"name", "H"}, {"folder", (dir_ / "home" / "proj").string()}});
  fs::create_directories(dir_ / "home" / "proj");
  write_file(dir_ / "home" / ".codex" / "config.toml", "x");
  EXPECT_EQ(resolve("h"), fs::canonical(dir_ / "home" / "proj").string());
  // The excluded folder names also apply to a project's own link, not just to the choice of the
  // common folder.
  put("projects", {{"id", "c"}, {"name", "C"}, {"folder", (dir_ / "home" / ".codex" / "work").string()}});
  EXPECT_EQ(resolve("c"), "Choose a working-files directory outside system, credential and excluded service folders");

  // Inside the agents' read-only source base: the common folder is used.
  put("settings", {{"id", "agent-folders"}, {"base", (disk() / "code").string()}, {"allowed", json::array()}});
  {
    // Without HOME no default common folder can be made, so the refusal shows instead of a
    // replacement.
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(resolve("p"),
              "This project points to a read-only source folder. Choose the common working folder in Settings so "
              "agents can work on a copy.");
  }
  fs::create_directories(disk() / "common");
  ASSERT_TRUE(choose(disk() / "common"));
  const std::string slug = (**store::read_entity(st(), "projects", "p"))["workSlug"];
  // Once a common folder is chosen, the same project gets its subfolder there. Its link stays in
  // the record but is not used while it lies inside the base.
  EXPECT_EQ(resolve("p"), (fs::canonical(disk() / "common") / slug).string());
}

TEST(DefaultBaseFolder, TestProfilesArePrivatePerUser) {
  TempDir tmp("profiles");
  // Moves the shared temporary folder into this test's own tree, so that profile folders of real
  // runs are not touched.
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  {
    ScopedEnv profile("HALYX_WORKSPACE_PROFILE", "qa_run-1");
    auto base = default_base_folder();
    ASSERT_TRUE(base);
    EXPECT_EQ(base->filename(), "qa_run-1");
    struct stat st{};
    // `lstat` describes the entry itself, so a link in place of the parent folder would not pass
    // as a private directory.
    ASSERT_EQ(::lstat(base->parent_path().c_str(), &st), 0);
    // The mask keeps the nine permission bits: full access for the owner and none for others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  {
    // Someone else's link in the shared folder is not followed.
    ScopedEnv profile("HALYX_WORKSPACE_PROFILE", "other");
    // The block above already made this folder, and a link cannot be created while the name is
    // taken. The name includes the user's number, so different users get different folders.
    fs::remove_all(tmp.path() / ("velmar-test-profiles-" + std::to_string(::geteuid())));
    fs::create_directories(tmp.path() / "trap");
    fs::create_directory_symlink(tmp.path() / "trap", tmp.path() / ("velmar-test-profiles-" + std::to_string(::geteuid())));
    EXPECT_FALSE(default_base_folder());
  }
  {
    // A dot is not accepted in a profile name. The variable is then ignored and the Documents
    // folder under HOME becomes the base.
    ScopedEnv profile("HALYX_WORKSPACE_PROFILE", "has.dot");
    ScopedEnv home("HOME", tmp.path().string());
    fs::create_directories(tmp.path() / "Documents");
    EXPECT_EQ(default_base_folder(), tmp.path() / "Documents");
  }
}

}  // namespace
}  // namespace velmar::files
