/*
 * Drives backup, repair, restore and password-protected export against real SQLite files in
 * temporary folders, often by damaging a sound copy and checking both the message and the files
 * left over. make_workspace writes the rows, the fixture opens them as services, and task_labels
 * reads them back for comparison. The data key is chosen through an environment variable and a
 * cache shared by the whole process, so a test that plays a second computer has to switch keys
 * before it creates or opens that computer's workspace. Locks and connections are kept in short
 * blocks because later steps reopen, copy or damage the same files.
 */
#include <argon2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sodium.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>

#include "../app/setup/fake_app.h"
#include "base/base64.h"
#include "health/automatic_backups.h"
#include "health/backup_archive.h"
#include "health/db_files.h"
#include "health/db_health.h"
#include "health/portable_backup.h"
#include "health/recovery.h"
#include "health/repair_copy.h"
#include "health/startup.h"
#include "health/workspace_services.h"
#include "workspace/workspace_call.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/upkeep/backup_copies.h"
#include "store/workspace_lock.h"
#include "store/workspace_store.h"
#include "support/test_support.h"

namespace velmar::health {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using velmar::testing::FakeApp;
using velmar::testing::TempDir;

// Makes the key in `dir` the current one. The variable is set first and the cache dropped next;
// otherwise opening could go on with the previous folder's key. Calling it again with an earlier
// folder returns to that folder's key, as the tests with two computers rely on.
void use_key(const fs::path& dir) {
  ::setenv("VELMAR_DATA_KEY_FILE", (dir / "data-key").c_str(), 1);
  store::reset_data_key_cache_for_tests();
  ASSERT_TRUE(store::open_data_key(dir, store::DataKeyAccess::create_if_no_sealed_data));
}

// A workspace with `tasks` tasks whose prompt names the set.
void make_workspace(const fs::path& root, const std::string& label, int tasks, const std::string& status = "done") {
  // Ids count up from the label, so "a" with 3 tasks gives a-0, a-1 and a-2. With 0 tasks the
  // result is an empty but valid workspace.
  auto store = store::open_workspace_store(root / "workspace.sqlite3");
  ASSERT_TRUE(store) << store.error().message;
  for (int i = 0; i < tasks; ++i)
    ASSERT_TRUE(store::write_entity(*store, store::EntityKind::tasks,
                                    json{{"id", label + "-" + std::to_string(i)}, {"prompt", label}, {"status", status}}));
  // Moves everything from the write-ahead log into the main file. Tests then copy, archive or
  // damage workspace.sqlite3 alone, which would miss rows still in the log.
  ASSERT_TRUE(store->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
}

// Gives "id:status" for each task. A listing that fails gives an empty vector, which callers
// notice through the expected size or contents.
std::vector<std::string> task_labels(store::WorkspaceStore& store) {
  std::vector<std::string> out;
  auto tasks = store::list_entities(store, store::EntityKind::tasks);
  if (tasks)
    for (auto& t : *tasks) out.push_back(t["id"].get<std::string>() + ":" + t["status"].get<std::string>());
  return out;
}

// Inverts every byte in the range, so each one is sure to change. The range must lie within the
// file: a short read puts the stream in a failed state and the write then does nothing.
void flip_bytes(const fs::path& path, size_t offset, size_t count) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(count, '\0');
  f.read(bytes.data(), static_cast<std::streamsize>(count));
  for (char& c : bytes) c = static_cast<char>(~c);
  // Reading moved the position to the end of the range, so it is set back before writing.
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(count));
}

// Gives each test its own data key and workspace root. The key has a separate folder, so listings
// of the root are not affected by it.
class Backups : public ::testing::Test {
 protected:
  void SetUp() override { use_key(key_.path()); }
  // Opens a new store on the root and hands it to the returned services. That connection lives as
  // long as they do, so a test that wants the file closed has to drop its last pointer.
  std::shared_ptr<WorkspaceServices> services() {
    auto store = store::open_workspace_store(root_ / "workspace.sqlite3");
    EXPECT_TRUE(store) << store.error().message;
    return std::make_shared<WorkspaceServices>(new_workspace_services(std::move(*store), root_.path()));
  }
  TempDir key_{"velmar-health-key"};
  TempDir root_{"velmar-health-root"};
};

