/*
 * Tests chats in the workspace store: creating them, appending and loading messages, organising,
 * listing and deleting them, and the JSON forms of a message. Most tests go through the store's
 * functions and then read the tables and the search index with plain SQL, so a change that reaches
 * one but not the other is noticed. Rows that those functions would not write, such as a gap in
 * the positions, are inserted directly. The fixture gives each test an open store with one
 * account, which native chats need. The tests at the end of the file and those of timestamps and
 * ordering work on plain values without a store.
 */
#include "store_test_support.h"

namespace velmar::store::testing {
namespace {

using nlohmann::json;

// Every chat made here belongs to the account "acc", whose provider "openai" is what the header
// checks expect.
class ConversationTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The store can only be opened once the base fixture is set up, hence the optional that stays
    // empty until here.
    store_.emplace(open());
    ASSERT_TRUE(write_entity(*store_, "accounts", json{{"id", "acc"}, {"provider", "openai"}}));
  }
  WorkspaceStore& store() { return *store_; }
  // Returns an empty id on failure. The check is a non-fatal one because a fatal assertion cannot
  // be used in a function that returns a value.
  std::string chat(const std::string& project = "") {
    auto id = create_native_chat(store(), "acc", "agent-1", project);
    EXPECT_TRUE(id) << (id ? "" : id.error().message);
    return id ? *id : "";
  }
  // Stores a header payload as an import would.
  void put_header(const std::string& id, const json& header, const std::string& provider = "openai") {
    // Payloads are stored sealed, so even a row written by hand must go through the same sealing
    // or the readers could not open it.
    auto sealed = seal_json_value(header);
    auto insert = store().prepare("INSERT INTO conversations(id,account_id,provider,payload) VALUES(?1,'acc',?2,?3)");
    ASSERT_TRUE(insert && insert->bind_text(1, id) && insert->bind_text(2, provider) && insert->bind_blob(3, *sealed) &&
                insert->run());
  }
  std::optional<WorkspaceStore> store_;
};

TEST_F(ConversationTest, AppendedMessagesTakeTheNextPosition) {
  std::string id = chat();
  auto first = append_chat_message(store(), id, "user", "hello there", json{{"k", 1}});
  ASSERT_TRUE(first);
  ASSERT_TRUE(append_chat_message(store(), id, "assistant", "hi", nullptr));
  // Positions count from 0 within the chat.
  EXPECT_EQ(scalar(store(), "SELECT group_concat(position) FROM messages"), "0,1");
  // A gap from elsewhere: the next one follows the largest position.
  auto sealed = seal_json_value(json{{"id", "x"}, {"role", "user"}, {"text", "imported"}});
  // Positions are now 0, 1 and 5. Numbering by the count of messages would give 3 and put the next
  // message before this one; the largest position plus one gives 6.
  auto insert = store().prepare("INSERT INTO messages(id,conversation_id,position,payload) VALUES('x',?1,5,?2)");
  ASSERT_TRUE(insert && insert->bind_text(1, id) && insert->bind_blob(2, *sealed) && insert->run());
  ASSERT_TRUE(append_chat_message(store(), id, "user", "after the gap", nullptr));
  EXPECT_EQ(scalar(store(), "SELECT max(position) FROM messages"), "6");

  auto loaded = load_conversation_messages(store(), id);
  ASSERT_TRUE(loaded);
  const json& message = (*loaded)["messages"][0];
  EXPECT_EQ(message["id"], *first);
  // A message written here has no outside source, so its own id serves as its source id.
  EXPECT_EQ(message["sourceId"], *first);
  EXPECT_TRUE(message["parentId"].is_null());
  EXPECT_TRUE(message["timestamp"].is_number_integer());
  EXPECT_EQ(message["metadata"], (json{{"k", 1}}));
  // Two appended, one imported and one after the gap.
  EXPECT_EQ((*loaded)["messages"].size(), 4u);
  EXPECT_EQ((*loaded)["header"]["title"], "New conversation");
  // Appending also fills the search index, whose rows carry the id of the chat and not that of the
  // message.
  EXPECT_EQ(scalar(store(), "SELECT id FROM search.idx WHERE idx MATCH 'hello'"), id);
}

