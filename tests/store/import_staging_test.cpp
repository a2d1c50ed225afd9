/*
 * Checks the path of an import from staging to the finished commit. Conversations are first staged
 * as rows under a job id; commit_import_job then merges them in batches into conversations,
 * messages, organization, source records and the search index. Between batches a callback may hand
 * over the workspace lock, and rows in import_undo let a cancel, or the next open, take back the
 * batches already written. Several tests therefore stop a commit at a chosen point, by the shared
 * cancel flag, a failing callback or a killed process, and compare the store before and after.
 */
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "store/workspace_lock.h"

#include "platform/process.h"
#include "store_test_support.h"

namespace velmar::store::testing {
namespace {

using nlohmann::json;

// The fixed timestamp and metadata make two messages built from the same arguments equal, so
// staging one again is a true repeat.
Message message(const std::string& id, const std::string& role, const std::string& text) {
  return Message{id, "src-" + id, std::nullopt, role, text, "2024-01-02T03:04:05Z", {{"model", "m"}}};
}

// raw holds just the title and the id: staging the same id and title with other messages repeats
// the same source, while a new title makes a different one.
Conversation conversation(const std::string& id, std::vector<Message> messages, const std::string& title = "Chat") {
  Conversation c;
  c.id = id;
  c.source_id = "src-" + id;
  c.provider = "chatgpt";
  c.account_id = "acc";
  c.title = title;
  c.timestamp = 1'704'067'200;
  c.raw = {{"title", title}, {"id", id}};
  c.messages = std::move(messages);
  return c;
}

class ImportStagingTest : public OpenStoreTest {
 protected:
  void SetUp() override {
    OpenStoreTest::SetUp();
    // The call names no store, so a status left by another test could still stand. With ready a
    // commit adds its own rows to the index; tests further down set failed or building to get a
    // full refill.
    set_search_index_status(SearchIndexStatus::ready);
    put("projects", {{"id", "p1"}, {"name", "One"}});
    put("projects", {{"id", "p2"}, {"name", "Two"}});
  }
  void stage(const std::string& job, const Conversation& c) {
    auto staged = stage_import_conversation(store(), job, c);
    ASSERT_TRUE(staged) << staged.error().message;
  }
  // A failed commit is reported here and gives a null json, which no expected report equals.
  // cancel_ goes in by reference, so a callback can set it while the commit runs.
  json commit(const std::string& job, const std::string& destination = "") {
    auto counts = commit_import_job(store(), job, destination, cancel_);
    EXPECT_TRUE(counts) << (counts ? "" : counts.error().message);
    return counts ? *counts : json();
  }
  // The whole report of a plain commit. One more member, such as destinationsGone, would make the
  // comparison fail, so a match also shows that no destination was reported gone.
  static json counts(uint64_t conversations, uint64_t messages, int updated, int conflicts) {
    return {{"newConversations", conversations},
            {"newMessages", messages},
            {"updatedMessages", updated},
            {"conflicts", conflicts},
            {"deduplicated", true}};
  }
  int64_t count(const std::string& sql) { return std::stoll(scalar(store(), sql)); }
  // Payloads are sealed, so SQL alone cannot show the text and the row is opened here. A missing
  // row and an unreadable one both give a null json.
  json stored_message(const std::string& id) {
    auto st = store().prepare("SELECT payload FROM messages WHERE id=?1");
    if (!st || !st->bind_text(1, id)) return json();
    auto row = st->step();
    if (!row || !*row) return json();
    auto opened = open_json_value(st->column_blob_view(0));
    return opened ? *opened : json();
  }
  json conversation_header(const std::string& id) {
    auto found = read_conversation_payload(store(), id);
    return found && found->has_value() ? **found : json();
  }
  // -1 marks a failed search, so that it cannot pass for one without hits. The total counts
  // conversations, not messages.
  int64_t search_total(const std::string& query) {
    auto found = search_conversations(store(), {.query = query});
    return found ? (*found)["total"].get<int64_t>() : -1;
  }
  // Everything a commit can change, to compare before and after a failed one.
  std::string workspace_state() {
    // Messages and jobs are compared by the bytes of their payloads in id order, so an undo must
    // put back the same bytes. Conversation headers and organization rows are just counted here; a
    // test that changes a stored one compares it separately.
    std::string state;
    for (const char* sql : {"SELECT count(*) FROM conversations", "SELECT count(*) FROM messages",
                            "SELECT count(*) FROM source_records", "SELECT count(*) FROM organization",
                            "SELECT count(*) FROM search.idx", "SELECT count(*) FROM staged",
                            "SELECT group_concat(hex(payload)) FROM (SELECT payload FROM messages ORDER BY id)",
                            "SELECT group_concat(hex(payload)) FROM (SELECT payload FROM import_jobs ORDER BY id)"})
      state += scalar(store(), sql) + "|";
    return state;
  }

  // `count` conversations of two messages each, ids "n0000"...
  void stage_many(const std::string& job, int count) {
    // One transaction for all the rows, instead of one for each.
    ASSERT_TRUE(store().exec("BEGIN"));
    for (int i = 0; i < count; ++i) {
      std::string id = std::to_string(i);
      // Padded to four digits, 42 becomes "n0042", so text order is number order, and "a-old" and
      // "c0" sort before them all. This allows up to 10000 conversations; with a fifth digit the
      // unsigned count of zeros would wrap around.
      id = "n" + std::string(4 - id.size(), '0') + id;
      stage(job, conversation(id, {message(id + "-1", "user", "question " + id), message(id + "-2", "assistant", "answer")}));
    }
    ASSERT_TRUE(store().exec("COMMIT"));
  }

