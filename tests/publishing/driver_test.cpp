#include "publishing/driver.h"

#include <future>

#include "base/digest.h"
#include "publishing/post_media.h"
#include "publishing_fixture.h"

namespace velmar::publishing::testing {
namespace {

// A sender that records what it was given and answers as told.
class FakeSender final : public PostSender {
 public:
  Result<std::string> send(const PostToSend& item) override {
    std::lock_guard lock(mutex);
    sent.push_back(json_id(item.post));
    media_sizes.push_back(item.media.empty() ? 0 : item.media[0].size());
    if (hold) hold();
    if (!failure.empty()) return fail(failure);
    return "https://example.invalid/" + json_id(item.post);
  }
  static std::string json_id(const Json& post) { return post.value("id", ""); }
  std::mutex mutex;
  std::vector<std::string> sent;
  std::vector<uint64_t> media_sizes;
  std::string failure;
  std::function<void()> hold;
};

constexpr uint64_t kDay = 86'400;
// 2027-01-04 00:00 UTC.
constexpr uint64_t kMidnight = 1'799'020'800;

class DriverTest : public PublishingTest {
 protected:
  void SetUp() override {
    PublishingTest::SetUp();
    driver_.store = store_;
    driver_.sender = sender_;
    driver_.now = [this] { return now_.load(); };
    driver_.notify = [this](const std::string& title, const std::string& body, const Json& target) {
      notices_.push_back({{"title", title}, {"body", body}, {"target", target}});
    };
  }
  Json approved(const std::string& id, const std::string& channel_id, Json fields = Json::object()) {
    Json post = {{"id", id}, {"kind", "post"}, {"channelId", "publish-channel:" + channel_id}, {"text", "Hello  \n world"},
                 {"media", Json::array()}, {"status", "approved"}, {"mediaDigest", sha256_hex("")}, {"at", 0},
                 {"createdAt", 1}};
    post.update(fields);
    write("attachments", post);
    return post;
  }
  std::vector<std::string> planned(uint64_t now) {
    auto guard = lock();
    auto plan = plan_due_posts(guard.store(), now);
    EXPECT_TRUE(plan) << plan.error().message;
    std::vector<std::string> ids;
    for (const auto& item : *plan) ids.push_back(item.post["id"]);
    return ids;
  }
  Json pass(std::optional<int64_t> offset = std::nullopt) {
    auto result = send_post_and_record(driver_, offset);
    EXPECT_TRUE(result) << result.error().message;
    return result ? *result : Json();
  }

