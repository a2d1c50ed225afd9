// Import jobs through the window's commands: a real workspace, exports the
// tests write themselves, the dispatcher, and the progress events.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "export_fixtures.h"
#include "import/export_envelope.h"
#include "import/export_inspection.h"
#include "import/import_limits.h"
#include "import/wal_checkpoints.h"

namespace velmar::imports::testing {
namespace {

TEST_F(ImportFixture, StagesWithProgressFinishesAndReimportAddsNothing) {
  const fs::path path = file("export.json");
  write_text(path, conversations(60, 3).dump());
  const std::string id = stage(path);
  ASSERT_FALSE(id.empty());
  std::vector<json> progress;
  for (const auto& [name, payload] : app_.events()) {
    EXPECT_EQ(name, "halyx:import-progress");
    progress.push_back(payload);
  }
  // Progress is sent after every 25 records. With 60 that makes 25 and 50, and the remaining ten
  // are covered by the "ready" event.
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress[0], (json{{"id", id}, {"count", 25}}));
  EXPECT_EQ(progress[1], (json{{"id", id}, {"count", 50}}));
  EXPECT_EQ(progress[2], (json{{"id", id}, {"status", "ready"}}));
  json staged = job(id);
  EXPECT_EQ(staged["status"], "ready");
  EXPECT_EQ(staged["count"], 60);
  EXPECT_EQ(staged["messages"], 180);
  EXPECT_EQ(staged["filename"], "export.json");

  // Review: the staged page, then one conversation filed under a project.
  json page = ok("workspace_call", {{"action", "preview"}, {"payload", {{"id", id}}}});
  EXPECT_EQ(page["total"], 60);
  // The preview returns a page of 20 samples, while total counts all the staged conversations.
  ASSERT_EQ(page["samples"].size(), 20u);
  EXPECT_EQ(page["samples"][0]["messages"], 3);

  // A second import is refused while this one waits for its finish.
  EXPECT_EQ(refusal("begin_import", {{"path", path.string()}, {"provider", "openai"}, {"accountId", "acc"}}),
            "Finish or cancel the current import first");

  json report = ok("finish_import", {{"id", id}});
  EXPECT_EQ(report["newConversations"], 60);
  EXPECT_EQ(report["newMessages"], 180);
  EXPECT_EQ(job(id)["status"], "completed");
  // The finish leaves a backup of the workspace behind, and the job record holds its path.
  EXPECT_TRUE(fs::exists(job(id)["backup"].get<std::string>()));
  EXPECT_EQ(count_rows("staged"), 0);
  // A completed job is no longer "ready", so its id cannot be finished a second time.
  EXPECT_EQ(refusal("finish_import", {{"id", id}}), "Import is not ready; analyze it again");

  // Conversation and message ids are derived from the source, so the same file meets the rows that
  // are already there and both counts of new ones are 0.
  const std::string again = stage(path);
  json second = ok("finish_import", {{"id", again}});
  EXPECT_EQ(second["newConversations"], 0);
  EXPECT_EQ(second["newMessages"], 0);
  EXPECT_EQ(count_rows("conversations"), 60);
}

// Finishing an import lets the window's commands in while it commits (a
// command waiting for the workspace gets it between two batches, also those
// where the commit's pages leave the WAL), and the result is whole.
TEST_F(ImportFixture, FinishLetsOtherCommandsInWhileItCommits) {
  const fs::path path = file("export.json");
  write_text(path, conversations(1000, 2).dump());
  const std::string id = stage(path);
  ASSERT_FALSE(id.empty());
  // The finish takes the checkpoints over while it runs; afterwards the
  // store's commits checkpoint by themselves as before, and the user version
  // its checkpoints write back is the one there was.
  const auto pragma = [&](const char* name) -> int64_t {
    // The lock lasts for this call alone, so the commands that follow can take the workspace. Each
    // failure gives -1, which no later check mistakes for a real setting because the starting
    // value is asserted to be positive.
    auto locked = store::lock_workspace(services_->store);
    if (!locked) return -1;
    auto read = locked->store().prepare(std::string("PRAGMA ") + name);
    if (!read) return -1;
    auto row = read->step();
    return row && *row ? read->column_int64(0) : -1;
  };
  const int64_t autocheckpoint = pragma("wal_autocheckpoint"), version = pragma("user_version");
  ASSERT_GT(autocheckpoint, 0);
  std::atomic<bool> finished{false};
  int during_commit = 0;
  // The probe takes the workspace anew on each pass and drops it at the end of the pass. It can
  // read the status "committing" only if the finish lets go of the workspace between its batches;
  // if the finish held it throughout, the probe would see the job before or after and the count
  // would stay 0.
  std::thread probe([&] {
    while (!finished.load()) {
      auto locked = store::lock_workspace(services_->store);
      ASSERT_TRUE(locked);
      auto record = store::read_entity(locked->store(), store::EntityKind::import_jobs, id);
      ASSERT_TRUE(record);
      // A plain int is enough: the probe alone writes it, and the test reads it after the join.
      if (*record && (**record).value("status", "") == "committing") ++during_commit;
    }
  });
  // The result is checked only after the join. An ASSERT that returned earlier would destroy a
  // thread that is still joinable, which ends the whole test program.
  auto report = command("finish_import", {{"id", id}});
  finished.store(true);
  probe.join();
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ((*report)["newMessages"], 2000);
  EXPECT_GT(during_commit, 0);
  EXPECT_EQ(job(id)["status"], "completed");
  EXPECT_EQ(count_rows("messages"), 2000);
  EXPECT_EQ(count_rows("staged"), 0);
  EXPECT_EQ(count_rows("import_undo"), 0);
  EXPECT_EQ(pragma("wal_autocheckpoint"), autocheckpoint);
  EXPECT_EQ(pragma("user_version"), version);
  auto locked = store::lock_workspace(services_->store);
  ASSERT_TRUE(locked);
  auto check = locked->store().prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check);
  auto row = check->step();
  ASSERT_TRUE(row && *row);
  // SQLite answers with the single row "ok" when it finds no damage.
  EXPECT_EQ(check->column_text(0), "ok");
}