TEST_F(Backups, ArchiveLayoutOpensAndRefusesBadArchives) {
  make_workspace(root_.path(), "a", 3);
  const fs::path archive = root_ / "backup.zip";
  velmar::testing::write_file(archive, "");
  ASSERT_TRUE(write_backup_archive(root_ / "workspace.sqlite3", archive, 1, {"e", "r", "f", "s"}));
  const std::string bytes = velmar::testing::read_file(archive);
  // Local header: method 8, DOS time 0, date 1980-01-01; central: made by Unix, mode 0100644.
  EXPECT_EQ(bytes.substr(0, 4), std::string("PK\3\4"));
  EXPECT_EQ(bytes[8], 8);
  // The date bytes are 0x0021 in little-endian order: day 1 in the low five bits, month 1 above
  // them (1 << 5 = 32) and year 0, counted from 1980. The explicit length 4 is needed because the
  // literal starts with zero bytes.
  EXPECT_EQ(bytes.substr(10, 4), std::string("\0\0\x21\0", 4));
  const auto central = bytes.find("PK\1\2");
  ASSERT_NE(central, std::string::npos);
  EXPECT_EQ(static_cast<unsigned char>(bytes[central + 5]), 3);
  // The Unix mode sits in the upper half of this little-endian field: 0x81A4 is 0100644, a regular
  // file that its owner can write and others can read.
  EXPECT_EQ(bytes.substr(central + 38, 4), std::string("\0\0\xa4\x81", 4));
  // An ordinary ZIP reader reads it and its checksum.
  EXPECT_EQ(std::system(("unzip -tqq '" + archive.string() + "' >/dev/null").c_str()), 0);
  {
    auto opened = open_backup_file(archive);
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_TRUE(opened->unpacked());
    // The path is copied out because `opened` is moved from below. The unpacked database belongs
    // to that object and must disappear when the moved-to one is destroyed.
    const fs::path unpacked = *opened->unpacked();
    EXPECT_TRUE(verify_backup_database(opened->connection));
    opened->connection.close();
    { auto released = std::move(*opened); }
    EXPECT_FALSE(fs::exists(unpacked));
  }
  // Same bytes, different ending: the suffix is matched by case, so the .ZIP copy is not unpacked
  // and fails only when it is checked as a database.
  fs::copy_file(archive, root_ / "backup.ZIP");
  fs::copy_file(archive, root_ / "tampered.zip");
  flip_bytes(root_ / "tampered.zip", 200, 16);
  velmar::testing::write_file(root_ / "text.zip", "not an archive at all");
  ASSERT_EQ(std::system(("cd '" + root_.path().string() + "' && cp workspace.sqlite3 workspace.sqlite3.x && zip -q two.zip workspace.sqlite3.x backup.zip").c_str()), 0);
  const std::pair<std::string, std::string> cases[] = {
      {"backup.ZIP", "Cannot verify backup"},
      {"tampered.zip", "Cannot unpack backup"},
      {"text.zip", "Invalid backup archive"},
      {"two.zip", "Backup archive must contain one database"},
  };
  for (const auto& [name, message] : cases) {
    auto opened = open_backup_file(root_ / name);
    // Some cases fail on opening and others on verification. Both are brought into one result, so
    // the table needs only the message, not the step that gave it.
    Result<void> checked = opened ? verify_backup_database(opened->connection) : Result<void>(std::unexpected(opened.error()));
    ASSERT_FALSE(checked) << name;
    EXPECT_EQ(checked.error().message, message) << name;
  }
  // Nothing unpacked is left behind.
  for (const auto& entry : fs::directory_iterator(root_.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path() << " " << fs::file_size(entry.path());
}

TEST_F(Backups, GateRefusesMissingOrDamagedDatabaseAndInstallsRepair) {
  {
    // A missing database with history refuses and creates nothing.
    TempDir root("velmar-health-missing");
    fs::create_directories(root / "backups");
    // The content is no real archive. A backup's name in the folder is enough to show that a
    // workspace existed here, so starting with an empty one would hide a loss.
    velmar::testing::write_file(root / "backups" / "workspace-auto-1700000000-1.zip", "x");
    FakeApp app(root.path());
    bool recoverable = false;
    auto r = prepare_workspace_at_startup(root.path(), app, recoverable);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "The workspace failed its startup integrity check; original data was not reset");
    EXPECT_FALSE(fs::exists(root / "workspace.sqlite3"));
  }
  make_workspace(root_.path(), "keep", 400);
  ASSERT_TRUE(db_health("repair", root_.path(), false, {}));  // a healthy repair copy as a baseline works
  // The baseline's results are removed, or the next startup could act on this repair instead of
  // meeting the damage made below.
  fs::remove(root_ / std::string(kRepairManifestName));
  fs::remove(root_ / std::string(kRepairedFileName));
  // Damage index pages in the middle of the file: the tables still scan.
  const auto size = fs::file_size(root_ / "workspace.sqlite3");
  {
    auto check = open_database_for_check(root_ / "workspace.sqlite3");
    ASSERT_TRUE(check);
    // The automatic index serves the tasks table's key, so damaging one of its pages spoils the
    // integrity check while the rows themselves stay readable for the repair.
    auto page = check->prepare_uncached(
        "SELECT pageno FROM dbstat WHERE name LIKE 'sqlite_autoindex_tasks%' AND pagetype='leaf' LIMIT 1");
    ASSERT_TRUE(page);
    auto row = page->step();
    ASSERT_TRUE(row && *row) << "no index page";
    const int64_t pageno = page->column_int64(0);
    // Closed before the bytes change, so no connection holds the page while the file is edited
    // from outside.
    check->close();
    ASSERT_LT(static_cast<uint64_t>(pageno * 4096), size);
    // SQLite numbers pages from 1, so page 5 starts at 4 * 4096 = 16,384 and the 64 inverted bytes
    // start at 16,484, inside the page and past its header.
    flip_bytes(root_ / "workspace.sqlite3", static_cast<size_t>((pageno - 1) * 4096 + 100), 64);
  }
  FakeApp app(root_.path());
  bool recoverable = false;
  auto refused = prepare_workspace_at_startup(root_.path(), app, recoverable);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(recoverable);
  EXPECT_EQ(refused.error().message, "The workspace failed its startup integrity check; original data was not reset");
  EXPECT_EQ(db_health("status", root_.path(), false, {})->dump(), (json{{"status", "checking"}}.dump()));

  // Repair only prepares a copy and its manifest beside the damaged database. The swap happens in
  // the next startup, which is why the manifest exists here and is gone after that.
  auto report = db_health("repair", root_.path(), false, {});
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_TRUE(fs::exists(root_ / std::string(kRepairManifestName)));

  // A second app stands for the restarted program, since the first one's startup ended in a
  // refusal.
  FakeApp restarted(root_.path());
  auto opened = prepare_workspace_at_startup(root_.path(), restarted, recoverable);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_FALSE(fs::exists(root_ / std::string(kRepairManifestName)));
  // Installing the repair must keep the damaged original, in a "damaged-" folder under backups.
  bool damaged_kept = false;
  for (const auto& entry : fs::directory_iterator(root_ / "backups"))
    damaged_kept = damaged_kept || (entry.path().filename().string().starts_with("damaged-") &&
                                    fs::exists(entry.path() / "workspace.sqlite3"));
  EXPECT_TRUE(damaged_kept);
  auto services = restarted.state().try_get<WorkspaceServices>();
  ASSERT_TRUE(services);
  auto guard = store::lock_workspace(services->store);
  ASSERT_TRUE(guard);
  // All 400 tasks have to survive, since only an index was damaged and not the rows.
  EXPECT_EQ(task_labels(guard->store()).size(), 400u);
}

// Damaged files the gate must refuse without touching them.
TEST_F(Backups, GateRefusesDamagedFilesAndLeavesThemAsTheyWere) {
  // `damage` changes a freshly made workspace in place. The default message covers the cases in
  // which the check itself says no; the truncated file cannot even be checked and names its own
  // message.
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> damage;
    std::string message = "The workspace failed its startup integrity check; original data was not reset";
  };
  const std::vector<Case> cases = {
      {"truncated to half",
       [](const fs::path& root) { fs::resize_file(root / "workspace.sqlite3", fs::file_size(root / "workspace.sqlite3") / 2); },
       "Cannot check the database"},
      {"empty with a shared-memory file",
       [](const fs::path& root) {
         // A database of zero bytes would open as a new, empty one. The shared-memory file beside
         // it shows that it was in use, so it must be refused.
         fs::resize_file(root / "workspace.sqlite3", 0);
         velmar::testing::write_file(root / "workspace.sqlite3-shm", std::string(32768, '\1'));
       }},
      {"missing with its log left",
       [](const fs::path& root) {
         // Only a log is left here, with no database to apply it to, and the startup must not
         // create a new one in its place.
         fs::remove(root / "workspace.sqlite3");
         velmar::testing::write_file(root / "workspace.sqlite3-wal", std::string(4096, '\2'));
       }},
  };
  for (const auto& c : cases) {
    TempDir root("velmar-health-damaged");
    make_workspace(root.path(), "x", 200);
    c.damage(root.path());
    // Takes the bytes of every file after the damage, so the comparison below is with the damaged
    // state and not with the sound workspace.
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::directory_iterator(root.path()))
      before[entry.path().filename().string()] = velmar::testing::read_file(entry.path());
    FakeApp app(root.path());
    bool recoverable = false;
    auto r = prepare_workspace_at_startup(root.path(), app, recoverable);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
    // A refused startup must not register any services, or later code would find a store to work
    // with.
    EXPECT_EQ(app.state().try_get<WorkspaceServices>(), nullptr);
    for (const auto& [name, bytes] : before) {
      if (name != "halyx-v1.sqlite3" && !name.starts_with("halyx-v1.sqlite3-")) {
        EXPECT_EQ(velmar::testing::read_file(root / name), bytes) << c.name << ": " << name;
      }
    }
  }
}