  // Commits `job` up to its second hand-over, where the lock cannot be had
  // back: the batches before it stay written, as a killed process leaves them.
  void commit_stopped_midway(const std::string& job) {
    // The first call comes after the first batch, so failing the second leaves two batches in the
    // store along with their undo rows.
    int calls = 0;
    auto stopped = commit_import_job(store(), job, "", cancel_, [&]() -> Result<void> {
      if (++calls == 2) return fail("Workspace unavailable");
      return {};
    });
    EXPECT_FALSE(stopped);
  }

  std::atomic<bool> cancel_{false};
};

TEST_F(ImportStagingTest, StagedRowsPageInIdOrderAndRestagingReplaces) {
  // Staged from the highest number down, so a page in id order cannot come from the order of
  // insertion.
  for (int i = 44; i >= 0; --i) {
    std::string id = std::to_string(i);
    stage("job", conversation("c" + std::string(2 - id.size(), '0') + id, {message("m" + id, "user", "hi")}));
  }
  // Replaces the row staged under c07, so the total stays 45 and the sample shows two messages and
  // the new title.
  stage("job", conversation("c07", {message("a", "user", "x"), message("b", "assistant", "y")}, "Second"));
  stage("other", conversation("c99", {}));
  // The offset counts rows and a page holds at most 20: from 40 there are 5 left, and at 45 the
  // page is empty but still gives the total. With ids numbered from zero, the first sample at
  // offset 20 is c20.
  for (auto [offset, size] : {std::pair{0u, 20u}, {20u, 20u}, {40u, 5u}, {45u, 0u}}) {
    auto page = read_staged_page(store(), "job", offset);
    ASSERT_TRUE(page);
    EXPECT_EQ((*page)["total"], 45);
    ASSERT_EQ((*page)["samples"].size(), size) << offset;
    if (size) {
      EXPECT_EQ((*page)["samples"][0]["id"], "c" + std::to_string(offset / 10) + std::to_string(offset % 10));
    }
  }
  json seventh = (*read_staged_page(store(), "job", 7))["samples"][0];
  EXPECT_EQ(seventh, json({{"id", "c07"},
                           {"title", "Second"},
                           {"messages", 2},
                           {"warnings", json::array()},
                           {"timestamp", 1'704'067'200},
                           {"destinationProject", nullptr}}));
  // Without an id the row could never be committed.
  EXPECT_EQ(stage_import_conversation(store(), "job", conversation("", {})).error().message, "Invalid conversation");
  // Discarding a job with nothing staged succeeds too, and the other job's row is not touched.
  EXPECT_TRUE(discard_staged_import(store(), "job"));
  EXPECT_TRUE(discard_staged_import(store(), "job"));
  EXPECT_EQ((*read_staged_page(store(), "job", 0))["total"], 0);
  EXPECT_EQ((*read_staged_page(store(), "other", 0))["total"], 1);
}

// One batch is written in key order rather than as it came: an id given
// several times still ends with its last row (enough rows that a sort which
// is not stable would mix them).
TEST_F(ImportStagingTest, ABatchOutOfKeyOrderKeepsEachIdsLastRow) {
  std::vector<StagedRow> rows;
  // 5 and 7 share no factor, so i * 5 % 7 runs through all seven ids in every seven rows: 0, 5, 3,
  // 1, 6, 4, 2. The last row of each id is therefore among 193 to 199, which the loop below reads
  // back.
  for (int i = 0; i < 200; ++i) rows.push_back(StagedRow{"c" + std::to_string((i * 5) % 7), std::to_string(i)});
  ASSERT_TRUE(write_staged_rows(store(), "job", rows));
  EXPECT_EQ(count("SELECT COUNT(*) FROM staged WHERE job_id='job'"), 7);
  for (int i = 193; i < 200; ++i)
    EXPECT_EQ(*read_staged_payload(store(), "job", "c" + std::to_string((i * 5) % 7)), std::to_string(i));
}

TEST_F(ImportStagingTest, DestinationsOnlyWhileTheJobIsReady) {
  // The refusals are met one after the other: no job record, a job that is not ready, a project
  // that does not exist, and a conversation that is not staged, which shows up as a plain store
  // failure.
  stage("job", conversation("c1", {}));
  EXPECT_EQ(set_import_destination(store(), "job", "c1", "p1").error().message, "Unknown import");
  put("import_jobs", {{"id", "job"}, {"status", "committing"}});
  EXPECT_EQ(set_import_destination(store(), "job", "c1", "p1").error().message, "Only a ready import can be mapped");
  put("import_jobs", {{"id", "job"}, {"status", "ready"}});
  EXPECT_EQ(set_import_destination(store(), "job", "c1", "nope").error().message, "Unknown destination project");
  EXPECT_EQ(set_import_destination(store(), "job", "c9", "p1").error().message, kStoreFailure);
  // An empty string is a choice too, meaning no project, and differs from the null of a row that
  // has not been mapped. DestinationRules shows its effect on the commit.
  ASSERT_TRUE(set_import_destination(store(), "job", "c1", ""));
  EXPECT_EQ((*read_staged_page(store(), "job", 0))["samples"][0]["destinationProject"], "");
  ASSERT_TRUE(set_import_destination(store(), "job", "c1", "p2"));
  EXPECT_EQ((*read_staged_page(store(), "job", 0))["samples"][0]["destinationProject"], "p2");
}

TEST_F(ImportStagingTest, CommitMergesWithoutDuplicating) {
  put("import_jobs", {{"id", "job"}, {"status", "committing"}});
  stage("job", conversation("c1", {message("m1", "user", "first otter question"), message("m2", "assistant", "answer")}));
  stage("job", conversation("c2", {message("m3", "user", "hello")}));
  EXPECT_EQ(commit("job", "p1"), counts(2, 3, 0, 0));
  EXPECT_EQ(count("SELECT count(*) FROM staged"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM source_records"), 2);
  // The stored header leaves out the messages and the raw source that the staged conversation
  // carried.
  json header = conversation_header("c1");
  EXPECT_EQ(header, json({{"accountId", "acc"},
                          {"currentNode", nullptr},
                          {"id", "c1"},
                          {"provider", "chatgpt"},
                          {"sourceId", "src-c1"},
                          {"timestamp", 1'704'067'200},
                          {"title", "Chat"},
                          {"type", "imported"},
                          {"warnings", json::array()}}));
  EXPECT_EQ((*read_conversation_organization(store(), "c1"))["projectId"], "p1");
  EXPECT_EQ(search_total("otter"), 1);
  // The commit keeps its report twice, in the job's record and in a source_imports record of the
  // same id, which the test has not created.
  json job = *read_entity(store(), "import_jobs", "job").value();
  EXPECT_EQ(job["status"], "completed");
  EXPECT_EQ(job["report"], counts(2, 3, 0, 0));
  EXPECT_EQ((*read_entity(store(), "source_imports", "job").value())["report"], counts(2, 3, 0, 0));

  // The same export again adds nothing.
  stage("job", conversation("c1", {message("m1", "user", "first otter question"), message("m2", "assistant", "answer")}));
  EXPECT_EQ(commit("job"), counts(0, 0, 0, 0));
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 3);
  // The raw source has not changed, so its record is not stored a second time.
  EXPECT_EQ(count("SELECT count(*) FROM source_records"), 2);
}

TEST_F(ImportStagingTest, StoredMessagesAreExtendedOrCountedAsConflicts) {
  stage("job", conversation("c1", {message("keep", "user", "same"), message("grow", "assistant", "partial"),
                                   message("short", "user", "long text"), message("other", "user", "abc"),
                                   message("role", "user", "base")}));
  stage("job", conversation("c2", {message("theirs", "user", "in c2")}));
  ASSERT_EQ(commit("job"), counts(2, 6, 0, 0));
  const json grown_before = stored_message("grow");
  const std::string header_before = conversation_header("c1").dump();

  // Extensions alone keep the stored header; a conflict keeps the message.
  Message grow = message("grow", "assistant", "partial and the rest");
  // If the whole message were replaced, this timestamp would come in with the text; the checks
  // below show that it does not.
  grow.timestamp = 99;
  stage("job", conversation("c1", {message("keep", "user", "same"), grow, message("short", "user", "long"),
                                   message("other", "user", "xyz"), message("role", "assistant", "base plus"),
                                   message("theirs", "user", "moved here")},
                            "New title"));
  // One update and four conflicts. grow continues its stored text. short is shorter than what is
  // stored, other has different text, role continues the text but changes the role, and theirs
  // already belongs to c2. keep is equal and counts as neither.
  EXPECT_EQ(commit("job"), counts(0, 0, 1, 4));
  json grown = stored_message("grow");
  EXPECT_EQ(grown["text"], "partial and the rest");
  EXPECT_EQ(grown["timestamp"], grown_before["timestamp"]);
  EXPECT_EQ(grown["metadata"], grown_before["metadata"]);
  EXPECT_EQ(stored_message("short")["text"], "long text");
  EXPECT_EQ(stored_message("other")["text"], "abc");
  EXPECT_EQ(stored_message("role")["text"], "base");
  EXPECT_EQ(stored_message("theirs")["text"], "in c2");
  EXPECT_EQ(conversation_header("c1").dump(), header_before);
  EXPECT_EQ(search_total("rest"), 1);
  // The grown message's row replaced, not doubled.
  EXPECT_EQ(count("SELECT count(*) FROM search.idx WHERE kind='message'"), count("SELECT count(*) FROM messages"));

  // One new message brings the imported header.
  stage("job", conversation("c1", {message("new", "user", "brand new")}, "New title"));
  EXPECT_EQ(commit("job"), counts(0, 1, 0, 0));
  EXPECT_EQ(conversation_header("c1")["title"], "New title");
}

// Batches of many conversations, one of them stored before and extended: each
// message has one index row of its own and each conversation one title.
TEST_F(ImportStagingTest, ManyConversationsPerBatchAreIndexedOnce) {
  stage("job", conversation("c0", {message("grow", "user", "partial")}, "Walrus"));
  ASSERT_EQ(commit("job"), counts(1, 1, 0, 0));
  stage("job", conversation("c0", {message("grow", "user", "partial and the rest"), message("c0-2", "assistant", "ok")},
                            "Walrus"));
  stage_many("job", 300);
  // 601 is two messages for each of the 300 new conversations plus c0-2; with the one message of
  // the first commit that makes 602 stored.
  EXPECT_EQ(commit("job"), counts(300, 601, 1, 0));
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 602);
  EXPECT_EQ(count("SELECT count(*) FROM search.idx WHERE kind='message'"), 602);
  // A message's index row has the rowid of the message itself, so this join reaches 602 only if
  // the index rows sit at their own messages.
  EXPECT_EQ(count("SELECT count(*) FROM messages m JOIN search.idx i ON i.rowid=m.rowid AND i.id=m.conversation_id"),
            602);
  EXPECT_EQ(count("SELECT count(*) FROM search.idx WHERE kind='conversation'"), 301);
  // Entries that are not messages have no message rowid to share and are found through slots, one
  // slot for each entry.
  EXPECT_EQ(count("SELECT count(*) FROM search.slots"), count("SELECT count(*) FROM search.idx WHERE kind<>'message'"));
  EXPECT_EQ(search_total("rest"), 1);
  EXPECT_EQ(search_total("walrus"), 1);
  EXPECT_EQ(search_total("n0299"), 1);
}

// A new conversation's title entry is written from the records in hand: it
// must be the entry a rebuild makes from the stored ones, for one with a
// project of its own, one repeating (and extending) a message of its own, and
// one going where the import goes or, without a destination, nowhere.
TEST_F(ImportStagingTest, NewConversationTitleEntriesMatchTheirStoredRecords) {
  stage("job", conversation("own", {message("o1", "user", "hello")}, "Own Project"));
  // t1 comes twice in one conversation: the first is new, the second extends it. Hence three new
  // messages in all (o1, t1, p1) and one update.
  stage("job", conversation("twice", {message("t1", "user", "draft"), message("t1", "user", "draft grown")}, "Twice"));
  stage("job", conversation("plain", {message("p1", "user", "plain")}, "Plain"));
  put("import_jobs", {{"id", "job"}, {"status", "ready"}});
  ASSERT_TRUE(set_import_destination(store(), "job", "own", "p2"));
  ASSERT_EQ(commit("job", "p1"), counts(3, 3, 1, 0));
  stage("loose", conversation("loose", {message("l1", "user", "loose")}, "Loose"));
  ASSERT_EQ(commit("loose"), counts(1, 1, 0, 0));
  for (const char* id : {"own", "twice", "plain", "loose"}) {
    auto header = read_conversation_payload(store(), id);
    auto organization = read_conversation_organization(store(), id);
    ASSERT_TRUE(header && header->has_value() && organization) << id;
    // The slot key is the kind, the character 0x1f and the id. It leads to the rowid of the entry,
    // whose text must equal what conversation_index_text makes of the stored header and
    // organization.
    auto entry = store().prepare(
        "SELECT i.text FROM search.slots s JOIN search.idx i ON i.rowid=s.fts WHERE s.key=?1 AND i.id=?2 AND "
        "i.kind='conversation'");
    ASSERT_TRUE(entry && entry->bind_text(1, std::string("conversation\x1f") + id) && entry->bind_text(2, id));
    std::vector<std::string> texts;
    // All rows are collected, so a second entry under the key fails the comparison as well.
    ASSERT_TRUE(entry->for_each_row([&] { texts.push_back(entry->column_text(0)); }));
    EXPECT_EQ(texts, std::vector<std::string>{conversation_index_text(**header, *organization)}) << id;
  }
  EXPECT_EQ(count("SELECT count(*) FROM search.idx WHERE kind='conversation'"), 4);
  // 13 is the twelve letters of "conversation" and the separator, char(31).
  EXPECT_EQ(count("SELECT count(*) FROM search.slots WHERE substr(key,1,13)='conversation'||char(31)"), 4);
  EXPECT_EQ(search_total("twice"), 1);
  EXPECT_EQ(search_total("grown"), 1);
}

// Whatever form a staged message came in (the seven members, an array of the
// seven values, or with a member more), it is stored in the one form.
TEST_F(ImportStagingTest, StagedMessagesAreStoredInTheOneForm) {
  Message plain = message("plain", "user", "as staged");
  plain.parent_id = "root";
  // The parent and the nested metadata would show a part that is flattened or lost on the way.
  plain.metadata = {{"model", "m"}, {"usage", {{"in", 3}, {"out", json::array({1, 2})}}}};
  Message listed = message("listed", "assistant", "from a list");
  Message extra = message("extra", "user", "with a member more");
  auto stored_form = [](const Message& m) { return *encode_message(m); };
  json document = {{"id", "c1"},         {"sourceId", "src-c1"}, {"provider", "chatgpt"}, {"accountId", "acc"},
                   {"title", "Chat"},     {"timestamp", 1},       {"currentNode", nullptr}, {"raw", {{"id", "c1"}}},
                   {"warnings", json::array()}};
  json with_more = stored_form(extra);
  with_more["unknown"] = "dropped";
  // The array form has no names, so the position decides: id, source id, parent, role, text,
  // timestamp, metadata.
  document["messages"] = json::array({stored_form(plain),
                                      json::array({listed.id, listed.source_id, nullptr, listed.role, listed.text,
                                                   listed.timestamp, listed.metadata}),
                                      with_more});
  // Sealed and written as a row directly, because stage_import_conversation takes a Conversation,
  // which has no room for these forms.
  auto sealed = seal_json_value(document);
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(write_staged_rows(store(), "job", {StagedRow{"c1", *sealed}}));
  ASSERT_EQ(commit("job"), counts(1, 3, 0, 0));
  EXPECT_EQ(stored_message("plain"), stored_form(plain));
  EXPECT_EQ(stored_message("listed"), stored_form(listed));
  EXPECT_EQ(stored_message("extra"), stored_form(extra));
}

TEST_F(ImportStagingTest, DestinationRules) {
  stage("job", conversation("own-empty", {}));
  stage("job", conversation("own-p2", {}));
  stage("job", conversation("plain", {}));
  put("import_jobs", {{"id", "job"}, {"status", "ready"}});
  // The empty choice beats the import's destination p1 in this commit. It does not last beyond it:
  // a later import without a choice finds the conversation in no project and files it under p1.
  ASSERT_TRUE(set_import_destination(store(), "job", "own-empty", ""));
  ASSERT_TRUE(set_import_destination(store(), "job", "own-p2", "p2"));
  ASSERT_TRUE(commit("job", "p1").is_object());
  EXPECT_EQ((*read_conversation_organization(store(), "own-empty"))["projectId"], "");
  EXPECT_EQ((*read_conversation_organization(store(), "own-p2"))["projectId"], "p2");
  EXPECT_EQ((*read_conversation_organization(store(), "plain"))["projectId"], "p1");
  // A stored conversation keeps its project; one without gets the destination.
  stage("job", conversation("own-p2", {}));
  stage("job", conversation("own-empty", {}));
  ASSERT_TRUE(commit("job", "p1").is_object());
  EXPECT_EQ((*read_conversation_organization(store(), "own-p2"))["projectId"], "p2");
  EXPECT_EQ((*read_conversation_organization(store(), "own-empty"))["projectId"], "p1");
  // The commit above has emptied the staging, so the refusal comes from the destination alone.
  EXPECT_EQ(commit_import_job(store(), "job", "gone", cancel_).error().message, "Destination project does not exist");

  // A project chosen for one conversation and deleted before the commit: that
  // conversation goes to the import's destination, and the report says so.
  stage("job", conversation("to-gone", {}));
  // The commit before this one left the job completed, and a destination can be set only while it
  // is ready.
  put("import_jobs", {{"id", "job"}, {"status", "ready"}});
  ASSERT_TRUE(set_import_destination(store(), "job", "to-gone", "p2"));
  ASSERT_TRUE(store().exec("DELETE FROM projects WHERE id='p2'"));
  json report = commit("job", "p1");
  EXPECT_EQ(report["destinationsGone"], 1) << report.dump();
  EXPECT_EQ((*read_conversation_organization(store(), "to-gone"))["projectId"], "p1");
}

TEST_F(ImportStagingTest, CancelledOrFailedCommitLeavesTheWorkspaceAsItWas) {
  put("import_jobs", {{"id", "job"}, {"status", "committing"}});
  stage("job", conversation("a", {message("a1", "user", "alpha")}));
  stage("job", conversation("b", {message("b1", "user", "beta")}));
  const std::string before = workspace_state();

  // Set before the start: the commit gives up without a change, and the staged rows stay where
  // they are.
  cancel_ = true;
  EXPECT_EQ(commit_import_job(store(), "job", "", cancel_).error().message, kImportCancelled);
  EXPECT_EQ(workspace_state(), before);
  cancel_ = false;

  // An unreadable staged row after a good one: nothing of the job stays.
  auto st = store().prepare("INSERT INTO staged(job_id,id,payload) VALUES('job','z',?1)");
  // The id z puts the bad row last; its bytes are not a sealed payload and cannot be opened.
  ASSERT_TRUE(st && st->bind_blob(1, "garbage") && st->run());
  const std::string with_bad_row = workspace_state();
  EXPECT_FALSE(commit_import_job(store(), "job", "", cancel_));
  EXPECT_EQ(workspace_state(), with_bad_row);
  // The failure must not leave a transaction open, or later writes would join it.
  EXPECT_TRUE(store().connection.autocommit());

  // A staged document of the wrong shape.
  auto sealed = seal_json_value({{"id", "z"}, {"title", 5}});
  // This payload opens without error, but its title is a number, so it is the check of the shape
  // that refuses it.
  auto fix = store().prepare("UPDATE staged SET payload=?1 WHERE id='z'");
  ASSERT_TRUE(sealed && fix && fix->bind_blob(1, *sealed) && fix->run());
  EXPECT_EQ(commit_import_job(store(), "job", "", cancel_).error().message, "Invalid staged data");
  EXPECT_EQ(count("SELECT count(*) FROM conversations"), 0);

  // With its rows discarded the job has nothing to write, and the commit still ends as completed
  // with a report of zeros.
  ASSERT_TRUE(discard_staged_import(store(), "job"));
  EXPECT_EQ(commit("job"), counts(0, 0, 0, 0));
  EXPECT_EQ((*read_entity(store(), "import_jobs", "job").value())["status"], "completed");
}

// More conversations than one batch of the commit takes, so the first hand
// over comes while most of the import is still to be written.
constexpr int kManyConversations = 1000;

TEST_F(ImportStagingTest, AnotherThreadIsServedWhileALargeCommitIsUnderWay) {
  put("import_jobs", {{"id", "job"}, {"status", "committing"}});
  stage_many("job", kManyConversations);
  // The handle takes over the store and the fixture's moved-from one is dropped; from here the
  // store is reached through lock_workspace.
  auto handle = make_workspace_handle(std::move(*store_));
  store_.reset();
  std::atomic<bool> served{false};
  int64_t seen_conversations = -1;
  std::string seen_status;
  std::thread other;
  Result<json> report = fail("not run");
  {
    auto guard = lock_workspace(handle);
    ASSERT_TRUE(guard);
    bool first = true;
    // The first call, after the first batch, starts the thread and waits for it; later calls just
    // hand over the lock.
    const BetweenBatches between = [&]() -> Result<void> {
      if (!first) return guard->hand_over();
      first = false;
      // This thread waits in lock_workspace until the commit hands over. It notes what it saw
      // before setting served, and the test reads those values after the join.
      other = std::thread([&] {
        auto locked = lock_workspace(handle);
        if (!locked) return;
        seen_conversations = std::stoll(scalar(locked->store(), "SELECT count(*) FROM conversations"));
        auto job = read_entity(locked->store(), "import_jobs", "job");
        if (job && job->has_value()) seen_status = (**job).value("status", "");
        served = true;
      });
      // Until the other thread has had its turn, whenever it comes.
      while (!served.load()) VELMAR_TRY_VOID(guard->hand_over());
      return {};
    };
    report = commit_import_job(guard->store(), "job", "", cancel_, between);
    ASSERT_TRUE(report) << report.error().message;
    // Fails if the callback was not called, in which case no other thread was started either.
    EXPECT_FALSE(first);
  }
  other.join();
  // More than 0 and fewer than 1000: the thread saw the import half written, so finished batches
  // are visible to others while the job still says committing.
  EXPECT_GT(seen_conversations, 0);
  EXPECT_LT(seen_conversations, kManyConversations);
  EXPECT_EQ(seen_status, "committing");
  EXPECT_EQ((*report)["newConversations"], kManyConversations);
  auto guard = lock_workspace(handle);
  ASSERT_TRUE(guard);
  EXPECT_EQ(scalar(guard->store(), "SELECT count(*) FROM conversations"), std::to_string(kManyConversations));
  EXPECT_EQ(scalar(guard->store(), "SELECT count(*) FROM staged"), "0");
  EXPECT_EQ(scalar(guard->store(), "SELECT count(*) FROM import_undo"), "0");
  EXPECT_EQ((*read_entity(guard->store(), "import_jobs", "job").value())["status"], "completed");
}

// A cancel after some batches are written takes them all back: new rows,
// extended and added messages of a stored conversation, its header, its
// project and the index.
TEST_F(ImportStagingTest, CancelAfterSomeBatchesTakesThemAllBack) {
  stage("seed", conversation("a-old", {message("o1", "user", "hello"), message("o2", "assistant", "partial")}));
  ASSERT_TRUE(commit("seed").is_object());
  put("import_jobs", {{"id", "job"}, {"status", "committing"}});
  // Changes a stored conversation in several ways: o2 grows, o3 is new and so brings the new
  // title, and the destination p1 gives a project to a conversation that had none.
  stage("job", conversation("a-old", {message("o1", "user", "hello"), message("o2", "assistant", "partial and more"),
                                      message("o3", "user", "fresh")},
                            "Renamed"));
  stage_many("job", kManyConversations);
  const std::string before = workspace_state();
  const std::string header_before = conversation_header("a-old").dump();
  const std::string organization_before = read_conversation_organization(store(), "a-old")->dump();

  int calls = 0;
  const BetweenBatches between = [&]() -> Result<void> {
    // Once more than one batch is written; the first one held "a-old".
    if (++calls == 2) {
      EXPECT_EQ(stored_message("o2")["text"], "partial and more");
      EXPECT_EQ(stored_message("o3")["text"], "fresh");
      EXPECT_EQ(search_total("fresh"), 1);
      cancel_ = true;
    }
    return {};
  };
  auto report = commit_import_job(store(), "job", "p1", cancel_, between);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message, kImportCancelled);

  // The staged rows and the job record are part of this comparison, so a cancel keeps both as they
  // were.
  EXPECT_EQ(workspace_state(), before);
  EXPECT_EQ(conversation_header("a-old").dump(), header_before);
  EXPECT_EQ(read_conversation_organization(store(), "a-old")->dump(), organization_before);
  EXPECT_EQ(search_total("fresh"), 0);
  EXPECT_EQ(search_total("hello"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM import_undo"), 0);
  EXPECT_TRUE(store().connection.autocommit());
}

// The window may delete a conversation between two batches; the undo then
// leaves it deleted and still takes back the rest.
TEST_F(ImportStagingTest, AConversationDeletedDuringTheCommitDoesNotStopItsUndo) {
  stage("seed", conversation("a-old", {message("o1", "user", "hello")}));
  ASSERT_TRUE(commit("seed").is_object());
  // Stored settings without a project: the commit files it under p1.
  ASSERT_TRUE(write_conversation_organization(store(), "a-old", default_conversation_organization()));
  stage("job", conversation("a-old", {message("o1", "user", "hello"), message("o2", "user", "more")}));
  stage_many("job", kManyConversations);
  const BetweenBatches between = [&]() -> Result<void> {
    // The flag doubles as a mark that the deletion is done, so a further call of the callback
    // leaves the store alone.
    if (!cancel_.load()) {
      EXPECT_TRUE(store().exec("DELETE FROM messages WHERE conversation_id='a-old'; DELETE FROM organization WHERE "
                               "conversation_id='a-old'; DELETE FROM conversations WHERE id='a-old'"));
      cancel_ = true;
    }
    return {};
  };
  auto report = commit_import_job(store(), "job", "p1", cancel_, between);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message, kImportCancelled);
  // a-old is not brought back from its undo rows, though it was stored before the import.
  EXPECT_EQ(count("SELECT count(*) FROM conversations"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM organization"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM import_undo"), 0);
  // The 1000 conversations and a-old are still staged, because a cancelled commit keeps its input.
  EXPECT_EQ(count("SELECT count(*) FROM staged WHERE job_id='job'"), kManyConversations + 1);
}

// A lock that cannot be taken back between two batches leaves the store
// alone; the next open takes back a commit stopped before its last batch and
// keeps one stopped after it.
TEST_F(ImportStagingTest, ReopeningTakesBackACommitStoppedMidwayAndKeepsOneThatEnded) {
  const auto job_status = [&](const std::string& job) {
    auto record = read_entity(store(), "import_jobs", job);
    return record && record->has_value() ? (**record).value("status", "") : "";
  };
  put("import_jobs", {{"id", "early"}, {"status", "committing"}});
  stage_many("early", kManyConversations);
  // Nothing is taken back at this point: without the lock the commit may not touch the store, so
  // the undo rows wait for the reopen.
  commit_stopped_midway("early");
  EXPECT_GT(count("SELECT count(*) FROM conversations"), 0);
  reopen();
  EXPECT_EQ(count("SELECT count(*) FROM conversations"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM source_records"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM import_undo"), 0);
  // The open also changes the job from committing to interrupted, so it does not look as if it
  // were still running.
  EXPECT_EQ(job_status("early"), "interrupted");

  put("import_jobs", {{"id", "late"}, {"status", "committing"}});
  stage_many("late", kManyConversations);
  auto ended = commit_import_job(store(), "late", "", cancel_, [&]() -> Result<void> {
    // The callback still runs once the job is completed, while undo rows remain to be cleared.
    // Failing there leaves some of them behind, but the commit counts as done and returns its
    // report.
    if (job_status("late") == "completed") return fail("Workspace unavailable");
    return {};
  });
  ASSERT_TRUE(ended) << ended.error().message;
  EXPECT_GT(count("SELECT count(*) FROM import_undo"), 0);
  // Leftover undo rows mean something else here: with the job completed, the open throws them away
  // instead of applying them.
  reopen();
  EXPECT_EQ(count("SELECT count(*) FROM conversations"), kManyConversations);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 2 * kManyConversations);
  EXPECT_EQ(count("SELECT count(*) FROM import_undo"), 0);
  EXPECT_EQ(job_status("late"), "completed");
}

// The open takes back a commit stopped midway also in the index it keeps:
// the messages it added and the text it extended are gone from it, those of
// before are back, each once at its message's row.
TEST_F(ImportStagingTest, ACommitTakenBackAtTheOpenLeavesAKeptIndexAsBefore) {
  stage("seed", conversation("a-old", {message("o1", "user", "hello"), message("o2", "assistant", "partial")}));
  ASSERT_TRUE(commit("seed").is_object());
  ASSERT_TRUE(clear_search_index(store()));
  put("import_jobs", {{"id", "job"}, {"status", "committing"}});
  stage("job", conversation("a-old", {message("o1", "user", "hello"), message("o2", "assistant", "partial walrus"),
                                      message("o3", "user", "fresh walrus")}));
  stage_many("job", kManyConversations);
  commit_stopped_midway("job");
  // Two messages, o2 and o3, hold the word, but both are in a-old, so the total is 1.
  EXPECT_EQ(search_total("walrus"), 1);
  reopen();
  // The open kept the index instead of building a new one, so the counts below test the undo of
  // the index itself.
  EXPECT_TRUE(store().search_index_kept);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 2);
  EXPECT_EQ(search_total("walrus"), 0);
  // The conversations from stage_many each had a question; those already committed must no longer
  // be found.
  EXPECT_EQ(search_total("question"), 0);
  EXPECT_EQ(search_total("partial"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM search.idx WHERE kind='message'"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM messages m JOIN search.idx i ON i.rowid=m.rowid AND i.id=m.conversation_id"), 2);
}

TEST_F(ImportStagingTest, IndexStillBuildingIsRefilledWithTheCommit) {
  stage("job", conversation("c1", {message("m1", "user", "walrus harbour")}));
  // With this status the commit does not just add its rows but fills the whole index from the
  // stored ones, then sets ready.
  set_search_index_status(SearchIndexStatus::failed);
  EXPECT_EQ(commit("job"), counts(1, 1, 0, 0));
  EXPECT_EQ(search_index_status(), SearchIndexStatus::ready);
  EXPECT_EQ(search_total("walrus"), 1);
}

// A rebuild worker started before the commit must not add the rows that the
// commit's full refill has already indexed.
TEST_F(ImportStagingTest, RebuildStartedBeforeACommitStopsAfterItsRefill) {
  stage("job", conversation("c1", {message("m1", "user", "narwhal")}));
  set_search_index_status(SearchIndexStatus::building);
  // The number of refills as a worker would have noted it at its start. The commit's refill
  // changes it, and the worker, finding another number, stops with 0 batches.
  const uint64_t refills = search_index_refills();
  auto handle = make_workspace_handle(std::move(*store_));
  store_.reset();
  {
    // Held just for the commit: the rebuild below is given the handle and must be able to take the
    // lock itself.
    auto guard = lock_workspace(handle);
    ASSERT_TRUE(guard);
    ASSERT_TRUE(commit_import_job(guard->store(), "job", "", cancel_));
  }
  auto report = run_search_index_rebuild(handle, refills);
  EXPECT_EQ(report.batches, 0u);
  EXPECT_EQ(search_index_status(), SearchIndexStatus::ready);
  auto guard = lock_workspace(handle);
  // Two rows here would mean that both the refill and the worker had indexed m1.
  EXPECT_EQ(scalar(guard->store(), "SELECT count(*) FROM search.idx WHERE kind='message'"), "1");
}

TEST_F(ImportStagingTest, ReopeningClearsStagedRowsAndKeepsCommittedHistory) {
  stage("job", conversation("c1", {message("m1", "user", "kept")}));
  ASSERT_TRUE(commit("job").is_object());
  stage("job", conversation("c2", {message("m2", "user", "staged only")}));
  reopen();
  EXPECT_EQ(count("SELECT count(*) FROM staged"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM conversations"), 1);
  EXPECT_EQ(stored_message("m1")["text"], "kept");
}

TEST(SourceRecordHash, CompactSortedJsonAfterTheId) {
  // sha256("c:{\"a\":1,\"b\":\"é\"}")
  auto hash = source_record_hash("c", json::parse(R"({"b":"é","a":1})"));
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->size(), 64u);
  // The keys were given out of order, but nlohmann's json sorts them, so their order in the source
  // does not change the hash. The é is hashed as its UTF-8 bytes and not as an escape.
  EXPECT_EQ(*hash, sha256_hex("c:{\"a\":1,\"b\":\"é\"}"));
  EXPECT_NE(*source_record_hash("d", json::parse(R"({"b":"é","a":1})")), *hash);
  // The byte 0xff is not valid UTF-8, so it cannot be written as JSON; the failure comes back as
  // an error result and not as an exception.
  EXPECT_EQ(source_record_hash("c", json(std::string("\xff"))).error().message, "Invalid source");
}

// The child commits a first import, then is killed during the second.
TEST_F(ImportStagingTest, KilledCommitIsAllOrNothing) {
  // Closed first, because the child opens the same workspace.
  store_.reset();
  // The committer opens the workspace itself, so it keeps the key-file setting.
  auto child = platform::spawn_process(
      {.program = VELMAR_IMPORT_COMMITTER, .args = {workspace_path().string()}, .keep_own_settings = true});
  ASSERT_TRUE(child) << child.error().message;
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Waits until the child says that it is committing. A poll ends after 200 ms at most, so the
  // deadline of 120 seconds is looked at even when the child is silent.
  while (out.find("committing\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{child->stdout_fd(), POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buffer[512];
    ssize_t n = ::read(child->stdout_fd(), buffer, sizeof buffer);
    // The child has closed its output or reading failed; the check after the loop then shows what
    // had come.
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ASSERT_NE(out.find("committing\n"), std::string::npos) << out;
  // Gives the second commit time to write something. The test does not depend on how much, since
  // both outcomes are accepted further down.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // SIGKILL cannot be caught, so the child has no chance to undo or close anything.
  ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);
  child->wait();
  char rest[512];
  // Reads what the child wrote before it died; the pipe still holds it, and "second committed" may
  // be in there.
  ssize_t n = 0;
  while ((n = ::read(child->stdout_fd(), rest, sizeof rest)) > 0) out.append(rest, static_cast<size_t>(n));
  // This open takes back a half-written second import before the counts below are read.
  store_.emplace(open());
  // The kill may also come after the commit's last batch, before it returned.
  const bool second_done = (*read_entity(store(), "import_jobs", "second").value())["status"] == "completed";
  // The output proves one direction only: if it says committed, the record must say completed, but
  // the record may be completed without the line having been printed.
  if (out.find("second committed") != std::string::npos) {
    EXPECT_TRUE(second_done);
  }
  EXPECT_EQ(scalar(store(), "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(count("SELECT count(*) FROM conversations WHERE id LIKE 'f%'"), 5);
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE conversation_id LIKE 'f%'"), 15);
  EXPECT_EQ((*read_entity(store(), "import_jobs", "first").value())["status"], "completed");
  // All or nothing: 1500 conversations with four messages and one source record each, so 6000
  // messages, or none of them.
  const int64_t second = count("SELECT count(*) FROM conversations WHERE id LIKE 's%'");
  EXPECT_EQ(second, second_done ? 1500 : 0) << out;
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE conversation_id LIKE 's%'"), second * 4);
  EXPECT_EQ(count("SELECT count(*) FROM source_records WHERE conversation_id LIKE 's%'"), second);
  EXPECT_EQ((*read_entity(store(), "import_jobs", "second").value())["status"],
            second_done ? json("completed") : json("interrupted"));
  EXPECT_EQ(count("SELECT count(*) FROM staged"), 0);
}

}  // namespace
}  // namespace velmar::store::testing
