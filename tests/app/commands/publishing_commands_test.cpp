// publish_action through the dispatcher on a real sealed workspace, and the
// send driver as the window starts it with the schedules.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "../setup/fake_app.h"
#include "app/commands/mail_commands.h"
#include "app/dispatcher/install.h"
#include "base/digest.h"
#include "health/workspace_services.h"
#include "media/planning_tools.h"
#include "platform/keystore.h"
#include "publishing/command.h"
#include "publishing/post_media.h"
#include "schedules/services.h"
#include "store/entities.h"
#include "store/store.h"
#include "support/loopback.h"
#include "support/test_support.h"

namespace velmar::app {
namespace {
namespace fs = std::filesystem;
using velmar::testing::FakeApp;
using velmar::testing::TempDir;

// Runs publish_action against a store in a temporary folder, with the platforms redirected to a
// closed local port so that a send or check fails at once and in a known way. SetUp does not start
// publishing: a test calls start() itself, after writing whatever records the first pass is meant
// to find.
class PublishAction : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir_ / "data.key").c_str(), 1);
    // The platforms are reached at a loopback port where nothing listens.
    velmar::testing::LoopbackListener closed = velmar::testing::listen_on_loopback();
    ::close(closed.fd);
    ::setenv("VELMAR_TEST_PUBLISHING_CONNECT", ("127.0.0.1:" + std::to_string(closed.port)).c_str(), 1);
    // Empties the cached key after the variable has changed and before the store is opened, so
    // that the store is opened with this test's key.
    store::reset_data_key_cache_for_tests();
    auto opened = store::open_workspace_store(dir_ / "workspace.sqlite3");
    ASSERT_TRUE(opened) << opened.error().message;
    services_ = std::make_shared<health::WorkspaceServices>(health::new_workspace_services(std::move(*opened), dir_.path()));
    app_.state().manage(services_);
    // This dispatcher belongs to the fixture and starts without commands, so they are registered
    // here before it is attached to the app.
    register_all_commands(d_);
    d_.attach(app_);
  }
  void TearDown() override {
    ::unsetenv(std::string(platform::kDataKeyFileVariable).c_str());
    ::unsetenv("VELMAR_TEST_PUBLISHING_CONNECT");
    // The key file goes away with the temporary folder, so the cached key must not reach the next
    // test.
    store::reset_data_key_cache_for_tests();
  }
  // The window's publishing as start-up makes it, over these services.
  std::shared_ptr<schedules::ScheduleServices> start() {
    auto schedules = std::make_shared<schedules::ScheduleServices>();
    schedules->requests = std::make_shared<requests::RequestServices>();
    schedules->requests->root = dir_.path();
    // The schedules share the store the commands use, so records written by the test, the commands
    // and the driver are seen by each other.
    schedules->requests->store = services_->store;
    schedules->requests->emit = [this](const std::string& event, const Json& payload) { app_.emit(event, payload); };
    schedules->notify = [this](const std::string& title, const std::string& body, const Json&) {
      // The lock lets a notice come in from a thread other than the test's. Title and body are
      // joined with " | " so that a test can compare one string.
      std::lock_guard lock(notices_mutex_);
      notices_.push_back(title + " | " + body);
    };
    start_publishing(app_, *schedules);
    return schedules;
  }
  // Blocks until the callback has delivered the reply, then returns it. The lambda refers to the
  // local promise, which therefore has to outlive the call.
  Result<Json> publish(const std::string& action, Json payload = Json::object()) {
    std::promise<Result<Json>> p;
    auto f = p.get_future();
    EXPECT_TRUE(d_.dispatch("publish_action", {{"action", action}, {"payload", std::move(payload)}},
                            [&](Result<Json> r) { p.set_value(std::move(r)); }));
    return f.get();
  }
  // Gives the error message, or "<ok>" when the action succeeded, so one string comparison covers
  // both outcomes and an unexpected success shows up in the failure text.
  std::string error(const std::string& action, Json payload = Json::object()) {
    auto r = publish(action, std::move(payload));
    return r ? "<ok>" : r.error().message;
  }
  // Writes straight to the store, past the checks of publish_action, which is how the tests create
  // states the commands would refuse. The lock is released on return. An ASSERT that fails here
  // ends only this helper, not the calling test.
  void write(std::string_view kind, const Json& record) {
    auto guard = store::lock_workspace(services_->store);
    ASSERT_TRUE(guard);
    ASSERT_TRUE(store::write_entity(guard->store(), kind, record));
  }
  // Returns a copy of the record, or a null Json when it is missing or cannot be read, so a caller
  // can test for presence with is_null().
  Json read(std::string_view kind, std::string_view id) {
    auto guard = store::lock_workspace(services_->store);
    auto record = store::read_entity(guard->store(), kind, id);
    return record && *record ? **record : Json();
  }
  // Waits (bounded) until the post has the status.
  bool wait_status(const std::string& id, const std::string& status) {
    // Reads every 20 ms for up to 20 seconds, taking the workspace lock anew for each read so that
    // the driver can write in between.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20); std::chrono::steady_clock::now() < until;) {
      if (read("attachments", id).value("status", "") == status) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  TempDir dir_{"velmar publish action"};
  FakeApp app_;
  Dispatcher d_;
  std::shared_ptr<health::WorkspaceServices> services_;
  std::mutex notices_mutex_;
  std::vector<std::string> notices_;
};