// Tables whose storage was swapped or lost: rows go back to the table whose
// primary-key index lists them, and a row only an index still knows comes
// from the newest healthy backup.
TEST_F(Backups, RepairPlacesRowsByTheirIndexAndFillsFromTheBackup) {
  {
    auto store = store::open_workspace_store(root_ / "workspace.sqlite3");
    ASSERT_TRUE(store);
    for (const char* id : {"ag1", "ag2"}) ASSERT_TRUE(store::write_entity(*store, store::EntityKind::agents, json{{"id", id}}));
    ASSERT_TRUE(store::write_entity(*store, store::EntityKind::projects, json{{"id", "pr1"}}));
    ASSERT_TRUE(store::write_entity(*store, store::EntityKind::tasks, json{{"id", "t1"}, {"status", "done"}}));
    // Taken while all tables are sound. This is the healthy backup from which the lost task is
    // filled in later.
    ASSERT_TRUE(store::backup_workspace_manually(*store));
    ASSERT_TRUE(store->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  {
    auto db = store::Connection::open((root_ / "workspace.sqlite3").string(), store::OpenMode::read_write);
    ASSERT_TRUE(db);
    // Taking each root page from the sum of both swaps them: with agents at 5 and projects at 9
    // the sum is 14, giving 14 - 5 = 9 and 14 - 9 = 5. The tasks table is then pointed at the
    // storage of task_events, so t1 is known only to its index. SQLite accepts such edits only
    // while writable_schema is on.
    ASSERT_TRUE(db->exec(
        "PRAGMA writable_schema=ON;"
        "UPDATE sqlite_master SET rootpage=(SELECT sum(rootpage) FROM sqlite_master WHERE name IN ('agents','projects'))"
        " - rootpage WHERE name IN ('agents','projects');"
        "UPDATE sqlite_master SET rootpage=(SELECT rootpage FROM sqlite_master WHERE name='task_events') WHERE name='tasks';"
        "PRAGMA writable_schema=OFF; PRAGMA wal_checkpoint(TRUNCATE);"));
  }
  auto report = build_repair_copy(root_.path());
  ASSERT_TRUE(report) << report.error().message;
  // The three moved rows are ag1, ag2 and pr1, found under each other's table. The one from the
  // backup is t1, and no row is given up.
  EXPECT_EQ((*report)["moved"], 3);
  EXPECT_EQ((*report)["dropped"], 0);
  EXPECT_EQ((*report)["fromBackup"], 1);
  EXPECT_EQ((*report)["healthyBackup"], true);

  FakeApp app(root_.path());
  bool recoverable = false;
  ASSERT_TRUE(prepare_workspace_at_startup(root_.path(), app, recoverable));
  // The services were registered by the startup just above, so this reads the installed repair and
  // not the edited file.
  auto guard = store::lock_workspace(app.state().try_get<WorkspaceServices>()->store);
  const auto ids = [&](store::EntityKind kind) {
    std::vector<std::string> out;
    auto records = store::list_entities(guard->store(), kind);
    if (records)
      for (auto& r : *records) out.push_back(r["id"]);
    return out;
  };
  EXPECT_EQ(ids(store::EntityKind::agents), (std::vector<std::string>{"ag1", "ag2"}));
  EXPECT_EQ(ids(store::EntityKind::projects), (std::vector<std::string>{"pr1"}));
  EXPECT_EQ(ids(store::EntityKind::tasks), (std::vector<std::string>{"t1"}));
}

TEST_F(Backups, ManifestThatNoLongerMatchesIsRefusedOrSetAside) {
  make_workspace(root_.path(), "a", 2);
  ASSERT_TRUE(build_repair_copy(root_.path()));
  const fs::path manifest = root_ / std::string(kRepairManifestName);
  // `m` keeps the manifest as it was built. The first round changes a copy, so the second starts
  // again from sound values.
  json m = json::parse(velmar::testing::read_file(manifest));
  json upper = m;
  std::string candidate = upper["candidate"];
  // Only the letter case changes, so a comparison that ignored case would accept the manifest; the
  // check has to compare the text exactly. The cast is needed because toupper must not be given a
  // negative value.
  for (char& c : candidate) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper["candidate"] = candidate;
  velmar::testing::write_file(manifest, upper.dump());
  FakeApp app(root_.path());
  bool recoverable = false;
  auto r = prepare_workspace_at_startup(root_.path(), app, recoverable);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Database files changed after repair preparation; original files were kept");

  // Now the manifest describes a different source database. The repair no longer belongs to this
  // workspace, so startup goes on with the current database instead of refusing.
  m["source"]["database"] = std::string(64, '0');
  velmar::testing::write_file(manifest, m.dump());
  FakeApp again(root_.path());
  ASSERT_TRUE(prepare_workspace_at_startup(root_.path(), again, recoverable));
  EXPECT_FALSE(fs::exists(manifest));
  // The repaired file stays in place; what shows the repair was set aside is the missing manifest
  // and an entry with the "repair-stale" prefix.
  EXPECT_TRUE(fs::exists(root_ / std::string(kRepairedFileName)));
  bool stale = false;
  for (const auto& entry : fs::directory_iterator(root_.path()))
    stale = stale || entry.path().filename().string().starts_with("workspace.repair-stale-");
  EXPECT_TRUE(stale);
}

TEST_F(Backups, AutomaticPassPublishesPrunesAndReportsStatus) {
  make_workspace(root_.path(), "a", 5);
  auto s = services();
  {
    auto guard = store::lock_workspace(s->store);
    ASSERT_TRUE(store::write_entity(guard->store(), store::EntityKind::settings,
                                    json{{"enabled", true}, {"id", "automatic-backups"}, {"intervalHours", 1}, {"keep", 2}}));
  }
  fs::create_directories(root_ / "backups");
  // Older automatic backups, a look-alike that is never pruned, a symlink.
  for (int i = 1; i <= 3; ++i) {
    const fs::path old = root_ / "backups" / ("workspace-auto-" + std::to_string(i) + "-x.zip");
    velmar::testing::write_file(old, "old");
    // The files are 11, 12 and 13 hours old, so number 1 is the newest of the old ones and the
    // order by age is known.
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(10 + i));
  }
  velmar::testing::write_file(root_ / "backups" / "workspace-auto-9.ZIP", "keep");
  fs::create_symlink(root_ / "backups" / "workspace-auto-9.ZIP", root_ / "backups" / "workspace-auto-0-link.zip");

  const uint64_t now = store::unix_now_secs();
  auto made = run_automatic_backup_pass(*s, now);
  ASSERT_FALSE(made.failed) << made.status.dump();
  EXPECT_EQ(made.status["status"], "ok");
  EXPECT_GT(made.status["bytes"].get<uint64_t>(), 0u);
  auto listed = list_automatic_backups(root_ / "backups");
  // With `keep` at 2, the new backup and the 11-hour-old one remain, while those of 12 and 13
  // hours are pruned. The list runs from newest to oldest, so the new backup is at index 0.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(listed[1].path.filename() == "workspace-auto-1-x.zip");
  EXPECT_TRUE(fs::exists(root_ / "backups" / "workspace-auto-9.ZIP"));
  EXPECT_TRUE(fs::is_symlink(root_ / "backups" / "workspace-auto-0-link.zip"));
  {
    auto opened = open_backup_file(listed[0].path);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(verify_backup_database(opened->connection));
  }
  // One minute later nothing is due with an interval of one hour. The pass still reports "ok", but
  // without a size because it wrote nothing.
  auto not_due = run_automatic_backup_pass(*s, now + 60);
  EXPECT_EQ(not_due.status["status"], "ok");
  EXPECT_FALSE(not_due.status.contains("bytes"));
  EXPECT_EQ(automatic_backup_status(), not_due.status);

  // A backups folder that cannot be created fails the pass with the error form.
  {
    auto guard = store::lock_workspace(s->store);
    ASSERT_TRUE(store::write_entity(guard->store(), store::EntityKind::settings,
                                    json{{"enabled", true}, {"id", "automatic-backups"}, {"intervalHours", 1}, {"keep", 100}}));
  }
  // A plain file now holds the name of the folder, so the folder cannot be created.
  fs::remove_all(root_ / "backups");
  velmar::testing::write_file(root_ / "backups", "a file");
  // 7200 seconds is two hours after the first pass, past the one-hour interval, so this pass is
  // due and really tries to write.
  auto failed = run_automatic_backup_pass(*s, now + 7200);
  EXPECT_TRUE(failed.failed);
  EXPECT_EQ(failed.status["status"], "error");
  EXPECT_EQ(failed.status["error"], "Cannot create backup directory");
  // The pause grows with the number passed: one minute at 0, five minutes at 1 and an hour by 9.
  EXPECT_EQ(backup_pause_seconds(0), 60u);
  EXPECT_EQ(backup_pause_seconds(1), 300u);
  EXPECT_EQ(backup_pause_seconds(9), 3600u);
}

TEST(BackupSettingsParse, RangesAndShapes) {
  // No stored settings at all is not an error: the defaults apply, with 6 copies kept.
  EXPECT_EQ(parse_backup_settings(json(nullptr))->keep, 6u);
  EXPECT_EQ(parse_backup_settings(json::parse(R"({"enabled":true,"intervalHours":0,"keep":5})")).error().message,
            "Choose 1–168 hours and 1–100 copies");
  // 5.0 is in range but is not an integer in JSON, so it is refused for its shape and not for its
  // value.
  EXPECT_EQ(parse_backup_settings(json::parse(R"({"enabled":true,"intervalHours":2,"keep":5.0})")).error().message,
            "Invalid backup settings");
  EXPECT_EQ(parse_backup_settings(json::parse(R"({"enabled":true,"intervalHours":2})")).error().message,
            "Invalid backup settings");
  // Settings may also come as an array, read in the order enabled, hours, copies.
  EXPECT_EQ(parse_backup_settings(json::parse(R"([false,24,3])"))->interval_hours, 24u);
}

// The real window path: the workspace call with the task manager.
json call(WorkspaceServices& s, requests::TaskManager& tasks, const std::string& op, const json& payload,
          std::string* error = nullptr) {
  // A failed call gives a null value and fills `error`. A successful one leaves `error` as it was,
  // so its text means something only after a call that failed.
  auto r = imports::workspace_call(s, op, payload, "test", &tasks);
  if (!r) {
    if (error) *error = r.error().message;
    return json();
  }
  return *r;
}

TEST_F(Backups, PreviewAndRestoreThroughTheWorkspaceCall) {
  make_workspace(root_.path(), "old", 3, "queued");
  auto s = services();
  requests::TaskManager tasks;
  const json made = call(*s, tasks, "backup", json::object());
  ASSERT_TRUE(made.contains("path")) << made.dump();
  const std::string name = fs::path(made["path"].get<std::string>()).filename().string();
  {
    auto guard = store::lock_workspace(s->store);
    // Written after the backup, so it can tell the two states apart: the preview must still count
    // 3 tasks, and a restore must remove this one.
    ASSERT_TRUE(store::write_entity(guard->store(), store::EntityKind::tasks, json{{"id", "new-0"}, {"status", "done"}}));
  }
  std::string error;
  const json listed = call(*s, tasks, "backups", json::object());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["filename"], name);

  const json preview = call(*s, tasks, "previewBackup", json{{"filename", name}}, &error);
  ASSERT_TRUE(preview.contains("token")) << error;
  EXPECT_EQ(preview["counts"]["tasks"], 3);
  EXPECT_EQ(preview["schema"], 1);

  // Work registered: refused before anything else is looked at.
  ASSERT_TRUE(tasks.register_work("run:x"));
  call(*s, tasks, "restoreBackup", json{{"filename", name}}, &error);
  EXPECT_EQ(error, "Finish or cancel active tasks and imports before restoring");
  // The registered work is taken away again, or the refusals below would all give the busy message
  // instead of their own.
  ASSERT_TRUE(tasks.remove_work("run:x"));
  // The token is right but `confirmed` is absent, so a preview alone is not enough to replace the
  // workspace.
  call(*s, tasks, "restoreBackup", json{{"filename", name}, {"token", preview["token"]}}, &error);
  EXPECT_EQ(error, "Confirm replacement after previewing the backup");
  // Confirmed, but with a token that no preview gave. The token ties the restore to the exact
  // backup the user looked at.
  call(*s, tasks, "restoreBackup", json{{"confirmed", true}, {"filename", name}, {"token", std::string(64, 'a')}}, &error);
  EXPECT_EQ(error, "Backup changed after preview. Preview it again before restoring.");

  const json restored =
      call(*s, tasks, "restoreBackup", json{{"confirmed", true}, {"filename", name}, {"token", preview["token"]}}, &error);
  ASSERT_EQ(restored["restored"], true) << error;
  // Before replacing anything, the restore saves the current workspace and returns the path of
  // that copy.
  EXPECT_TRUE(fs::exists(restored["safetyBackup"].get<std::string>()));
  auto guard = store::lock_workspace(s->store);
  // The backup's queued tasks come back interrupted; the later task is gone.
  EXPECT_EQ(task_labels(guard->store()),
            (std::vector<std::string>{"old-0:interrupted", "old-1:interrupted", "old-2:interrupted"}));
}

