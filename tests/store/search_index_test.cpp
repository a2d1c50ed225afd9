#include <atomic>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "store_test_support.h"

namespace velmar::store::testing {
namespace {

using nlohmann::json;

class SearchRefillTest : public StoreTest {
 protected:
  // Sealed messages written straight into the tables, as an older session
  // leaves them for a first refill.
  void write_history(int conversations, int messages_each) {
    auto store = open();
    ASSERT_TRUE(write_entity(store, "accounts", json{{"id", "acc"}, {"provider", "openai"}}));
    ASSERT_TRUE(with_transaction(store, [&]() -> Result<void> {
      for (int c = 0; c < conversations; ++c) {
        VELMAR_TRY(chat, create_native_chat(store, "acc", "", ""));
        VELMAR_TRY(insert, store.prepare("INSERT INTO messages(id,conversation_id,position,payload) VALUES(?1,?2,?3,?4)"));
        for (int m = 0; m < messages_each; ++m) {
          const std::string id = *chat + "-" + std::to_string(m);
          VELMAR_TRY(sealed, seal_json_value(json{{"id", id}, {"role", "user"},
                                                  {"text", "line " + std::to_string(m) + " of chat k" + std::to_string(c)}}));
          insert->reset();
          VELMAR_TRY_VOID(insert->bind_text(1, id));
          VELMAR_TRY_VOID(insert->bind_text(2, *chat));
          VELMAR_TRY_VOID(insert->bind_int64(3, m));
          VELMAR_TRY_VOID(insert->bind_blob(4, *sealed));
          VELMAR_TRY_VOID(insert->run());
        }
      }
      return {};
    }));
  }

  static std::vector<std::string> refill_while_deleting(const WorkspaceStoreHandle& handle, WorkspaceStore* other);

