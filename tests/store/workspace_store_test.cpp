/*
 * Checks what opening a workspace database does to it and what the records look like afterwards.
 * Much of the work under test runs at open, so many store tests arrange records in an inner block,
 * let that store close at the end of the block, and open the same file again to see the result. To
 * make a later open repeat a one-time step, a test first deletes the marker record that says the
 * step was done. The tests at the end need no workspace: they call plain functions or use an
 * in-memory connection to check the statement wrapper.
 */
#include "store_test_support.h"

#include <sqlite3.h>

#include <algorithm>

namespace velmar::store::testing {
namespace {

using nlohmann::json;

TEST_F(StoreTest, NewWorkspaceGetsSchemaPragmasAndDefaults) {
  auto store = open();
  // Unqualified sqlite_master means the main database, so tables of the attached search database
  // do not count. A new table in the schema has to raise this number.
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM sqlite_master WHERE type='table'"), "24");
  // SQLite gives the indexes it makes itself for PRIMARY KEY and UNIQUE names starting with
  // sqlite_, so the filter leaves those created by name.
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%'"), "3");
  EXPECT_EQ(scalar(store, "PRAGMA user_version"), "1");
  EXPECT_EQ(scalar(store, "PRAGMA journal_mode"), "wal");
  // foreign_keys is a setting of the connection and is not stored in the file, unlike user_version
  // and WAL mode, so every open has to turn it on again.
  EXPECT_EQ(scalar(store, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(scalar(store, "PRAGMA secure_delete"), "1");
  auto providers = list_entities(store, "providers");
  ASSERT_TRUE(providers);
  std::vector<std::string> ids;
  for (const auto& p : *providers) ids.push_back(p["id"]);
  // The order is part of the check: sorted by id, anthropic would come first.
  EXPECT_EQ(ids, (std::vector<std::string>{"openai", "anthropic", "lmstudio", "ollama"}));
  EXPECT_EQ((*providers)[0], (json{{"id", "openai"}, {"name", "OpenAI"}}));
  for (const char* marker : {"seed-complete", "placeholder-accounts-dropped", "migration:sessions-retitled"}) {
    auto record = read_entity(store, "settings", marker);
    ASSERT_TRUE(record);
    // Two layers: the outer result says whether the read worked, the inner optional whether the
    // record exists. Hence the double dereference further down.
    EXPECT_TRUE(record->has_value()) << marker;
  }
  auto sessions = read_entity(store, "settings", "migration:sessions-retitled");
  EXPECT_EQ((**sessions)["kind"], "migration");
  EXPECT_TRUE((**sessions)["at"].is_number_unsigned());
  // The full-text database is attached and empty.
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM search.idx"), "0");
}

TEST_F(StoreTest, NewerWorkspaceIsRefusedAndLeftAsFound) {
  {
    // A bare connection makes the file, so none of the store's own set-up runs on it. Version 2 is
    // one above the 1 that a new workspace gets.
    auto db = Connection::open(workspace_path().string(), OpenMode::read_write_create);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE t(x); PRAGMA user_version=2;"));
  }
  // Read after the connection above has closed, so the bytes are final before the refused open is
  // tried.
  std::string before = velmar::testing::read_file(workspace_path());
  auto store = open_workspace_store(workspace_path());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message, "Workspace database is newer than this app; downgrade refused");
  EXPECT_EQ(velmar::testing::read_file(workspace_path()), before);
  // A leftover -wal file would show that the refused open had already switched the journal mode or
  // written something.
  EXPECT_FALSE(std::filesystem::exists(workspace_path().string() + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(key_file())) << "nothing, not even a key, is made for a refused file";
}

TEST_F(StoreTest, ReopeningKeepsRecordsAndRedoesOnlyTheMemoryParts) {
  {
    auto store = open();
    ASSERT_TRUE(write_entity(store, "providers", json{{"id", "openai"}, {"name", "Mine"}}));
    // Without its marker the next open seeds again, so the renamed provider meets the seeding step
    // itself and not just a skipped one.
    ASSERT_TRUE(delete_setting(store, "seed-complete"));
  }
  auto store = open();
  auto openai = read_entity(store, "providers", "openai");
  ASSERT_TRUE(openai && openai->has_value());
  EXPECT_EQ((**openai)["name"], "Mine") << "seeding never changes an existing provider";
  EXPECT_EQ(scalar(store, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM search.slots"), "0");
}

// A file from before the change log opens and gets it; from then on every
// write to a message, a conversation or its organisation is logged with its
// conversation (and the message's row), in numbers without gaps, at least
// the newest 32,768 entries kept. The file itself holds no trigger (a backup
// with one is refused), and the log goes on after the whole database was
// replaced under the connection, as a restore does.
TEST_F(StoreTest, OlderWorkspaceGetsTheChangeLogThatFollowsEveryHistoryWrite) {
  {
    auto store = open();
    ASSERT_TRUE(write_entity(store, "accounts", json{{"id", "acc"}, {"provider", "openai"}}));
    ASSERT_TRUE(create_native_chat(store, "acc", "Before", ""));
    // Leaves the file as one from before the log, with a conversation already in it.
    ASSERT_TRUE(store.exec("DROP TABLE history_changes"));
  }
  const auto copy = root() / "copy.sqlite3";
  {
    auto store = open();
    // The copy is taken after a second open has put the log back, so it carries the epoch of that
    // open. It holds the account and the chat but no message, which the restore further down
    // relies on.
    ASSERT_TRUE(store.exec("VACUUM INTO '" + copy.string() + "'"));
  }
  auto store = open();
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM conversations"), "1");
  // Lists only triggers stored in the file. Temporary triggers live in sqlite_temp_master and
  // would not show here.
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM main.sqlite_master WHERE type='trigger'"), "0");
  // Reads the log and then empties it, so each call returns only what was written since the call
  // before. An entry without a message row becomes 0 and reads as "chat", the others as "message".
  auto log = [&] {
    std::vector<std::string> entries;
    auto select = store.connection.prepare_uncached(
        "SELECT conversation_id, coalesce(message_row, 0) FROM history_changes ORDER BY seq");
    EXPECT_TRUE(select && select->for_each_row([&] {
      entries.push_back(select->column_text(0) + ":" + (select->column_int64(1) ? "message" : "chat"));
    }));
    EXPECT_TRUE(store.exec("DELETE FROM history_changes"));
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());  // a row written twice in a step
    return entries;
  };
  // Adding the log to a file that already holds a conversation writes no entries for it.
  EXPECT_EQ(log(), std::vector<std::string>());
  const std::string epoch = scalar(store, "SELECT epoch FROM history_changes_epoch");
  {
    auto copied = Connection::open(copy.string(), OpenMode::read_write);
    ASSERT_TRUE(copied);
    auto select = copied->prepare_uncached("SELECT epoch FROM history_changes_epoch");
    ASSERT_TRUE(select && select->step().value_or(false));
    EXPECT_NE(epoch, select->column_text(0)) << "each open draws another";
    // The select has stopped on a row, and SQLite refuses to drop a table while a statement is
    // still reading it.
    select->reset();
    // The copy comes back below as records without a change log.
    ASSERT_TRUE(copied->exec("DROP TABLE history_changes; DROP TABLE history_changes_epoch"));
  }
  auto chat = create_native_chat(store, "acc", "One", "");
  auto other = create_native_chat(store, "acc", "Two", "");
  ASSERT_TRUE(chat && other);
  EXPECT_EQ(log(), (std::vector<std::string>{*chat + ":chat", *other + ":chat"}));
  auto message = append_chat_message(store, *chat, "user", "hello", json::object());
  ASSERT_TRUE(message);
  ASSERT_TRUE(update_conversation_organization(store, *chat, json{{"title", "Renamed"}}));
  EXPECT_EQ(log(), (std::vector<std::string>{*chat + ":message", *chat + ":chat"}));
  // A message moved to another chat names both.
  auto move = store.prepare("UPDATE messages SET conversation_id=?2 WHERE id=?1");
  ASSERT_TRUE(move && move->bind_text(1, *message) && move->bind_text(2, *other) && move->run());
  // One update gives two entries, the chat the message left first and the chat it joined second.
  EXPECT_EQ(log(), (std::vector<std::string>{*chat + ":message", *other + ":message"}));
  ASSERT_TRUE(delete_conversation(store, *other));
  const auto removed = log();
  EXPECT_EQ(std::count(removed.begin(), removed.end(), *other + ":message"), 1);
  // The conversation's own entry must come last, after the one for the message deleted with it.
  EXPECT_EQ(removed.back(), *other + ":chat");

  // Plain SQL adds 400 messages at once, so the log has to follow the table itself and cannot
  // depend on the store's write functions.
  auto fill = store.prepare(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<400) INSERT INTO "
      "messages(id,conversation_id,position,payload) SELECT 'm'||i,?1,i,x'00' FROM n");
  ASSERT_TRUE(fill && fill->bind_text(1, *chat) && fill->run());
  // Setting a column to its own value still counts as a write. With the inserts this makes 400 +
  // 100 * 400 = 40,400 writes, well past the 33,792 that the upper bound below allows.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(store.exec("UPDATE messages SET position=position"));
  const int64_t kept = std::stoll(scalar(store, "SELECT count(*) FROM history_changes"));
  EXPECT_GE(kept, 32'768);
  // Old entries may be trimmed in batches, so the log can run over the limit, but by less than
  // 1,024 entries.
  EXPECT_LT(kept, 32'768 + 1'024);
  // Numbers without gaps span exactly as many values as there are rows: 7,633 to 40,400, for
  // example, is 32,768 entries. SQLite returns 1 for true.
  EXPECT_EQ(scalar(store, "SELECT max(seq)-min(seq)+1 = count(*) FROM history_changes"), "1");

  auto source = Connection::open(copy.string(), OpenMode::read_only);
  ASSERT_TRUE(source);
  // The destination comes first, the source second. The step with -1 copies every page at once,
  // replacing the main database while the store's connection stays open.
  sqlite3_backup* replace = sqlite3_backup_init(store.connection.raw(), "main", source->raw(), "main");
  ASSERT_NE(replace, nullptr);
  EXPECT_EQ(sqlite3_backup_step(replace, -1), SQLITE_DONE);
  EXPECT_EQ(sqlite3_backup_finish(replace), SQLITE_OK);
  // The 400 messages are gone, which proves the copy took the place of the old content.
  ASSERT_EQ(scalar(store, "SELECT count(*) FROM messages"), "0");
  clear_store_caches(store);  // as a restore does next
  // The copy had neither log table, so this read works only if both the table and a new epoch have
  // been made since.
  EXPECT_NE(scalar(store, "SELECT epoch FROM history_changes_epoch"), epoch);
  // The account can be used here because it was already in the copy.
  auto after = create_native_chat(store, "acc", "After", "");
  ASSERT_TRUE(after);
  EXPECT_EQ(log(), (std::vector<std::string>{*after + ":chat"}));
}

TEST_F(StoreTest, PlaceholderAccountsGoOnlyWhenNothingUsesThem) {
  {
    auto store = open();
    // With the marker present the next open would take the clean-up as done.
    ASSERT_TRUE(delete_setting(store, "placeholder-accounts-dropped"));
    ASSERT_TRUE(write_entity(store, "accounts", json{{"id", "lmstudio-local"}, {"status", "disconnected"}}));
    ASSERT_TRUE(write_entity(store, "accounts", json{{"id", "ollama-local"}, {"status", "disconnected"}}));
    // The task is finished, yet its accountId still counts as a use and keeps ollama-local.
    ASSERT_TRUE(write_entity(store, "tasks", json{{"id", "t1"}, {"status", "completed"}, {"accountId", "ollama-local"}}));
  }
  auto store = open();
  auto lm = read_entity(store, "accounts", "lmstudio-local");
  auto ollama = read_entity(store, "accounts", "ollama-local");
  ASSERT_TRUE(lm && ollama);
  EXPECT_FALSE(lm->has_value());
  EXPECT_TRUE(ollama->has_value());
  auto marker = read_entity(store, "settings", "placeholder-accounts-dropped");
  EXPECT_TRUE(marker && marker->has_value());
}

TEST_F(StoreTest, StartUpMarksWorkTheLastExitInterrupted) {
  {
    auto store = open();
    const char* statuses[] = {"queued", "running", "cancelling", "preparing-attachments", "waiting-approval", "completed"};
    for (const char* status : statuses)
      ASSERT_TRUE(write_entity(store, "tasks", json{{"id", std::string("t-") + status}, {"status", status}}));
    // More than three pages of 64.
    for (int i = 0; i < 200; ++i)
      ASSERT_TRUE(write_entity(store, "tasks", json{{"id", "bulk" + std::to_string(i)}, {"status", "running"}}));
    for (const char* status : {"ready", "committing", "analyzing", "completed"})
      ASSERT_TRUE(write_entity(store, "import_jobs", json{{"id", std::string("j-") + status}, {"status", status}}));
    // Run records of three kinds are kept among the settings, and each must be found there by the
    // start-up step.
    ASSERT_TRUE(write_entity(store, "settings", json{{"id", "team-run:1"}, {"kind", "team-run"}, {"status", "running"}}));
    ASSERT_TRUE(write_entity(store, "settings",
                             json{{"id", "workflow-run:1"}, {"kind", "workflow-run"}, {"status", "running"}, {"activeTaskId", "x"}}));
    ASSERT_TRUE(write_entity(store, "settings", json{{"id", "tool-install:git"}, {"kind", "tool-install"}, {"status", "running"}}));
    auto sealed = seal_json_value(json{{"id", "c"}});
    // A staged import row left behind by a job that never finished; the next open must empty the
    // table.
    auto staged = store.prepare("INSERT INTO staged(job_id,id,payload) VALUES('j','c',?1)");
    ASSERT_TRUE(staged && staged->bind_blob(1, *sealed) && staged->run());
  }
  auto store = open();
  // A record without a status gives an empty string and an absent one "<missing>", so a failure
  // tells the two apart.
  auto status = [&](const char* kind, const std::string& id) {
    auto record = read_entity(store, kind, id);
    return record && record->has_value() ? (**record).value("status", "") : std::string("<missing>");
  };
  for (const char* s : {"queued", "running", "cancelling", "preparing-attachments"}) {
    EXPECT_EQ(status("tasks", std::string("t-") + s), "interrupted") << s;
    auto task = read_entity(store, "tasks", std::string("t-") + s);
    EXPECT_EQ((**task)["error"], "Application stopped before this run completed. Review before retrying.");
  }
  EXPECT_EQ(status("tasks", "t-waiting-approval"), "waiting-approval");
  EXPECT_EQ(status("tasks", "t-completed"), "completed");
  // Written last of 206 tasks, so a walk in insertion order that stopped after three pages (192)
  // would miss it.
  EXPECT_EQ(status("tasks", "bulk199"), "interrupted");
  for (const char* s : {"ready", "committing", "analyzing"}) EXPECT_EQ(status("import_jobs", std::string("j-") + s), "interrupted");
  EXPECT_EQ(status("import_jobs", "j-completed"), "completed");
  EXPECT_EQ(status("settings", "team-run:1"), "interrupted");
  auto workflow = read_entity(store, "settings", "workflow-run:1");
  EXPECT_EQ((**workflow)["status"], "interrupted");
  EXPECT_TRUE((**workflow)["activeTaskId"].is_null());
  auto install = read_entity(store, "settings", "tool-install:git");
  EXPECT_EQ((**install)["status"], "interrupted");
  EXPECT_TRUE((**install)["finishedAt"].is_number());
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM staged"), "0");
  // Tasks left as stored were cached as summaries at open.
  EXPECT_TRUE(store.task_summaries.count("t-completed"));
  // This task was changed during the open, so it is not among those cached as stored.
  EXPECT_FALSE(store.task_summaries.count("t-running"));
}

TEST_F(StoreTest, ReadOnlyStoreReadsButHasNoSearch) {
  { auto store = open(); ASSERT_TRUE(write_entity(store, "agents", json{{"id", "a1"}, {"name", "Ada"}})); }
  // A writable store has to make the file first; the read-only one then opens what is there.
  auto store = open_workspace_store_read_only(workspace_path());
  ASSERT_TRUE(store);
  auto agent = read_entity(*store, "agents", "a1");
  ASSERT_TRUE(agent && agent->has_value());
  EXPECT_EQ((**agent)["name"], "Ada");
  // An empty filter is enough, since the search must fail as a whole and not return an empty list.
  auto search = search_conversations(*store, SearchFilter{});
  ASSERT_FALSE(search);
  EXPECT_EQ(search.error().message, kStoreFailure);
  EXPECT_FALSE(write_entity(*store, "settings", json{{"id", "x"}}));
}

TEST_F(StoreTest, ImportedSessionTitlesAreRederivedOnce) {
  {
    auto store = open();
    // Makes the next open run the retitling again.
    ASSERT_TRUE(delete_setting(store, "migration:sessions-retitled"));
    ASSERT_TRUE(write_entity(store, "accounts", json{{"id", "acc"}, {"provider", "openai"}}));
    auto chat = create_native_chat(store, "acc", "", "");
    ASSERT_TRUE(chat);
    auto header = read_conversation_payload(store, *chat);
    json changed = **header;
    // Puts an import title straight into the stored payload, which is sealed again and written by
    // SQL, so the row looks like one left by an import.
    changed["title"] = "Imported Codex session";
    auto sealed = seal_json_value(changed);
    auto update = store.prepare("UPDATE conversations SET payload=?2 WHERE id=?1");
    ASSERT_TRUE(update && update->bind_text(1, *chat) && update->bind_blob(2, *sealed) && update->run());
    // The first user message is only a tagged block and must be passed over when the title is
    // made.
    ASSERT_TRUE(append_chat_message(store, *chat, "user", "<system>ignored</system>", nullptr));
    ASSERT_TRUE(append_chat_message(store, *chat, "user", "   Fix the build\nplease, now", nullptr));
  }
  auto store = open();
  auto rows = store.prepare("SELECT payload FROM conversations");
  ASSERT_TRUE(rows);
  auto row = rows->step();
  ASSERT_TRUE(row && *row);
  auto header = open_json_value(rows->column_blob_view(0));
  // From "   Fix the build\nplease, now" the leading spaces go and the text ends at the line
  // break.
  EXPECT_EQ((*header)["title"], "Fix the build");
}

TEST(TrimRunSnapshot, DropsHeavyMembersExceptWhileWaitingForApproval) {
  json task{{"id", "t"}, {"status", "completed"}, {"diff", "x"}, {"logs", {1, 2}}, {"requestMessages", {1}},
            {"accountSnapshot", 1}, {"prompt", "p"}};
  auto trimmed = trim_run_snapshot(task);
  // The logs stay as an empty list and the diff leaves only the flag hasDiff, while
  // requestMessages and accountSnapshot disappear. Small members such as the prompt are kept.
  EXPECT_EQ(trimmed, (json{{"id", "t"}, {"status", "completed"}, {"logs", json::array()}, {"hasDiff", true},
                           {"trimmed", true}, {"prompt", "p"}}));
  task["status"] = "waiting-approval";
  // Nothing is dropped and no trimmed flag is added, so the whole task must compare equal.
  EXPECT_EQ(trim_run_snapshot(task), task);
}

TEST(NewUuid, IsVersion4) {
  std::string id = new_uuid();
  ASSERT_EQ(id.size(), 36u);
  // With dashes at 8, 13, 18 and 23, index 14 opens the third group and holds the version digit.
  EXPECT_EQ(id[14], '4');
  // Index 19 opens the fourth group. Its top two bits are 10, which leaves only the digits 8, 9, a
  // and b.
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
  EXPECT_NE(new_uuid(), id);
}

TEST(StatementCache, KeepsSixteenAndServesNestedUse) {
  auto db = Connection::open(":memory:", OpenMode::read_write_create);
  ASSERT_TRUE(db);
  // Each statement is released at once, so all 20 different texts could be cached; only 16 may
  // remain.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(db->prepare("SELECT " + std::to_string(i)));
  EXPECT_EQ(db->cached_statements(), 16u);
  auto outer = db->prepare("SELECT 1 UNION ALL SELECT 2");
  ASSERT_TRUE(outer && *outer->step());
  // Sharing one statement would send the outer loop back to its first row, so the second call must
  // get a statement of its own.
  auto inner = db->prepare("SELECT 1 UNION ALL SELECT 2");  // same text while the first is in use
  ASSERT_TRUE(inner && *inner->step());
  EXPECT_EQ(outer->column_int64(0), 1);
  EXPECT_EQ(inner->column_int64(0), 1);
  // The outer statement goes on to its second row although the inner one has stepped in between.
  ASSERT_TRUE(*outer->step());
  EXPECT_EQ(outer->column_int64(0), 2);
}

TEST(StatementRows, StopWhereAskedAndNameAFailedStep) {
  auto db = Connection::open(":memory:", OpenMode::read_write_create);
  ASSERT_TRUE(db);
  auto statement = db->prepare("SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3");
  ASSERT_TRUE(statement);
  std::vector<int64_t> seen;
  const auto note = [&] { seen.push_back(statement->column_int64(0)); };
  // A callback that returns a bool ends the walk with false. The second row is still noted before
  // the stop, the third never reached, and stopping early counts as success.
  ASSERT_TRUE(statement->for_each_row([&] {
    note();
    return seen.size() < 2;
  }));
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2}));
  // The statement still stands on row 2; without the reset the next walk would not begin at row 1.
  statement->reset();
  seen.clear();
  // The return type is spelled out because fail() and true have different types, which a lambda
  // cannot deduce together.
  auto refused = statement->for_each_row([&]() -> Result<bool> {
    note();
    if (seen.size() == 2) return fail("Second row refused");
    return true;
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Second row refused");
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2}));