TEST_F(Backups, ValidationRefusesForeignNewerAndNonBackups) {
  make_workspace(root_.path(), "a", 2);
  auto s = services();
  requests::TaskManager tasks;
  fs::create_directories(root_ / "backups");
  // Not a database; a newer schema; a workspace sealed by another computer's key.
  velmar::testing::write_file(root_ / "backups" / "workspace-text.sqlite3", std::string(8192, 'x'));
  {
    auto guard = store::lock_workspace(s->store);
    // VACUUM INTO writes a complete database into one new file, so the copy has no log beside it.
    ASSERT_TRUE(guard->store().connection.exec("VACUUM INTO '" + (root_ / "backups" / "workspace-newer.sqlite3").string() + "'"));
  }
  {
    // The preview test shows the current schema as 1, so 2 stands for a backup from a newer
    // program. Only the number changes and the tables stay readable.
    auto newer = store::Connection::open((root_ / "backups" / "workspace-newer.sqlite3").string(), store::OpenMode::read_write);
    ASSERT_TRUE(newer && newer->exec("PRAGMA user_version=2"));
  }
  {
    // The key is switched before the workspace is made, so its values are sealed with the other
    // key. It is switched back in the same block because the previews below must run with this
    // computer's own key.
    TempDir other_key("velmar-health-other-key"), other_root("velmar-health-other");
    use_key(other_key.path());
    make_workspace(other_root.path(), "foreign", 2);
    fs::copy_file(other_root / "workspace.sqlite3", root_ / "backups" / "workspace-foreign.sqlite3");
    use_key(key_.path());
  }
  const std::pair<std::string, std::string> cases[] = {
      {"workspace-text.sqlite3", "Cannot read backup version"},
      {"workspace-newer.sqlite3", "Unsupported backup version; current data was not changed"},
      {"workspace-foreign.sqlite3", "Backup cannot be decrypted by this user on this computer; current data was not changed"},
      {"workspace-../x.zip", "Choose a backup created by this workspace"},
  };
  for (const auto& [name, message] : cases) {
    std::string error;
    call(*s, tasks, "previewBackup", json{{"filename", name}}, &error);
    // Only the start is compared, so a message may go on with further detail after the expected
    // words.
    EXPECT_EQ(error.substr(0, message.size()), message) << name;
  }
}