// One story in which later steps need the earlier ones: the channel saved first is the one the
// posts name, the approval makes post-1 ready for the tick, and the failed send leaves the post
// that must outlive the channel.
TEST_F(PublishAction, ChannelsAndPostsThroughTheWindowsCommand) {
  auto schedules = start();
  const Json discord = {{"id", "publish-channel:d1"}, {"name", "Community"}, {"platform", "discord"}, {"projectId", "p1"},
                        {"mode", "approve"}, {"dailyLimit", 2},
                        {"credentials", {{"webhook", "https://discord.com/api/webhooks/1/very-secret-token"}}}};
  auto saved = publish("saveChannel", {{"value", discord}});
  ASSERT_TRUE(saved) << saved.error().message;
  // Replies carry the word "saved" in place of the credential. The search through the whole dump
  // below makes sure the token does not leak through another field either.
  EXPECT_EQ((*saved)["credentials"]["webhook"], "saved");
  Json listed = *publish("channels");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["credentials"]["webhook"], "saved");
  EXPECT_EQ(listed.dump().find("very-secret-token"), std::string::npos);
  // A hand-edited record with an http webhook is refused when saved again.
  Json edited = listed[0];
  edited["credentials"]["webhook"] = "http://discord.com/api/webhooks/1/x";
  EXPECT_NE(error("saveChannel", {{"value", edited}}).find("The Discord webhook address looks like"), std::string::npos);
  // The check asks the platform itself.
  EXPECT_EQ(error("testChannel", {{"id", "publish-channel:d1"}}), "Discord is unreachable");
  EXPECT_EQ(error("testChannel", {{"id", "publish-channel:none"}}), "Channel not found");

  // A proposed draft, approved with its media digest, sent by a tick.
  const fs::path picture = dir_ / "photo.png";
  // The bytes are not a real picture, yet showMedia is expected to answer true for this file.
  velmar::testing::write_file(picture, "png bytes");
  write("attachments", {{"id", "post-1"}, {"kind", "post"}, {"channelId", "publish-channel:d1"}, {"text", "Hello"},
                        {"media", {picture.string()}}, {"status", "draft"}, {"mediaDigest", ""}, {"at", 0}, {"createdAt", 5}});
  // The path has to be one of the post's own media entries; being readable on disk is not enough.
  EXPECT_EQ(error("showMedia", {{"id", "post-1"}, {"path", "/etc/passwd"}}), "This file does not belong to the post");
  EXPECT_EQ(*publish("showMedia", {{"id", "post-1"}, {"path", picture.string()}}), true);
  const fs::path link = dir_ / "link.png";
  // The link is listed in post-2 and leads to a picture that was shown a moment ago, but it is
  // still refused because it is a symbolic link.
  fs::create_symlink(picture, link);
  write("attachments", {{"id", "post-2"}, {"kind", "post"}, {"channelId", "publish-channel:d1"}, {"text", "x"},
                        {"media", {link.string(), "/tmp/notes.txt"}}, {"status", "draft"}, {"createdAt", 1}});
  EXPECT_EQ(error("showMedia", {{"id", "post-2"}, {"path", link.string()}}), "Cannot show the file");
  EXPECT_EQ(error("showMedia", {{"id", "post-2"}, {"path", "/tmp/notes.txt"}}), "Unsupported media type: notes.txt");
  // "failed" and "sent" are outcomes of a send and cannot be set by hand, while "approved" can.
  EXPECT_EQ(error("updatePost", {{"id", "post-1"}, {"status", "failed"}}), "Invalid post status");
  EXPECT_EQ(error("updatePost", {{"id", "post-1"}, {"status", "sent"}}), "Invalid post status");
  Json approved = *publish("updatePost", {{"id", "post-1"}, {"status", "approved"}, {"text", "Hello there"}});
  // Approval fills in the digest, which was "" in the draft, from the media files as they are at
  // that moment.
  EXPECT_EQ(approved["mediaDigest"], *publishing::compute_post_media_digest({picture.string()}));
  // post-1, created at 5, is listed ahead of post-2, created at 1.
  EXPECT_EQ((*publish("posts"))[0]["text"], "Hello there");

  // Only post-1 is in the answer: it is approved and its time, 0, has passed, while post-2 is
  // still a draft. The send ends in "failed" because the port is closed.
  Json ticked = *publish("tick", {{"utcOffsetMinutes", 120}});
  EXPECT_EQ(ticked, Json::parse(R"([{"id":"post-1","status":"failed"}])"));
  EXPECT_EQ(read("attachments", "post-1")["error"], "Discord is unreachable");
  EXPECT_EQ(read("settings", "local-time")["utcOffsetMinutes"], 120);
  bool announced = false;
  for (const auto& [event, payload] : app_.events()) announced = announced || event == "halyx:posts-recorded";
  EXPECT_TRUE(announced);
  // A fractional offset does not make the tick fail.
  EXPECT_EQ(error("tick", {{"utcOffsetMinutes", 1.5}}), "<ok>");

  // Deleting a channel clears it from every agent and leaves its posts.
  write("agents", {{"id", "a1"}, {"name", "A"}, {"publishChannels", {"publish-channel:d1", "publish-channel:x", "publish-channel:d1"}}});
  // An id without the full "publish-channel:" prefix is invalid, unlike "publish-channel:none"
  // above, which is well formed but not found.
  EXPECT_EQ(error("deleteChannel", {{"id", "publish-chan"}}), "Invalid channel");
  EXPECT_EQ(*publish("deleteChannel", {{"id", "publish-channel:d1"}}), true);
  // The agent listed d1 twice, around x. Both entries go and x stays.
  EXPECT_EQ(read("agents", "a1")["publishChannels"], Json::array({"publish-channel:x"}));
  EXPECT_EQ(*publish("channels"), Json::array());
  EXPECT_FALSE(read("attachments", "post-1").is_null());
  EXPECT_EQ(error("Posts"), "Unknown publishing action");
}

