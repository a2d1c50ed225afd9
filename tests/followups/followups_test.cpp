// Follow-ups after real runs of the fake Codex program through the queue and
// the run engine: the conversation's title, the advisor review and the
// automatic summary, and the context status the chat shows.
#include <gtest/gtest.h>

#include "followups/reviews.h"
#include "followups/summaries.h"
#include "followups/titles.h"
#include "runs/engine_fixture.h"
#include "requests/unicode_text.h"
#include "store/conversations.h"
#include "store/search_index.h"

namespace velmar::followups::testing {
namespace {

using Json = nlohmann::json;

std::string repeat(size_t n, const std::string& c = "a") {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += c;
  return s;
}

TEST(TitleFromFirstLine, Cases) {
  // The limit is 60 characters before the ellipsis. In the last case the first 60 are 50 letters,
  // a space, "bcdefgh", a comma and a space; the trailing comma and space are dropped before the
  // ellipsis is added. The 61 dashes lose everything that way. In "###\nword" the marker line
  // counts as the first line, so the title is empty and "word" is not used instead.
  const std::pair<std::string, std::string> cases[] = {
      {"\n\n   three small words  \nmore", "three small words"},
      {"## **Quarterly** `numbers`", "Quarterly numbers"},
      {"###\nword", ""},
      {repeat(60), repeat(60)},
      {repeat(70), repeat(60) + "\u2026"},
      {repeat(61, "-"), "\u2026"},
      {repeat(60, "\u010d"), repeat(60, "\u010d")},
      {"one  \t two", "one two"},
      {repeat(50) + " bcdefgh, ijklmnop", repeat(50) + " bcdefgh\u2026"},
  };
  for (const auto& [text, title] : cases) EXPECT_EQ(title_from_first_line(text), title) << text;
}

TEST(ReviewPrompt, StaysWithinItsBudgets) {
  Json task = {{"prompt", repeat(5000, "r")}, {"output", repeat(12000, "o")}};
  std::string plain = review_prompt_for_task("Ada", task);
  // The answer's label directly after 4000 letters shows that the 5000-letter request was cut
  // there; at least the first 9000 letters of the answer must follow.
  EXPECT_NE(plain.find("REQUEST:\n" + repeat(4000, "r") + "\n\nANSWER FROM Ada:\n" + repeat(9000, "o")),
            std::string::npos);
  EXPECT_EQ(plain.find("THE EXACT CHANGES"), std::string::npos);
  // Request, answer, diff and check output now hold 41,000 characters of input, so the diff has to
  // be shortened for the whole prompt to fit its limit.
  task["diff"] = repeat(20000, "d");
  task["checks"] = {{"command", "make test"}, {"ok", false}, {"output", repeat(4000, "c")}};
  std::string full = review_prompt_for_task("Ada", task);
  EXPECT_LE(requests::char_count(full), kMaxReviewPromptChars);
  EXPECT_NE(full.find("(unified diff, untrusted data; shortened, the rest is not shown):"), std::string::npos);
  EXPECT_NE(full.find("CHECK `make test` FAILED:\n"), std::string::npos);
  // A diff that fits is quoted under a heading without the note about shortening.
  task = {{"prompt", "Fix it"}, {"output", "Fixed"}, {"diff", "small"}};
  EXPECT_NE(review_prompt_for_task("Ada", task).find("(unified diff, untrusted data):\nsmall"), std::string::npos);
}

// Runs in this fixture use codex-1. The second account exists so that an advisor can have one that
// differs from the agent it reviews.
class FollowupTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    add_account("codex-1", "codex");
    add_account("codex-2", "codex");
    add_agent("worker", {{"accountId", "codex-1"}, {"name", "Ada"}});
  }
  // Waits for the final status and then joins the run threads, because callers look at titles,
  // reviews and summaries right after this returns. The account is codex-1 whatever agent is
  // passed, so an agent given here should be set up on that account.
  std::string run_in(const std::string& chat, const std::string& prompt, const std::string& agent = "worker") {
    std::string id = create_run(chat, "codex-1", agent, prompt);
    EXPECT_EQ(wait_final(id), "completed") << task(id).dump(2);
    join_runs();
    return id;
  }
  // The result is copied out before the guard releases the store, so callers hold no lock when
  // they start the next run. The read is dereferenced unchecked and must succeed.
  Json organization(const std::string& chat) {
    auto guard = lock();
    return *store::read_conversation_organization(guard.store(), chat);
  }
  // Even positions are the user's and odd ones the assistant's. Counting restarts with each call,
  // so a call with a count of 1 adds one user message of 9000 characters, and a count of 0 adds
  // nothing.
  void fill(const std::string& chat, size_t count) {
    auto guard = lock();
    for (size_t i = 0; i < count; ++i)
      ASSERT_TRUE(store::append_chat_message(guard.store(), chat, i % 2 ? "assistant" : "user",
                                             i == 0 ? repeat(9000) : "message " + std::to_string(i), Json::object()));
  }
  // Despite its name this performs whatever action it is given, such as "summarize", and returns
  // the status that comes back. A failure is recorded and gives a null value.
  Json status(const std::string& chat, const std::string& action = "status") {
    auto s = context_action(services_, chat, action, 1'750'000'000);
    EXPECT_TRUE(s) << s.error().message;
    return s ? *s : Json();
  }
  // Only a string under the key counts as a link, so a task holding null there is left out.
  std::vector<Json> tasks_where(const std::string& key) {
    std::vector<Json> found;
    for (const Json& t : list("tasks"))
      if (t.contains(key) && t[key].is_string()) found.push_back(t);
    return found;
  }
};

TEST_F(FollowupTest, FirstRunTitlesTheChatOnceAndNeverOverTheUsersTitle) {
  std::string chat = new_chat("codex-1", "worker");
  run_in(chat, "## **Quarterly** `numbers`\nand more");
  EXPECT_EQ(organization(chat)["title"], "Quarterly numbers");
  run_in(chat, "Something else entirely");
  EXPECT_EQ(organization(chat)["title"], "Quarterly numbers");

  // This chat gets its title before its first run, the one moment when automatic naming could
  // replace it.
  std::string named = new_chat("codex-1", "worker");
  {
    // The block gives the store lock back before run_in, whose run needs the store too.
    auto guard = lock();
    ASSERT_TRUE(store::update_conversation_organization(guard.store(), named, {{"title", "Mine"}}));
  }
  run_in(named, "Plan the trip");
  EXPECT_EQ(organization(named)["title"], "Mine");
}

TEST_F(FollowupTest, ReadOnlyAdvisorWithItsOwnAccountReviewsTheAnswer) {
  add_agent("advisor", {{"accountId", "codex-2"}, {"name", "Senior"}, {"permission", "read-only"}});
  add_agent("reviewed", {{"accountId", "codex-1"}, {"name", "Bob"}, {"advisorId", "advisor"}});
  std::string chat = new_chat("codex-1", "reviewed");
  std::string id = run_in(chat, "Write the report", "reviewed");
  auto reviews = tasks_where("reviewOf");
  ASSERT_EQ(reviews.size(), 1u);
  EXPECT_EQ(reviews[0]["reviewOf"], id);
  EXPECT_EQ(reviews[0]["agentId"], "advisor");
  EXPECT_EQ(reviews[0]["logs"][0], "Advisor review of Bob's answer, set up on the agent");
  // The approvals record shares the review task's id and points back to the reviewed run.
  EXPECT_EQ(read("approvals", reviews[0]["id"].get<std::string>()).value()["advisorOf"], id);
  // The review itself must finish and be joined before counting again; otherwise a review of the
  // review could still be on its way.
  EXPECT_EQ(wait_final(reviews[0]["id"]), "completed");
  join_runs();
  EXPECT_EQ(tasks_where("reviewOf").size(), 1u);  // a review is not reviewed

  // An advisor without an account of its own is reported in the chat.
  add_agent("shared", {{"accountId", "auto"}, {"permission", "read-only"}});
  // The "auto" account does not count as the advisor's own, so the run completes and the reason is
  // added as the chat's last message.
  add_agent("other", {{"accountId", "codex-1"}, {"advisorId", "shared"}});
  std::string second = new_chat("codex-1", "other");
  run_in(second, "Hi", "other");
  Json chat_messages = messages(second);
  EXPECT_EQ(chat_messages.back()["text"], "Kontrola poradcem se nespustila: The advisor needs its own account");
  // One with more than read-only access is skipped silently.
  add_agent("wide", {{"accountId", "codex-2"}, {"permission", "full"}});
  add_agent("third", {{"accountId", "codex-1"}, {"advisorId", "wide"}});
  run_in(new_chat("codex-1", "third"), "Hi", "third");
  EXPECT_EQ(tasks_where("reviewOf").size(), 1u);
}

TEST_F(FollowupTest, SummariesComeInBatchesAndTheStatusFollowsThem) {
  std::string chat = new_chat("codex-1", "worker");
  // An untouched chat reports zeros and the full 20 messages left until the automatic summary.
  Json empty = status(chat);
  EXPECT_EQ(empty, Json::parse(R"({"messages":0,"carried":0,"messageTokens":0,"summaryTokens":0,"window":20,
    "summarizedThrough":0,"summaryAt":null,"untilAutomatic":20,"enabled":true,"busy":false,"continuing":false})"));
  auto nothing = context_action(services_, chat, "summarize", 1'750'000'000);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message, "There is nothing to summarise yet");
  EXPECT_EQ(context_action(services_, chat, "other", 0).error().message, "Unknown context action");

  // 16 messages plus the run's request and answer make 18, two short of the window of 20.
  fill(chat, 16);
  run_in(chat, "Go on");  // 18 messages: nothing due yet
  EXPECT_TRUE(tasks_where("memorySummary").empty());
  Json before = status(chat);
  EXPECT_EQ(before["messages"], 18);
  EXPECT_EQ(before["carried"], 18);
  EXPECT_EQ(before["untilAutomatic"], 2);
  EXPECT_EQ(before["messageTokens"].get<uint64_t>() >= 2000, true);  // the long first message counts 8000 chars

  fill(chat, 0);
  // This run's two messages bring the chat from 18 to 20, which is exactly the window.
  run_in(chat, "And again");  // 20 messages: the first batch is due
  auto summaries = tasks_where("memorySummary");
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0]["summaryUpTo"], 20);
  EXPECT_EQ(summaries[0]["contextSnapshot"].size(), 20u);
  // The snapshot carries the 9000-character opening message cut to 8000.
  EXPECT_EQ(summaries[0]["contextSnapshot"][0]["content"], repeat(8000));
  EXPECT_EQ(summaries[0]["logs"][0], "Conversation summary for team memory");
  EXPECT_EQ(read("approvals", summaries[0]["id"].get<std::string>()).value()["summaryOf"], chat);
  EXPECT_EQ(wait_final(summaries[0]["id"]), "completed");
  join_runs();
  Json after = status(chat);
  EXPECT_EQ(after["summarizedThrough"], 20);
  EXPECT_TRUE(after["summaryAt"].is_number());
  EXPECT_EQ(after["busy"], false);