TEST_F(Backups, RestoreKilledMidwayLeavesOldOrRestoredWorkspace) {
  make_workspace(root_.path(), "old", 300);
  std::string name, token;
  {
    // This block closes the store before the first fork. An SQLite connection must not be carried
    // into a child process, so the parent holds none when it forks.
    auto s = services();
    auto guard = store::lock_workspace(s->store);
    auto made = store::backup_workspace_manually(guard->store());
    ASSERT_TRUE(made);
    name = fs::path(*made).filename().string();
    // The backup holds 300 old tasks and the workspace now 600. A finished restore removes exactly
    // the 300 new ones, which makes a half-done one visible.
    for (int i = 0; i < 300; ++i)
      ASSERT_TRUE(store::write_entity(guard->store(), store::EntityKind::tasks, json{{"id", "new-" + std::to_string(i)}, {"status", "done"}}));
    auto preview = validate_backup(root_ / "backups" / name, name);
    ASSERT_TRUE(preview);
    token = (*preview)["token"];
  }
  // The delays place the kill at different points of the restore. Once one round has finished the
  // restore, later rounds start from the restored state, which the checks accept too.
  for (int delay_ms : {5, 40, 120, 400}) {
    const pid_t child = ::fork();
    // The child opens its own connection and leaves through _exit, which skips destructors; a
    // normal return would run the parent's cleanup in the child and delete the shared temporary
    // folders.
    if (child == 0) {
      auto store = store::open_workspace_store(root_ / "workspace.sqlite3");
      if (store) (void)restore_backup(*store, name, token);
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child is already reaped here, so it holds no file locks. Opening lets SQLite recover
    // whatever the kill interrupted before the file is checked.
    auto store = store::open_workspace_store(root_ / "workspace.sqlite3");
    ASSERT_TRUE(store) << store.error().message;
    auto rows = integrity_rows(store->connection, "PRAGMA integrity_check");
    ASSERT_TRUE(rows && rows->size() == 1 && (*rows)[0] == "ok");
    const auto labels = task_labels(*store);
    size_t old_rows = 0, new_rows = 0;
    for (const auto& l : labels) (l.starts_with("old-") ? old_rows : new_rows)++;
    // Old tasks are in both the backup and the workspace before the restore, so all 300 must be
    // there whichever state survived. The new ones must be all present or all gone.
    EXPECT_EQ(old_rows, 300u) << delay_ms;
    EXPECT_TRUE(new_rows == 0 || new_rows == 300) << "a mix after " << delay_ms << " ms: " << new_rows;
  }
}

TEST_F(Backups, PortableExportImportBetweenComputers) {
  make_workspace(root_.path(), "carried", 4);
  auto s = services();
  TempDir out("velmar-health-portable");
  // Nine characters, one below the minimum of ten.
  auto short_password = portable_backup_worker(*s, "export", out.path().string(), "123456789", "test");
  EXPECT_EQ(short_password.error().message, "Use a password of at least 10 characters");
  auto exported = portable_backup_worker(*s, "export", out.path().string(), "correct horse battery", "test");
  ASSERT_TRUE(exported) << exported.error().message;
  const fs::path file = (*exported)["path"].get<std::string>();
  EXPECT_EQ(file.filename().string(), "Velmar-" + portable_backup_date(store::unix_now_secs()) + ".velmar-backup");

  // The other computer: its own key and workspace.
  TempDir other_key("velmar-health-key2"), other_root("velmar-health-root2");
  // From here on the process plays the second computer. The export file is then all it shares with
  // the first, so an import has to work without the original key.
  use_key(other_key.path());
  make_workspace(other_root.path(), "theirs", 1);
  auto store = store::open_workspace_store(other_root / "workspace.sqlite3");
  ASSERT_TRUE(store);
  auto other = std::make_shared<WorkspaceServices>(new_workspace_services(std::move(*store), other_root.path()));

  auto wrong = portable_backup_worker(*other, "import", file.string(), "wrong password!", "test");
  EXPECT_EQ(wrong.error().message, "Wrong password");
  // A wrong password is found before anything is stored; not even the backups folder is created.
  EXPECT_FALSE(fs::exists(other_root / "backups"));
  velmar::testing::write_file(other_root / "plain.txt", "hello");
  // The password is far too short as well, but the answer is about the kind of file.
  EXPECT_EQ(portable_backup_worker(*other, "import", (other_root / "plain.txt").string(), "x", "test").error().message,
            "This is not a Velmar backup for another computer");

  auto imported = portable_backup_worker(*other, "import", file.string(), "correct horse battery", "test");
  ASSERT_TRUE(imported) << imported.error().message;
  const std::string name = (*imported)["backup"];
  EXPECT_TRUE(name.starts_with("workspace-manual-"));
  // An import adds a backup and does not replace the workspace. Validating it under the second key
  // shows that its values were sealed again for this computer; the count is the 4 carried tasks,
  // not the 1 already here.
  auto preview = validate_backup(other_root / "backups" / name, name);
  ASSERT_TRUE(preview) << preview.error().message;
  EXPECT_EQ((*preview)["counts"]["tasks"], 4);

  // A file whose count was lowered, or whose count was removed, stores nothing.
  for (const bool drop : {false, true}) {
    const fs::path unpacked = other_root / "meta.sqlite3";
    // The call yields something only when it fails, hence the reversed check.
    ASSERT_FALSE(unpack_backup_entry(file, unpacked, true));
    {
      auto db = store::Connection::open(unpacked.string(), store::OpenMode::read_write);
      ASSERT_TRUE(db);
      // The metadata now claims one sealed value, or no number at all, while the data is intact.
      // The import must compare the count with what it really finds and treat a missing count as
      // damage too.
      ASSERT_TRUE(db->exec(drop ? "UPDATE velmar_portable SET value=json_remove(value,'$.records')"
                                : "UPDATE velmar_portable SET value=json_set(value,'$.records',1)"));
    }
    const fs::path tampered = other_root / "tampered.velmar-backup";
    // The second round builds the same file name again, so the first round's archive is removed.
    fs::remove(tampered);
    velmar::testing::write_file(tampered, "");
    ASSERT_TRUE(write_backup_archive(unpacked, tampered, 6, {"e", "r", "f", "s"}));
    // Counted before the import, because the successful one above already left a backup in this
    // folder.
    const auto before = std::distance(fs::directory_iterator(other_root / "backups"), fs::directory_iterator());
    auto refused = portable_backup_worker(*other, "import", tampered.string(), "correct horse battery", "test");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "The backup is damaged or incomplete; nothing was restored");
    EXPECT_EQ(std::distance(fs::directory_iterator(other_root / "backups"), fs::directory_iterator()), before);
  }
  // Goes back to the first key before the other key's folder is deleted at the end of the test.
  use_key(key_.path());
}

