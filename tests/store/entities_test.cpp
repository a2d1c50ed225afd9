/*
 * Checks the record layer of the store: which records are accepted, how they are listed, cached
 * and indexed for search, and how groups of writes succeed or fail as one. Most tests write
 * through write_entity() and then look from a second side, with plain SQL through scalar() or at
 * the cache fields, so that a row and what is derived from it are compared. The later tests cover
 * the workspace lock, which becomes poisoned when its holder fails and must be repaired before
 * use, and a second connection writing at the same time.
 */
#include <openssl/evp.h>
#include <sqlite3.h>

#include <thread>

#include "store_test_support.h"

namespace velmar::store::testing {
namespace {

using nlohmann::json;

// Keeps the order of the records, which the listing tests compare. Each record must be an object
// with a text "id"; the const lookup does not handle a missing key.
std::vector<std::string> ids_of(const std::vector<json>& records) {
  std::vector<std::string> ids;
  for (const auto& r : records) ids.push_back(r["id"]);
  return ids;
}

TEST_F(StoreTest, KindsAndIdentifiersAreChecked) {
  auto store = open();
  struct Case {
    std::string kind;
    json document;
    std::string message;
  };
  // The kind is checked against known names before it can reach any SQL; the last check of this
  // test shows that the tasks table still exists. Identifiers must be non-empty text of at most
  // 199 bytes, so 200 fails here and 199 is accepted below.
  std::vector<Case> cases = {
      {"widgets", json{{"id", "a"}}, "Unknown entity type"},
      {"settings; DROP TABLE tasks", json{{"id", "a"}}, "Unknown entity type"},
      {"settings", json{{"id", ""}}, "Invalid record identifier"},
      {"settings", json{{"id", std::string(200, 'a')}}, "Invalid record identifier"},
      {"settings", json{{"id", 7}}, "Invalid record identifier"},
      {"settings", json{{"name", "no id"}}, "Invalid record identifier"},
      {"settings", json::array({1}), "Invalid record identifier"},
  };
  for (const auto& c : cases) {
    auto written = write_entity(store, c.kind, c.document);
    ASSERT_FALSE(written) << c.kind << " " << c.document.dump();
    EXPECT_EQ(written.error().message, c.message) << c.document.dump();
  }
  EXPECT_TRUE(write_entity(store, "settings", json{{"id", std::string(199, 'a')}}));
  auto read = read_entity(store, "gadgets", "x");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "Unknown entity type");
  // A record that does not exist is a successful read with an empty optional. Errors are kept for
  // bad kinds and real failures.
  auto missing = read_entity(store, "settings", "nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM tasks"), "0");
}