  // The second row overflows while it is computed, after the first was seen.
  auto overflow = db->prepare("WITH t(x) AS (VALUES (1), (-9223372036854775807 - 1)) SELECT abs(x) FROM t");
  // Preparing succeeds because the overflow comes only when the row is computed: the smallest
  // 64-bit integer has no positive counterpart, so abs() raises an error.
  ASSERT_TRUE(overflow);
  seen.clear();
  auto plain = overflow->for_each_row([&] { seen.push_back(overflow->column_int64(0)); });
  ASSERT_FALSE(plain);
  // Without a message of its own, a failed step reports the general store failure; the text passed
  // to the second walk below takes its place.
  EXPECT_EQ(plain.error().message, kStoreFailure);
  EXPECT_EQ(seen, (std::vector<int64_t>{1}));
  overflow->reset();
  auto named = overflow->for_each_row([] {}, "Cannot read the list");
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().message, "Cannot read the list");
}

TEST(Fingerprint, SipHash13MatchesReference) {
  // SipHash-1-3 with zero keys (values from an independent implementation
  // checked against the SipHash-2-4 reference vector).
  EXPECT_EQ(hex_digest(siphash13("")), "d1fba762150c532c");
  EXPECT_EQ(hex_digest(siphash13("abc")), "c03bc3a0042630f2");
  // Twelve bytes make one full 8-byte block and a tail of four, while "abc" is all tail and the
  // empty text has neither.
  EXPECT_EQ(hex_digest(siphash13("hello world!")), "0ba7c0aefd09fad0");
  // Small values are padded with zeros to 16 digits, so every digest has the same length.
  EXPECT_EQ(hex_digest(0x1f), "000000000000001f");
}

}  // namespace
}  // namespace velmar::store::testing