// A portable backup tells how far each stage came: an export how much of
// the workspace is copied, then how many sealed values were carried over,
// then that its copy is being compacted and how much of its file is
// compressed; an import how much of its file is unpacked, the values, the
// compaction, how much of the result is stored and that it is checked.
// Stopped in any stage at its second report (the copy between two batches
// of pages, the compaction and the check inside SQLite's own statement), it
// writes nothing, the workspace stays as it was, and it says so.
TEST_F(Backups, PortableBackupReportsItsProgressAndStops) {
  {
    // Large enough that the copy takes several batches of pages.
    auto store = store::open_workspace_store(root_ / "workspace.sqlite3");
    ASSERT_TRUE(store) << store.error().message;
    // 600 prompts of 6000 characters are about 3.6 MB, or some 880 pages of 4096 bytes, which is
    // more than three batches of 256.
    for (int i = 0; i < 600; ++i)
      ASSERT_TRUE(store::write_entity(*store, store::EntityKind::tasks,
                                      json{{"id", "carried-" + std::to_string(i)},
                                           {"prompt", std::string(6000, static_cast<char>('a' + i % 26))},
                                           {"status", "done"}}));
    ASSERT_TRUE(store->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  auto s = services();
  TempDir out("velmar-health-portable-progress");
  using Seen = std::vector<std::pair<uint64_t, uint64_t>>;
  using Stages = std::vector<std::pair<PortableStage, Seen>>;
  // The stages in the order they came, each with what it reported.
  const auto recorder = [](Stages& stages) {
    // A new entry starts whenever the stage differs from the last one. If a stage came back later
    // it would appear twice, and the comparison of stage names would fail. Returning true lets the
    // work go on.
    return [&stages](uint64_t done, uint64_t total, PortableStage stage) {
      if (stages.empty() || stages.back().first != stage) stages.emplace_back(stage, Seen{});
      stages.back().second.emplace_back(done, total);
      return true;
    };
  };
  // For stages with a known size: the reports start at 0, do not go backwards and end with done
  // equal to total. The total must exceed `at_least`, so passing two batches demands work that
  // needs a third.
  const auto moves_to_its_end = [](const Seen& seen, uint64_t at_least) {
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front().first, 0u);
    EXPECT_GT(seen.front().second, at_least);
    EXPECT_EQ(seen.back().first, seen.back().second);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  };
  // A stage of no known size: reports while it works, counting them.
  const auto keeps_reporting = [](const Seen& seen) {
    ASSERT_GE(seen.size(), 2u);
    // With no known size the total stays 0 and the first number only counts the reports: 1, 2, 3
    // and so on.
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], std::make_pair(uint64_t{i + 1}, uint64_t{0}));
  };
  const auto stage_names = [](const Stages& stages) {
    std::vector<PortableStage> names;
    for (const auto& [stage, seen] : stages) names.push_back(stage);
    return names;
  };
  using enum PortableStage;
  Stages exporting;
  auto exported =
      portable_backup_worker(*s, "export", out.path().string(), "correct horse battery", "test", recorder(exporting));
  ASSERT_TRUE(exported) << exported.error().message;
  // This has to be an assertion that ends the test, since the lines below index the stages by
  // position.
  ASSERT_EQ(stage_names(exporting), (std::vector{copying, records, compacting, compressing}));
  // The copy reports in pages, a batch of 256 at a time.
  moves_to_its_end(exporting[0].second, 2 * 256);
  moves_to_its_end(exporting[1].second, 600);
  keeps_reporting(exporting[2].second);
  // The compressor reports in bytes of the database, block by block.
  moves_to_its_end(exporting[3].second, 2 * 65'536);
  const std::string file = (*exported)["path"];

  Stages importing;
  auto imported = portable_backup_worker(*s, "import", file, "correct horse battery", "test", recorder(importing));
  ASSERT_TRUE(imported) << imported.error().message;
  ASSERT_EQ(stage_names(importing), (std::vector{unpacking, records, compacting, copying, checking}));
  moves_to_its_end(importing[0].second, 2 * 65'536);
  // The import unpacks as many bytes as the export compressed, since both totals are the size of
  // the same database.
  EXPECT_EQ(importing[0].second.back().second, exporting[3].second.back().second);
  moves_to_its_end(importing[1].second, 600);
  keeps_reporting(importing[2].second);
  moves_to_its_end(importing[3].second, 2 * 256);
  keeps_reporting(importing[4].second);
  // Removed so that the backups folder is empty again and every stopped run below can be checked
  // against zero entries.
  fs::remove(root_ / "backups" / (*imported)["backup"].get<std::string>());

  const auto entries = [](const fs::path& folder) {
    // A folder that does not exist counts as empty, as a stopped run may not have created it.
    return fs::exists(folder) ? std::distance(fs::directory_iterator(folder), fs::directory_iterator()) : 0;
  };
  const std::vector<std::pair<std::string, PortableStage>> stops{
      {"export", copying},   {"export", records},    {"export", compacting}, {"export", compressing},
      {"import", unpacking}, {"import", records},    {"import", compacting}, {"import", copying},
      {"import", checking}};
  // Taken after the two full runs, when the root has everything it should have; a work folder left
  // by a stopped run would raise the number.
  const auto in_root = entries(root_.path());
  for (const auto& [action, at] : stops) {
    SCOPED_TRACE(action + " " + std::to_string(static_cast<int>(at)));
    int reports = 0;
    std::optional<std::pair<uint64_t, uint64_t>> stopped_at;
    auto stopped = portable_backup_worker(*s, action, action == "export" ? out.path().string() : file,
                                          "correct horse battery", "test",
                                          [&](uint64_t done, uint64_t total, PortableStage stage) {
                                            EXPECT_FALSE(stopped_at) << "asked again after the stop";
                                            // Reports count only in the chosen stage, because the
                                            // second test is skipped for others. The first report
                                            // there passes and the second returns false, so the
                                            // stop comes with the stage under way.
                                            if (stage != at || ++reports < 2) return true;
                                            stopped_at.emplace(done, total);
                                            return false;
                                          });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, kPortableStopped);
    ASSERT_TRUE(stopped_at);
    // With more of it to come.
    if (stopped_at->second > 0) {
      EXPECT_LT(stopped_at->first, stopped_at->second);
    }
    EXPECT_EQ(entries(out.path()), 1);  // the first export only
    EXPECT_EQ(entries(root_ / "backups"), 0);
    EXPECT_EQ(entries(root_.path()), in_root);  // its work folder is gone too
  }
  // The workspace is as it was and opens with every task.
  {
    auto locked = store::lock_workspace(*s->store);
    ASSERT_TRUE(locked);
    // Autocommit being on shows that no stopped run left a transaction open on the shared
    // connection.
    EXPECT_TRUE(locked->store().connection.autocommit());
    EXPECT_EQ(task_labels(locked->store()).size(), 600u);
  }
  // Lets go of the services and their connection, so the file is checked and reopened as after a
  // normal close.
  s.reset();
  {
    auto check = open_database_for_check(root_ / "workspace.sqlite3");
    ASSERT_TRUE(check);
    auto rows = integrity_rows(*check, "PRAGMA integrity_check");
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, std::vector<std::string>{"ok"});
  }
  auto reopened = store::open_workspace_store(root_ / "workspace.sqlite3");
  ASSERT_TRUE(reopened) << reopened.error().message;
  EXPECT_EQ(task_labels(*reopened).size(), 600u);
}

// AES-256-GCM over the portable envelope ("VLP1", nonce, text, tag), written
// here apart from the code under test so the two can be held against each other.
std::optional<std::string> gcm(bool seal, const std::array<unsigned char, 32>& key, std::string_view bytes) {
  // A sealed value is 4 bytes of mark, 12 of nonce, the text and 16 of tag, so it is 32 bytes
  // longer than its text: 22 bytes become 54, and opening takes 54 - 32 = 22 bytes from offset 16.
  std::string nonce(12, '\0'), body(bytes), tag(16, '\0');
  if (seal) {
    // Each sealing draws a new nonce, since GCM loses its protection when one is used twice with
    // the same key.
    RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), 12);
  } else {
    if (bytes.size() < 32 || bytes.substr(0, 4) != "VLP1") return std::nullopt;
    nonce = bytes.substr(4, 12);
    body = bytes.substr(16, bytes.size() - 32);
    tag = bytes.substr(bytes.size() - 16);
  }
  std::string out(body.size(), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(body.data());
  auto* to = reinterpret_cast<unsigned char*>(out.data());
  const auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
  const int size = static_cast<int>(body.size());
  // The order inside each chain matters. When sealing, the tag can be read only after the final
  // step; when opening, it must be set before that step, which is where it is checked. GCM adds no
  // padding, so the output is as long as the input.
  bool ok = seal ? EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), iv) == 1 &&
                       EVP_EncryptUpdate(ctx, to, &n, in, size) == 1 && EVP_EncryptFinal_ex(ctx, nullptr, &n) == 1 &&
                       EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1
                 : EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), iv) == 1 &&
                       EVP_DecryptUpdate(ctx, to, &n, in, size) == 1 &&
                       EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
                       EVP_DecryptFinal_ex(ctx, nullptr, &n) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // A wrong key and changed bytes both end here as an empty result. The test below uses this to
  // tell sealed values from other blobs.
  if (!ok) return std::nullopt;
  return seal ? "VLP1" + nonce + out + tag : out;
}

