/*
 * Plays scripted agent runs through the engine and checks what each one leaves behind: memory
 * digests, notices, follow-up runs, chat messages and a project's source folder. A test first sets
 * the scenario the agent will play, then starts a run in a chat and waits for its final status;
 * only then does it look at the stored records. Notices are caught by a callback that the fixture
 * installs, which fills a list guarded by a mutex. Two tests leave the engine's runs aside and
 * call the answer check and the source note reader directly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "engine_fixture.h"
#include "runs/run_outcome.h"

namespace velmar::engine::testing {
namespace {

// Builds the scenario of a run that gives one answer: a thread starts, one message arrives, the
// turn completes. The message goes through the JSON writer so that quotes and line breaks in the
// answer are escaped and the event stays on one line.
std::string answer_stream(const std::string& answer) {
  return "out {\"type\":\"thread.started\",\"thread_id\":\"0199a213-dddd-7800-8aa1-bbab2a035a53\"}\nout " +
         Json{{"type", "item.completed"}, {"item", {{"id", "i0"}, {"type", "agent_message"}, {"text", answer}}}}.dump() +
         "\nout {\"type\":\"turn.completed\",\"usage\":{\"input_tokens\":10,\"cached_input_tokens\":0,\"output_tokens\":2}}\n";
}

// Adds a Codex account and a record of the notices to the engine fixture, so that tests can check
// what the user would have been told.
class OutcomeTest : public EngineTest {
 protected:
  void SetUp() override {
    // Has to come first, because the lines below use the services and the store that the base
    // fixture sets up.
    EngineTest::SetUp();
    services_->notify = [this](const std::string& title, const std::string& body, const Json& target) {
      // The callback may be called from a run's thread while the test reads the list.
      std::lock_guard lock(notices_mutex_);
      notices_.push_back({{"title", title}, {"body", body}, {"target", target}});
    };
    add_account("codex-1", "codex");
  }
  // Hands out a copy made under the lock, so a test can examine it while later notices are still
  // being added.
  std::vector<Json> notices() {
    std::lock_guard lock(notices_mutex_);
    return notices_;
  }
  std::mutex notices_mutex_;
  std::vector<Json> notices_;
};

// A completed answer is remembered as a digest, and the user hears of it
// while the window is in the background.
TEST_F(OutcomeTest, ACompletedRunLeavesADigestAndANotice) {
  add_agent("writer", {{"name", "Writer"}, {"role", "copy editor"}});
  std::string chat = new_chat("codex-1", "writer");
  scenario(answer_stream("The **report** is [ready](https://example.invalid/r) now."));
  std::string id = create_run(chat, "codex-1", "writer", "Write the report");
  ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);
  // The digest's id is derived from the run's, so each run has its own.
  Json digest = *read("memory", "auto-" + id);
  EXPECT_EQ(digest["kind"], "run-digest");
  EXPECT_EQ(digest["scope"], "shared");
  const std::string text = digest["text"];
  EXPECT_TRUE(text.starts_with("Writer, copy editor (model-a) on ")) << text;
  EXPECT_NE(text.find(": asked: Write the report | answered: The **report**"), std::string::npos) << text;
  auto seen = notices();
  ASSERT_EQ(seen.size(), 1u);
  // The notice drops the Markdown, leaving "ready" without its link, whereas the digest above
  // keeps the asterisks.
  EXPECT_EQ(seen[0]["body"], "The report is ready now.");
  EXPECT_EQ(seen[0]["target"]["conversationId"], chat);

  // Switched off, or with the window in front: no notice.
  write("settings", {{"id", "run-notifications"}, {"enabled", false}});
  scenario(answer_stream("Again."));
  ASSERT_EQ(wait_final(create_run(chat, "codex-1", "writer", "Once more")), "completed");
  // Switched on again before the window comes to the front, so that the third run is silent
  // because of the focus alone.
  write("settings", {{"id", "run-notifications"}, {"enabled", true}});
  services_->window_focused = [] { return true; };
  ASSERT_EQ(wait_final(create_run(chat, "codex-1", "writer", "And again")), "completed");
  // Still the one notice from the first run; neither of the two later runs added any.
  EXPECT_EQ(notices().size(), 1u);
}

// "[[velmar:continue]]" in the answer's last lines starts the next run in
// the same chat; a refusal-like answer leaves no digest.
TEST_F(OutcomeTest, AContinueMarkerStartsTheNextRun) {
  add_agent("worker", {{"autoApprove", true}});
  std::string chat = new_chat("codex-1", "worker");
  // Lines marked "on 1" and "on 2" belong to the first and the second start of the agent. The
  // second answer carries no marker, so the chain ends after two runs.
  scenario("start " + agent_file("starts").string() + "\n" +
           "on 1 out {\"type\":\"thread.started\",\"thread_id\":\"0199a213-eeee-7800-8aa1-bbab2a035a53\"}\n" +
           "on 1 out " + Json{{"type", "item.completed"}, {"item", {{"id", "i0"}, {"type", "agent_message"}, {"text", "Half of it is done.\n[[velmar:continue]]"}}}}.dump() + "\n" +
           "on 1 out {\"type\":\"turn.completed\",\"usage\":{\"input_tokens\":1,\"cached_input_tokens\":0,\"output_tokens\":1}}\n" +
           "on 2 out {\"type\":\"thread.started\",\"thread_id\":\"0199a213-ffff-7800-8aa1-bbab2a035a53\"}\n" +
           "on 2 out " + Json{{"type", "item.completed"}, {"item", {{"id", "i0"}, {"type", "agent_message"}, {"text", "All done."}}}}.dump() + "\n" +
           "on 2 out {\"type\":\"turn.completed\",\"usage\":{\"input_tokens\":1,\"cached_input_tokens\":0,\"output_tokens\":1}}\n");
  std::string first = create_run(chat, "codex-1", "worker", "Do the long job");
  ASSERT_EQ(wait_final(first), "completed");
  std::optional<Json> next;
  // The test does not know the next run's id, so it searches the tasks for a completed one that is
  // marked as continued. With 500 rounds of 20 ms it waits about ten seconds at most.
  for (int i = 0; i < 500 && !next; ++i) {
    for (const Json& t : list("tasks"))
      if (t.value("id", "") != first && t.value("continued", false) && t.value("status", "") == "completed") next = t;
    if (!next) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Comes before the assertion, which would leave the test at once if no continuation was found.
  join_runs();
  ASSERT_TRUE(next) << "no continuation ran";
  EXPECT_EQ((*next)["output"], "All done.");
  EXPECT_EQ((*next)["conversationId"], chat);
}

// The writer names an advisor for which no account was set up. The run itself must still complete,
// and the chat's last message says, in Czech, that the advisor's check did not start, followed by
// the reason.
TEST_F(OutcomeTest, AnAdvisorWithoutItsOwnAccountLeavesANote) {
  add_agent("advisor", {{"permission", "read-only"}});
  add_agent("writer", {{"advisorId", "advisor"}});
  std::string chat = new_chat("codex-1", "writer");
  scenario(answer_stream("Here is the plan."));
  std::string id = create_run(chat, "codex-1", "writer", "Plan it");
  ASSERT_EQ(wait_final(id), "completed");
  Json all = messages(chat);
  EXPECT_EQ(all.back()["text"], "Kontrola poradcem se nespustila: The advisor needs its own account") << all.dump(2);
}

TEST(NothingNewAnswer, OnlyTheExactWordsWithTheirCapitalE) {
  EXPECT_TRUE(is_nothing_new_answer("  NIC NOV\u00C9HO. "));
  EXPECT_TRUE(is_nothing_new_answer("\"nic nov\u00C9ho\""));
  EXPECT_FALSE(is_nothing_new_answer("nic nov\u00E9ho"));
  EXPECT_FALSE(is_nothing_new_answer("NIC NOVEHO"));
}

// The note an agent leaves in its work folder names the project's sources
// only when it names, by its real path, a folder the user could choose.
TEST_F(OutcomeTest, ASourceNoteIsKeptOnlyForAFolderTheUserCouldChoose) {
  namespace fs = std::filesystem;
  // Resolved first, because the temporary folder may itself lie behind a link, and the honest case
  // would then be refused for going through one.
  const fs::path home = fs::canonical(home_.path());
  const fs::path app = home / "src" / "app";
  fs::create_directories(app);
  fs::create_directories(home / ".ssh" / "keys");
  fs::create_directories(home / "data" / "inside");
  fs::create_symlink(app, home / "app-link");
  TempDir elsewhere{"source-elsewhere"};
  TempDir work{"source-work"};
  const fs::path note = work.path() / ".velmar-source";
  // Lies inside the home folder, so a note naming it is refused for being the data folder and not
  // for being outside the home.
  const fs::path data = home / "data";

  struct Case {
    std::string name;
    std::string text;
    std::string want;  // the kept path, or the reason's start
  };
  // The oversized note is an honest path followed by 5000 spaces. Trimmed it would be accepted, so
  // the size has to be judged on the note as it was written.
  const std::vector<Case> cases = {
      {"honest", app.string() + "\n", app.string()},
      {"trailing slash", "  " + app.string() + "/ \n", app.string()},
      {"relative", "src/app", "the note is not an absolute path"},
      {"two lines", app.string() + "\n/etc", "the note is not one path"},
      {"missing", (home / "gone").string(), "the noted folder does not exist"},
      {"a file", note.string(), "the noted folder"},
      {"through a link", (home / "app-link").string(), "the noted path goes through a link"},
      {"traversal", (home / "src" / ".." / "src" / "app").string(), "the noted folder could not be chosen"},
      {"credentials", (home / ".ssh" / "keys").string(), "the noted folder could not be chosen"},
      {"data folder", (data / "inside").string(), "the noted folder could not be chosen"},
      {"outside home", fs::canonical(elsewhere.path()).string(), "the noted folder is outside the user's home"},
      {"home itself", home.string(), "the noted folder"},
      {"system", "/etc", "the noted folder is outside the user's home"},
      {"too large", app.string() + std::string(5000, ' '), "the note is too large"},
  };
  for (const Case& c : cases) {
    velmar::testing::write_file(note, c.text);
    auto read = read_source_note(work.path(), data);
    // An expected path starts with a slash and a reason never does, so the first character tells
    // the two kinds of row apart.
    if (c.want.front() == '/') {
      ASSERT_TRUE(read) << c.name << ": " << read.error().message;
      EXPECT_EQ(read->value_or(""), fs::path(c.want)) << c.name;
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_TRUE(read.error().message.starts_with(c.want)) << c.name << ": " << read.error().message;
    }
  }
  // What the note itself is: a link, a folder or a pipe is never read.
  fs::remove(note);
  // A missing note is no error: the call succeeds and holds an empty value, which differs from
  // both a kept path and a refusal.
  auto none = read_source_note(work.path(), data);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // The link leads to a note with an acceptable path, so only the link itself can be the reason
  // for refusing it.
  velmar::testing::write_file(elsewhere.path() / "note", app.string());
  fs::create_symlink(elsewhere.path() / "note", note);
  EXPECT_EQ(read_source_note(work.path(), data).error().message, "the note is a link");
  fs::remove(note);
  fs::create_directory(note);
  EXPECT_FALSE(read_source_note(work.path(), data));
  fs::remove(note);
  // Opening a pipe for reading normally blocks until somebody writes to it, so a reader that did
  // not look at the file's type could hang here.
  ASSERT_EQ(::mkfifo(note.c_str(), 0600), 0);
  EXPECT_EQ(read_source_note(work.path(), data).error().message, "the note is not a regular file");
}

// Through a real project run: an honest note sets the project's source
// folder, one naming Velmar's data folder leaves it alone.
TEST_F(OutcomeTest, AProjectRunRecordsTheSourceFolderItsAgentNoted) {
  namespace fs = std::filesystem;
  const fs::path app = fs::canonical(home_.path()) / "src" / "app";
  fs::create_directories(app);
  write("projects", {{"id", "p1"}, {"name", "App"}});
  add_agent("copier");
  std::string chat = new_chat("codex-1", "copier", "p1");
  // The "write" line makes the agent leave the note in its work folder before it answers.
  scenario("write .velmar-source " + app.string() + "\n" + answer_stream("Copied."));
  ASSERT_EQ(wait_final(create_run(chat, "codex-1", "copier", "Copy the app")), "completed");
  EXPECT_EQ((*read("projects", "p1"))["sourceFolder"], app.string());

  scenario("write .velmar-source " + dir_.path().string() + "\n" + answer_stream("Copied again."));
  ASSERT_EQ(wait_final(create_run(chat, "codex-1", "copier", "Copy it again")), "completed");
  // The run completes in spite of the refused note, and the folder recorded by the first run stays
  // in place.
  EXPECT_EQ((*read("projects", "p1"))["sourceFolder"], app.string());
}

}  // namespace
}  // namespace velmar::engine::testing