  static std::multiset<std::string> index_rows(WorkspaceStore& store) {
    std::multiset<std::string> rows;
    auto statement = store.connection.prepare_uncached("SELECT id,kind,text FROM search.idx");
    while (statement) {
      auto row = statement->step();
      if (!row || !*row) break;
      rows.insert(statement->column_text(0) + '|' + statement->column_text(1) + '|' + statement->column_text(2));
    }
    return rows;
  }
};

// The worker reads each batch of messages a hold ahead. A writer that takes
// the lock between every two holds deletes the conversation the next batch
// was about to index, through the worker's store or through `other`, a
// second store of the workspace (another connection, as a tool server's);
// what it deleted. Through `other` only conversations not begun yet are
// deleted: a store's index takes in another's deletes of what it already
// holds at its next open, from the change log.
std::vector<std::string> SearchRefillTest::refill_while_deleting(const WorkspaceStoreHandle& handle,
                                                                  WorkspaceStore* other) {
  std::atomic<bool> done{false};
  std::vector<std::string> deleted;
  std::thread writer([&] {
    std::string seen = "0";
    while (!done.load()) {
      {
        auto guard = lock_workspace(handle);
        if (!guard) return;
        WorkspaceStore& store = guard->store();
        WorkspaceStore& writes = other ? *other : store;
        // The worker indexes messages in row order, so the first one not yet
        // in the index starts its next batch; once per batch it went on.
        const std::string indexed = scalar(store, "SELECT count(*) FROM search.idx WHERE kind='message'");
        const std::string at = " FROM messages ORDER BY rowid LIMIT 1 OFFSET " + indexed;
        const std::string next = scalar(writes, "SELECT conversation_id" + at);
        const bool fresh = !other || scalar(writes, "SELECT position" + at) == "0";
        // The last chat (k39) stays, whatever the pace of the holds: it is
        // what the word count is checked against.
        const std::string last =
            scalar(writes, "SELECT conversation_id FROM messages ORDER BY rowid DESC LIMIT 1");
        if (indexed != seen && next != "<no row>" && fresh && next != last && deleted.size() < 12 &&
            delete_conversation(writes, next))
          deleted.push_back(next);
        seen = indexed;
      }
      hand_over_workspace(*handle);
    }
  });
  set_search_index_status(SearchIndexStatus::building);
  auto report = run_search_index_rebuild(handle);
  done = true;
  writer.join();
  EXPECT_EQ(search_index_status(), SearchIndexStatus::ready);
  EXPECT_GT(report.batches, 0u);
  EXPECT_FALSE(deleted.empty());
  auto guard = lock_workspace(handle);
  EXPECT_TRUE(guard);
  if (!guard) return deleted;
  WorkspaceStore& store = guard->store();
  for (const auto& id : deleted)
    EXPECT_EQ(scalar(store, "SELECT count(*) FROM search.idx WHERE kind='message' AND id='" + id + "'"), "0")
        << id;
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM search.idx WHERE kind='message'"),
            scalar(store, "SELECT count(*) FROM messages"));
  return deleted;
}

// At the end the index holds what a refill in one go makes, merges again as
// ordinary writes have it, and is marked complete.
TEST_F(SearchRefillTest, ABatchReadAheadIsReadAgainAfterOtherWrites) {
  write_history(40, 150);
  auto handle = make_workspace_handle(open());  // a new open: the index starts empty
  const auto deleted = refill_while_deleting(handle, nullptr);

  auto guard = lock_workspace(handle);
  ASSERT_TRUE(guard);
  WorkspaceStore& store = guard->store();
  for (const auto& id : deleted)
    EXPECT_EQ(scalar(store, "SELECT count(*) FROM search.idx WHERE id='" + id + "'"), "0") << id;
  EXPECT_EQ(scalar(store, "SELECT v FROM search.idx_config WHERE k='automerge'"), "4");
  // The refill's journal in memory is over: a later write can be taken back.
  EXPECT_EQ(scalar(store, "PRAGMA search.journal_mode"), "truncate");
  EXPECT_EQ(scalar(store, "SELECT complete FROM search.search_index_state"), "1");
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM search.idx WHERE idx MATCH 'k39'"), "150");
  const auto refilled = index_rows(store);
  ASSERT_TRUE(clear_search_index(store));
  EXPECT_EQ(refilled, index_rows(store));
}

// Before a first refill reaches them, the store's own writes index messages
// below its bound: one whose row a deleted chat left free, taken again by
// the next messages. The refill meets their rows already there and replaces
// them: each message once, at its own row.
TEST_F(SearchRefillTest, OwnWritesBelowTheBoundAreNotDoubledByTheRefill) {
  write_history(10, 150);
  auto handle = make_workspace_handle(open());
  {
    auto guard = lock_workspace(handle);
    ASSERT_TRUE(guard);
    WorkspaceStore& store = guard->store();
    const std::string last = scalar(store, "SELECT conversation_id FROM messages ORDER BY rowid DESC LIMIT 1");
    const std::string first = scalar(store, "SELECT conversation_id FROM messages ORDER BY rowid LIMIT 1");
    ASSERT_TRUE(delete_conversation(store, last));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(append_chat_message(store, first, "user", "manatee " + std::to_string(i), nullptr));
    ASSERT_EQ(scalar(store, "SELECT (SELECT max(rowid) FROM messages) <= message_bound FROM search.search_index_state"), "1");
    ASSERT_EQ(scalar(store, "SELECT count(*) FROM search.idx WHERE kind='message'"), "3");
  }
  set_search_index_status(SearchIndexStatus::building);
  (void)run_search_index_rebuild(handle);
  EXPECT_EQ(search_index_status(), SearchIndexStatus::ready);
  auto guard = lock_workspace(handle);
  ASSERT_TRUE(guard);
  WorkspaceStore& store = guard->store();
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM messages"), "1353");
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM search.idx WHERE kind='message'"), "1353");
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM messages m JOIN search.idx i ON i.rowid=m.rowid AND "
                          "i.id=m.conversation_id AND i.kind='message'"),
            "1353");
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM search.idx WHERE idx MATCH 'manatee'"), "3");
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM search.idx WHERE idx MATCH 'k9'"), "0");
}

// The opener reads ahead through a connection of its own: another store's
// commit between two holds makes the worker read the batch again too.
TEST_F(SearchRefillTest, ABatchReadAheadIsReadAgainAfterAnotherStoresWrites) {
  write_history(60, 100);  // every batch of 400 begins a conversation
  auto handle = make_workspace_handle(open());
  auto other = open();  // keeps an index of its own in memory
  (void)refill_while_deleting(handle, &other);
}