TEST_F(ImportFixture, BeginRefusesBadChoicesBeforeWritingAnything) {
  const fs::path good = file("good.json");
  write_text(good, conversations(1).dump());
  // The upper-case ending shows that authentication files are recognised whatever the case of
  // their name.
  write_text(file("Auth.JSON"), "[]");
  write_text(file("chat-real.json"), "[]");
  fs::create_symlink(file("chat-real.json"), file("settings.json"));
  fs::create_directories(file("folder"));
  struct Case {
    std::string path, provider, account, message;
  };
  // Provider names are exact, so "Codex" is refused where "codex" is known. The last two cases
  // pair a valid provider with an account that belongs to another one.
  const std::vector<Case> cases = {
      {good, "chatgpt", "acc", "Choose a supported export provider"},
      {good, "Codex", "acc", "Choose a supported export provider"},
      {file("gone.json"), "openai", "acc", "The selected file no longer exists"},
      {file("folder"), "openai", "acc", "Select an export file"},
      {file("Auth.JSON"), "openai", "acc", "Authentication and configuration files cannot be imported"},
      {good, "openai", "", "Choose a source account"},
      {good, "anthropic", "acc", "The source account belongs to a different provider"},
      {good, "codex", "claude", "The source account belongs to a different provider"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal("begin_import", {{"path", c.path}, {"provider", c.provider}, {"accountId", c.account}}),
              c.message)
        << c.path << " " << c.provider;
  // A refused begin leaves no job record, not even a failed one.
  EXPECT_EQ(count_rows("import_jobs"), 0);
  // A link named settings.json to an ordinary file is judged by its target.
  const std::string id = stage(file("settings.json"));
  EXPECT_EQ(job(id)["filename"], "chat-real.json");
}

TEST_F(ImportFixture, FailedReadingsEndTheJobWithTheirMessageAndNothingStaged) {
  write_text(file("notes.txt"), "hello");
  write_text(file("not-export.json"), R"({"data": [1, 2]})");
  // The length is given because the literal holds zero bytes; without it the string would end at
  // the first of them. The six bytes are a UTF-16 byte order mark and "[]" in two-byte units.
  write_text(file("utf16.json"), std::string("\xFF\xFE[\0]\0", 6));
  write_text(file("deep.json"), "[" + std::string(10'000, '[') + std::string(10'000, ']') + "]");
  // Three records, each unusable in its own way: not an object, without an id, and with a mapping
  // that is a number.
  write_text(file("skipped.json"), R"([7, {"title": "no id", "messages": []}, {"id": "x", "mapping": 3}])");
  // Good records first: what was staged before the failure is dropped.
  json records = conversations(30);
  std::string broken = records.dump();
  // Takes off the closing bracket, so that the list goes on after its 30 good records with one
  // that breaks off.
  broken.pop_back();
  broken += ", {\"id\": ";
  write_text(file("broken.json"), broken);
  {  // 2 GiB without the disk: a sparse file.
    const int fd = ::open(file("huge.json").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Lengthening a file this way writes no data; the size alone is over the limit for JSON.
    ASSERT_EQ(::ftruncate(fd, 2LL << 30), 0);
    ::close(fd);
  }
  const std::string malformed(kImportJsonFailed);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"notes.txt", std::string(kUnsupportedExport)},
      {"not-export.json", malformed},
      {"utf16.json", malformed},
      {"deep.json", malformed},
      {"broken.json", malformed},
      {"huge.json", std::string(kExportTooLarge)},
      {"skipped.json", "No compatible conversations found; no data was imported"},
  };
  // The cases run one after another in the same workspace, so each failed job also has to free the
  // slot for the next import.
  for (const auto& [name, message] : cases) {
    const std::string id = stage(file(name));
    json record = job(id);
    EXPECT_EQ(record["status"], "failed") << name;
    EXPECT_EQ(record.value("error", ""), message) << name;
    EXPECT_EQ(count_rows("staged"), 0) << name;
  }
  // Records are numbered from 1 in the warnings. A skipped record does not fail a job by itself;
  // this one fails because no record was left.
  json skipped = job(stage(file("skipped.json")));
  EXPECT_EQ(skipped["skipped"], 3);
  EXPECT_EQ(skipped["warnings"],
            (json{"Record 1 skipped: Record has no conversation identifier",
                  "Record 2 skipped: Record has no conversation identifier",
                  "Record 3 skipped: Unknown conversation schema: expected mapping, chat_messages or messages"}));
}

TEST_F(ImportFixture, CancelDropsTheStagedRowsOfAReadyJob) {
  write_text(file("export.json"), conversations(3).dump());
  const std::string id = stage(file("export.json"));
  ASSERT_EQ(job(id)["status"], "ready");
  EXPECT_EQ(count_rows("staged"), 3);
  EXPECT_EQ(ok("cancel_import", {{"id", id}}), json(nullptr));
  EXPECT_EQ(job(id)["status"], "cancelled");
  EXPECT_EQ(count_rows("staged"), 0);
  // Cancelling an unknown id is answered like any other cancel, so a caller need not check first
  // whether the job still exists.
  EXPECT_EQ(ok("cancel_import", {{"id", "no-such-job"}}), json(nullptr));
  // The slot is free again.
  EXPECT_EQ(job(stage(file("export.json")))["status"], "ready");
}

TEST_F(ImportFixture, CancelWhileReadingEndsCancelledWithNothingStaged) {
  write_text(file("big.json"), conversations(3000, 2).dump());
  // The command is called directly because it answers with the id while the file is still being
  // read, which gives the cancel something to interrupt. The 3000 conversations make the reading
  // long enough for that.
  auto id = command("begin_import", {{"path", file("big.json").string()}, {"provider", "openai"}, {"accountId", "acc"}});
  ASSERT_TRUE(id);
  EXPECT_EQ(ok("cancel_import", {{"id", *id}}), json(nullptr));
  const json end = app_.wait_for_status(id->get<std::string>());
  // Staging may have ended first; then the cancel met a ready job.
  if (end["status"] == "ready") ok("cancel_import", {{"id", *id}});
  // Both ways lead to the same end: cancelled, with no staged rows and no conversations.
  EXPECT_EQ(job(id->get<std::string>())["status"], "cancelled");
  EXPECT_EQ(count_rows("staged"), 0);
  EXPECT_EQ(count_rows("conversations"), 0);
}

// Staged rows are written in batches: a row refused in the middle of a later
// batch fails the job, and neither that batch nor those written before it stay.
TEST_F(ImportFixture, AStagedBatchThatCannotBeWrittenFailsTheJobAndKeepsNothing) {
  write_text(file("big.json"), conversations(3000, 2).dump());
  const auto trigger = [&](const std::string& sql) {
    auto locked = store::lock_workspace(services_->store);
    ASSERT_TRUE(locked);
    ASSERT_TRUE(locked->store().exec(sql));
  };
  // A TEMP trigger exists on the connection that created it, here the store's own. It looks at the
  // table before each insert, so with 1500 rows present the 1501st is refused. ABORT undoes that
  // one statement; removing the rows written before it is left to the staging.
  trigger("CREATE TEMP TRIGGER refuse_one BEFORE INSERT ON staged WHEN (SELECT count(*) FROM staged)=1500 "
          "BEGIN SELECT RAISE(ABORT,'refused'); END");
  const std::string id = stage(file("big.json"));
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(job(id)["status"], "failed");
  EXPECT_EQ(count_rows("staged"), 0);
  // Without this the second run would be refused at the same row.
  trigger("DROP TRIGGER refuse_one");
  // The failed job holds nothing up.
  const std::string again = stage(file("big.json"));
  EXPECT_EQ(job(again)["status"], "ready");
  EXPECT_EQ(job(again)["count"], 3000);
  EXPECT_EQ(count_rows("staged"), 3000);
}

// A staging run much larger than the WAL's checkpoint length: its checkpoints
// are taken beside its batches and the WAL is started over at its end, its
// file cut back then (it does not keep the length it grew to), and the
// store's own connection keeps its automatic checkpoints afterwards.
TEST_F(ImportFixture, ALargeStagingKeepsTheWalShortAndTheConnectionsCheckpoints) {
  json list = conversations(1500, 2);
  // Every message gets at least 3000 characters, so 1500 conversations of 2 messages stage more
  // than 9 MB. The node's key in front keeps the texts different, and the check for an object
  // passes over nodes whose message is null.
  for (json& conversation : list)
    for (auto& [key, node] : conversation["mapping"].items())
      if (node["message"].is_object()) node["message"]["content"]["parts"][0] = key + std::string(3000, 'x');
  write_text(file("large.json"), list.dump());
  const auto automatic = [&] {
    auto locked = store::lock_workspace(services_->store);
    auto read = locked->store().prepare("PRAGMA wal_autocheckpoint");
    EXPECT_TRUE(read && read->step().value_or(false));
    return read ? read->column_int64(0) : -1;
  };
  const int64_t before = automatic();
  ASSERT_GT(before, 0);
  const std::string id = stage(file("large.json"));
  ASSERT_EQ(job(id)["status"], "ready");
  EXPECT_EQ(count_rows("staged"), 1500);
  EXPECT_EQ(automatic(), before);
  int64_t staged_bytes = 0;
  {
    auto locked = store::lock_workspace(services_->store);
    auto sum = locked->store().prepare("SELECT sum(length(payload)) FROM staged");
    ASSERT_TRUE(sum && sum->step().value_or(false));
    staged_bytes = sum->column_int64(0);
  }
  // Measured while the workspace is still open, since SQLite usually removes the WAL file when the
  // last connection closes.
  const auto wal = static_cast<int64_t>(fs::file_size(root() / "workspace.sqlite3-wal"));
  // With over 9 MB staged the bound is at least 4.5 MB. A WAL that had kept all the staged pages
  // would be longer than the payloads themselves and could not pass.
  EXPECT_LT(wal, staged_bytes / 2);
  EXPECT_LE(wal, WalCheckpointer::kWalFileLimit);
}

// A session log is read line by line with the job's cancel asked before
// each, so a stop ends a long one mid-read and nothing reaches the step.
TEST_F(ImportFixture, ASessionLogStopsMidReadWhenCancelled) {
  std::string lines;
  // The roles alternate between user and assistant, and each line is one message of the same
  // session.
  for (int i = 0; i < 2000; ++i)
    lines += json{{"type", "response_item"},
                  {"payload", {{"type", "message"}, {"role", i % 2 ? "assistant" : "user"}, {"content", "line " + std::to_string(i)}}}}
                 .dump() +
             "\n";
  write_text(file("rollout.jsonl"), lines);
  // With 5 the stop comes at the fifth question. With -1 the count of questions can never match,
  // so the log is read to its end.
  for (const int stop_after : {5, -1}) {
    int asked = 0, stepped = 0;
    auto read = inspect_session_export(
        file("rollout.jsonl"), "codex", [&](json) -> std::optional<std::string> { return ++stepped, std::nullopt; },
        [&] { return ++asked == stop_after; });
    if (stop_after > 0) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, kSessionCancelled);
      EXPECT_EQ(asked, stop_after);
      // The session is handed to the step as a whole after its last line, so a stop in the middle
      // leaves nothing to take back.
      EXPECT_EQ(stepped, 0);
    } else {
      ASSERT_TRUE(read) << read.error().message;
      // At least one question per line; a few more are allowed.
      EXPECT_GE(asked, 2000);
      // The 2000 lines together form one conversation, hence a single step.
      EXPECT_EQ(stepped, 1);
    }
  }
}