// The password key is the format's Argon2id (19,456 KiB, 2 passes, 1 lane),
// so other readers of the format open our files; a file written with the
// earlier libsodium-moderate key still imports.
TEST_F(Backups, PortableKeyIsTheFormatsAndEarlierBackupsStillOpen) {
  make_workspace(root_.path(), "carried", 3);
  auto s = services();
  TempDir out("velmar-health-portable-key");
  const std::string password = "correct horse battery";
  auto exported = portable_backup_worker(*s, "export", out.path().string(), password, "test");
  ASSERT_TRUE(exported) << exported.error().message;
  const fs::path unpacked = out / "unpacked.sqlite3";
  ASSERT_FALSE(unpack_backup_entry((*exported)["path"].get<std::string>(), unpacked, true));
  {
    auto db = store::Connection::open(unpacked.string(), store::OpenMode::read_write);
    ASSERT_TRUE(db);
    auto read_meta = db->prepare_uncached("SELECT value FROM velmar_portable WHERE key='meta'");
    ASSERT_TRUE(read_meta);
    auto row = read_meta->step();
    ASSERT_TRUE(row && *row);
    json meta = json::parse(read_meta->column_text(0));
    const std::string salt = *base64_decode(meta["salt"].get<std::string>());
    const std::string check = *base64_decode(meta["check"].get<std::string>());

    std::array<unsigned char, 32> key{}, earlier{};
    // The key is derived with the Argon2 library directly, using the parameters named above, not
    // with the code under test.
    ASSERT_EQ(argon2id_hash_raw(2, 19'456, 1, password.data(), password.size(), salt.data(), salt.size(), key.data(),
                                key.size()),
              ARGON2_OK);
    // The stored check opens to this text only with the right key, so it proves that the export
    // used exactly these parameters and this salt.
    EXPECT_EQ(gcm(false, key, check), "velmar portable check!");

    // The same file as the earlier key wrote it.
    ASSERT_EQ(sodium_init() < 0, false);
    // The earlier key uses the same password and salt; only the cost settings differ.
    ASSERT_EQ(crypto_pwhash(earlier.data(), earlier.size(), password.data(), password.size(),
                            reinterpret_cast<const unsigned char*>(salt.data()), crypto_pwhash_OPSLIMIT_MODERATE,
                            crypto_pwhash_MEMLIMIT_MODERATE, crypto_pwhash_ALG_ARGON2ID13),
              0);
    // Opens with the current key and seals with the earlier one. Both results are used unchecked,
    // so it may be given only bytes that are known to open.
    const auto reseal = [&](std::string_view bytes) { return *gcm(true, earlier, *gcm(false, key, bytes)); };
    int resealed = 0;
    for (const json& pair : meta["columns"]) {
      const std::string table = pair[0], column = pair[1];
      auto select = db->prepare_uncached("SELECT rowid, \"" + column + "\" FROM \"" + table + "\" WHERE typeof(\"" +
                                         column + "\")='blob'");
      ASSERT_TRUE(select);
      std::vector<std::pair<int64_t, std::string>> rows;
      // The rows are collected first and updated afterwards, so the table does not change under
      // the query that is reading it.
      ASSERT_TRUE(select->for_each_row([&] { rows.emplace_back(select->column_int64(0), select->column_blob(1)); }));
      for (auto& [rowid, value] : rows) {
        // A blob that does not open with the portable key was not sealed for the export and stays
        // as it is.
        if (!gcm(false, key, value)) continue;
        auto update = db->prepare_uncached("UPDATE \"" + table + "\" SET \"" + column + "\"=?1 WHERE rowid=?2");
        ASSERT_TRUE(update && update->bind_blob(1, reseal(value)) && update->bind_int64(2, rowid) && update->run());
        ++resealed;
      }
    }
    // Matching the recorded count proves that no sealed value was missed; a leftover would make
    // the import fail for a reason this test is not about.
    ASSERT_EQ(resealed, meta["records"].get<int>());
    // The check value must change keys as well, because the import uses it to tell whether the
    // password is right.
    meta["check"] = base64_encode(reseal(check));
    auto write_meta = db->prepare_uncached("UPDATE velmar_portable SET value=?1 WHERE key='meta'");
    ASSERT_TRUE(write_meta && write_meta->bind_text(1, meta.dump()) && write_meta->run());
  }
  const fs::path earlier_file = out / "earlier.velmar-backup";
  velmar::testing::write_file(earlier_file, "");
  ASSERT_TRUE(write_backup_archive(unpacked, earlier_file, 6, {"e", "r", "f", "s"}));

  TempDir other_key("velmar-health-key3"), other_root("velmar-health-root3");
  use_key(other_key.path());
  make_workspace(other_root.path(), "theirs", 1);
  auto store = store::open_workspace_store(other_root / "workspace.sqlite3");
  ASSERT_TRUE(store);
  auto other = std::make_shared<WorkspaceServices>(new_workspace_services(std::move(*store), other_root.path()));
  // A wrong password gets the same answer for a file with the earlier key, so accepting two keys
  // does not blur the message.
  EXPECT_EQ(portable_backup_worker(*other, "import", earlier_file.string(), "wrong password!", "test").error().message,
            "Wrong password");
  auto imported = portable_backup_worker(*other, "import", earlier_file.string(), password, "test");
  ASSERT_TRUE(imported) << imported.error().message;
  const std::string name = (*imported)["backup"];
  auto preview = validate_backup(other_root / "backups" / name, name);
  ASSERT_TRUE(preview) << preview.error().message;
  EXPECT_EQ((*preview)["counts"]["tasks"], 3);
  use_key(key_.path());
}

TEST_F(Backups, RestoredRecordsDoNotResumeByThemselves) {
  make_workspace(root_.path(), "t", 0);
  auto store = store::open_workspace_store(root_ / "workspace.sqlite3");
  ASSERT_TRUE(store);
  using store::EntityKind;
  // Each case writes `before`, applies the restore rules and compares the single field named by
  // `member` with `after`.
  struct Case {
    EntityKind kind;
    json before;
    std::string member;
    json after;
  };
  // The neighbouring cases mark the borders of the rules. "publish-channel:x" is switched off but
  // "publish-channel" without the colon is not, a `kind` that is a number matches no rule, and
  // finished states such as "complete", "completed" and "sent" stay. The service connection gains
  // a status it did not have.
  const std::vector<Case> cases = {
      {EntityKind::accounts, {{"id", "acc"}, {"provider", "openai"}, {"status", "ready"}}, "status", "not-configured"},
      {EntityKind::settings, {{"id", "mobile-access"}, {"enabled", true}}, "enabled", false},
      {EntityKind::settings, {{"id", "team-run:1"}, {"kind", "team-run"}, {"status", "running"}}, "status", "interrupted"},
      {EntityKind::settings, {{"id", "team-run:2"}, {"kind", "team-run"}, {"status", "complete"}}, "status", "complete"},
      {EntityKind::settings, {{"id", "service-connection:1"}, {"kind", "service-connection"}}, "status", "needs-authorization"},
      {EntityKind::settings, {{"id", "publish-channel:x"}, {"enabled", true}}, "enabled", false},
      {EntityKind::settings, {{"id", "publish-channel"}, {"enabled", true}}, "enabled", true},
      {EntityKind::settings, {{"id", "schedule:1"}, {"kind", "schedule"}, {"enabled", true}}, "enabled", false},
      {EntityKind::settings, {{"id", "odd"}, {"kind", 1}, {"enabled", true}}, "enabled", true},
      {EntityKind::tasks, {{"id", "q"}, {"status", "queued"}}, "status", "interrupted"},
      {EntityKind::tasks, {{"id", "w"}, {"status", "waiting-approval"}}, "status", "waiting-approval"},
      {EntityKind::import_jobs, {{"id", "j1"}, {"status", "ready"}}, "status", "interrupted"},
      {EntityKind::import_jobs, {{"id", "j2"}, {"status", "completed"}}, "status", "completed"},
      {EntityKind::attachments, {{"id", "p1"}, {"kind", "post"}, {"status", "approved"}}, "status", "draft"},
      {EntityKind::attachments, {{"id", "p2"}, {"kind", "post"}, {"status", "sent"}}, "status", "sent"},
  };
  // All records are stored before the rules run once, so the cases also show that the rules leave
  // each other's records alone.
  for (const auto& c : cases) ASSERT_TRUE(store::write_entity(*store, c.kind, c.before)) << c.before.dump();
  ASSERT_TRUE(apply_restored_records(*store));
  for (const auto& c : cases) {
    auto record = store::read_entity(*store, c.kind, c.before["id"].get<std::string>());
    // Reading gives a result that holds an optional: the first test is for a failed read, the
    // second for a missing record.
    ASSERT_TRUE(record && record->has_value());
    EXPECT_EQ((**record)[c.member], c.after) << c.before.dump();
  }
  auto account = store::read_entity(*store, EntityKind::accounts, "acc");
  EXPECT_EQ((**account)["provider"], "openai");
  // The account was written without `models`; the restore sets an empty list, while `provider`
  // keeps its value.
  EXPECT_EQ((**account)["models"], json::array());
}