// The refill reads only a message's top-level `text`, without the whole
// document; what it takes is what the parsed object holds there.
TEST_F(SearchRefillTest, TheRefillTakesTheTextAParsedMessageHolds) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"id":"a","text":"plain words"})", "plain words"},
      {R"({"id":"a"})", ""},
      {R"({"text":7})", ""},
      {R"({"text":null})", ""},
      {R"({"text":{"text":"inner"}})", ""},
      {R"({"text":["in a list"]})", ""},
      {R"({"text":"first","text":"second"})", "second"},
      {R"({"text":"first","text":false})", ""},
      {R"({"text":3,"text":"later"})", "later"},
      {R"({"other":{"text":"nested"},"text":"top"})", "top"},
      {R"({"other":[{"text":"nested"}]})", ""},
      {R"([{"text":"in an array"}])", ""},
      {R"("only a string")", ""},
      {R"({"te\u0078t":"escaped key"})", "escaped key"},
      {R"({"text":"caf\u00e9 \ud83d\ude42"})", "caf\u00e9 \U0001F642"},
  };
  {
    auto store = open();
    ASSERT_TRUE(write_entity(store, "accounts", json{{"id", "acc"}, {"provider", "openai"}}));
    auto chat = create_native_chat(store, "acc", "", "");
    ASSERT_TRUE(chat);
    int position = 0;
    for (const auto& [payload, text] : cases) {
      auto sealed = apply_data_key(payload, true);
      ASSERT_TRUE(sealed);
      auto insert = store.prepare("INSERT INTO messages(id,conversation_id,position,payload) VALUES(?1,?2,?3,?4)");
      ASSERT_TRUE(insert && insert->bind_text(1, "m" + std::to_string(position)) && insert->bind_text(2, *chat) &&
                  insert->bind_int64(3, position) && insert->bind_blob(4, *sealed) && insert->run());
      ++position;
    }
  }
  auto handle = make_workspace_handle(open());
  set_search_index_status(SearchIndexStatus::building);
  (void)run_search_index_rebuild(handle);
  EXPECT_EQ(search_index_status(), SearchIndexStatus::ready);
  auto guard = lock_workspace(handle);
  ASSERT_TRUE(guard);
  auto statement = guard->store().connection.prepare_uncached("SELECT text FROM search.idx WHERE kind='message' ORDER BY rowid");
  ASSERT_TRUE(statement);
  for (const auto& [payload, text] : cases) {
    auto row = statement->step();
    ASSERT_TRUE(row && *row) << payload;
    EXPECT_EQ(statement->column_text(0), text) << payload;
    // The same as the parsed document's member.
    auto parsed = json::parse(payload);
    EXPECT_EQ(statement->column_text(0), parsed.is_object() && parsed.contains("text") && parsed["text"].is_string()
                                             ? parsed["text"].get<std::string>()
                                             : std::string())
        << payload;
  }
}

// A search of an index that holds its facts writes nothing to the index
// file: the page's snippets are made in memory.
TEST_F(SearchRefillTest, ASearchLeavesTheIndexFileAsItWas) {
  write_history(3, 5);
  auto handle = make_workspace_handle(open());
  (void)run_search_index_rebuild(handle);
  auto guard = lock_workspace(handle);
  ASSERT_TRUE(guard);
  WorkspaceStore& store = guard->store();
  EXPECT_EQ(scalar(store, "PRAGMA temp_store"), "2");
  const auto index_file = root() / kSearchIndexFileName;
  auto bytes = [&] {
    std::ifstream in(index_file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  ASSERT_TRUE(search_conversations(store, {.query = "line"}));  // stores the facts
  const std::string before = bytes();
  ASSERT_FALSE(before.empty());
  for (const char* query : {"line 3", "chat", "of chat 2"}) {
    auto found = search_conversations(store, {.query = query});
    ASSERT_TRUE(found) << query;
    ASSERT_FALSE((*found)["items"].empty()) << query;
    EXPECT_NE((*found)["items"][0]["snippet"].get<std::string>().find('\x02'), std::string::npos) << query;
  }
  EXPECT_EQ(bytes(), before);
}

}  // namespace
}  // namespace velmar::store::testing