TEST_F(ImportFixture, FinishIntoAMissingProjectFailsAndKeepsHistoryUnchanged) {
  write_text(file("export.json"), conversations(2).dump());
  const std::string id = stage(file("export.json"));
  EXPECT_EQ(refusal("finish_import", {{"id", id}, {"projectId", "gone"}}), "Destination project does not exist");
  json record = job(id);
  EXPECT_EQ(record["status"], "failed");
  // The backup is made before the missing project ends the finish, so the failed record still
  // names it. The staged rows are gone, and another try has to begin with a new import.
  EXPECT_TRUE(record.contains("backup"));
  EXPECT_EQ(count_rows("conversations"), 0);
  EXPECT_EQ(count_rows("staged"), 0);
}

TEST_F(ImportFixture, ZipExportsReadEveryConversationsFileAndIgnoreTheRest) {
  // Entries are chosen by the last part of their name, without regard to case and with a numbered
  // ending allowed. That gives 2 + 1 + 1 = 4 conversations; the ".bak" entry is not matched, or
  // its text would fail the job.
  const fs::path zip = file("chat-export.zip");
  write_zip(zip, {{"a/conversations-1.json", conversations(2, 2, "a").dump()},
                  {"../../escape/conversations-2.json", conversations(1, 2, "b").dump()},
                  {"b/Conversations.JSON", conversations(1, 2, "c").dump()},
                  {"conversations.json.bak", "not json"},
                  {"/abs/user.json", "{}"},
                  {"file-abc.png", "\x89PNG"}});
  const std::string id = stage(zip);
  json record = job(id);
  EXPECT_EQ(record["status"], "ready") << record.dump();
  EXPECT_EQ(record["count"], 4);
  // Entry names are only matched, never used as paths.
  EXPECT_FALSE(fs::exists(dir_ / ".." / "escape"));
  // Frees the slot; the imports below would be refused while this job is ready.
  ok("cancel_import", {{"id", id}});

  write_zip(file("no-chats.zip"), {{"projects.json", "[]"}});
  EXPECT_EQ(job(stage(file("no-chats.zip")))["error"], std::string(kNoConversationsFile));
  // It has the ending and the first two letters of a ZIP but no archive structure, so opening it
  // fails.
  write_text(file("fake.zip"), "PK not really");
  EXPECT_EQ(job(stage(file("fake.zip")))["error"], std::string(kInvalidZip));
}

