// The history tools over an in-memory workspace, and the server over a real
// workspace file opened read-only by the executable.
#include <gtest/gtest.h>

#include <map>

#include "mcp_child.h"
#include "platform/keystore.h"
#include "store/store.h"
#include "support/test_support.h"
#include "tools/history_tool.h"

namespace velmar::tools {
namespace {

using nlohmann::json;
using velmar::testing::TempDir;

// Conversations newest last, as rows are inserted.
class MemoryHistory final : public HistoryStore {
 public:
  // A chat as the store would return it. Tests change single fields to make it archived or
  // team-internal; an empty payload optional means no payload was found.
  struct Chat {
    std::string id;
    json organization;
    std::optional<json> payload = json::object();
    json header = json::object();
    json messages = json::array();
  };
  // Insertion order carries meaning: the listing walks this vector backwards, so the chat added
  // last counts as the newest.
  std::vector<Chat> chats;
  std::map<std::string, json> projects;
  bool fail_listing = false;

  // The returned reference points into the vector and is valid only until the next add, which may
  // reallocate. Callers therefore change the chat in the same statement.
  Chat& add(const std::string& id, const std::string& project, json messages) {
    chats.push_back(Chat{id, json{{"archived", false}, {"projectId", project}, {"title", ""}}, json::object(),
                         json{{"title", "Title " + id}, {"provider", "codex"}}, std::move(messages)});
    return chats.back();
  }
  Chat* find(const std::string& id) {
    for (auto& c : chats) {
      if (c.id == id) return &c;
    }
    return nullptr;
  }
  // An unknown id gets default values here instead of an error, while loading its messages below
  // fails.
  Result<json> read_conversation_organization(const std::string& id) override {
    auto* c = find(id);
    return c ? c->organization : json{{"archived", false}, {"projectId", ""}, {"title", ""}};
  }
  Result<std::optional<json>> read_conversation_payload(const std::string& id) override {
    auto* c = find(id);
    return c ? c->payload : std::nullopt;
  }
  Result<json> load_conversation_messages(const std::string& id) override {
    auto* c = find(id);
    if (!c) return fail("Local database operation failed; data was not reset");
    return json{{"header", c->header}, {"messages", c->messages}};
  }
  Result<std::vector<std::string>> list_conversation_ids_newest_first() override {
    if (fail_listing) return fail("x");
    std::vector<std::string> ids;
    for (auto it = chats.rbegin(); it != chats.rend(); ++it) ids.push_back(it->id);
    return ids;
  }
  // A missing project is a successful result holding an empty optional, which keeps "not there"
  // apart from a failed read.
  Result<std::optional<json>> read_project(const std::string& id) override {
    auto it = projects.find(id);
    if (it == projects.end()) return std::optional<json>();
    return std::optional<json>(it->second);
  }
};

// The timestamp is JSON rather than a number so that a test can also pass null for a message
// without a time.
json msg(const std::string& role, const std::string& text, json timestamp) {
  return json{{"role", role}, {"text", text}, {"timestamp", timestamp}};
}

constexpr double kDay = 86400;
constexpr double kMar1 = 1'709'251'200;  // 2024-03-01 00:00:00 UTC

// Folds the tool's outcomes into one JSON value: a failure becomes an object with "error", a JSON
// answer is parsed, and a plain sentence comes back as a JSON string. Parsing runs with exceptions
// off, so a sentence is reported as discarded instead of throwing.
json search(MemoryHistory& h, const std::string& scope, const json& args, const std::string& excluded = "") {
  auto text = search_history_tool(h, scope, args, excluded);
  if (!text) return json{{"error", text.error().message}};
  auto doc = json::parse(*text, nullptr, false);
  return doc.is_discarded() ? json(*text) : doc;
}

// Result ids in ranked order. An error or a plain sentence also gives an empty list, so a test
// that cares which one it was must compare the value from search.
std::vector<std::string> ids_of(const json& result) {
  std::vector<std::string> ids;
  if (result.is_object() && result.contains("results")) {
    for (const auto& r : result["results"]) ids.push_back(r["id"]);
  }
  return ids;
}

TEST(HistoryWords, SplitAndSnippet) {
  EXPECT_EQ(history_query_words("is it ok"), std::vector<std::string>{});
  // Words need three characters here: x and it fall away, while fix and ½½½ stay. É is lowercased
  // but keeps its accent, so deploy and déploy remain separate words. Order follows the text, and
  // repeats are kept.
  EXPECT_EQ(history_query_words("Deploy, the DÉPLOY-x db2 fix_it ½½½"),
            (std::vector<std::string>{"deploy", "the", "déploy", "db2", "fix", "½½½"}));
  EXPECT_EQ(history_query_words("fix fix"), (std::vector<std::string>{"fix", "fix"}));

  std::string text = std::string(500, 'a') + "Needle\n\n  after";
  // The match ignores case. Of the 500 leading characters, 120 are kept before the match, and runs
  // of whitespace shrink to one space. Without words, as below, the snippet is the first 320
  // characters.
  std::string snippet = history_snippet(text, {"needle"});
  EXPECT_EQ(snippet, std::string(120, 'a') + "Needle after");
  EXPECT_EQ(history_snippet(std::string(1000, 'b'), {}), std::string(320, 'b'));

  // A tenth of a second before midnight still belongs to the same UTC day. One second before the
  // epoch must round down to the previous day, and a time too large for a calendar date gives a
  // fixed text.
  EXPECT_EQ(format_history_day(kMar1 + 86399.9), "2024-03-01");
  EXPECT_EQ(format_history_day(-1), "1969-12-31");
  EXPECT_EQ(format_history_day(1e300), "unknown date");
  // A value this large is read as milliseconds and divided down to seconds. An ISO text is
  // converted with its offset: 01:00 at +01:00 is midnight UTC. Unreadable or null times become 0.
  EXPECT_EQ(history_message_time(json(1'700'000'000'000LL)), 1'700'000'000);
  EXPECT_EQ(history_message_time(json("2024-03-01T01:00:00+01:00")), kMar1);
  EXPECT_EQ(history_message_time(json("yesterday")), 0);
  EXPECT_EQ(history_message_time(json(nullptr)), 0);
}

// Six chats hold the same text, so only scope, archive state, the team flag and the excluded id
// can decide what is found.
TEST(HistoryScope, VisibilityRules) {
  MemoryHistory h;
  h.add("mine", "p1", json::array({msg("user", "deploy notes", kMar1)}));
  h.add("archived", "p1", json::array({msg("user", "deploy notes", kMar1)})).organization["archived"] = true;
  h.add("team", "p1", json::array({msg("user", "deploy notes", kMar1)})).payload = json{{"teamInternal", true}};
  h.add("elsewhere", "p2", json::array({msg("user", "deploy notes", kMar1)}));
  h.add("loose", "", json::array({msg("user", "deploy notes", kMar1)}));
  h.add("current", "p1", json::array({msg("user", "deploy notes", kMar1)}));

  EXPECT_EQ(ids_of(search(h, "p1", {{"query", "deploy"}}, "current")), std::vector<std::string>{"mine"});
  // The "*" scope crosses projects and includes chats without one, but still leaves out archived
  // and team-internal chats. The empty scope below means only chats without a project.
  EXPECT_EQ(ids_of(search(h, "*", {{"query", "deploy"}}, "current")),
            (std::vector<std::string>{"loose", "elsewhere", "mine"}));
  EXPECT_EQ(ids_of(search(h, "", {{"query", "deploy"}})), std::vector<std::string>{"loose"});

  // The excluded conversation can still be read; invisible ones cannot.
  auto read = [&](const std::string& scope, const std::string& id) {
    return *read_conversation_tool(h, scope, {{"id", id}});
  };
  EXPECT_NE(read("p1", "current").find("\"shown\": \"1\u20131 of 1\""), std::string::npos);
  // Hidden and absent ids get the same sentence, so the answer does not reveal that a chat exists.
  for (const char* hidden : {"archived", "team", "elsewhere", "loose", "absent"}) {
    EXPECT_EQ(read("p1", hidden), "That conversation is not in the history you can see.") << hidden;
  }
  // A non-text id is an error, whereas a hidden chat is an ordinary answer.
  auto no_id = read_conversation_tool(h, "p1", {{"id", 5}});
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error().message, "Give the conversation id from search_history");
  h.fail_listing = true;
  // The store's own message "x" is replaced by a general one.
  EXPECT_EQ(search(h, "p1", {{"query", "deploy"}}), json({{"error", "History unavailable"}}));
}

TEST(HistorySearch, LimitsDaysAndNoWordsMode) {
  MemoryHistory h;
  for (int i = 0; i < 25; ++i) h.add("c" + std::to_string(i), "p", json::array({msg("user", "alpha", kMar1)}));
  // Whole numbers are clamped to 1 to 20, so 0 gives 1 and 50 gives 20. Text, negative and
  // fractional limits fall back to 10.
  auto count = [&](json limit) { return ids_of(search(h, "p", {{"query", "alpha"}, {"limit", limit}})).size(); };
  EXPECT_EQ(count(0), 1u);
  EXPECT_EQ(count(50), 20u);
  EXPECT_EQ(count("5"), 10u);
  EXPECT_EQ(count(-3), 10u);
  EXPECT_EQ(count(2.5), 10u);
  EXPECT_EQ(count(3), 3u);

  MemoryHistory d;
  // The three chats sit around one UTC day: the day before, its last second, and the first second
  // of the next day. The message with a null time counts as time 0.
  d.add("early", "p", json::array({msg("user", "work", kMar1 - kDay), msg("user", "work", nullptr)}));
  d.add("inside", "p", json::array({msg("user", "work", kMar1 + kDay - 1)}));
  d.add("late", "p", json::array({msg("user", "work", kMar1 + kDay)}));
  auto days = [&](json args) {
    args["query"] = "is it ok";  // only short words: no-words mode
    return ids_of(search(d, "p", args));
  };
  // Both days are inclusive, so the last second of March 1 matches and midnight after it does not.
  // Time 0 lies before the lower bound, so the undated message is out too.
  EXPECT_EQ(days({{"from", "2024-03-01"}, {"to", "2024-03-01"}}), std::vector<std::string>{"inside"});
  // "early" has two counted messages (one without a time), so it ranks first.
  EXPECT_EQ(days({{"from", "2024-02-30"}, {"to", "2024-03-01"}}), (std::vector<std::string>{"early", "inside"}));
  EXPECT_EQ(days({{"from", "yesterday"}}).size(), 3u);
  EXPECT_EQ(search(d, "p", {{"query", "work"}, {"from", "2030-01-01"}}),
            "No matching conversations in the history you can see. Try other words or a wider date range.");
}

TEST(HistorySearch, RankingEntryAndLatest) {
  MemoryHistory h;
  h.projects["p"] = json{{"name", "Alpha project"}};
  h.add("both-words", "p", json::array({msg("user", "the deploy failed", kMar1), msg("assistant", "rollback done", kMar1 + 10)}));
  h.add("one-word-twice", "p", json::array({msg("user", "deploy one", kMar1), msg("user", "deploy two", kMar1 + 5)}));
  h.add("old-tie", "p", json::array({msg("user", "deploy", kMar1 + 1)}));
  h.add("new-tie", "p", json::array({msg("user", "deploy", kMar1 + 1)}));
  h.add("newer-time", "p", json::array({msg("user", "deploy", kMar1 + 2)}));
  auto result = search(h, "p", {{"query", "deploy rollback"}});
  // both-words matches two different words and one-word-twice matches one word in two messages.
  // The other three match once and go by time, newest first; at the equal time kMar1 + 1 the more
  // recently listed chat wins.
  EXPECT_EQ(ids_of(result), (std::vector<std::string>{"both-words", "one-word-twice", "newer-time", "new-tie", "old-tie"}));

  const json& top = result["results"][0];
  // The range is written out even when both ends fall on the same day.
  EXPECT_EQ(top["date"], "2024-03-01 \u2013 2024-03-01");
  EXPECT_EQ(top["messages"], 2);
  EXPECT_EQ(top["project"], "Alpha project");
  EXPECT_EQ(top["source"], "codex");
  EXPECT_EQ(top["title"], "Title both-words");
  EXPECT_EQ(top["snippet"], "the deploy failed");
  // The snippet above comes from the first matching message and latest from the last. Its offset
  // is the zero-based message index, the same counting that read_conversation uses for its offset.
  EXPECT_EQ(top["latest"], json({{"date", "2024-03-01"}, {"offset", 1}, {"snippet", "rollback done"}}));
  // Position 2 is newer-time, whose single message is already the snippet, so latest is left out.
  EXPECT_FALSE(result["results"][2].contains("latest"));
  EXPECT_EQ(result["next"],
            "Call read_conversation with an id to read it. latest is the newest mention in that chat; for the current "
            "state of a long chat read from its offset.");
}

// A page holds up to 40 messages, each cut to 4000 characters. Offsets start at 0 but the shown
// range starts at 1, so offset 80 reads "81–100 of 100" and has no next offset.
TEST(HistoryRead, Pages) {
  MemoryHistory h;
  json messages = json::array();
  for (int i = 0; i < 100; ++i) messages.push_back(msg(i % 2 ? "assistant" : "user", std::string(5000, 'x'), kMar1));
  h.add("long", "p", messages);
  auto page = [&](json offset) { return json::parse(*read_conversation_tool(h, "p", {{"id", "long"}, {"offset", offset}})); };
  auto first = page(0);
  EXPECT_EQ(first["shown"], "1\u201340 of 100");
  EXPECT_EQ(first["nextOffset"], 40);
  EXPECT_EQ(first["messages"].size(), 40u);
  EXPECT_EQ(first["messages"][0]["text"].get<std::string>().size(), 4000u);
  EXPECT_EQ(first["title"], "Title long");
  auto last = page(80);
  EXPECT_EQ(last["shown"], "81\u2013100 of 100");
  EXPECT_TRUE(last["nextOffset"].is_null());
  // An offset at the end gives an empty page rather than an error, and an offset that is not a
  // number, as in the last check, starts from the beginning.
  auto past = page(100);
  EXPECT_EQ(past["shown"], "0 of 100");
  EXPECT_TRUE(past["messages"].empty());
  EXPECT_EQ(page("7")["shown"], "1\u201340 of 100");
}

TEST(HistoryServer, ServesARealWorkspaceReadOnly) {
  TempDir dir("tools-history");
  auto key = dir / "data.key";
  ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), key.c_str(), 1);
  store::reset_data_key_cache_for_tests();
  auto workspace = dir / "workspace.sqlite3";
  std::string chat_id;
  {
    // The store lives only inside this block, so it is closed again before the child process opens
    // the same file.
    auto opened = store::open_workspace_store(workspace);
    ASSERT_TRUE(opened) << opened.error().message;
    auto& ws = *opened;
    ASSERT_TRUE(store::write_entity(ws, store::EntityKind::accounts, json{{"id", "acc"}, {"provider", "openai"}}));
    ASSERT_TRUE(store::write_entity(ws, store::EntityKind::projects, json{{"id", "p1"}, {"name", "Alpha"}}));
    auto chat = store::create_native_chat(ws, "acc", "", "p1");
    ASSERT_TRUE(chat) << chat.error().message;
    chat_id = *chat;
    ASSERT_TRUE(store::append_chat_message(ws, chat_id, "user", "How do we deploy the gateway?", json::object()));
  }
  store::reset_data_key_cache_for_tests();
  platform::Environment env = {{std::string(platform::kDataKeyFileVariable), key.string()}};
  // The child is a separate process and gets the key path through its environment. The last
  // argument is the scope, here project p1, which is where the chat was created.
  auto ex = testing::exchange({"--history-mcp", workspace.string(), "p1"},
                              testing::lines({testing::tool_call(1, "search_history", {{"query", "gateway"}}),
                                              testing::tool_call(2, "read_conversation", {{"id", chat_id}}),
                                              testing::tool_call(3, "nope", json::object()),
                                              testing::request(4, "tools/list")}),
                              env);
  ASSERT_EQ(ex.answers.size(), 4u) << ex.raw_output << ex.error_output;
  auto found = json::parse(testing::result_text(ex.answers[0]));
  ASSERT_EQ(found["results"].size(), 1u) << found;
  EXPECT_EQ(found["results"][0]["project"], "Alpha");
  EXPECT_NE(testing::result_text(ex.answers[1]).find("How do we deploy the gateway?"), std::string::npos);
  // An unknown tool is answered with a protocol error under "error", not with a tool result, and
  // the server goes on to answer the next request.
  EXPECT_EQ(ex.answers[2]["error"]["message"], "Unknown tool: nope");
  EXPECT_EQ(ex.answers[3]["result"]["tools"].size(), 2u);

  // Without the key the server does not start, and it never makes one.
  auto missing_key = dir / "no.key";
  auto no_key = testing::exchange({"--history-mcp", workspace.string(), "*"}, "",
                                  {{std::string(platform::kDataKeyFileVariable), missing_key.string()}});
  auto search_answer = testing::exchange({"--history-mcp", workspace.string(), "*"},
                                         testing::tool_call(1, "search_history", {{"query", "gateway"}}) + "\n",
                                         {{std::string(platform::kDataKeyFileVariable), missing_key.string()}});
  // The firm requirement is that no key file appears. How the server refuses is left open below: a
  // failing exit code, no answer, or an error result each pass.
  EXPECT_FALSE(std::filesystem::exists(missing_key));
  EXPECT_TRUE(no_key.exit_code != 0 || search_answer.answers.empty() || testing::result_is_error(search_answer.answers[0]))
      << no_key.error_output;
  ::unsetenv(std::string(platform::kDataKeyFileVariable).c_str());
  // The variable is removed before the cached key is dropped, so later tests in this process
  // inherit neither.
  store::reset_data_key_cache_for_tests();
}

}  // namespace
}  // namespace velmar::tools