// What an earlier run left "sending" is turned to failed by the first pass
// at start, never sent again; each schedule tick gives the driver a turn.
TEST_F(PublishAction, TheDriverStartsWithTheWorkspace) {
  write("settings", {{"id", "publish-channel:d1"}, {"kind", "publish-channel"}, {"name", "C"}, {"platform", "discord"},
                     {"enabled", true}, {"mode", "auto"}, {"dailyLimit", 3}, {"credentials", {{"webhook", "x"}}}});
  // Has to be in the store before start(), since it is the first pass that looks for posts left in
  // "sending".
  write("attachments", {{"id", "cut"}, {"kind", "post"}, {"channelId", "publish-channel:d1"}, {"status", "sending"},
                        {"mediaDigest", sha256_hex("")}, {"media", Json::array()}, {"createdAt", 1}});
  auto schedules = start();
  ASSERT_TRUE(wait_status("cut", "failed"));
  EXPECT_NE(read("attachments", "cut")["error"].get<std::string>().find("Zkontrolujte"), std::string::npos);
  // Written only after "cut" has failed, so the first pass is known to have dealt with the older
  // post before this one appears.
  write("attachments", {{"id", "due"}, {"kind", "post"}, {"channelId", "publish-channel:d1"}, {"status", "approved"},
                        {"text", "t"}, {"mediaDigest", sha256_hex("")}, {"media", Json::array()}, {"at", 0}, {"createdAt", 2}});
  ASSERT_TRUE(schedules->after_tick);
  // Plays one schedule tick by hand. The status is read straight afterwards without waiting, so
  // the send has to be finished when after_tick returns.
  schedules->after_tick(*schedules);
  EXPECT_EQ(read("attachments", "due")["status"], "failed");
  std::lock_guard lock(notices_mutex_);
  // Just one notice: "due" failed on the channel's address "x", which is no usable webhook, and
  // "cut" was turned to failed without a notice.
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0], "C: the post could not be sent | Invalid platform address");
}

// The planning tools' results come from the platforms once publishing has
// started: here the Graph API cannot be reached, and that is what they say
// (not the figures a channel record may have kept).
TEST_F(PublishAction, TheInsightsToolReadsThePlatforms) {
  write("settings", {{"id", "publish-channel:f1"}, {"kind", "publish-channel"}, {"name", "Page"}, {"platform", "facebook"},
                     {"projectId", "p1"}, {"enabled", true}, {"mode", "approve"}, {"dailyLimit", 1},
                     {"credentials", {{"pageId", "1001"}, {"pageToken", "page-token"}}}});
  const auto& tools = media::planning_tools();
  auto tool = std::find_if(tools.begin(), tools.end(), [](const auto& t) { return t.definition.name == "get_insights"; });
  ASSERT_NE(tool, tools.end());
  // Has to come before the tool runs, because starting publishing is what makes the tool ask the
  // platforms.
  auto schedules = start();
  auto read = tool->run(*services_, {{"projectId", "p1"}}, {{"projectId", "p1"}});
  // The reader is set for the whole process, so it is taken out before the assertions: a failing
  // ASSERT leaves the test at once and would otherwise leave the reader in place for later tests.
  media::set_channel_insights_reader(nullptr);
  ASSERT_TRUE(read) << read.error().message;
  // An unreachable platform does not fail the tool. The call succeeds and the error stands in that
  // channel's entry.
  EXPECT_EQ((*read)["channels"], (Json::array({{{"channel", "Page"}, {"error", "Facebook is unreachable"}}})));
}

}  // namespace
}  // namespace velmar::app
