/*
 * Checks conversation search from the typed words to the page of results, and the background
 * refill of the index behind it. The search tests keep one store open, insert sealed conversation
 * rows straight into the tables and index the titles as a separate step, so a test controls what
 * the index knows and what only the tables say. The refill tests write records, then wrap a store
 * in a workspace handle, whose lock the worker and the test take in turns. The index status is not
 * tied to a store, so tests set it themselves where they depend on it.
 */
#include <set>
#include <thread>

#include "store_test_support.h"

namespace velmar::store::testing {
namespace {

using nlohmann::json;

// Each word goes into double quotes and the words are joined by AND, so FTS5 sees OR and NOT as
// plain words. Quotes that were typed are dropped: x"y becomes xy. A star inside the quotes, as in
// "c*", is text, and the one after the closing quote is the FTS5 prefix mark.
TEST(FtsQuery, WordsAreQuotedAndOnlyTheWordBeingTypedIsAPrefix) {
  struct Case {
    const char* query;
    // Holds nullopt when the input has no word at all; a search then runs without a word filter
    // and lists the conversations.
    std::optional<std::string> fts;
  };
  const Case cases[] = {
      {"café  Report", "\"café\" AND \"Report\"*"},
      {"\"quoted phrase\" x\"y", "\"quoted\" AND \"phrase\" AND \"xy\"*"},
      {"a OR b NOT c*", "\"a\" AND \"OR\" AND \"b\" AND \"NOT\" AND \"c*\"*"},
      // A space after the last word: it is finished.
      {"budget ", "\"budget\""},
      {"budget\t", "\"budget\""},
      {"budg", "\"budg\"*"},
      {" \t\n ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(build_fts_query(c.query), c.fts) << c.query;
  // Sixteen words, w0 to w15, one more than are kept. No space follows w15, so it is the word that
  // would have carried the star.
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += (i ? " w" : "w") + std::to_string(i);
  auto fifteen = build_fts_query(sixteen);
  ASSERT_TRUE(fifteen);
  // The word being typed was cut off, so no kept word is a prefix.
  EXPECT_NE(fifteen->find("\"w14\""), std::string::npos);
  EXPECT_EQ(fifteen->find('*'), std::string::npos);
  EXPECT_EQ(fifteen->find("w15"), std::string::npos);
}

// Base of the search tests: one open store with the single account that the inserted conversations
// name.
class SearchTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_.emplace(open());
    ASSERT_TRUE(write_entity(store(), "accounts", json{{"id", "acc"}, {"provider", "openai"}}));
    // No rebuild runs here, so the status is set by hand. Otherwise a building or failed status
    // left by an earlier test could show up in the result flags.
    set_search_index_status(SearchIndexStatus::ready);
  }
  WorkspaceStore& store() { return *store_; }
  // A conversation with a title and a timestamp, indexed like an import.
  std::string conversation(const std::string& title, int64_t timestamp = 1'704'067'200, json organization = nullptr) {
    std::string id = new_uuid();
    auto sealed = seal_json_value(json{{"id", id}, {"title", title}, {"timestamp", timestamp}, {"type", "native"}});
    // A plain insert does not touch the index; the title becomes searchable only through the
    // reindex call at the end.
    auto insert = store().prepare("INSERT INTO conversations(id,account_id,provider,payload) VALUES(?1,'acc','openai',?2)");
    EXPECT_TRUE(insert && insert->bind_text(1, id) && insert->bind_blob(2, *sealed) && insert->run());
    // Written before the title is indexed, so the indexing runs on the finished record. With the
    // default null no organization is written.
    if (!organization.is_null()) {
      EXPECT_TRUE(write_conversation_organization(store(), id, organization));
    }
    EXPECT_TRUE(reindex_conversation_title(store(), id));
    return id;
  }
  // A failed search is reported here with its message and gives a null json, so the test already
  // counts as failed whatever it reads from that.
  json search(SearchFilter filter) {
    auto result = search_conversations(store(), filter);
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    return result ? *result : json();
  }
  // Keeps the order of the items, so comparing titles checks the sorting as well as the matches.
  static std::vector<std::string> titles(const json& result) {
    std::vector<std::string> out;
    for (const auto& item : result["items"]) out.push_back(item["title"]);
    return out;
  }
  // Empty until SetUp opens the store. store() dereferences it without a check, so nothing may
  // call it earlier.
  std::optional<WorkspaceStore> store_;
};

TEST_F(SearchTest, MatchIgnoresCaseAndAccentsAndUsesPrefixes) {
  conversation("Cafe reports");
  conversation("Unrelated", 1'704'067'200, json{{"pinned", false}});
  EXPECT_EQ(titles(search({.query = "café  Report"})), (std::vector<std::string>{"Cafe reports"}));
  // Not a phrase search: the quotes are dropped, leaving a finished word and a prefix.
  EXPECT_EQ(titles(search({.query = "\"cafe reports\""})), (std::vector<std::string>{"Cafe reports"}));
  EXPECT_EQ(search({.query = "   "})["total"], 2);
  // Query syntax in the words is only text.
  EXPECT_EQ(search({.query = "cafe OR unrelated"})["total"], 0);
  // Unquoted, the open bracket would be a syntax error to FTS5. Quoted, it is the phrase "near
  // cafe", which no title holds.
  EXPECT_EQ(search({.query = "NEAR(cafe"})["total"], 0);
  // A conversation without tags is found by its title; the text ends in null.
  EXPECT_EQ(scalar(store(), "SELECT text FROM search.idx WHERE text MATCH 'unrelated'"), "Unrelated  null");
  EXPECT_EQ(search({.query = "unrelated"})["total"], 1);
}

TEST_F(SearchTest, MessagesFindTheirConversation) {
  std::string id = conversation("Plain title");
  // No reindex call is needed here: appending a message also puts it into the index.
  ASSERT_TRUE(append_chat_message(store(), id, "user", "the zeppelin manifest", nullptr));
  auto result = search({.query = "zeppel"});
  ASSERT_EQ(result["total"], 1);
  EXPECT_EQ(result["items"][0]["id"], id);
  // The test wrote no organization for this conversation, and the result still carries an object.
  EXPECT_TRUE(result["items"][0]["organization"].is_object());
  // The words around the match come along, the match itself marked.
  EXPECT_EQ(result["items"][0]["snippet"], "the \x02zeppelin\x03 manifest");
  // Found by its title only: nothing to quote.
  EXPECT_FALSE(search({.query = "plain"})["items"][0].contains("snippet"));
  EXPECT_FALSE(search({})["items"][0].contains("snippet"));
  // Each search quotes its own message, not the last search's.
  std::string other = conversation("Second");
  ASSERT_TRUE(append_chat_message(store(), other, "user", "a zeppelin hangar", nullptr));
  auto both = search({.query = "zeppelin"});
  ASSERT_EQ(both["total"], 2);
  EXPECT_EQ(both["items"][0]["snippet"], "a \x02zeppelin\x03 hangar");
  EXPECT_EQ(both["items"][1]["snippet"], "the \x02zeppelin\x03 manifest");
  EXPECT_EQ(search({.query = "hangar"})["items"][0]["snippet"], "a zeppelin \x02hangar\x03");
}

TEST_F(SearchTest, FiltersArchivedDatesAndOwnTitles) {
  conversation("Open one");
  conversation("Archived one", 1'704'067'200, json{{"archived", true}, {"title", "Own title"}});
  // The timestamps start at midnight UTC on 2024-01-01. Adding 86,399 seconds gives 23:59:59 of
  // that day, and 86,400 is the first second of the next.
  conversation("Last second", 1'704'067'200 + 86'399);
  conversation("Next day", 1'704'067'200 + 86'400);
  // Four conversations exist; the archived one is left out unless the filter asks for it, and then
  // it comes alone.
  EXPECT_EQ(search({})["total"], 3);
  auto archived = search({.archived = true});
  ASSERT_EQ(archived["total"], 1);
  EXPECT_EQ(archived["items"][0]["title"], "Own title");
  EXPECT_EQ(archived["items"][0]["originalTitle"], "Archived one");
  // Both dates are included as whole days, so the same date twice covers seconds 0 to 86,399. The
  // later conversation is listed first.
  auto day = search({.from = "2024-01-01", .to = "2024-01-01"});
  EXPECT_EQ(titles(day), (std::vector<std::string>{"Last second", "Open one"}));
  // A date that cannot be read, month 13 included, sets no bound; the search neither fails nor
  // comes back empty.
  EXPECT_EQ(search({.from = "not a date", .to = "2024-13-01"})["total"], 3);
  EXPECT_EQ(search({.account = "other"})["total"], 0);
  // A conversation with this title is left out of the list: the total stays at 3 where another
  // title would make it 4.
  conversation("You are the lead of a team");
  EXPECT_EQ(search({})["total"], 3);
}

TEST_F(SearchTest, PagesOfAHundredWithPinnedFirst) {
  for (int i = 0; i < 150; ++i) conversation("chat " + std::to_string(i), 1'704'067'200 + i);
  // Timestamp 1 makes this the oldest conversation, so only the pin can bring it to the front.
  conversation("pinned", 1, json{{"pinned", true}});
  auto first = search({});
  // The total counts every match, not just the page: 151 in all, 100 on the first page and 51 on
  // the second. An offset past the end gives an empty page, not an error.
  EXPECT_EQ(first["total"], 151);
  ASSERT_EQ(first["items"].size(), 100u);
  EXPECT_EQ(first["items"][0]["title"], "pinned");
  EXPECT_EQ(first["items"][1]["title"], "chat 149");
  auto second = search({.offset = 100});
  EXPECT_EQ(second["items"].size(), 51u);
  EXPECT_EQ(search({.offset = 1000})["items"].size(), 0u);
}

TEST_F(SearchTest, FinishedWordsMatchWholeWordsOnly) {
  conversation("budget review");
  conversation("budgetary outlook");
  EXPECT_EQ(search({.query = "budget"})["total"], 2);
  EXPECT_EQ(titles(search({.query = "budget "})), (std::vector<std::string>{"budget review"}));
  EXPECT_EQ(titles(search({.query = "budget rev"})), (std::vector<std::string>{"budget review"}));
  // Only the last word may be a prefix. Here "budge" is followed by another word, so it has to
  // match whole, and no title holds it.
  EXPECT_EQ(search({.query = "budge review"})["total"], 0);
}

// Records rewritten behind the search's back (a migration, a reference
// cleanup) are filtered by what they say now, not by what the last search saw.
TEST_F(SearchTest, FiltersFollowRecordsRewrittenWithoutReindexing) {
  std::string id = conversation("Weekly sync");
  std::string other = conversation("Other");
  EXPECT_EQ(search({})["total"], 2);
  // This search also walks the records before they change, so an answer reused from it would miss
  // the agent written below.
  EXPECT_EQ(search({.agent = "a1"})["total"], 0);
  auto sealed = seal_json_value(json{{"id", id}, {"title", "Weekly sync"}, {"timestamp", 1'704'067'200},
                                     {"type", "native"}, {"agentId", "a1"}});
  auto update = store().prepare("UPDATE conversations SET payload=?2 WHERE id=?1");
  ASSERT_TRUE(update && update->bind_text(1, id) && update->bind_blob(2, *sealed) && update->run());
  auto by_agent = search({.agent = "a1"});
  ASSERT_EQ(by_agent["total"], 1);
  EXPECT_EQ(by_agent["items"][0]["id"], id);
  EXPECT_EQ(titles(search({})), (std::vector<std::string>{"Other", "Weekly sync"}));
  ASSERT_TRUE(write_conversation_organization(store(), id, json{{"pinned", true}}));
  EXPECT_EQ(titles(search({})), (std::vector<std::string>{"Weekly sync", "Other"}));
  ASSERT_TRUE(write_conversation_organization(store(), other, json{{"archived", true}}));
  EXPECT_EQ(titles(search({})), (std::vector<std::string>{"Weekly sync"}));
  EXPECT_EQ(titles(search({.archived = true})), (std::vector<std::string>{"Other"}));
  // Takes away the pin and the archive mark at once, behind the search's back: both conversations
  // are listed again, and neither is held in front by a pin.
  ASSERT_TRUE(store().exec("DELETE FROM organization"));
  EXPECT_EQ(titles(search({})), (std::vector<std::string>{"Other", "Weekly sync"}));
}

// A search over an unchanged workspace reuses the last one's walk of the
// conversations; any change, through another connection too, is seen, and
// what a transaction showed is not kept once it is rolled back.
TEST_F(SearchTest, RepeatedSearchesSeeEveryChange) {
  std::string id = conversation("Weekly sync");
  EXPECT_EQ(titles(search({})), (std::vector<std::string>{"Weekly sync"}));
  {
    auto other = open();
    ASSERT_TRUE(write_conversation_organization(other, id, json{{"archived", true}}));
  }
  EXPECT_EQ(search({})["total"], 0);
  EXPECT_EQ(search({.archived = true})["total"], 1);

  ASSERT_TRUE(store().exec("BEGIN"));
  ASSERT_TRUE(write_conversation_organization(store(), id, json{{"archived", false}}));
  EXPECT_EQ(search({})["total"], 1);
  // The row says archived again. A walk kept from inside the transaction would still answer 1.
  ASSERT_TRUE(store().exec("ROLLBACK"));
  EXPECT_EQ(search({})["total"], 0);

  {
    auto other = open();
    // This title is never indexed by the test, so a search without words has to list the
    // conversation from the tables.
    auto sealed = seal_json_value(json{{"id", "c2"}, {"title", "Added elsewhere"}, {"type", "native"}});
    auto insert =
        other.prepare("INSERT INTO conversations(id,account_id,provider,payload) VALUES('c2','acc','openai',?1)");
    ASSERT_TRUE(insert && insert->bind_blob(1, *sealed) && insert->run());
  }
  EXPECT_EQ(titles(search({})), (std::vector<std::string>{"Added elsewhere"}));
  ASSERT_TRUE(store().exec("DELETE FROM organization"));
  EXPECT_EQ(titles(search({})), (std::vector<std::string>{"Added elsewhere", "Weekly sync"}));
}

TEST_F(SearchTest, RelatedRecordsAndStatusFlags) {
  ASSERT_TRUE(write_entity(store(), "memory", json{{"id", "n1"}, {"text", "orchid watering schedule"}}));
  ASSERT_TRUE(write_entity(store(), "agents", json{{"id", "a1"}, {"name", "Orchid keeper"}}));
  auto result = search({.query = "orchid"});
  // Notes and agents are not conversations: they come under "related" and do not count in the
  // total.
  EXPECT_EQ(result["total"], 0);
  ASSERT_EQ(result["related"].size(), 2u);
  // Collected in a set, since the order of related records is not part of what is checked.
  std::set<std::string> kinds;
  for (const auto& r : result["related"]) kinds.insert(r["kind"].get<std::string>() + "/" + r["title"].get<std::string>());
  EXPECT_EQ(kinds, (std::set<std::string>{"memory/orchid watering schedule", "agents/Orchid keeper"}));
  // Deleting the note takes it out of the index too, leaving only the agent.
  ASSERT_TRUE(delete_memory_note(store(), "n1"));
  EXPECT_EQ(search({.query = "orchid"})["related"].size(), 1u);

  // The flags follow the status alone; no rebuild has to be running for a search to report one.
  set_search_index_status(SearchIndexStatus::building);
  EXPECT_TRUE(search({})["indexing"].get<bool>());
  set_search_index_status(SearchIndexStatus::failed);
  auto failed = search({});
  EXPECT_FALSE(failed["indexing"].get<bool>());
  EXPECT_TRUE(failed["indexFailed"].get<bool>());
}

TEST(SearchFilterParse, TypesAreChecked) {
  // A null filter passes as if it were not given.
  auto ok = parse_search_filter(json{{"query", "x"}, {"archived", true}, {"offset", 5}, {"project", nullptr}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->offset, 5u);
  EXPECT_TRUE(ok->archived);
  // A wrong type, a negative or fractional offset and a filter that is no object are all refused
  // with the same message.
  for (json bad : {json{{"query", 1}}, json{{"offset", -1}}, json{{"offset", 1.5}}, json{{"archived", "yes"}}, json(3)}) {
    auto result = parse_search_filter(bad);
    ASSERT_FALSE(result) << bad.dump();
    EXPECT_EQ(result.error().message, "Invalid search filters");
  }
}

// Adds nothing to StoreTest. Each test opens its stores itself, because a new open decides whether
// the index starts out empty.
class RebuildTest : public StoreTest {};

TEST_F(RebuildTest, WorkerRefillsInBatchesUnderTheLock) {
  std::string chat;
  {
    auto store = open();
    ASSERT_TRUE(write_entity(store, "accounts", json{{"id", "acc"}, {"provider", "openai"}}));
    chat = *create_native_chat(store, "acc", "", "");
    ASSERT_TRUE(update_conversation_organization(store, chat, json{{"title", "Quarterly figures"}}));
    // One transaction around all the appends spares a commit for each. An error returned from the
    // lambda ends the loop and fails the assertion.
    ASSERT_TRUE(with_transaction(store, [&]() -> Result<void> {
      for (int i = 0; i < 1000; ++i)
        if (auto m = append_chat_message(store, chat, "user", "line " + std::to_string(i), nullptr); !m)
          return std::unexpected(m.error());
      return {};
    }));
    ASSERT_TRUE(write_entity(store, "tasks", json{{"id", "t1"}, {"prompt", "render the nebula"}, {"status", "completed"}}));
    ASSERT_TRUE(write_entity(store, "projects", json{{"id", "p1"}, {"name", "Nebula"}}));
  }
  auto handle = make_workspace_handle(open());  // a new open: the index is empty
  {
    auto guard = lock_workspace(handle);
    EXPECT_EQ(scalar(guard->store(), "SELECT count(*) FROM search.idx"), "0");
  }
  set_search_index_status(SearchIndexStatus::building);
  auto report = run_search_index_rebuild(handle);
  EXPECT_EQ(search_index_status(), SearchIndexStatus::ready);
  // conversations 1+empty, messages 400/400/200+empty, three kinds + move, tasks 1+empty.
  EXPECT_EQ(report.batches, 2u + 4u + 4u + 2u);
  auto guard = lock_workspace(handle);
  ASSERT_TRUE(guard);
  EXPECT_EQ(scalar(guard->store(), "SELECT count(*) FROM search.idx WHERE kind='message'"), "1000");
  auto found = search_conversations(guard->store(), {.query = "quarterly"});
  EXPECT_EQ((*found)["total"], 1);
  auto related = search_conversations(guard->store(), {.query = "nebula"});
  EXPECT_EQ((*related)["related"].size(), 2u);
  // clear_search_index rebuilds the same index at once.
  ASSERT_TRUE(clear_search_index(guard->store()));
  // 1000 messages, one conversation title, one task and one project.
  EXPECT_EQ(scalar(guard->store(), "SELECT count(*) FROM search.idx"), "1003");
}

TEST_F(RebuildTest, OtherWorkGetsTheLockBetweenBatches) {
  {
    auto store = open();
    ASSERT_TRUE(write_entity(store, "accounts", json{{"id", "acc"}, {"provider", "openai"}}));
    auto chat = *create_native_chat(store, "acc", "", "");
    ASSERT_TRUE(with_transaction(store, [&]() -> Result<void> {
      // At 400 messages a batch this makes eight batches of messages, so the worker lets go of the
      // lock several times.
      for (int i = 0; i < 3000; ++i) (void)append_chat_message(store, chat, "user", "x", nullptr);
      return {};
    }));
  }
  auto handle = make_workspace_handle(open());
  // The test relies on the status being "building" once this returns: otherwise the loop below
  // would end before its first turn.
  start_search_index_rebuild(handle);
  int turns = 0;
  while (search_index_status() == SearchIndexStatus::building) {
    auto guard = lock_workspace(handle);
    ASSERT_TRUE(guard);
    ++turns;
    // A search must succeed while the index is only partly filled.
    auto result = search_conversations(guard->store(), {});
    ASSERT_TRUE(result);
    // Unlocked before the yield; the guard would otherwise keep the lock until the end of the
    // turn, with the worker shut out during the yield.
    guard->unlock();
    std::this_thread::yield();
  }
  EXPECT_EQ(search_index_status(), SearchIndexStatus::ready);
  EXPECT_GT(turns, 0);
}

// A thread waiting for the lock gets it before a background pass that
// released it can take it back.
TEST_F(RebuildTest, HandOverLetsTheWaitingThreadGoFirst) {
  auto handle = make_workspace_handle(open());
  // Taken before the waiter starts, so that thread has to queue for the lock.
  auto guard = lock_workspace(handle);
  ASSERT_TRUE(guard);
  std::atomic<bool> waiter_had_it{false};
  std::thread waiter([&] {
    auto mine = lock_workspace(handle);
    // Set while the lock is held, so whoever takes the lock after the waiter is sure to see it.
    waiter_had_it = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  while (handle->waiting() == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
  // Released only once the waiter is counted as waiting. Any earlier, the hand-over could find
  // nobody in the queue and return at once.
  guard->unlock();
  hand_over_workspace(*handle, std::chrono::seconds(30));
  auto again = lock_workspace(handle);
  EXPECT_TRUE(waiter_had_it.load());
  // Must come before the join: a waiter still queued for the lock could never finish while this
  // thread held it.
  again->unlock();
  waiter.join();
  EXPECT_EQ(handle->waiting(), 0);
  // Nobody waiting: it returns at once.
  hand_over_workspace(*handle, std::chrono::seconds(30));
}

TEST_F(RebuildTest, AnUnreadablePayloadFailsTheRebuildAndKeepsWhatWasIndexed) {
  auto store = open();
  ASSERT_TRUE(write_entity(store, "agents", json{{"id", "a1"}, {"name", "Indexed first"}}));
  // These four bytes are no sealed payload, so the rebuild fails when it reads this project.
  ASSERT_TRUE(store.exec("INSERT INTO projects(id,payload) VALUES('bad', x'00112233')"));
  // The handle takes over the store that is already open, so the agent indexed when it was written
  // is still in the index.
  auto handle = make_workspace_handle(std::move(store));
  set_search_index_status(SearchIndexStatus::building);
  (void)run_search_index_rebuild(handle);
  EXPECT_EQ(search_index_status(), SearchIndexStatus::failed);
  auto guard = lock_workspace(handle);
  auto result = search_conversations(guard->store(), {.query = "indexed"});
  ASSERT_TRUE(result);
  // A failed rebuild does not block searching: the agent is still found, and the result carries
  // the failure flag beside it.
  EXPECT_EQ((*result)["related"].size(), 1u);
  EXPECT_TRUE((*result)["indexFailed"].get<bool>());
}

TEST_F(RebuildTest, AFailedLockFailsTheRebuildBeforeAnyBatch) {
  auto handle = make_workspace_handle(open());
  {
    auto guard = lock_workspace(handle);
    ASSERT_TRUE(guard);
    (*guard)->connection.close();  // the recovery check cannot run
    // Poisoning makes the next lock run a recovery check first. With the connection closed the
    // check fails, and the worker never gets the lock for a batch.
    guard->poison();
  }
  set_search_index_status(SearchIndexStatus::building);
  auto report = run_search_index_rebuild(handle);
  EXPECT_EQ(report.batches, 0u);
  EXPECT_EQ(search_index_status(), SearchIndexStatus::failed);
  // This fixture has no SetUp that resets the status, so the failure is undone by hand for the
  // tests that follow.
  set_search_index_status(SearchIndexStatus::ready);
}

}  // namespace
}  // namespace velmar::store::testing