TEST_F(ImportFixture, ZipBombIsRefusedByItsDeclaredSize) {
  // 1 GiB and a bit of spaces compresses to about a megabyte.
  const fs::path zip = file("bomb.zip");
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_options(a, "zip:compression-level=1");
  ASSERT_EQ(archive_write_open_filename(a, zip.c_str()), ARCHIVE_OK);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "conversations.json");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  // 4096 bytes over 1 GiB, so the entry is just past the limit for conversation data.
  const int64_t size = (1LL << 30) + 4096;
  // The size has to be set before the header is written, because the header carries it.
  archive_entry_set_size(e, size);
  archive_write_header(a, e);
  const std::string chunk(1 << 20, ' ');
  // The same 1 MiB block is written 1024 times and then 4096 bytes of it, so the test does not
  // hold the whole gigabyte in memory.
  for (int64_t written = 0; written < size; written += chunk.size())
    archive_write_data(a, chunk.data(), std::min<int64_t>(chunk.size(), size - written));
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  // The archive itself stays far below the limit for ZIP files, so the refusal can come only from
  // the size of the entry in it.
  EXPECT_LT(fs::file_size(zip), 64u << 20);
  EXPECT_EQ(job(stage(zip))["error"], std::string(kConversationDataTooLarge));
}

TEST_F(ImportFixture, VelmarExportKeepsItsSourceProviderAndRefusesAnother) {
  // Builds one record in the program's own export form. Only the source provider varies, since
  // that is what the import compares.
  auto exported = [](const std::string& provider) {
    return json{{"velmarExportVersion", 1},
                {"id", "n1"},
                {"title", "Native"},
                {"created_at", 5},
                {"source", {{"provider", provider}}},
                {"messages", {{{"id", "m1"}, {"role", "user"}, {"text", "hi"}, {"parent_uuid", nullptr}}}}};
  };
  write_text(file("own.json"),
             json{{"format", "velmar-conversations"}, {"version", 1}, {"conversations", {exported("openai")}}}.dump());
  const std::string own = stage(file("own.json"), "velmar");
  EXPECT_EQ(job(own)["status"], "ready");
  ok("cancel_import", {{"id", own}});

  // A record from another provider is not skipped like an unusable one. It ends the job, and the
  // good record before it is dropped from the staged rows.
  write_text(file("mixed.json"),
             json{{"conversations", {exported("openai"), exported("anthropic")}}}.dump());
  json mixed = job(stage(file("mixed.json"), "velmar"));
  EXPECT_EQ(mixed["status"], "failed");
  EXPECT_EQ(mixed["error"], std::string(kImportJsonFailed));
  EXPECT_EQ(count_rows("staged"), 0);
}

