// The posts a real finished run proposes in its answer, through the run
// engine with a fake agent program.
#include <gtest/gtest.h>

#include "base/digest.h"
#include "engine_fixture.h"
#include "publishing/agent_context.h"
#include "publishing/run_posts.h"
#include "store/data_key.h"

namespace velmar::engine::testing {
namespace {

// Builds the script for the fake agent: a thread start, one message holding the answer, and the
// end of the turn with its token usage. dump() turns the answer's line breaks into \n escapes, so
// a block of several lines still travels as one "out" line.
std::string answer_stream(const std::string& answer) {
  return "out {\"type\":\"thread.started\",\"thread_id\":\"0199a213-dddd-7800-8aa1-bbab2a035a53\"}\nout " +
         Json{{"type", "item.completed"}, {"item", {{"id", "i0"}, {"type", "agent_message"}, {"text", answer}}}}.dump() +
         "\nout {\"type\":\"turn.completed\",\"usage\":{\"input_tokens\":10,\"cached_input_tokens\":0,\"output_tokens\":2}}\n";
}

Json channel(const std::string& id, const std::string& name, Json fields = Json::object()) {
  Json record = {{"id", "publish-channel:" + id}, {"kind", "publish-channel"}, {"name", name}, {"platform", "discord"},
                 {"enabled", true}, {"mode", "auto"}, {"dailyLimit", 5}, {"credentials", {{"webhook", "w"}}}};
  record.update(fields);
  return record;
}

class RunPostsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    options_.run_posts = [](store::WorkspaceStore& store, const Json& task) {
      publishing::apply_run_posts(store, task, store::unix_now_secs());
    };
    install_engine();
    add_account("codex-1", "codex");
  }
  // The attachments table is filtered by kind, and a record without one counts as no post.
  std::vector<Json> posts() {
    std::vector<Json> out;
    for (Json& record : list("attachments"))
      if (record.value("kind", "") == "post") out.push_back(std::move(record));
    return out;
  }
};