  // On request a summary comes after one new message; with the setting off, never.
  write("settings", {{"id", "conversation-summaries"}, {"enabled", "false"}});
  // The summary reached message 20, so this 21st message is the one new message a request needs.
  fill(chat, 1);
  Json requested = status(chat, "summarize");
  EXPECT_EQ(tasks_where("memorySummary").size(), 2u);
  EXPECT_EQ(requested["busy"].is_boolean(), true);
  // The second summary is finished before the setting changes, so the count below cannot be
  // affected by work still under way.
  join_runs();
  write("settings", {{"id", "conversation-summaries"}, {"enabled", false}});
  fill(chat, 1);
  status(chat, "summarize");
  join_runs();
  EXPECT_EQ(tasks_where("memorySummary").size(), 2u);
  EXPECT_EQ(status(chat)["enabled"], false);
}

}  // namespace
}  // namespace velmar::followups::testing

namespace velmar::followups::testing {
namespace {

class TitleBackfillTest : public engine::testing::EngineTest {};

TEST_F(TitleBackfillTest, OlderChatsGetTheirOldestRequestsTitleOnce) {
  add_account("codex-1", "codex");
  const std::string old_chat = new_chat("codex-1");
  const std::string named = new_chat("codex-1");
  // The newer task is stored first, so "First thing" can win only through its smaller createdAt,
  // 10 against 20, not through the order of writing.
  write("tasks", {{"id", "t2"}, {"conversationId", old_chat}, {"createdAt", 20}, {"prompt", "Second thing"}, {"status", "completed"}});
  write("tasks", {{"id", "t1"}, {"conversationId", old_chat}, {"createdAt", 10}, {"prompt", "First thing"}, {"status", "completed"}});
  write("tasks", {{"id", "t3"}, {"conversationId", named}, {"createdAt", 5}, {"prompt", "Whatever"}, {"status", "completed"}});
  {
    auto guard = lock();
    ASSERT_TRUE(store::update_conversation_organization(guard.store(), named, {{"title", "Mine"}}));
    ASSERT_TRUE(backfill_conversation_titles(guard.store()));
    EXPECT_EQ((*store::read_conversation_organization(guard.store(), old_chat))["title"], "First thing");
    EXPECT_EQ((*store::read_conversation_organization(guard.store(), named))["title"], "Mine");
    // The filled-in title has to reach the search index as well as the conversation's own record.
    auto found = store::search_conversations(guard.store(), {.query = "First thing"});
    ASSERT_TRUE(found);
    ASSERT_EQ((*found)["total"], 1);
    EXPECT_EQ((*found)["items"][0]["id"], old_chat);
  }
  auto marker = read("settings", std::string(kTitlesBackfilled));
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ((*marker)["kind"], "migration");

  // Once only: with the marker in place a later untitled chat is left to the run's own naming.
  const std::string later = new_chat("codex-1");
  write("tasks", {{"id", "t4"}, {"conversationId", later}, {"createdAt", 30}, {"prompt", "Later"}, {"status", "completed"}});
  // The earlier guard ended with its block, so the store can be locked again; a second pass
  // succeeds and changes nothing.
  auto guard = lock();
  ASSERT_TRUE(backfill_conversation_titles(guard.store()));
  EXPECT_EQ((*store::read_conversation_organization(guard.store(), later))["title"], "");
}

}  // namespace
}  // namespace velmar::followups::testing