  std::shared_ptr<FakeSender> sender_ = std::make_shared<FakeSender>();
  SendDriver driver_;
  std::atomic<uint64_t> now_{kMidnight + 12 * 3600};
  std::vector<Json> notices_;
};

// Which approved posts are due: enabled channels, the rolling 24 hours,
// the local send time, exact times, the order by `at`.
TEST_F(DriverTest, ThePlannerKeepsTimesAndAllowances) {
  const uint64_t noon = kMidnight + 12 * 3600;
  write("settings", channel("a", {{"dailyLimit", 2}}));
  approved("p3", "a", {{"at", noon - 10}});
  approved("p1", "a", {{"at", noon - 30}});
  approved("p2", "a", {{"at", noon - 20}});
  EXPECT_EQ(planned(noon), (std::vector<std::string>{"p1", "p2"}));
  // Sends inside the last 24 hours count; one exactly 24 hours old does not;
  // one in the future does.
  write("attachments", {{"id", "s1"}, {"kind", "post"}, {"channelId", "publish-channel:a"}, {"status", "sent"}, {"sentAt", noon - kDay + 1}});
  EXPECT_EQ(planned(noon), std::vector<std::string>{"p1"});
  write("attachments", {{"id", "s1"}, {"kind", "post"}, {"channelId", "publish-channel:a"}, {"status", "sent"}, {"sentAt", noon - kDay}});
  EXPECT_EQ(planned(noon).size(), 2u);
  write("attachments", {{"id", "s1"}, {"kind", "post"}, {"channelId", "publish-channel:a"}, {"status", "sent"}, {"sentAt", noon + 50}});
  EXPECT_EQ(planned(noon), std::vector<std::string>{"p1"});

  // A future `at` holds even an exact post; a missing `at` is due at once.
  approved("future", "a", {{"at", noon + 60}, {"exact", true}});
  approved("noat", "a");
  {
    Json p = *read("attachments", "noat");
    p.erase("at");
    write("attachments", p);
  }
  EXPECT_EQ(planned(noon), std::vector<std::string>{"noat"});

  // Channels that send nothing.
  for (Json change : {Json{{"enabled", nullptr}}, Json{{"dailyLimit", "3"}}, Json{{"dailyLimit", nullptr}},
                      Json{{"platform", "reddit"}, {"credentials", {{"subreddit", "Quorvin"}}}}}) {
    write("settings", channel("b", change));
    approved("b1", "b");
    const std::vector<std::string> ids = planned(noon);
    EXPECT_TRUE(std::find(ids.begin(), ids.end(), "b1") == ids.end()) << change.dump();
  }
}

// The send time against the stored UTC offset.
TEST_F(DriverTest, SendTimesAreLocalTimes) {
  write("settings", channel("a", {{"sendTime", "09:30"}}));
  approved("p", "a");
  auto due_at = [&](uint64_t minute_of_utc_day, int64_t offset) {
    write("settings", {{"id", "local-time"}, {"utcOffsetMinutes", offset}});
    return !planned(kMidnight + minute_of_utc_day * 60).empty();
  };
  EXPECT_FALSE(due_at(8 * 60 + 29, 60));
  EXPECT_TRUE(due_at(8 * 60 + 30, 60));
  EXPECT_TRUE(due_at(22 * 60 + 59, 60));
  EXPECT_FALSE(due_at(23 * 60, 60));
  EXPECT_FALSE(due_at(14 * 60 + 29, -300));
  EXPECT_TRUE(due_at(14 * 60 + 30, -300));
  EXPECT_TRUE(due_at(24 * 60 + 4 * 60 + 59, -300));
  EXPECT_FALSE(due_at(24 * 60 + 5 * 60, -300));
  // No record: 60 minutes.
  {
    auto guard = lock();
    ASSERT_TRUE(store::delete_setting(guard.store(), "local-time"));
  }
  EXPECT_TRUE(!planned(kMidnight + (8 * 60 + 30) * 60).empty());
  // An exact post goes at any time; a channel time that does not read is none.
  approved("p", "a", {{"exact", true}});
  EXPECT_FALSE(planned(kMidnight + 60).empty());
  for (const char* odd : {"", "25:00", "9:30:00"}) {
    write("settings", channel("a", {{"sendTime", odd}}));
    approved("p", "a");
    EXPECT_FALSE(planned(kMidnight + 60).empty()) << odd;
  }
}

// A pass sends what is due through the sender, records and announces it;
// a failure is recorded with its message, secrets taken out.
TEST_F(DriverTest, APassSendsRecordsAndNotifies) {
  const fs::path picture = media_file("p.png", 100);
  write("settings", channel("a", {{"dailyLimit", 2}, {"name", "Shop"}}));
  approved("p1", "a", {{"at", 1}, {"media", {picture.string()}}, {"mediaDigest", *compute_post_media_digest({picture.string()})}});
  approved("p2", "a", {{"at", 2}});
  approved("p3", "a", {{"at", 3}});
  Json result = pass(120);
  EXPECT_EQ(result, Json::parse(R"([{"id":"p1","status":"sent"},{"id":"p2","status":"sent"}])"));
  EXPECT_EQ(sender_->sent, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(sender_->media_sizes[0], 100u);
  Json p1 = *read("attachments", "p1");
  EXPECT_EQ(p1["status"], "sent");
  EXPECT_EQ(p1["url"], "https://example.invalid/p1");
  EXPECT_EQ(p1["sentAt"], now_.load());
  EXPECT_EQ((*read("settings", "local-time"))["utcOffsetMinutes"], 120);
  ASSERT_EQ(notices_.size(), 2u);
  EXPECT_EQ(notices_[0]["title"], "Shop: post sent");
  EXPECT_EQ(notices_[0]["body"], "Hello world");
  EXPECT_EQ(notices_[0]["target"]["screen"], "promo");
  // Over the allowance: the third waits for the first send to be 24 hours old.
  EXPECT_EQ(pass(), Json::array());
  now_ += kDay;
  EXPECT_EQ(pass(), Json::parse(R"([{"id":"p3","status":"sent"}])"));

  // An offset beyond 840 minutes is not stored.
  pass(841);
  EXPECT_EQ((*read("settings", "local-time"))["utcOffsetMinutes"], 120);
  pass(-840);
  EXPECT_EQ((*read("settings", "local-time"))["utcOffsetMinutes"], -840);

  // A refusal echoing the channel's webhook token is recorded without it,
  // notified cut to 180 characters; notices switched off stay off.
  sender_->failure = "Discord post failed (HTTP 401): bad webhook secret-token-value " + std::string(300, 'x');
  approved("f1", "a", {{"at", 5}});
  EXPECT_EQ(pass(), Json::parse(R"([{"id":"f1","status":"failed"}])"));
  const std::string error = (*read("attachments", "f1"))["error"];
  EXPECT_EQ(error.find("secret-token-value"), std::string::npos);
  EXPECT_NE(error.find("bad webhook [hidden] xxx"), std::string::npos);
  EXPECT_EQ(notices_.back()["title"], "Shop: the post could not be sent");
  EXPECT_EQ(notices_.back()["body"].get<std::string>().size(), 180u);
  write("settings", {{"id", "run-notifications"}, {"enabled", false}});
  const size_t before = notices_.size();
  approved("f2", "a", {{"at", 6}});
  EXPECT_EQ(pass().size(), 1u);
  EXPECT_EQ(notices_.size(), before);
}

// Approval covers the media as they were: a file changed, swapped for a
// link or grown after approval is not sent; an approval without digest is
// not trusted.
TEST_F(DriverTest, MediaChangedAfterApprovalAreNotSent) {
  write("settings", channel("a"));
  const fs::path picture = media_file("p.png", 100);
  const std::string digest = *compute_post_media_digest({picture.string()});
  velmar::testing::write_file(picture, "edited");
  approved("edited", "a", {{"media", {picture.string()}}, {"mediaDigest", digest}});
  const fs::path other = media_file("o.png", 50);
  const std::string other_digest = *compute_post_media_digest({other.string()});
  fs::remove(other);
  fs::create_symlink(picture, other);
  approved("linked", "a", {{"media", {other.string()}}, {"mediaDigest", other_digest}});
  approved("unapproved", "a", {{"mediaDigest", ""}});
  pass();
  EXPECT_TRUE(sender_->sent.empty());
  EXPECT_EQ((*read("attachments", "edited"))["error"], "A file of this post changed after approval. Approve the post again.");
  EXPECT_EQ((*read("attachments", "linked"))["error"], "Cannot read " + other.string() + "; finish editing it and retry");
  EXPECT_EQ((*read("attachments", "unapproved"))["error"],
            "This post has no recorded approval of its media. Approve the post again.");
}

// A "sending" post left by an earlier run is never sent again by itself;
// one being sent by this process is left alone; a second pass while one
// runs answers [] at once.
TEST_F(DriverTest, StaleSendingIsRecoveredAndPassesDoNotOverlap) {
  write("settings", channel("a"));
  approved("cut", "a", {{"status", "sending"}});
  EXPECT_EQ(pass(), Json::array());
  Json cut = *read("attachments", "cut");
  EXPECT_EQ(cut["status"], "failed");
  EXPECT_EQ(cut["error"], std::string(kStaleSendingError));
  EXPECT_TRUE(notices_.empty());
  EXPECT_TRUE(sender_->sent.empty());

  approved("slow", "a");
  std::promise<void> entered, release;
  sender_->hold = [&] {
    entered.set_value();
    release.get_future().wait();
  };
  auto first = std::async(std::launch::async, [&] { return send_post_and_record(driver_, std::nullopt); });
  entered.get_future().wait();
  EXPECT_EQ((*read("attachments", "slow"))["status"], "sending");
  EXPECT_EQ(pass(), Json::array());  // the gate is taken
  // A second driver of the same process sees the id in flight only through
  // its own set: the real one shares one driver, so the post stays sending.
  EXPECT_EQ((*read("attachments", "slow"))["status"], "sending");
  release.set_value();
  auto done = first.get();
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, Json::parse(R"([{"id":"slow","status":"sent"}])"));
}

TEST_F(DriverTest, MailboxDraftsAreNotifiedAsDrafts) {
  write("settings", channel("g", {{"platform", "gmail"}, {"name", "Box"}}));
  approved("d", "g");
  pass();
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0]["title"], "Box: draft saved to the mailbox");
  EXPECT_EQ(notices_[0]["body"], "The message was not sent. Check it and send it from your mail.");
}

}  // namespace
}  // namespace velmar::publishing::testing