// A record that ends the staging midway (another provider's, or one that is
// not JSON) is reported as the reader met it, with the counts, warnings and
// progress of the records before it only, whatever was read after it: here
// more records, then bytes past the end of the export.
TEST_F(ImportFixture, ARecordEndingTheStagingMidwayReportsOnlyWhatCameBeforeIt) {
  // The index goes into the id, so that the records are different conversations.
  auto own = [](int i, const std::string& provider) {
    return json{{"velmarExportVersion", 1},
                {"id", "n" + std::to_string(i)},
                {"title", "Native"},
                {"created_at", 5},
                {"source", {{"provider", provider}}},
                {"messages", {{{"id", "m1"}, {"role", "user"}, {"text", "hi"}, {"parent_uuid", nullptr}}}}};
  };
  std::string refused = R"({"conversations": [)";
  // Record 12 is a bare 7, which is skipped, and record 37 belongs to another provider, which ends
  // the staging. Before it stand 37 records, less the skipped one: 36 conversations with one
  // message each.
  for (int i = 0; i < 70; ++i)
    refused += (i ? "," : "") + (i == 12 ? std::string("7") : own(i, i == 37 ? "anthropic" : "openai").dump());
  write_text(file("refused.json"), refused + "]} x");
  std::string unreadable = "[";
  const json records = conversations(60);
  // Record 45 is not JSON, so 45 conversations of two messages were staged before it.
  for (int i = 0; i < 60; ++i) unreadable += (i ? "," : "") + (i == 45 ? std::string(R"({"id": nope})") : records[i].dump());
  write_text(file("unreadable.json"), unreadable + "] x");

  struct Case {
    std::string name, provider;
    int count, skipped, messages;
    std::vector<int> progress;
    std::string warning;
  };
  // Progress goes by records read but reports the conversations staged. After 25 records the first
  // file has staged 24, because one was skipped, and the second has staged 25. Neither file
  // reaches its 50th record.
  const std::vector<Case> cases = {
      {"refused.json", "velmar", 36, 1, 36, {24}, "Record 13 skipped: "},
      {"unreadable.json", "openai", 45, 0, 90, {25}, ""},
  };
  for (const Case& c : cases) {
    const std::string id = stage(file(c.name), c.provider);
    json record = job(id);
    EXPECT_EQ(record["status"], "failed") << c.name;
    EXPECT_EQ(record.value("error", ""), std::string(kImportJsonFailed)) << c.name;
    EXPECT_EQ(record["count"], c.count) << c.name;
    EXPECT_EQ(record["skipped"], c.skipped) << c.name;
    EXPECT_EQ(record["messages"], c.messages) << c.name;
    ASSERT_EQ(record["warnings"].size(), c.warning.empty() ? 0u : 1u) << c.name;
    if (!c.warning.empty()) {
      EXPECT_TRUE(record["warnings"][0].get<std::string>().starts_with(c.warning)) << c.name;
    }
    std::vector<int> progress;
    // The events of both jobs are in one list, so they are told apart by id. The payloads without
    // a count are the status events.
    for (const auto& [name, payload] : app_.events())
      if (payload.value("id", "") == id && payload.contains("count")) progress.push_back(payload["count"].get<int>());
    EXPECT_EQ(progress, c.progress) << c.name;
    EXPECT_EQ(count_rows("staged"), 0) << c.name;
  }
}

TEST_F(ImportFixture, OwnExportImportsBackWithItsMessagesAndOnlyOnce) {
  write_text(file("chat.json"), conversations(1, 4).dump());
  ok("finish_import", {{"id", stage(file("chat.json"))}});
  // The id the import gave the conversation, worked out from provider, account and source id.
  const std::string original = derived_id({"openai", "acc", "c0"});
  json document = ok("workspace_call", {{"action", "exportPreview"}, {"payload", {{"id", original}}}});
  write_text(file("velmar-conversation.json"), document.dump());
  // The first round adds the copy with its four messages. The second derives the same ids and adds
  // nothing.
  for (int round = 0; round < 2; ++round) {
    const std::string id = stage(file("velmar-conversation.json"), "velmar");
    ASSERT_EQ(job(id)["status"], "ready") << job(id).dump();
    EXPECT_EQ(job(id)["messages"], 4);
    json report = ok("finish_import", {{"id", id}});
    EXPECT_EQ(report["newConversations"], round == 0 ? 1 : 0);
    EXPECT_EQ(report["newMessages"], round == 0 ? 4 : 0);
  }
  // The copy is filed under the exported conversation's id and keeps the
  // texts and the branch links of the original.
  const std::string copy = derived_id({"openai", "acc", original});
  // The original's id serves as the copy's source id, so the copy is a conversation of its own and
  // is not merged into the original.
  json a = ok("workspace_call", {{"action", "conversation"}, {"payload", {{"id", original}}}});
  json b = ok("workspace_call", {{"action", "conversation"}, {"payload", {{"id", copy}}}});
  ASSERT_EQ(a["messages"].size(), b["messages"].size());
  for (size_t i = 0; i < a["messages"].size(); ++i) {
    EXPECT_EQ(a["messages"][i]["text"], b["messages"][i]["text"]);
    // Message ids depend on their conversation and differ between the two, but parent links hold
    // source ids and can be compared directly.
    EXPECT_EQ(a["messages"][i]["parentId"], b["messages"][i]["parentId"]);
  }
}

TEST_F(ImportFixture, GeminiActivityImportsOneConversationPerDay) {
  // May 2 gives a prompt and its answer, May 1 a prompt alone: two conversations with three
  // messages. The entry with the unreadable time is left out and does not fail the job.
  const json activity = {
      {{"time", "2024-05-02T10:00:00Z"}, {"title", "Prompted Hello"}, {"safeHtmlItem", {{{"html", "<p>Hi</p>"}}}}},
      {{"time", "2024-05-01T09:00:00Z"}, {"title", "Prompted: First"}},
      {{"time", "nope"}, {"title", "Prompted Lost"}}};
  // The account has to exist with the provider gemini, or the import is refused at its beginning.
  put("accounts", {{"id", "g"}, {"provider", "gemini"}, {"name", "G"}});
  write_zip(file("takeout.zip"), {{"Takeout/My Activity/Gemini Apps/MyActivity.json", activity.dump()}});
  const std::string id = stage(file("takeout.zip"), "gemini", "g");
  json record = job(id);
  EXPECT_EQ(record["status"], "ready");
  EXPECT_EQ(record["count"], 2);
  EXPECT_EQ(record["messages"], 3);
  ok("cancel_import", {{"id", id}});

  // The JSON entry holds an empty list and the activity itself is HTML, so the job ends with the
  // message about HTML instead of a general one.
  write_zip(file("html.zip"), {{"Takeout/My Activity/Gemini Apps/MyActivity.html", "<html></html>"},
                               {"Takeout/My Activity/Gemini Apps/empty-gemini.json", "[]"}});
  EXPECT_EQ(job(stage(file("html.zip"), "gemini", "g"))["error"], std::string(kGeminiHtml));
  // Activity has to be one list; objects line by line are valid JSONL but are refused here.
  write_text(file("activity.jsonl"), "{}\n{}\n");
  EXPECT_EQ(job(stage(file("activity.jsonl"), "gemini", "g"))["error"], std::string(kGeminiNotList));
}

}  // namespace
}  // namespace velmar::imports::testing