TEST_F(ConversationTest, AppendToAMissingConversationLeavesNothing) {
  auto result = append_chat_message(store(), "no-such-chat", "user", "lost", nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, kStoreFailure);
  EXPECT_EQ(scalar(store(), "SELECT count(*) FROM messages"), "0");
  EXPECT_EQ(scalar(store(), "SELECT count(*) FROM search.idx"), "0");
  // Autocommit is on again only when no transaction is left open. A failed append that left one
  // behind would hold up later writes on this connection.
  EXPECT_TRUE(store().connection.autocommit());
}

TEST_F(ConversationTest, RecentTurnsAreTheNewestTwentyUserAndAssistantMessages) {
  std::string id = chat();
  for (int i = 0; i < 30; ++i) {
    // The first five are all from the user. After that, multiples of 3 are system messages, other
    // odd numbers are the user's and other even ones the assistant's.
    const char* role = i < 5 ? "user" : (i % 3 == 0 ? "system" : (i % 2 ? "user" : "assistant"));
    ASSERT_TRUE(append_chat_message(store(), id, role, "m" + std::to_string(i), nullptr));
  }
  auto recent = load_recent_conversation_turns(store(), id);
  ASSERT_TRUE(recent);
  std::vector<std::string> expected;
  // Walks back from m29 and skips the eight system messages 27, 24 and so on down to 6, which
  // makes m2 the oldest of the twenty. Inserting at the front restores the reading order, oldest
  // first.
  for (int i = 29; i >= 0 && expected.size() < 20; --i) {
    bool system = i >= 5 && i % 3 == 0;
    if (!system) expected.insert(expected.begin(), "m" + std::to_string(i));
  }
  std::vector<std::string> got;
  for (const auto& m : (*recent)["messages"]) got.push_back(m["text"]);
  EXPECT_EQ(got, expected);
  // With a branch given, neither the limit nor the role filter applies: all 30 messages come back,
  // system ones included.
  auto all = load_recent_conversation_turns(store(), id, json("branch-a"));
  ASSERT_TRUE(all);
  EXPECT_EQ((*all)["messages"].size(), 30u);
  EXPECT_EQ((*all)["messages"][0]["text"], "m0");
}

