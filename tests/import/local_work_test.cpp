// The user's own session logs under a stand-in home (HALYX_LOCAL_WORK_HOME):
// found, grouped by working folder, listed with their projects and adopted
// through the window commands.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include "export_fixtures.h"
#include "base/utf8.h"
#include "import/local_work.h"
#include "import/session_lines.h"

namespace velmar::imports::testing {
namespace {

// Builds a whole session in three lines: the metadata with id and folder, one user message holding
// the text, and the fixed reply "done". Each log therefore counts as two messages, which is where
// expectations such as 2 * kSessions come from.
std::string codex_log(const std::string& cwd, const std::string& id, const std::string& text) {
  return json{{"type", "session_meta"}, {"payload", {{"id", id}, {"cwd", cwd}}}}.dump() + "\n" +
         json{{"type", "response_item"},
              {"payload", {{"type", "message"}, {"role", "user"}, {"content", {{{"type", "input_text"}, {"text", text}}}}}}}
             .dump() +
         "\n" +
         json{{"type", "response_item"},
              {"payload", {{"type", "message"}, {"role", "assistant"}, {"content", {{{"type", "output_text"}, {"text", "done"}}}}}}}
             .dump() +
         "\n";
}
// Builds a one-message log in which the folder travels on the message itself rather than on a
// metadata line. The uuid is derived from the text, so two logs with equal text would carry the
// same uuid.
std::string claude_log(const std::string& cwd, const std::string& text) {
  return json{{"type", "user"}, {"cwd", cwd}, {"uuid", "u-" + text}, {"message", {{"role", "user"}, {"content", text}}}}
             .dump() +
         "\n";
}

// Sets access and modification time alike, in whole seconds since the epoch, so that the listing's
// "last" values and order can be compared with fixed numbers.
void set_time(const fs::path& path, time_t seconds) {
  const struct utimbuf times{seconds, seconds};
  ::utime(path.c_str(), &times);
}

// Adds to the import fixture a home folder below its dir_ and points HALYX_LOCAL_WORK_HOME at it,
// so the commands read only the logs a test has written.
class LocalWork : public ImportFixture {
 protected:
  void SetUp() override {
    ImportFixture::SetUp();
    ::setenv("HALYX_LOCAL_WORK_HOME", home().c_str(), 1);
  }
  // The variable belongs to the whole process, so it has to go before another test, perhaps on the
  // plain ImportFixture, runs in the same process.
  void TearDown() override {
    ::unsetenv("HALYX_LOCAL_WORK_HOME");
    ImportFixture::TearDown();
  }
  fs::path home() const { return dir_ / "home"; }
  void log(const fs::path& relative, const std::string& text, time_t when = 1'700'000'000) {
    const fs::path path = home() / relative;
    fs::create_directories(path.parent_path());
    write_text(path, text);
    set_time(path, when);
  }
};

// SetUp names the home without creating any log in it, and the answer must be an empty array, not
// a refusal.
TEST_F(LocalWork, EmptyHomeListsNothing) { EXPECT_EQ(ok("local_work", json::object()), json::array()); }

// Each log here names a folder of its own except the first two, so the folders in the listing show
// exactly which files were picked up and which were passed over.
TEST_F(LocalWork, GroupsByFolderAndFollowsTheWalkRules) {
  const std::string proj = (dir_ / "Proj").string();
  fs::create_directories(proj);
  // The same folder is written with a trailing slash here and in lower case in the next log. Both
  // must fall into one entry that shows the plain spelling, counts one log of each kind and takes
  // the later of the two times.
  log(".codex/sessions/2026/01/02/rollout-a.jsonl", codex_log(proj + "/", "s-a", "first"), 1'700'000'100);
  log(".claude/projects/-proj/b.jsonl", claude_log(unicode_lower(proj), "second"), 1'700'000'050);
  // Six folders below the store is the deepest level still searched, and the extension matches in
  // upper case too. The next log lies seven folders down and must stay out.
  log(".codex/sessions/1/2/3/4/5/6/deep.JSONL", codex_log("/six/levels", "s-6", "x"));
  log(".codex/sessions/1/2/3/4/5/6/7/deeper.jsonl", codex_log("/seven/levels", "s-7", "x"));
  // Claude logs are found directly inside a project folder, as b.jsonl is above; one folder
  // further down is too deep.
  log(".claude/projects/a/b/too-deep.jsonl", claude_log("/claude/deep", "x"));
  // A name that is nothing but the extension does not count as a session file.
  log(".codex/archived_sessions/.jsonl", codex_log("/dot/only", "s-d", "x"));
  log(".codex/archived_sessions/notes.json", codex_log("/not/jsonl", "s-n", "x"));
  std::string late;
  for (int i = 0; i < 20; ++i) late += "{}\n";
  log(".codex/archived_sessions/late.jsonl", late + codex_log("/line/21", "s-l", "x"));
  log(".codex/archived_sessions/broken.jsonl", "not json\n" + codex_log("/after/garbage", "s-g", "x"), 1'600'000'000);
  // Links inside a store are passed over: a linked folder may point anywhere.
  fs::create_directories(dir_ / "elsewhere");
  // The target lies outside the home, so /via/link could appear in the listing only if one of the
  // two links were followed.
  write_text(dir_ / "elsewhere" / "x.jsonl", codex_log("/via/link", "s-x", "x"));
  fs::create_directory_symlink(dir_ / "elsewhere", home() / ".codex/sessions/linked");
  fs::create_symlink(dir_ / "elsewhere" / "x.jsonl", home() / ".codex/sessions/linked.jsonl");
  // The project's folder ends in two slashes and must still be matched to the entry for proj.
  put("projects", {{"id", "p1"}, {"name", "Existing"}, {"folder", proj + "//"}});

  json listing = ok("local_work", json::object());
  std::vector<std::string> folders;
  for (const json& entry : listing) folders.push_back(entry["folder"]);
  // Newest first: 1'700'000'100 for proj, the default 1'700'000'000 for /six/levels, then
  // 1'600'000'000 for /after/garbage.
  EXPECT_EQ(folders, (std::vector<std::string>{proj, "/six/levels", "/after/garbage"}));
  ASSERT_EQ(listing.size(), 3u);
  EXPECT_EQ(listing[0]["codex"], 1);
  EXPECT_EQ(listing[0]["claude"], 1);
  EXPECT_EQ(listing[0]["last"], 1'700'000'100);
  EXPECT_EQ(listing[0]["project"], "Existing");
  EXPECT_EQ(listing[0]["exists"], true);
  EXPECT_EQ(listing[0]["name"], "Proj");
  // A folder without a project gives null, and one that is no longer on disk is listed all the
  // same.
  EXPECT_EQ(listing[1]["project"], nullptr);
  EXPECT_EQ(listing[1]["exists"], false);
}

TEST_F(LocalWork, AdoptionFilesSessionsOnceAndSkipsBrokenFiles) {
  const std::string folder = "/work/app";
  log(".codex/sessions/one.jsonl", codex_log(folder, "s-1", "Build the app"));
  log(".codex/archived_sessions/one.jsonl", codex_log(folder, "s-1", "Build the app"));
  // The first line is intact, so the file is assigned to the folder; the second breaks off inside
  // an object, so reading it fails and it becomes the one skipped file.
  log(".codex/sessions/corrupt.jsonl",
      json{{"type", "session_meta"}, {"payload", {{"cwd", folder}}}}.dump() + "\n{\"truncated\":");
  log(".claude/projects/-work-app/c1.jsonl", claude_log(folder, "Hello there"));

  // No log names this folder, so there is nothing to adopt and the command refuses.
  EXPECT_EQ(refusal("adopt_local_work", {{"folder", "/nowhere"}, {"name", ""}}), std::string(kFolderGone));
  // A name of blanks counts as none and the last part of the path, "app", is used instead. The
  // trailing slash is dropped before the folder is stored.
  json first = ok("adopt_local_work", {{"folder", folder + "/"}, {"name", "   "}});
  EXPECT_EQ(first["created"], true);
  EXPECT_EQ(first["skipped"], 1);
  EXPECT_EQ(first["newConversations"], 2);  // the archived copy of s-1 is the same conversation
  auto project = record("projects", first["projectId"].get<std::string>());
  ASSERT_TRUE(project);
  EXPECT_EQ((*project)["name"], "app");
  EXPECT_EQ((*project)["folder"], folder);

  // The project is recognised by its folder, so the new name is ignored: the listing below still
  // says "app". The sessions are recognised too, and nothing is added twice.
  json second = ok("adopt_local_work", {{"folder", folder}, {"name", "Other"}});
  EXPECT_EQ(second["created"], false);
  EXPECT_EQ(second["projectId"], first["projectId"]);
  EXPECT_EQ(second["newConversations"], 0);
  EXPECT_EQ(second["newMessages"], 0);

  // The fixture's own accounts hold the history; no import accounts were made.
  EXPECT_FALSE(record("accounts", "import-openai"));
  EXPECT_FALSE(record("accounts", "import-anthropic"));
  json listing = ok("local_work", json::object());
  EXPECT_EQ(listing[0]["project"], "app");
}

// A session that cannot be read is skipped, but staged rows that cannot be
// written end the adoption: their sessions were not left out knowingly.
TEST_F(LocalWork, AdoptionWhoseStagedRowsCannotBeWrittenFailsAndAddsNothing) {
  const std::string folder = "/work/app";
  log(".codex/sessions/one.jsonl", codex_log(folder, "s-1", "Build the app"));
  log(".codex/sessions/two.jsonl", codex_log(folder, "s-2", "Test the app"));
  {
    // The block gives the lock back before the command runs. A temporary trigger exists only on
    // the connection that created it, so it takes effect because the adoption stages its rows over
    // this same connection.
    auto locked = store::lock_workspace(services_->store);
    ASSERT_TRUE(locked);
    ASSERT_TRUE(locked->store().exec("CREATE TEMP TRIGGER refuse_all BEFORE INSERT ON staged "
                                     "BEGIN SELECT RAISE(ABORT,'refused'); END"));
  }
  EXPECT_FALSE(refusal("adopt_local_work", {{"folder", folder}, {"name", ""}}).empty());
  EXPECT_EQ(count_rows("conversations"), 0);
}

// The logs are read beside one another, yet a later log of the same session
// still wins, as read in order; the commit's watch of the WAL ends with it.
TEST_F(LocalWork, ManySessionsKeepTheirOrderAndTheConnectionGetsItsCheckpointsBack) {
  const std::string folder = "/work/many";
  constexpr int kSessions = 40;
  for (int i = 0; i < kSessions; ++i)
    log(".codex/sessions/2026/1/" + std::to_string(i) + ".jsonl",
        codex_log(folder, "s-" + std::to_string(i), "Session " + std::to_string(i)));
  log(".codex/sessions/2026/1/broken.jsonl", "{\"type\":\"session_meta\",\"payload\":{\"cwd\":\"" + folder + "\"}}\n[");
  // Carries the id of session 7 with another text. All these logs share one modification time, so
  // time cannot decide which copy wins; the archived one must win by being read after the others.
  log(".codex/archived_sessions/again.jsonl", codex_log(folder, "s-7", "The later copy"));
  // Asks the store's own connection for its current setting, taking the lock afresh each time. Any
  // failure gives -1, and SQLite treats zero or less as switched off, so the check for a value
  // above 0 rules out both.
  const auto autocheckpoint = [&] {
    auto locked = store::lock_workspace(services_->store);
    auto read = locked ? locked->store().connection.prepare_uncached("PRAGMA wal_autocheckpoint")
                       : Result<store::Statement>(std::unexpected(locked.error()));
    return read && read->step().value_or(false) ? read->column_int64(0) : -1;
  };
  const int64_t before = autocheckpoint();
  ASSERT_GT(before, 0);

  json adopted = ok("adopt_local_work", {{"folder", folder}, {"name", ""}});
  EXPECT_EQ(adopted["newConversations"], kSessions);
  // Two messages for each of the 40 sessions make 80; the second copy of s-7 replaces its messages
  // instead of adding two more.
  EXPECT_EQ(adopted["newMessages"], 2 * kSessions);
  EXPECT_EQ(adopted["skipped"], 1);
  EXPECT_EQ(autocheckpoint(), before);

  std::string texts;
  {
    auto locked = store::lock_workspace(services_->store);
    ASSERT_TRUE(locked);
    auto ids = locked->store().prepare("SELECT id FROM conversations");
    ASSERT_TRUE(ids);
    ASSERT_TRUE(ids->for_each_row([&] {
      auto messages = store::load_conversation_messages(locked->store(), ids->column_text(0));
      // A conversation that fails to load leaves a marker in the text, which the last check looks
      // for.
      texts += messages ? messages->dump() : "unreadable";
    }));
  }
  EXPECT_NE(texts.find("The later copy"), std::string::npos);
  // The closing quote from the JSON pins the end of the message, so that a number cannot match the
  // start of a longer one, as "Session 3" would match "Session 39".
  EXPECT_EQ(texts.find("Session 7\""), std::string::npos);
  EXPECT_NE(texts.find("Session 39\""), std::string::npos);
  EXPECT_EQ(texts.find("unreadable"), std::string::npos);
}

// Enough sessions that the commit's WAL passes the length at which it is
// checkpointed beside the commit: every message arrives and can be found.
TEST_F(LocalWork, LargeAdoptionIsWholeWithItsCheckpointsBesideTheCommit) {
  const std::string folder = "/work/large";
  // 300 sessions of 20 messages each make 6000 rows.
  constexpr int kSessions = 300, kLines = 20;
  for (int i = 0; i < kSessions; ++i) {
    std::string text = json{{"type", "session_meta"}, {"payload", {{"id", "l-" + std::to_string(i)}, {"cwd", folder}}}}.dump() + "\n";
    for (int line = 0; line < kLines; ++line)
      text += json{{"type", "response_item"},
                   {"payload",
                    {{"type", "message"},
                     {"role", line % 2 ? "assistant" : "user"},
                     {"content", {{{"type", "input_text"}, {"text", "word" + std::to_string(i) + " line " + std::to_string(line)}}}}}}}
                  .dump() +
              "\n";
    log(".codex/sessions/2026/2/" + std::to_string(i) + ".jsonl", text);
  }
  json adopted = ok("adopt_local_work", {{"folder", folder}, {"name", ""}});
  EXPECT_EQ(adopted["newConversations"], kSessions);
  EXPECT_EQ(adopted["newMessages"], kSessions * kLines);
  EXPECT_EQ(count_rows("messages"), kSessions * kLines);
  // The word carries the session's number and is matched as a whole token, so only the 20 messages
  // of the last session can answer. The kind keeps other indexed rows out of the count.
  EXPECT_EQ(count_rows("search.idx WHERE idx MATCH 'word299' AND kind='message'"), kLines);
}

TEST_F(LocalWork, ClaudeOnlyFolderMakesOnlyItsImportAccount) {
  {
    // With the fixture's accounts gone, the adoption has to make one itself, and with only a
    // Claude log present it must be the Anthropic one alone.
    auto locked = store::lock_workspace(services_->store);
    ASSERT_TRUE(locked);
    auto st = locked->store().prepare("DELETE FROM accounts");
    ASSERT_TRUE(st && st->run());
  }
  log(".claude/projects/-x/c.jsonl", claude_log("/x", "Only Claude"));
  json adopted = ok("adopt_local_work", {{"folder", "/x"}, {"name", "X"}});
  EXPECT_EQ(adopted["newConversations"], 1);
  auto account = record("accounts", "import-anthropic");
  ASSERT_TRUE(account);
  EXPECT_EQ((*account)["alias"], "Claude (import)");
  EXPECT_EQ((*account)["method"], "claude-code");
  EXPECT_FALSE(record("accounts", "import-openai"));
}


// One chosen session file goes through the import job like a chat export.
TEST_F(ImportFixture, ChosenSessionFileIsImportedAsOneConversation) {
  write_text(file("rollout-1.jsonl"), codex_log("/w", "s-9", "Ship the release"));
  const std::string job = stage(file("rollout-1.jsonl"), "codex", "acc");
  // The local string named job hides the fixture's method, hence this->.
  EXPECT_EQ(this->job(job)["status"], "ready") << this->job(job).dump();
  json report = ok("finish_import", {{"id", job}});
  EXPECT_EQ(report["newConversations"], 1) << report.dump();
  EXPECT_EQ(report["newMessages"], 2);

  write_text(file("broken.jsonl"), codex_log("/w", "s-8", "x") + "\n");
  const std::string failed = stage(file("broken.jsonl"), "codex", "acc");
  EXPECT_EQ(this->job(failed)["status"], "failed");
  EXPECT_EQ(this->job(failed)["error"], std::string(kMalformedSession)) << this->job(failed).dump();
  // The entry inside is a well-formed log like the one accepted above; it is the archive around it
  // that this kind of import does not take.
  write_zip(file("sessions.zip"), {{"a.jsonl", codex_log("/w", "s-7", "x")}});
  const std::string archive = stage(file("sessions.zip"), "codex", "acc");
  EXPECT_EQ(this->job(archive)["status"], "failed");
}

}  // namespace
}  // namespace velmar::imports::testing