TEST_F(Backups, RestoreLatestSkipsABackupThatFailsVerification) {
  make_workspace(root_.path(), "a", 2);
  fs::create_directories(root_ / "backups");
  {
    auto store = store::open_workspace_store(root_ / "workspace.sqlite3");
    ASSERT_TRUE(store);
    ASSERT_TRUE(store::backup_workspace_manually(*store));
  }
  // A newer candidate that does not verify.
  velmar::testing::write_file(root_ / "backups" / "workspace-auto-2-x.zip", "broken");
  // Dated an hour ahead, the broken file is the newest candidate for certain, so reaching the
  // manual backup means that it was tried and passed over.
  fs::last_write_time(root_ / "backups" / "workspace-auto-2-x.zip", fs::file_time_type::clock::now() + std::chrono::hours(1));
  // The second argument says whether the workspace is running, and recovery is refused then even
  // though a good backup exists.
  EXPECT_EQ(prepare_latest_recovery(root_.path(), true).error().message,
            "Use the backup preview while the workspace is running");
  auto ready = prepare_latest_recovery(root_.path(), false);
  ASSERT_TRUE(ready) << ready.error().message;
  EXPECT_TRUE((*ready)["filename"].get<std::string>().starts_with("workspace-manual-"));
  // Recovery only prepares the copy and its manifest, in the same form as a repair, and a later
  // startup installs it.
  EXPECT_TRUE(fs::exists(root_ / std::string(kRepairManifestName)));
  EXPECT_FALSE(repaired_copy_has_log(root_.path()));
}

TEST_F(Backups, ValidationRefusesSidecarsTriggersAndBrokenLinks) {
  make_workspace(root_.path(), "a", 1);
  fs::create_directories(root_ / "backups");
  auto store = store::open_workspace_store(root_ / "workspace.sqlite3");
  ASSERT_TRUE(store);
  // Every call makes a new sound backup and renames it, so each case starts from a valid file with
  // one thing wrong.
  const auto copy = [&](const std::string& name) {
    auto made = store::backup_workspace_manually(*store);
    EXPECT_TRUE(made);
    fs::rename(*made, root_ / "backups" / name);
    return root_ / "backups" / name;
  };
  // An empty journal is enough: its presence beside the backup is what counts, not its content.
  velmar::testing::write_file(copy("workspace-side.sqlite3").string() + "-journal", "");
  {
    // The connection closes at the end of the block, so SQLite leaves no log behind that could get
    // the file refused for its sidecars instead of its trigger.
    auto db = store::Connection::open(copy("workspace-trigger.sqlite3").string(), store::OpenMode::read_write);
    ASSERT_TRUE(db && db->exec("CREATE TRIGGER t AFTER UPDATE ON tasks BEGIN DELETE FROM tasks; END"));
  }
  {
    auto db = store::Connection::open(copy("workspace-links.sqlite3").string(), store::OpenMode::read_write);
    ASSERT_TRUE(db);
    // The payload is sealed correctly, so the only fault in the row is that its conversation
    // "nowhere" does not exist.
    auto sealed = store::seal_json_value(json{{"id", "m"}});
    auto insert = db->prepare_uncached(
        "INSERT INTO messages(id, conversation_id, position, payload) VALUES('m', 'nowhere', 0, ?1)");
    ASSERT_TRUE(insert && insert->bind_blob(1, *sealed) && insert->run());
  }
  const std::pair<std::string, std::string> cases[] = {
      {"workspace-side.sqlite3", "Backup has SQLite sidecar files; choose a standalone backup"},
      {"workspace-trigger.sqlite3", "Backup schema is unsupported"},
      {"workspace-links.sqlite3", "Backup has broken record links"},
  };
  for (const auto& [name, message] : cases) {
    auto r = validate_backup(root_ / "backups" / name, name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message, message) << name;
  }
}

// Seeded mutations of a sound archive and of a portable file: every reader
// answers a message or a sound backup, never crashes, and leaves no files.
TEST_F(Backups, MutatedArchivesAreRefusedCleanly) {
  make_workspace(root_.path(), "a", 20);
  auto s = services();
  TempDir out("velmar-health-mutate");
  auto exported = portable_backup_worker(*s, "export", out.path().string(), "mutation password", "test");
  ASSERT_TRUE(exported);
  const std::string portable = velmar::testing::read_file((*exported)["path"].get<std::string>());
  const fs::path archive = out / "sound.zip";
  velmar::testing::write_file(archive, "");
  ASSERT_TRUE(write_backup_archive(root_ / "workspace.sqlite3", archive, 1, {"e", "r", "f", "s"}));
  const std::string sound = velmar::testing::read_file(archive);
  // A fixed seed gives the same mutations on each run, so a failing round can be repeated. The
  // generator relies on unsigned 32-bit wraparound.
  uint32_t seed = 12345;
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 60; ++round) {
    std::string bytes = round % 2 ? portable : sound;
    const int flips = 1 + static_cast<int>(next() % 8);
    // The mask is between 1 and 255 and is not 0, so each step really changes a byte, though two
    // steps on the same position may cancel out.
    for (int i = 0; i < flips; ++i) bytes[next() % bytes.size()] ^= static_cast<char>(1 + next() % 255);
    // Rounds 0, 5, 10 and so on also cut the file at a random length. They fall on even and odd
    // rounds alike, so both formats are truncated.
    if (round % 5 == 0) bytes.resize(next() % bytes.size());
    const fs::path file = out / (round % 2 ? "m.velmar-backup" : "m.zip");
    velmar::testing::write_file(file, bytes);
    if (round % 2) {
      (void)portable_backup_worker(*s, "import", file.string(), "mutation password", "test");
    } else {
      // Whether the file opens is left open, because a mutation may miss everything that matters.
      // What opens is verified, and its unpacked copy goes away with `opened` at the end of the
      // round.
      auto opened = open_backup_file(file);
      if (opened) (void)verify_backup_database(opened->connection);
    }
  }
  for (const auto& entry : fs::directory_iterator(out.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
}

}  // namespace
}  // namespace velmar::health