namespace velmar::imports::testing {
namespace {

TEST_F(ImportFixture, AttachedFilesOfAnImportedExportAreStoredOnceOnTheirMessages) {
  json conversation = tree_conversation("c1", "With files", 2);
  json& message = conversation["mapping"]["c1-n0"]["message"];
  // The name contains steps to parent folders, which must not reach the path under which the file
  // is stored.
  message["metadata"] = {{"attachments", {{{"id", "file-abc123"}, {"name", "../../holiday photo.png"}}}}};
  // A second way to name a file. Its id matches no entry of the archive, so it is counted as
  // missing.
  message["content"]["parts"].push_back({{"asset_pointer", "sediment://file-missing9"}});
  const std::string png = "\x89PNG\r\n\x1a\n-image-bytes-";
  const fs::path zip = file("chatgpt.zip");
  // Two entries carry the same id, and the first one is stored. The table of asset names has a
  // number where a name belongs, which must not stop the import. Chat c2 is in the archive but is
  // not imported later, so it is not counted.
  write_zip(zip, {{"conversations.json", json::array({conversation, tree_conversation("c2", "Not here", 1)}).dump()},
                  {"file-abc123-holiday photo.png", png},
                  {"file-abc123-copy.png", "second entry of the same id"},
                  {"conversation_asset_file_names.json", R"({"file-abc123": 7})"}});
  // Before the chats are imported nothing matches.
  EXPECT_EQ(ok("import_chat_files", {{"path", zip.string()}}),
            (json{{"conversations", 0}, {"stored", 0}, {"already", 0}, {"missing", 0}, {"tooLarge", 0}, {"bytes", 0}}));
  write_text(file("conversations.json"), json::array({conversation}).dump());
  ok("finish_import", {{"id", stage(file("conversations.json"))}});

  json first = ok("import_chat_files", {{"path", zip.string()}});
  EXPECT_EQ(first, (json{{"conversations", 1}, {"stored", 1}, {"already", 0}, {"missing", 1}, {"tooLarge", 0},
                         {"bytes", png.size()}}));
  json second = ok("import_chat_files", {{"path", zip.string()}});
  EXPECT_EQ(second["already"], 1);
  EXPECT_EQ(second["stored"], 0);
  EXPECT_EQ(second["conversations"], 1);

  const std::string id = derived_id({"openai", "acc", "c1"});
  const fs::path folder = root() / "attachments" / "imported" / id;
  // The stored name is the file's id, a space and the last part of the given name, so "../../" is
  // gone and the file stays in the folder of its conversation.
  ASSERT_TRUE(fs::exists(folder / "file-abc123 holiday photo.png"));
  EXPECT_EQ(velmar::testing::read_file(folder / "file-abc123 holiday photo.png"), png);
  json loaded = ok("workspace_call", {{"action", "conversation"}, {"payload", {{"id", id}}}});
  json attachments;
  for (const json& m : loaded["messages"])
    if (m.value("sourceId", "") == "c1-n0") attachments = m["metadata"]["attachments"];
  // Once the file is stored, the attachment entry holds its stored name and full path in place of
  // the export's id and name.
  EXPECT_EQ(attachments, (json{{{"name", "file-abc123 holiday photo.png"},
                                {"path", (folder / "file-abc123 holiday photo.png").string()}}}));

  write_text(file("export.json"), "[]");
  EXPECT_EQ(refusal("import_chat_files", {{"path", file("export.json").string()}}), "Choose the ZIP of a ChatGPT export");
}

// The archive holds the files in the reverse of the order the messages name
// them; one file is named by two messages of a chat and by a second chat,
// and each chat is imported under two accounts.
TEST_F(ImportFixture, AttachedFilesAreCopiedWhateverTheArchiveOrderAndSharedFilesOncePerFolder) {
  put("accounts", {{"id", "acc2"}, {"provider", "openai"}, {"name", "Second"}});
  const int files = 12;
  json chats = json::array();
  for (int c = 0; c < 3; ++c) {
    // Four files per chat, on messages n0 to n3, and one message more, n4, for the repeated and
    // the shared file.
    json chat = tree_conversation("c" + std::to_string(c), "Chat", files / 3 + 1);
    for (int m = 0; m < files / 3; ++m) {
      // Files are numbered through all the chats: chat 1 has f4 to f7.
      const std::string id = "file-f" + std::to_string(c * (files / 3) + m);
      chat["mapping"]["c" + std::to_string(c) + "-n" + std::to_string(m)]["message"]["metadata"] = {
          {"attachments", {{{"id", id}, {"name", "photo " + std::to_string(m)}}}}};
    }
    // The last message names the chat's first file again and the shared one.
    json& parts = chat["mapping"]["c" + std::to_string(c) + "-n" + std::to_string(files / 3)]["message"]["content"]["parts"];
    parts.push_back({{"asset_pointer", "file-service://file-f" + std::to_string(c * (files / 3))}});
    parts.push_back({{"asset_pointer", "sediment://file-shared"}});
    chats.push_back(chat);
  }
  std::vector<std::pair<std::string, std::string>> entries;
  for (int f = files - 1; f >= 0; --f) entries.push_back({"file-f" + std::to_string(f) + "-x", "bytes " + std::to_string(f)});
  // The conversations stand in the middle of the archive, so half of the files come before the
  // entry that names them.
  entries.insert(entries.begin() + files / 2, {"conversations.json", chats.dump()});
  const std::string png = "\x89PNG\r\n\x1a\n-shared-";
  // The messages give this file no name, and the archive calls it ".dat". It is stored as
  // "file-shared file.png", with the ending taken from its first bytes.
  entries.push_back({"file-shared.dat", png});
  write_zip(file("export.zip"), entries);
  write_text(file("conversations.json"), chats.dump());
  for (const char* account : {"acc", "acc2"}) ok("finish_import", {{"id", stage(file("conversations.json"), "openai", account)}});

  // Per account: 12 files plus the shared one copied; the repeated file and
  // the shared file's second use are found in the folder.
  json first = ok("import_chat_files", {{"path", file("export.zip").string()}});
  // Per account 12 files and three copies of the shared one, one for each chat's folder, are
  // stored: 2 * 15 = 30. Each chat names its first file twice, which makes the 6 already there.
  // "bytes 0" to "bytes 9" are 7 long, "bytes 10" and "bytes 11" are 8.
  EXPECT_EQ(first, (json{{"conversations", 6}, {"stored", 2 * (files + 3)}, {"already", 6}, {"missing", 0},
                         {"tooLarge", 0}, {"bytes", 2 * (10 * 7 + 2 * 8 + 3 * png.size())}}));
  for (const char* account : {"acc", "acc2"})
    for (int c = 0; c < 3; ++c) {
      const std::string id = derived_id({"openai", account, "c" + std::to_string(c)});
      const fs::path folder = root() / "attachments" / "imported" / id;
      std::set<std::string> names;
      for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
      // The folder's whole contents are compared, so an extra or half-written file would show as
      // well.
      std::set<std::string> expected = {"file-shared file.png"};
      for (int m = 0; m < files / 3; ++m) {
        const int f = c * (files / 3) + m;
        expected.insert("file-f" + std::to_string(f) + " photo " + std::to_string(m));
        EXPECT_EQ(velmar::testing::read_file(folder / ("file-f" + std::to_string(f) + " photo " + std::to_string(m))),
                  "bytes " + std::to_string(f));
      }
      EXPECT_EQ(names, expected) << account << " c" << c;
      EXPECT_EQ(velmar::testing::read_file(folder / "file-shared file.png"), png);
      json loaded = ok("workspace_call", {{"action", "conversation"}, {"payload", {{"id", id}}}});
      for (const json& m : loaded["messages"])
        if (m.value("sourceId", "") == "c" + std::to_string(c) + "-n" + std::to_string(files / 3)) {
          const std::string again = "file-f" + std::to_string(c * (files / 3)) + " photo 0";
          // The entries keep the order in which the message names the files.
          EXPECT_EQ(m["metadata"]["attachments"],
                    (json{{{"name", again}, {"path", (folder / again).string()}},
                          {{"name", "file-shared file.png"}, {"path", (folder / "file-shared file.png").string()}}}));
        }
    }
  json second = ok("import_chat_files", {{"path", file("export.zip").string()}});
  // Now every mention finds its file: 12 + 3 + 3 per account, 36 in all, the sum of stored and
  // already in the first run.
  EXPECT_EQ(second, (json{{"conversations", 6}, {"stored", 0}, {"already", 2 * (files + 6)}, {"missing", 0},
                          {"tooLarge", 0}, {"bytes", 0}}));
}

// Enough files that several threads read and write them and the messages
// are recorded in several transactions; one file too big to be held in
// memory is streamed and shared by two chats; a half-written file left by an
// earlier run that stopped is written again.
TEST_F(ImportFixture, ManyAttachedFilesAreStoredWholeAndRecordedOnEveryMessage) {
  const int chats = 75, per_chat = 4;
  json list = json::array();
  std::vector<std::pair<std::string, std::string>> entries;
  for (int c = 0; c < chats; ++c) {
    json chat = tree_conversation("m" + std::to_string(c), "Chat", per_chat + 1);
    for (int m = 0; m < per_chat; ++m) {
      const std::string id = "file-m" + std::to_string(c * per_chat + m);
      chat["mapping"]["m" + std::to_string(c) + "-n" + std::to_string(m)]["message"]["metadata"] = {
          {"attachments", {{{"id", id}, {"name", "note.txt"}}}}};
      // Length and letters depend on chat and message, so bytes that ended up under the wrong name
      // would not compare equal.
      entries.push_back({id + "-note.txt", id + std::string(static_cast<size_t>(100 + c * 7 + m), 'a' + m)});
    }
    // The first two chats name the big file on their last message, which has no file of its own.
    if (c < 2)
      chat["mapping"]["m" + std::to_string(c) + "-n" + std::to_string(per_chat)]["message"]["metadata"] = {
          {"attachments", {{{"id", "file-big"}, {"name", "big"}}}}};
    list.push_back(chat);
  }
  // The archive holds the files in an order of its own.
  for (size_t i = 0; i + 1 < entries.size(); i += 2) std::swap(entries[i], entries[i + 1]);
  std::reverse(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(entries.size() / 2));
  const std::string big = "\x89PNG\r\n\x1a\n" + std::string(9u << 20, 'p');
  entries.insert(entries.begin() + 100, {"file-big", big});
  entries.insert(entries.begin() + 150, {"conversations.json", list.dump()});
  write_zip(file("many.zip"), entries);
  write_text(file("conversations.json"), list.dump());
  ok("finish_import", {{"id", stage(file("conversations.json"))}});

  const auto folder_of = [&](int c) {
    return root() / "attachments" / "imported" / derived_id({"openai", "acc", "m" + std::to_string(c)});
  };
  fs::create_directories(folder_of(3));
  // File m12 is the first of chat 3, since 3 * 4 + 0 = 12, so this is the unfinished copy of a
  // file that the import is about to write.
  write_text(folder_of(3) / "file-m12.part", "half of an earlier copy");

  // The big file counts twice because it is stored in the folders of two chats. The prefix
  // "file-m" keeps it and the conversations entry out of the sum below.
  uint64_t bytes = 2 * big.size();
  for (const auto& [name, data] : entries)
    if (name.starts_with("file-m")) bytes += data.size();
  json first = ok("import_chat_files", {{"path", file("many.zip").string()}});
  // 75 * 4 files and two copies of the big one, 302 in all. The leftover part does not count as
  // already there.
  EXPECT_EQ(first, (json{{"conversations", chats}, {"stored", chats * per_chat + 2}, {"already", 0}, {"missing", 0},
                         {"tooLarge", 0}, {"bytes", bytes}}));
  std::map<std::string, std::string> contents(entries.begin(), entries.end());
  for (int c = 0; c < chats; ++c) {
    const fs::path folder = folder_of(c);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    std::set<std::string> expected;
    for (int m = 0; m < per_chat; ++m) {
      const std::string id = "file-m" + std::to_string(c * per_chat + m);
      expected.insert(id + " note.txt");
      EXPECT_EQ(velmar::testing::read_file(folder / (id + " note.txt")), contents[id + "-note.txt"]) << id;
    }
    if (c < 2) {
      // The name "big" has no ending, so the one that fits the PNG signature is added; "note.txt"
      // keeps its own.
      expected.insert("file-big big.png");
      EXPECT_EQ(velmar::testing::read_file(folder / "file-big big.png"), big);
    }
    // Also shows that no ".part" file is left, the one from the earlier run included.
    EXPECT_EQ(names, expected) << "chat " << c;
    json loaded = ok("workspace_call", {{"action", "conversation"}, {"payload", {{"id", derived_id({"openai", "acc", "m" + std::to_string(c)})}}}});
    int recorded = 0;
    for (const json& m : loaded["messages"]) {
      // A const json may not be indexed with a key it lacks, so each key is checked before it is
      // used.
      const json* files = m.contains("metadata") ? &m["metadata"] : nullptr;
      if (!files || !files->contains("attachments")) continue;
      ASSERT_EQ((*files)["attachments"].size(), 1u);
      EXPECT_TRUE(fs::exists((*files)["attachments"][0]["path"].get<std::string>()));
      ++recorded;
    }
    EXPECT_EQ(recorded, per_chat + (c < 2 ? 1 : 0)) << "chat " << c;
  }
  json second = ok("import_chat_files", {{"path", file("many.zip").string()}});
  EXPECT_EQ(second, (json{{"conversations", chats}, {"stored", 0}, {"already", chats * per_chat + 2}, {"missing", 0},
                          {"tooLarge", 0}, {"bytes", 0}}));
}

// A file whose bytes no longer match their checksum, far into the archive:
// the import ends with the message of an unreadable entry; the files before it in the
// archive are stored and named on their messages, those after it neither,
// and no half-written file is left.
TEST_F(ImportFixture, AFileDamagedInTheArchiveKeepsTheFilesBeforeIt) {
  const int files = 100;
  json chat = tree_conversation("d0", "Chat", files);
  std::vector<std::pair<std::string, std::string>> entries;
  for (int f = 0; f < files; ++f) {
    const std::string id = "file-d" + std::to_string(f);
    chat["mapping"]["d0-n" + std::to_string(f)]["message"]["metadata"] = {{"attachments", {{{"id", id}, {"name", "x.txt"}}}}};
    entries.push_back({id + "-x.txt", "bytes of " + id});
  }
  // The conversations come first, so file f is entry f + 1 of the archive.
  entries.insert(entries.begin(), {"conversations.json", json::array({chat}).dump()});
  write_zip(file("damaged.zip"), entries);
  write_text(file("conversations.json"), json::array({chat}).dump());
  ok("finish_import", {{"id", stage(file("conversations.json"))}});
  // The directory's checksum of file 80 changes; only reading its bytes shows it.
  std::string bytes = velmar::testing::read_file(file("damaged.zip"));
  size_t at = 0;
  // Walks the signatures of the central directory, each search starting one byte after the last
  // hit. Header 0 is the conversations entry, so header 81 belongs to file 80.
  for (int header = 0; header <= 81; ++header) at = bytes.find("PK\x01\x02", header ? at + 1 : 0);
  ASSERT_NE(at, std::string::npos);
  // The CRC-32 stands 16 bytes into a central directory header. XOR with a value other than 0 is
  // certain to change the byte, while the file's own data stays as it was.
  bytes[at + 16] = static_cast<char>(bytes[at + 16] ^ 0x5a);
  write_text(file("damaged.zip"), bytes);

  EXPECT_EQ(refusal("import_chat_files", {{"path", file("damaged.zip").string()}}), kUnreadableEntry);
  const std::string id = derived_id({"openai", "acc", "d0"});
  const fs::path folder = root() / "attachments" / "imported" / id;
  // The copy under way when the import failed has to be removed as well.
  for (const auto& e : fs::directory_iterator(folder)) EXPECT_FALSE(e.path().string().ends_with(".part")) << e.path();
  json loaded = ok("workspace_call", {{"action", "conversation"}, {"payload", {{"id", id}}}});
  int named = 0;
  for (const json& m : loaded["messages"]) {
    // The source ids look like "d0-n57", so the number begins at the fifth character.
    const int f = std::stoi(m.value("sourceId", "d0-n0").substr(4));
    const bool recorded = m.contains("metadata") && m["metadata"].contains("attachments");
    const fs::path stored = folder / ("file-d" + std::to_string(f) + " x.txt");
    // Message and folder have to agree at the boundary: file 79 is both recorded and stored, file
    // 80 neither.
    EXPECT_EQ(recorded, f < 80) << f;
    EXPECT_EQ(fs::exists(stored), f < 80) << f;
    if (recorded) {
      EXPECT_EQ(velmar::testing::read_file(stored), "bytes of file-d" + std::to_string(f));
      ++named;
    }
  }
  // Files 0 to 79. The count also catches a conversation that comes back without its messages, for
  // which the loop would check nothing.
  EXPECT_EQ(named, 80);
}

}  // namespace
}  // namespace velmar::imports::testing