TEST_F(StoreTest, RecordSizeCapIsOnTheSealedForm) {
  auto store = open();
  // {"id":"x","t":"..."} is 17 bytes plus the filler; sealing adds 32.
  const size_t filler = kMaxSealedRecordBytes - 32 - 17;
  // The letter a needs no escaping in JSON, so each filler character adds exactly one byte. One
  // more of them, in the second record, passes the cap.
  json exact{{"id", "x"}, {"t", std::string(filler, 'a')}};
  ASSERT_EQ(exact.dump().size() + 32, kMaxSealedRecordBytes);
  EXPECT_TRUE(write_entity(store, "settings", exact));
  json over{{"id", "y"}, {"t", std::string(filler + 1, 'a')}};
  auto refused = write_entity(store, "settings", over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Record too large");
  EXPECT_FALSE(read_entity(store, "settings", "y")->has_value());
}

TEST_F(StoreTest, UpdatesKeepRowOrder) {
  auto store = open();
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(write_entity(store, "models", json{{"id", id}, {"v", 1}}));
  // The second write of "a" must update its row in place. Deleting and inserting it again would
  // give it a new rowid and could move it behind "c".
  ASSERT_TRUE(write_entity(store, "models", json{{"id", "a"}, {"v", 2}}));
  ASSERT_TRUE(write_entity(store, "models", json{{"id", "d"}}));
  auto listed = list_entities(store, "models");
  ASSERT_TRUE(listed);
  EXPECT_EQ(ids_of(*listed), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ((*listed)[0]["v"], 2);
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM models"), "4");
}

TEST_F(StoreTest, ProjectWorkSlugIsFixedAtTheFirstWrite) {
  auto store = open();
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest("p1", 2, digest, &length, EVP_sha256(), nullptr);
  char hex[13];
  // Six digest bytes give 12 hex digits, and the 13th place holds the final zero. Each call writes
  // two digits and a zero, which the next call overwrites: i = 1 starts at offset 2, where the
  // first zero was.
  for (int i = 0; i < 6; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  ASSERT_TRUE(write_entity(store, "projects", json{{"id", "p1"}, {"name", "Ünïcode Plan 2!"}, {"workSlug", "../evil"}}));
  auto first = read_entity(store, "projects", "p1");
  // The slug is built from the lower-cased name and the start of the SHA-256 of the id; the
  // caller's "../evil" is ignored. Later writes keep it even when the name changes, as the second
  // read shows.
  EXPECT_EQ((**first)["workSlug"], std::string("ünïcode-plan-2-") + hex);
  ASSERT_TRUE(write_entity(store, "projects", json{{"id", "p1"}, {"name", "Other"}, {"workSlug", "other"}}));
  auto second = read_entity(store, "projects", "p1");
  EXPECT_EQ((**second)["workSlug"], std::string("ünïcode-plan-2-") + hex);
  EXPECT_EQ((**second)["name"], "Other");
}

TEST_F(StoreTest, IndexedWritesKeepRowAndSlotTogether) {
  auto store = open();
  ASSERT_TRUE(write_entity(store, "memory", json{{"id", "n1"}, {"text", "alpha note"}}));
  EXPECT_EQ(scalar(store, "SELECT text FROM search.idx WHERE id='memory:n1'"), "alpha note");
  ASSERT_TRUE(write_entity(store, "memory", json{{"id", "n1"}, {"text", "beta note"}}));
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM search.idx WHERE id='memory:n1'"), "1");
  // Break the index: the memory write must not survive, a settings write must.
  ASSERT_TRUE(store.exec("DROP TABLE search.slots"));
  auto failed = write_entity(store, "memory", json{{"id", "n2"}, {"text", "gamma"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, kStoreFailure);
  EXPECT_FALSE(read_entity(store, "memory", "n2")->has_value());
  // Autocommit is on only when no transaction is open. A savepoint left behind by the failed write
  // would keep it off and hold back the settings write that follows.
  EXPECT_TRUE(store.connection.autocommit()) << "the savepoint is closed";
  EXPECT_TRUE(write_entity(store, "settings", json{{"id", "plain"}}));
}

TEST_F(StoreTest, DeletingNotesAndSettings) {
  auto store = open();
  ASSERT_TRUE(write_entity(store, "memory", json{{"id", "n1"}, {"text", "remember"}}));
  ASSERT_TRUE(delete_memory_note(store, "n1"));
  EXPECT_FALSE(read_entity(store, "memory", "n1")->has_value());
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM search.idx"), "0");
  // Deleting a setting that is not there counts as success, so callers need not look first.
  EXPECT_TRUE(delete_setting(store, "never-existed"));
}

TEST_F(StoreTest, PayloadCacheFollowsTheTable) {
  auto store = open();
  for (const char* id : {"a", "b"}) ASSERT_TRUE(write_entity(store, "approvals", json{{"id", id}}));
  ASSERT_TRUE(list_entities(store, "approvals"));
  EXPECT_EQ(store.payload_cache.by_kind["approvals"].size(), 2u);
  // Another writer deletes a row; the next listing forgets its entry.
  ASSERT_TRUE(store.exec("DELETE FROM approvals WHERE id='a'"));
  // Taken after the row is gone but before the next listing, so it still counts the entry for "a".
  size_t before = store.payload_cache.total;
  ASSERT_TRUE(list_entities(store, "approvals"));
  EXPECT_EQ(store.payload_cache.by_kind["approvals"].size(), 1u);
  EXPECT_LT(store.payload_cache.total, before);
  // A listing of an unchanged table decodes nothing: it works without a key.
  use_key_file(root() / "absent.key");
  auto again = list_entities(store, "approvals");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(ids_of(*again), (std::vector<std::string>{"b"}));
  // A changed row must be decoded again, and now fails without the key.
  use_key_file(key_file());
  // Sealing the new version needs the real key, so it is put back for this write and taken away
  // again before the listing.
  ASSERT_TRUE(write_entity(store, "approvals", json{{"id", "b"}, {"v", 2}}));
  use_key_file(root() / "absent.key");
  EXPECT_FALSE(list_entities(store, "approvals"));
}

TEST_F(StoreTest, RowidBatches) {
  auto store = open();
  ASSERT_TRUE(write_entity(store, "accounts", json{{"id", "acc"}, {"provider", "openai"}}));
  auto chat = create_native_chat(store, "acc", "", "");
  ASSERT_TRUE(chat);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(append_chat_message(store, *chat, "user", "m", nullptr));
  // ?1 is the last rowid already seen and ?2 the batch size. The order matters: the last row of a
  // batch must have its highest rowid, or the next call would skip or repeat rows. Five messages
  // in batches of 3 give 3, then 2, then an empty batch that marks the end.
  const char* sql = "SELECT rowid,conversation_id,payload FROM messages WHERE rowid>?1 ORDER BY rowid LIMIT ?2";
  auto first = read_rowid_batch(store, sql, 0, 3);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 3u);
  EXPECT_EQ((*first)[0].text, *chat) << "messages yield their conversation id";
  auto rest = read_rowid_batch(store, sql, first->back().rowid, 3);
  ASSERT_EQ(rest->size(), 2u);
  auto none = read_rowid_batch(store, sql, rest->back().rowid, 3);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(StoreTest, SavepointsAreAllOrNothing) {
  auto store = open();
  auto failed = with_savepoint(store, "prepare_run", [&]() -> Result<void> {
    if (auto w = write_entity(store, "tasks", json{{"id", "t1"}, {"prompt", "p"}}); !w) return w;
    if (auto w = write_entity(store, "approvals", json{{"id", "t1"}}); !w) return w;
    // Both writes worked, so it is this returned error that must undo them, including the search
    // entry made for the task.
    return fail("Task has already been decided");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Task has already been decided");
  EXPECT_FALSE(read_entity(store, "tasks", "t1")->has_value());
  EXPECT_FALSE(read_entity(store, "approvals", "t1")->has_value());
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM search.idx WHERE id='tasks:t1'"), "0");

  auto value = with_transaction(store, [&]() -> Result<int> {
    auto inner = with_savepoint(store, "run_decision", [&]() -> Result<void> {
      return write_entity(store, "approvals", json{{"id", "t2"}});
    });
    // The inner result carries no value, so its error is passed on by hand into the Result<int> of
    // the outer body.
    if (!inner) return std::unexpected(inner.error());
    return 42;
  });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 42);
  EXPECT_TRUE(read_entity(store, "approvals", "t2")->has_value());
  EXPECT_TRUE(store.connection.autocommit());

  // An exception must undo the body's writes too and still reach the caller.
  EXPECT_THROW(
      (void)with_savepoint(store, "queue_start", [&]() -> Result<void> {
        (void)write_entity(store, "approvals", json{{"id", "t3"}});
        throw std::runtime_error("boom");
      }),
      std::runtime_error);
  EXPECT_FALSE(read_entity(store, "approvals", "t3")->has_value());
  // SQLite cannot bind a savepoint name as a parameter; it becomes part of the statement text, so
  // a name with other characters is refused.
  EXPECT_FALSE(with_savepoint(store, "bad name; DROP", []() -> Result<void> { return {}; }));
}

TEST_F(StoreTest, PoisonedLockIsRepairedAfterAQuickCheck) {
  auto handle = make_workspace_handle(open());
  try {
    auto guard = lock_workspace(handle);
    ASSERT_TRUE(guard);
    ASSERT_TRUE((*guard)->exec("BEGIN IMMEDIATE"));
    ASSERT_TRUE(write_entity(guard->store(), "settings", json{{"id", "half-done"}}));
    // The guard is destroyed while the exception unwinds, and that is what poisons the handle. The
    // transaction opened above is left unfinished on purpose, so that the repair has something to
    // roll back.
    throw std::runtime_error("holder failed midway");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(handle->poisoned());
  // The plain lock refuses a poisoned handle, while lock_workspace() below repairs it first.
  auto plain = lock_workspace_plain(*handle);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, "Workspace unavailable");
  auto guard = lock_workspace(handle);
  ASSERT_TRUE(guard) << guard.error().message;
  EXPECT_FALSE(handle->poisoned());
  EXPECT_TRUE((*guard)->connection.autocommit()) << "the open transaction was rolled back";
  EXPECT_FALSE(read_entity(guard->store(), "settings", "half-done")->has_value());
}

TEST_F(StoreTest, PoisonedLockOnADamagedFileStaysPoisoned) {
  auto handle = make_workspace_handle(open());
  {
    auto guard = lock_workspace(handle);
    ASSERT_TRUE(guard);
    for (int i = 0; i < 200; ++i)
      ASSERT_TRUE(write_entity(guard->store(), "models", json{{"id", "m" + std::to_string(i)}, {"pad", std::string(500, 'x')}}));
    // Damage an index page behind the store's back, as a disk fault would.
    auto root = scalar(guard->store(), "SELECT rootpage FROM sqlite_master WHERE name='sqlite_autoindex_models_1'");
    // Moves the pages into the main file and empties the write-ahead log. Otherwise SQLite could
    // read a good copy of the page from the log and miss the damage.
    ASSERT_TRUE((*guard)->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    guard->poison();
    // Overwrite the index's root page with garbage.
    FILE* file = std::fopen(workspace_path().c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    long page = std::stol(root);
    // Page numbers start at 1 and pages are taken as 4096 bytes. For root page 5 this seeks to 4 *
    // 4096 + 100 = 16484, past the page header and into its contents.
    std::fseek(file, (page - 1) * 4096 + 100, SEEK_SET);
    std::string junk(2000, '\x5a');
    std::fwrite(junk.data(), 1, junk.size(), file);
    std::fclose(file);
    sqlite3_db_release_memory((*guard)->connection.raw());  // forget the cached good page
  }
  auto guard = lock_workspace(handle);
  ASSERT_FALSE(guard);
  // The damage may be found by the check or may make the recovery itself fail, so either message
  // is accepted.
  EXPECT_TRUE(guard.error().message == kWorkspaceNeedsCheck || guard.error().message == kWorkspaceRecoveryFailed)
      << guard.error().message;
  EXPECT_TRUE(handle->poisoned());
}

TEST(SettingsKey, JoinsFamilyAndId) {
  EXPECT_EQ(settings_key::joined("schedule", "s1"), "schedule:s1");
  EXPECT_TRUE(settings_key::has_family("workflow-run:9", "workflow-run"));
  // The family must be followed by the colon; sharing its first letters is not enough.
  EXPECT_FALSE(settings_key::has_family("workflow-runs", "workflow-run"));
}

}  // namespace
}  // namespace velmar::store::testing

namespace velmar::store::testing {
namespace {

TEST_F(StoreTest, SavepointBodiesWaitForOtherWritersInsteadOfFailing) {
  auto store = open();
  ASSERT_TRUE(write_entity(store, "settings", nlohmann::json{{"id", "a"}}));
  auto other = Connection::open(workspace_path().string(), OpenMode::read_write);
  ASSERT_TRUE(other && other->set_busy_timeout(10'000));
  std::thread writer;
  bool other_ok = false;
  // The body reads first and writes later. If the write lock were taken only at that write,
  // another connection could commit in between, and SQLite would refuse the outdated reader at
  // once instead of waiting. Success here means the lock is held from the start.
  auto result = with_savepoint(store, "prepare_run", [&]() -> Result<void> {
    auto read = read_entity(store, "settings", "a");
    if (!read) return std::unexpected(read.error());
    // A tool server writes while this body runs; it must wait for us.
    writer = std::thread([&] { other_ok = other->exec("INSERT INTO settings(id,payload) VALUES('b', x'00')").has_value(); });
    // Gives the other thread time to reach its INSERT while the lock is held; its 10 second busy
    // timeout is far longer than this pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return write_entity(store, "settings", nlohmann::json{{"id", "c"}});
  });
  // Joining comes before the ASSERT, because leaving the test with a running std::thread object
  // would end the program. It also makes other_ok safe to read.
  writer.join();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(other_ok);
  // Rows are counted with SQL because the payload of "b" is a single raw byte, not a sealed
  // record.
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM settings WHERE id IN ('a','b','c')"), "3");
}

}  // namespace
}  // namespace velmar::store::testing