TEST_F(RunPostsTest, AFinishedRunsBlockBecomesPosts) {
  // Each channel stands for one rule: published by itself, waiting for approval, switched off,
  // e-mail, YouTube, and "Elsewhere", which is enabled but missing from the writer's list.
  write("settings", channel("auto", "Shop"));
  write("settings", channel("ask", "News", {{"mode", "approve"}}));
  write("settings", channel("off", "Off", {{"enabled", false}}));
  write("settings", channel("mail", "Letters", {{"platform", "email"}, {"mode", "approve"}}));
  write("settings", channel("yt", "Tube", {{"platform", "youtube"}}));
  write("settings", channel("other", "Elsewhere"));
  write("settings", {{"id", "local-time"}, {"utcOffsetMinutes", 60}});
  // The marketing kit is the media studio's; this run goes without it.
  add_agent("writer", {{"name", "Writer"}, {"promotionKit", false},
                       {"publishChannels", {"publish-channel:auto", "publish-channel:ask", "publish-channel:off",
                                            "publish-channel:mail", "publish-channel:yt"}}});
  std::string chat = new_chat("codex-1", "writer");
  // Eight proposals, of which three become posts: the sale, the news and the second letter. The
  // others name a disabled channel or one the agent may not use, have only spaces as text, lack
  // the e-mail's subject, or offer YouTube neither a title nor media. One bad proposal does not
  // stop those after it. A channel may be named by its name or by its id.
  const std::string block = Json::array({
      {{"channel", "Shop"}, {"text", "  Sale today  "}, {"media", {"/etc/passwd.png"}}, {"placement", "story"},
       {"at", "2027-05-10 08:00"}},
      {{"channel", "publish-channel:ask"}, {"text", "Read this"}, {"at", "not a time"}},
      {{"channel", "Off"}, {"text", "never"}},
      {{"channel", "Elsewhere"}, {"text", "not allowed"}},
      {{"channel", "Shop"}, {"text", "   "}},
      {{"channel", "Letters"}, {"text", "Hello"}, {"to", "a@example.invalid"}},
      {{"channel", "Letters"}, {"text", "Hello"}, {"to", "a@example.invalid"}, {"subject", "Hi"}},
      {{"channel", "Tube"}, {"text", "no title"}},
  }).dump();
  scenario(answer_stream("Queued.\n```velmar-posts\n" + block + "\n```"));
  // Taken before the run starts, as the lower bound for a post whose time cannot be read.
  const uint64_t before = store::unix_now_secs();
  std::string id = create_run(chat, "codex-1", "writer", "Post about the sale");
  ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);

  // The run was told of its channels.
  const std::string request = task(id)["requestMessages"].dump();
  // The messages are searched in their JSON form, where a quote inside a string is written \", so
  // the pattern needs the backslash as well.
  EXPECT_NE(request.find("PUBLISHING: available channels and their delivery policies: \\\"Shop\\\" (discord, published automatically"),
            std::string::npos)
      << request.substr(0, 3000);
  EXPECT_EQ(request.find("Elsewhere"), std::string::npos);

  auto written = posts();
  // The posts are read by position, in the order the block proposed them.
  ASSERT_EQ(written.size(), 3u);
  const Json& sale = written[0];
  EXPECT_EQ(sale["channelId"], "publish-channel:auto");
  EXPECT_EQ(sale["text"], "Sale today");
  EXPECT_EQ(sale["status"], "approved");
  // Only files the run was given or made may go out: none here.
  EXPECT_EQ(sale["media"], Json::array());
  EXPECT_EQ(sale["mediaDigest"], sha256_hex(""));
  EXPECT_EQ(sale["placement"], "feed");  // no story on Discord
  // The stored offset of 60 minutes turns the local 08:00 into 07:00 UTC.
  EXPECT_EQ(sale["at"], 1'809'936'000u - 3600u);
  EXPECT_EQ(sale["agentId"], "writer");
  EXPECT_EQ(sale["taskId"], id);
  EXPECT_TRUE(sale["id"].get<std::string>().starts_with("post-"));
  const Json& news = written[1];
  EXPECT_EQ(news["status"], "draft");
  // A draft has no digest yet, while the approved sale above carries one, even for no media.
  EXPECT_EQ(news["mediaDigest"], "");
  // "not a time" does not drop the post; it gets a time no earlier than the start of the run.
  EXPECT_GE(news["at"].get<uint64_t>(), before);
  const Json& letter = written[2];
  EXPECT_EQ(letter["channelId"], "publish-channel:mail");
  EXPECT_EQ(letter["status"], "draft");  // e-mail always waits for the user
  EXPECT_EQ(letter["subject"], "Hi");
}

// A run that used the mail tools never files a post as approved.
TEST_F(RunPostsTest, MailToolsKeepPostsAsDrafts) {
  write("settings", channel("auto", "Shop"));
  add_agent("writer", {{"publishChannels", {"publish-channel:auto"}}});
  auto guard = lock();
  // The task is made by hand, without the engine. Its channel publishes by itself, so without the
  // mail tool in "activity" the post would be filed as approved, as the sale was above.
  Json task = {{"id", "t1"}, {"status", "completed"}, {"agentId", "writer"}, {"conversationId", "c"},
               {"activity", {{{"tool", "velmar_mail__read"}}}},
               {"output", "```velmar-posts\n[{\"channel\":\"Shop\",\"text\":\"x\"}]\n```"}};
  publishing::apply_run_posts(guard.store(), task, 100);
  // The same task as a team worker's: the count of one below shows that this second call adds no
  // post.
  task["teamStage"] = "worker";
  publishing::apply_run_posts(guard.store(), task, 100);
  auto all = store::list_entities(guard.store(), store::EntityKind::attachments);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0]["status"], "draft");
}

}  // namespace
}  // namespace velmar::engine::testing