TEST_F(ConversationTest, HeadersOrganisationAndExistence) {
  std::string id = chat();
  auto view = read_conversation_header(store(), id);
  ASSERT_TRUE(view);
  // Nothing has been organised yet, so the reader fills in the defaults.
  EXPECT_EQ((*view)["organization"], default_conversation_organization());
  EXPECT_FALSE(view->contains("messages"));
  EXPECT_EQ((*view)["header"]["provider"], "openai");
  EXPECT_EQ((*view)["header"]["agentId"], "agent-1");
  EXPECT_EQ((*view)["header"]["type"], "native");
  EXPECT_EQ(*conversation_exists(store(), id), true);
  EXPECT_EQ(*conversation_exists(store(), "nope"), false);
  // The payload reader treats a missing chat as a success without a value, while the header reader
  // below reports it as an error. Callers must tell the two apart.
  EXPECT_FALSE(read_conversation_payload(store(), "nope")->has_value());
  auto missing = read_conversation_header(store(), "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, kStoreFailure);
}

TEST_F(ConversationTest, NativeChatsCheckAccountAndProject) {
  auto no_account = create_native_chat(store(), "ghost", "", "");
  ASSERT_FALSE(no_account);
  EXPECT_EQ(no_account.error().message, "Account not found");
  auto no_project = create_native_chat(store(), "acc", "", "missing-project");
  ASSERT_FALSE(no_project);
  EXPECT_EQ(no_project.error().message, "Unknown project");
  // Both checks come before anything is stored, so a refused chat leaves no row.
  EXPECT_EQ(scalar(store(), "SELECT count(*) FROM conversations"), "0");
  ASSERT_TRUE(write_entity(store(), "accounts", json{{"id", "bare"}}));
  auto bare = create_native_chat(store(), "bare", "", "");
  ASSERT_TRUE(bare);
  // An account without a provider gives "unknown" in the column but null in the payload, so code
  // that reads one must not expect the value of the other.
  EXPECT_EQ(scalar(store(), "SELECT provider FROM conversations WHERE account_id='bare'"), "unknown");
  EXPECT_TRUE((**read_conversation_payload(store(), *bare))["provider"].is_null());
  ASSERT_TRUE(write_entity(store(), "projects", json{{"id", "p1"}, {"name", "P"}}));
  auto filed = create_native_chat(store(), "acc", "", "p1");
  ASSERT_TRUE(filed);
  // The project is kept in the chat's organisation, the same place where later changes to it go.
  EXPECT_EQ((*read_conversation_organization(store(), *filed))["projectId"], "p1");
}

TEST(JsonTimestamp, NumbersAndRfc3339) {
  EXPECT_EQ(json_timestamp_secs(json(1'700'000'000)), 1'700'000'000.0);
  EXPECT_EQ(json_timestamp_secs(json(12.5)), 12.5);
  EXPECT_EQ(json_timestamp_secs(json("2024-01-01T00:00:00Z")), 1'704'067'200.0);
  // Two o'clock at +02:00 is midnight UTC, the same second as above. The fraction .75 is dropped
  // from a text, while the number 12.5 keeps its own.
  EXPECT_EQ(json_timestamp_secs(json("2024-01-01T02:00:00.75+02:00")), 1'704'067'200.0);
  // What cannot be read as a full time gives 0 and no error: a date alone, a day that does not
  // exist, null and a boolean.
  EXPECT_EQ(json_timestamp_secs(json("2024-01-01")), 0.0);
  EXPECT_EQ(json_timestamp_secs(json("2024-02-30T00:00:00Z")), 0.0);
  EXPECT_EQ(json_timestamp_secs(json(nullptr)), 0.0);
  EXPECT_EQ(json_timestamp_secs(json(true)), 0.0);
}

TEST_F(ConversationTest, OverviewSkipsHiddenChatsAndKeepsTheEightNewest) {
  for (int i = 0; i < 12; ++i)
    put_header("c" + std::to_string(i), json{{"title", "Chat " + std::to_string(i)}, {"timestamp", 1000 + i}});
  // Hidden by how its title begins. Its timestamp would otherwise put it ahead of c11.
  put_header("lead", json{{"title", "You are the lead of this team"}, {"timestamp", 5000}});
  // One letter short of the hidden beginning, and the next one differs only in case, so both stay
  // visible. Their low timestamps keep them out of the eight newest, but they still count in the
  // total.
  put_header("lead-short", json{{"title", "You are the lea"}, {"timestamp", 10}});
  put_header("lead-case", json{{"title", "you are the lead, said nobody"}, {"timestamp", 11}});
  put_header("team", json{{"title", "T"}, {"teamInternal", true}, {"timestamp", 6000}});
  put_header("archived", json{{"title", "A"}, {"timestamp", 7000}});
  ASSERT_TRUE(write_conversation_organization(store(), "archived", json{{"archived", true}}));
  // Too large for seconds, so it is read as milliseconds: 1,700,000,000,000 becomes 1,700,000,000.
  // It has no title either.
  put_header("millis", json{{"timestamp", 1'700'000'000'000LL}});
  auto overview = list_conversation_summaries(store());
  ASSERT_TRUE(overview);
  const json& recent = (*overview)["recent"];
  // The limit of eight leaves millis and the seven chats c11 down to c5.
  ASSERT_EQ(recent.size(), 8u);
  EXPECT_EQ(recent[0]["id"], "millis");
  EXPECT_EQ(recent[0]["at"], 1'700'000'000.0);
  EXPECT_EQ(recent[0]["title"], "Untitled");
  EXPECT_EQ(recent[1]["id"], "c11");
  // Chats without a project are gathered under the empty key. The count there covers all visible
  // chats, not just the eight listed.
  const json& none = (*overview)["projects"][""];
  EXPECT_EQ(none["conversations"], 15u);  // 12 chats, two look-alike lead titles, millis
  EXPECT_EQ(none["lastTitle"], "Untitled");
}

TEST_F(ConversationTest, DeletingAChatTakesItsTasksUnlessOneIsPending) {
  std::string id = chat();
  ASSERT_TRUE(append_chat_message(store(), id, "user", "searchable words", nullptr));
  // A queued task blocks the deletion, and the refusal must leave the chat in place.
  ASSERT_TRUE(write_entity(store(), "tasks", json{{"id", "t1"}, {"conversationId", id}, {"status", "queued"}}));
  auto refused = delete_conversation(store(), id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Stop or decide this chat's running work before deleting it");
  EXPECT_TRUE(*conversation_exists(store(), id));

  // Writing the same id again replaces the task, so t1 is now finished and no longer blocks.
  ASSERT_TRUE(write_entity(store(), "tasks", json{{"id", "t1"}, {"conversationId", id}, {"status", "completed"}}));
  // Tied to the chat by its context only, which is enough for it to be deleted along.
  ASSERT_TRUE(write_entity(store(), "tasks", json{{"id", "t2"}, {"contextConversationId", id}, {"status", "failed"}}));
  // Still queued, but it belongs to another chat, so it neither blocks the deletion nor goes with
  // it.
  ASSERT_TRUE(write_entity(store(), "tasks", json{{"id", "t3"}, {"conversationId", "other"}, {"status", "queued"}}));
  // An approval shares the id of its task and must go with it.
  ASSERT_TRUE(write_entity(store(), "approvals", json{{"id", "t1"}}));
  auto deleted = delete_conversation(store(), id);
  ASSERT_TRUE(deleted) << deleted.error().message;
  // The ids of the deleted tasks are returned, so the caller can tell which ones went.
  EXPECT_EQ(*deleted, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_FALSE(*conversation_exists(store(), id));
  EXPECT_FALSE(read_entity(store(), "approvals", "t1")->has_value());
  EXPECT_TRUE(read_entity(store(), "tasks", "t3")->has_value());
  EXPECT_EQ(scalar(store(), "SELECT count(*) FROM messages"), "0");
  EXPECT_EQ(scalar(store(), "SELECT count(*) FROM search.idx WHERE kind IN ('message','tasks')"), "1");  // t3
  auto again = delete_conversation(store(), id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "Conversation not found");
}

// A deleted chat's index rows go, and only they: its rows in `messages`,
// used again by the next messages of another chat, are each indexed once,
// with the new text, at the new message's row.
TEST_F(ConversationTest, DeletingAChatDropsItsOwnIndexRowsWhoseRowsAreThenUsedAgain) {
  std::string kept = chat();
  std::string gone = chat();
  ASSERT_TRUE(append_chat_message(store(), kept, "user", "stays ibex", nullptr));
  // Written after the kept message, so these hold the highest row numbers. Once they are deleted,
  // SQLite gives the same numbers to the next three inserts.
  for (const char* text : {"leaves okapi", "leaves too okapi", "last okapi"})
    ASSERT_TRUE(append_chat_message(store(), gone, "user", text, nullptr));
  const std::string rows_before = scalar(store(), "SELECT group_concat(rowid) FROM messages WHERE conversation_id='" +
                                                      gone + "' ORDER BY rowid");
  // Titles and facts of both, as a refill leaves them.
  ASSERT_TRUE(clear_search_index(store()));
  // Makes sure there is a facts row to lose; without it the last check could pass although
  // deletion had removed nothing.
  ASSERT_EQ(scalar(store(), "SELECT count(*) FROM search.conversation_facts WHERE id='" + gone + "'"), "1");
  ASSERT_TRUE(delete_conversation(store(), gone));
  for (const char* text : {"reused tapir", "reused again tapir", "third tapir"})
    ASSERT_TRUE(append_chat_message(store(), kept, "assistant", text, nullptr));
  // Skips the first kept message, "stays ibex". The three after it must sit at exactly the rows of
  // the deleted ones, or the checks below would not test reuse.
  EXPECT_EQ(scalar(store(), "SELECT group_concat(rowid) FROM (SELECT rowid FROM messages WHERE conversation_id='" +
                                kept + "' ORDER BY rowid LIMIT 3 OFFSET 1)"),
            rows_before);
  EXPECT_EQ(scalar(store(), "SELECT count(*) FROM search.idx WHERE idx MATCH 'okapi'"), "0");
  EXPECT_EQ(scalar(store(), "SELECT count(*) FROM search.idx WHERE idx MATCH 'tapir' AND id='" + kept + "'"), "3");
  // The ibex message and the three tapir ones. An index row left from the deleted chat would make
  // it more.
  EXPECT_EQ(scalar(store(), "SELECT count(*) FROM search.idx WHERE kind='message'"), "4");
  // An index row is tied to its message by the row number alone, so the join also fails to reach 4
  // if a reused row still names the deleted chat.
  EXPECT_EQ(scalar(store(), "SELECT count(*) FROM messages m JOIN search.idx i ON i.rowid=m.rowid AND i.id=m.conversation_id"),
            "4");
  EXPECT_EQ(scalar(store(), "SELECT group_concat(id) FROM search.idx WHERE kind='conversation'"), kept);
  EXPECT_EQ(scalar(store(), "SELECT group_concat(id) FROM search.conversation_facts"), kept);
}

TEST_F(ConversationTest, OrganisationChangesAreValidatedAsAWhole) {
  std::string id = chat();
  ASSERT_TRUE(write_entity(store(), "projects", json{{"id", "p1"}, {"name", "P"}}));
  std::string three_byte_200;
  // The euro sign takes three bytes in UTF-8, so 200 of them make 600 bytes. The title limit of
  // 500 counts bytes and not characters, and this title is refused.
  for (int i = 0; i < 200; ++i) three_byte_200 += "\u20ac";
  json fifty = json::array(), fifty_one = json::array();
  for (int i = 0; i < 50; ++i) fifty.push_back("t");
  // Fifty tags are the most accepted; the same list with one more is refused.
  fifty_one = fifty;
  fifty_one.push_back("t");
  struct Case {
    json changes;
    std::string error;  // empty: accepted
  };
  std::vector<Case> cases = {
      {json::array(), "Invalid conversation changes"},
      {json::object(), "No conversation changes supplied"},
      {json{{"title", std::string(500, 'a')}}, ""},
      {json{{"title", std::string(501, 'a')}}, "Invalid conversation changes"},
      {json{{"title", three_byte_200}}, "Invalid conversation changes"},
      {json{{"tags", fifty}}, ""},
      {json{{"tags", fifty_one}}, "Invalid conversation changes"},
      {json{{"tags", {1}}}, "Invalid conversation changes"},
      {json{{"chatChoice", nullptr}}, ""},
      {json{{"chatChoice", {{"accountId", "a"}, {"model", "m"}, {"effort", "ultra"}}}}, ""},
      {json{{"chatChoice", {{"accountId", "a"}, {"model", "m"}, {"effort", "low"}, {"x", 1}}}}, "Invalid conversation changes"},
      {json{{"chatChoice", {{"model", std::string(201, 'm')}}}}, "Invalid conversation changes"},
      {json{{"chatChoice", {{"effort", "extreme"}}}}, "Invalid conversation changes"},
      {json{{"pinned", true}, {"colour", "red"}}, "Invalid conversation changes"},
      {json{{"pinned", "true"}}, "Invalid conversation changes"},
      {json{{"projectId", "missing"}}, "Unknown project"},
      {json{{"projectId", "p1"}}, ""},
  };
  // The cases run in order on the same chat, so accepted changes add up: the title, the tags and
  // the project set here are checked again after the loop.
  for (const auto& c : cases) {
    auto result = update_conversation_organization(store(), id, c.changes);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.changes.dump() << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result) << c.changes.dump();
      EXPECT_EQ(result.error().message, c.error) << c.changes.dump();
    }
  }
  // Other keys survive a single change, also keys written by other writers.
  auto current = *read_conversation_organization(store(), id);
  // An update would refuse an unknown key, as "colour" shows, so this one is written past the
  // validation. The next update must merge into what is stored and not rebuild it from the keys it
  // knows.
  current["extra"] = "kept";
  ASSERT_TRUE(write_conversation_organization(store(), id, current));
  auto pinned = update_conversation_organization(store(), id, json{{"pinned", true}});
  ASSERT_TRUE(pinned);
  // The refused titles came after this one was accepted, so its survival also shows that a refusal
  // changes nothing.
  EXPECT_EQ((*pinned)["title"], std::string(500, 'a'));
  EXPECT_EQ((*pinned)["tags"].size(), 50u);
  EXPECT_EQ((*pinned)["projectId"], "p1");
  EXPECT_EQ((*pinned)["extra"], "kept");
  EXPECT_TRUE((*pinned)["pinned"].get<bool>());
  auto missing = update_conversation_organization(store(), "ghost", json{{"pinned", true}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Conversation not found");
  // Refused updates must close their transaction too.
  EXPECT_TRUE(store().connection.autocommit());
}

TEST(ConversationOrder, PinnedFirstKeepsTheIncomingOrder) {
  std::vector<json> entries;
  for (int i = 1; i <= 10; ++i) {
    json org = json::object();
    // Only the boolean true pins. The text "true" of entry 4 and the number 1 of entry 5 do not,
    // and entry 6 has no organisation at all.
    if (i == 3 || i == 10) org["pinned"] = true;
    if (i == 4) org["pinned"] = "true";
    if (i == 5) org["pinned"] = 1;
    json entry{{"id", std::to_string(i)}};
    if (i != 6) entry["organization"] = org;
    entries.push_back(entry);
  }
  sort_pinned_first(entries);
  std::vector<std::string> order;
  for (const auto& e : entries) order.push_back(e["id"]);
  // Both groups keep their incoming order: 3 before 10, then the rest as they came. An unstable
  // sort could mix them.
  EXPECT_EQ(order, (std::vector<std::string>{"3", "10", "1", "2", "4", "5", "6", "7", "8", "9"}));

  json result{{"items", {json{{"id", "a"}}, json{{"id", 5}}, json("x"), json{{"id", "b"}}, json{{"id", "a"}}}}};
  // The call moves this forward past the item it returns; the loop would otherwise get the first
  // one for ever.
  size_t position = 0;
  std::vector<std::string> seen;
  while (auto id = next_unseen_item_id(result, position, {"b"})) seen.push_back(*id);
  // The number 5 as an id and the bare text are passed over, and b is in the seen list. The second
  // a comes back because the search does not add to that list; doing so is up to the caller.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "a"}));
}

TEST(Effort, AcceptedValues) {
  // Null and the empty text are valid and name no effort. The others must match exactly, so "LOW"
  // is refused.
  for (json ok : {json(nullptr), json(""), json("low"), json("xhigh"), json("ultra")}) EXPECT_TRUE(is_valid_effort(ok));
  for (json bad : {json("LOW"), json(1), json("minimal")}) EXPECT_FALSE(is_valid_effort(bad));
}

TEST(MessageCodec, ObjectAndArrayForms) {
  Message m{"m1", "s1", std::nullopt, "user", "hi", json(5), json(nullptr)};
  auto encoded = encode_message(m);
  ASSERT_TRUE(encoded);
  // The keys come out in alphabetical order because the JSON library sorts them, which makes
  // comparing the whole text dependable. An absent parent is written as null.
  EXPECT_EQ(encoded->dump(), R"({"id":"m1","metadata":null,"parentId":null,"role":"user","sourceId":"s1","text":"hi","timestamp":5})");
  // Decoding is more lenient than encoding: an unknown member is ignored and a missing parentId
  // reads as no parent.
  json extra = *encoded;
  extra["attachments"] = {1};
  extra.erase("parentId");
  EXPECT_EQ(*decode_message(extra), m);
  // The array form has no names, so the order counts: id, source id, parent, role, text,
  // timestamp, metadata.
  EXPECT_EQ(*decode_message(json::array({"m1", "s1", nullptr, "user", "hi", 5, nullptr})), m);
  // In turn: an array with only six of the seven values, a null role, a number as parent, no
  // timestamp, and a bare text. A timestamp may hold any of several types but must be present,
  // unlike the parent.
  std::vector<json> bad = {
      json::array({"m1", "s1", nullptr, "user", "hi", 5}),
      json{{"id", "m1"}, {"sourceId", "s1"}, {"role", nullptr}, {"text", "t"}, {"timestamp", 1}, {"metadata", 1}},
      json{{"id", "m1"}, {"sourceId", "s1"}, {"role", "u"}, {"text", "t"}, {"parentId", 3}, {"timestamp", 1}, {"metadata", 1}},
      json{{"id", "m1"}, {"sourceId", "s1"}, {"role", "u"}, {"text", "t"}, {"metadata", 1}},
      json("m1"),
  };
  for (const auto& value : bad) EXPECT_FALSE(decode_message(value)) << value.dump();
  // An empty list is a valid list, while an object is refused and not read as empty.
  EXPECT_TRUE(decode_message_list(json::array())->empty());
  EXPECT_FALSE(decode_message_list(json::object()));
  json document = json::object();
  ASSERT_TRUE(encode_messages_member(document, {m, m}));
  EXPECT_EQ(document["messages"].size(), 2u);
}

}  // namespace
}  // namespace velmar::store::testing
