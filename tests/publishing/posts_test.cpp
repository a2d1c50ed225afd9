/*
 * Tests a post's life in the workspace store: the edits the window may make, the lists cut for
 * display, the phone's views, and the reading of proposals and local times from an agent's answer.
 * Records are written straight into the store, then changed or listed under the workspace lock and
 * compared with what was stored. Channels matter throughout, since the platform decides which
 * status may be set and the channel's name is shown beside the post.
 */
#include "publishing/posts.h"

#include "base/digest.h"
#include "publishing/phone_views.h"
#include "publishing/post_media.h"
#include "publishing/run_posts.h"
#include "publishing_fixture.h"

namespace velmar::publishing::testing {
namespace {

class PostsTest : public PublishingTest {
 protected:
  // The given fields replace whole top-level values of a plain draft on channel a. Writing an id
  // again starts that post afresh, which the table below relies on for "p".
  Json post(const std::string& id, Json fields = Json::object()) {
    Json record = {{"id", id}, {"kind", "post"}, {"channelId", "publish-channel:a"}, {"text", "t"},
                   {"media", Json::array()}, {"status", "draft"}, {"mediaDigest", ""}, {"createdAt", 1}};
    record.update(fields);
    write("attachments", record);
    return record;
  }
  // 777 is the clock handed to update_post(), so a test can expect that exact number as sentAt.
  Result<Json> update(const std::string& id, const Json& payload) {
    auto guard = lock();
    return update_post(guard.store(), id, payload, 777);
  }
};

// What the window may change on a post, one case a row.
TEST_F(PostsTest, TheWindowsEditsFollowTheStatusTable) {
  write("settings", channel("a"));
  write("settings", channel("r", {{"platform", "reddit"}, {"mode", "approve"}, {"credentials", {{"subreddit", "Quorvin"}}}}));
  struct Case {
    const char* what;
    Json start;
    Json payload;
    std::string message;  // "" = written
  };
  // A post that is sending, sent or without a status takes no edit at all, not even to its text.
  // The user may mark a post as sent only on the Reddit channel here, and "failed" cannot be set
  // by hand. Approval looks at the media, so a missing file stops it.
  const std::vector<Case> cases = {
      {"approve", Json::object(), {{"status", "approved"}}, ""},
      {"reject", {{"status", "approved"}}, {{"status", "rejected"}}, ""},
      {"failed again", {{"status", "failed"}}, {{"status", "approved"}}, ""},
      {"sending", {{"status", "sending"}}, {{"text", "x"}}, "This post was already published"},
      {"sent", {{"status", "sent"}}, {{"status", "draft"}}, "This post was already published"},
      {"no status", {{"status", nullptr}}, {{"text", "x"}}, "This post was already published"},
      {"set failed", Json::object(), {{"status", "failed"}}, "Invalid post status"},
      {"sent on x", Json::object(), {{"status", "sent"}}, "Invalid post status"},
      {"sent on reddit", {{"channelId", "publish-channel:r"}}, {{"status", "sent"}, {"url", "https://reddit.invalid/1"}}, ""},
      {"media gone", {{"media", {"/no/such/file.png"}}}, {{"status", "approved"}}, "Media file not found: /no/such/file.png"},
  };
  for (const Case& c : cases) {
    post("p", c.start);
    auto updated = update("p", c.payload);
    EXPECT_EQ(updated ? std::string() : updated.error().message, c.message) << c.what;
  }
  EXPECT_EQ(update("missing", Json::object()).error().message, "Post not found");

  post("p", {{"status", "draft"}, {"at", 10}, {"error", "old"}});
  // Long values are cut, to 5000 and 300 bytes here, while an unusable time is ignored: -5 leaves
  // the stored 10, as 1.5 does further down. Approval clears the old error and records the digest,
  // here that of no media.
  auto edited = update("p", {{"text", std::string(6000, 'a')}, {"at", -5}, {"title", std::string(400, 'b')}, {"status", "approved"}});
  ASSERT_TRUE(edited);
  EXPECT_EQ((*edited)["text"].get<std::string>().size(), 5000u);
  EXPECT_EQ((*edited)["title"].get<std::string>().size(), 300u);
  EXPECT_EQ((*edited)["at"], 10);
  EXPECT_EQ((*edited)["error"], nullptr);
  EXPECT_EQ((*edited)["mediaDigest"], sha256_hex(""));
  EXPECT_EQ(*read("attachments", "p"), *edited);
  EXPECT_EQ((*update("p", {{"at", 1.5}}))["at"], 10);

  post("r", {{"channelId", "publish-channel:r"}});
  auto sent = update("r", {{"status", "sent"}, {"url", "https://reddit.invalid/2"}});
  EXPECT_EQ((*sent)["sentAt"], 777);
  EXPECT_EQ((*sent)["url"], "https://reddit.invalid/2");
}

TEST_F(PostsTest, ListsAreNewestFirstAndCut) {
  // createdAt runs from 1 to 301, and "nodate" makes 302 records. The cut at 300 drops p0 and the
  // undated one, so p1 is last.
  for (int i = 0; i < 301; ++i) post("p" + std::to_string(i), {{"createdAt", i + 1}});
  post("nodate", {{"createdAt", "yesterday"}});
  std::vector<Json> all;
  {
    auto guard = lock();
    all = *list_posts(guard.store());
  }
  Json newest = newest_posts(all);
  ASSERT_EQ(newest.size(), 300u);
  EXPECT_EQ(newest[0]["id"], "p300");
  EXPECT_EQ(newest[299]["id"], "p1");
  // A short list stays under the cut, which lets the undated post show its place behind the dated
  // ones.
  all.resize(3);
  all.push_back(*read("attachments", "nodate"));
  EXPECT_EQ(newest_posts(all).back()["id"], "nodate");
}

// The phone's drafts and overview.
TEST_F(PostsTest, ThePhoneViews) {
  {
    // The inner scope gives the lock back before the records below are written.
    auto guard = lock();
    EXPECT_EQ(*list_draft_posts_for_phone(guard.store()), Json::array());
    EXPECT_EQ(*phone_publishing_overview(guard.store()), Json::parse(R"({"channels":[],"scheduled":[],"done":[]})"));
  }
  write("settings", channel("a", {{"name", "Shop"}}));
  std::string long_text;
  for (int i = 0; i < 5000; ++i) long_text += "\u00e9";
  post("d2", {{"at", 20}, {"text", long_text}});
  post("d1", {{"at", 10}, {"channelId", "publish-channel:gone"}});
  // The times fall from 1000 to 956, so s44 is the earliest of them. With "sending" at 0 there are
  // 46 scheduled posts, of which 30 are shown.
  for (int i = 0; i < 45; ++i) post("s" + std::to_string(i), {{"status", "approved"}, {"at", 1000 - i}});
  post("sending", {{"status", "sending"}, {"at", 0}});
  post("failed", {{"status", "failed"}, {"at", 500}});
  // Done posts are ordered by sentAt where there is one: 400 here comes after the failed post's
  // 500, although "at" is 1.
  post("sent", {{"status", "sent"}, {"at", 1}, {"sentAt", 400}});
  const Json d2 = *read("attachments", "d2");
  const Json shop = *read("settings", "publish-channel:a");
  auto guard = lock();
  Json drafts = *list_draft_posts_for_phone(guard.store());
  ASSERT_EQ(drafts.size(), 2u);
  EXPECT_EQ(drafts[0]["id"], "d1");
  EXPECT_EQ(drafts[0]["channel"], "");
  EXPECT_EQ(drafts[1]["channel"], "Shop");
  EXPECT_EQ(drafts[1]["text"], long_text);
  Json overview = *phone_publishing_overview(guard.store());
  // The whole value is compared, so a channel's credentials, project or daily limit reaching the
  // phone would fail here.
  EXPECT_EQ(overview["channels"], Json::parse(R"([{"id":"publish-channel:a","name":"Shop","platform":"discord","enabled":true,"mode":"auto"}])"));
  ASSERT_EQ(overview["scheduled"].size(), 30u);
  EXPECT_EQ(overview["scheduled"][0]["id"], "sending");
  EXPECT_EQ(overview["scheduled"][1]["id"], "s44");
  EXPECT_EQ(overview["done"][0]["id"], "failed");
  EXPECT_EQ(overview["done"][1]["id"], "sent");
  const Json& item = overview["done"][0];
  std::vector<std::string> keys;
  for (auto it = item.begin(); it != item.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(item.size(), 11u);
  EXPECT_EQ(phone_post_item(d2, {shop})["text"].get<std::string>().size(),
            2400u);
}

// The block of proposals at the end of an answer.
TEST_F(PostsTest, TheProposalBlockReader) {
  EXPECT_EQ(*read_post_proposals("Here.\n```velmar-posts\n[{\"channel\":\"Shop\"}]\n```\n```velmar-posts\n[]\n```"),
            Json::parse(R"([{"channel":"Shop"}])"));
  for (const char* none : {"no block", "```velmar-posts\n[1]", "```velmar-posts\n{\"a\":1}\n```", "```velmar-posts\nnot json\n```",
                           "```velmar-posts\n[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\n```"})
    EXPECT_FALSE(read_post_proposals(none)) << none;
  // 08:00 at 60 minutes ahead of UTC is 07:00 UTC, hence the 3600 seconds taken off; the spaces
  // around the text do no harm.
  EXPECT_EQ(parse_local_post_time(60, " 2027-05-10 08:00 "), 1'809'936'000u - 3600u);
  EXPECT_FALSE(parse_local_post_time(60, "2027-02-30 08:00"));
  EXPECT_FALSE(parse_local_post_time(60, "2027-05-10 24:00"));
  // 01:00 at two hours ahead is 23:00 UTC on the last day of 1969, 3600 seconds before zero, which
  // an unsigned time cannot hold.
  EXPECT_FALSE(parse_local_post_time(120, "1970-01-01 01:00"));
}

}  // namespace
}  // namespace velmar::publishing::testing
