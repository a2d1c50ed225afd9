// Publishing in the real window: a Discord channel added through its form
// (its webhook never shown again) and tested, a proposed draft with its
// picture shown, edited, approved and sent by the send driver, whose
// failure and what to do next show on the post; the channel deleted
// (screenshots of the screen are kept). Instagram Reels sent from the window
// to a loopback stand-in of the Graph API: the published one shows its link,
// the one whose publish answer was lost warns that it may already exist.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "app/window/application_config.h"
#include "base/base64.h"
#include "publishing/post_media.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_store.h"
#include "support/https_stand_in.h"
#include "support/loopback.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"
#include "window_page.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The draft's picture in base64, decoded to a file by SetUp. The preview wait expects a
// naturalWidth of 1, so a replacement image has to be one pixel wide or that wait has to change
// with it.
constexpr const char* kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
// The last part of this address is the text searched for on the screen after saving, and the whole
// address is compared with the stored credential. Change the value and that search together, or
// the search would pass without proving anything.
constexpr const char* kWebhook = "https://discord.com/api/webhooks/42/hook-secret-never-shown";

// Gives each test its own temporary home with a seeded workspace store, and a browser session that
// is not started yet. A test adds what else it needs to the store, starts the window on that home,
// drives it through CSS selectors, then stops it and reads the store again to see what was really
// saved.
class PublishingWindow : public ::testing::Test {
 protected:
  // Prepares the key file path, the picture, one project and one draft before any window runs. A
  // skip here leaves SetUp at once and the test body does not run.
  void SetUp() override {
    if (!velmar::testing::webdriver_installed()) GTEST_SKIP() << "WebKitWebDriver or Xvfb is not installed";
    // No script hashes means no web interface is embedded in this build, so there would be no
    // screen to drive.
    if (velmar::app::window::embedded_assets().script_hashes.empty())
      GTEST_SKIP() << "the web interface was not built before configuring";
    root_ = home_.path() / "data" / "com.velmar.app";
    // The store is opened inside this directory further down, so it has to exist first.
    fs::create_directories(root_);
    ::setenv("VELMAR_DATA_KEY_FILE", (home_.path() / "data-key").c_str(), 1);
    // Both tests of this fixture can run in one process, each with its own key file. The cache is
    // dropped after the variable is set, so the store below does not go on with the key of the
    // previous test.
    velmar::store::reset_data_key_cache_for_tests();
    picture_ = home_.path() / "media" / "bread.png";
    velmar::testing::write_file(picture_, *velmar::base64_decode(kPng));
    auto store = velmar::store::open_workspace_store(root_ / "workspace.sqlite3");
    ASSERT_TRUE(store) << store.error().message;
    using velmar::store::EntityKind;
    // The channel form later picks this project by its id, p-shop, and the channels seeded by the
    // Reels test name the same id.
    ASSERT_TRUE(velmar::store::write_entity(*store, EntityKind::projects, json{{"id", "p-shop"}, {"name", "Bakery"}}));
    // A draft an agent proposed, for the channel the user is about to add.
    ASSERT_TRUE(velmar::store::write_entity(*store, EntityKind::attachments,
                                            json{{"id", "post-1"}, {"kind", "post"}, {"channelId", "publish-channel:bakery"},
                                                 {"text", "Fresh bread today"}, {"media", {picture_.string()}},
                                                 {"status", "draft"}, {"mediaDigest", ""}, {"at", 0}, {"createdAt", 10},
                                                 {"agentId", "a1"}}));
    // Moves what the write-ahead log holds into the main database file and empties the log, so the
    // window process starts from a complete file.
    ASSERT_TRUE(store->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  // Runs after a skip and after a test that has stopped the driver itself, so stop() is also
  // called on a session that was not started or is already stopped. The output is printed before
  // the stop, and only on failure.
  void TearDown() override {
    if (HasFailure()) std::cout << "[ publishing e2e ] output (tail):\n" << driver_.output_tail(6000) << "\n";
    driver_.stop();
  }
  bool click(const std::string& css) { return page_.click(css); }
  bool fill(const std::string& css, const std::string& value) { return page_.fill(css, value); }
  std::string text(const std::string& css) { return page_.text(css); }
  void shot(const std::string& name) { page_.keep_screenshot(name); }

  // Members are destroyed in reverse order, so the directory declared first outlives the page and
  // the driver whose processes work in it.
  velmar::testing::TempDir home_{"velmar-publishing-e2e"};
  fs::path root_;
  fs::path picture_;
  velmar::testing::WebDriverSession driver_;
  // Built on driver_, so it has to stay declared after it.
  velmar::testing::WindowPage page_{driver_};
};

// Follows one post through draft, edited, approved and failed, with one stop of the window in the
// middle to bind the post to the channel the form created. The steps build on each other, hence
// the ASSERT on each action: a later step has nothing to work on when an earlier one did not
// happen.
TEST_F(PublishingWindow, AChannelAndADraftFromApprovalToItsDelivery) {
  velmar::testing::WebDriverOptions options;
  // The platforms are reached at a loopback port where nothing listens.
  velmar::testing::LoopbackListener closed = velmar::testing::listen_on_loopback();
  ::close(closed.fd);
  // Leak detection is off in the window process, so a leak report at its exit does not disturb the
  // run. The listener was opened only to obtain a free port number; with its socket closed, a
  // connection there is refused at once instead of hanging. The same options serve the second
  // start.
  options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}, {"HOME", home_.path().string()},
                         {"VELMAR_TEST_PUBLISHING_CONNECT", "127.0.0.1:" + std::to_string(closed.port)}};
  options.driver_timeout = 600s;
  driver_.start(home_.path(), options);
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.rail-item[data-view=publishing]')", 30s)) << text("nav");
  ASSERT_TRUE(click(".rail-item[data-view=publishing]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=publishing] [data-testid=pub-add-channel]')", 30s))
      << text("main");

  // The channel, through its form.
  ASSERT_TRUE(click("[data-testid=pub-add-channel]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=pub-channel-form]')", 10s));
  ASSERT_TRUE(fill("#pub-name", "Bakery Discord"));
  ASSERT_TRUE(fill("#pub-platform", "discord"));
  ASSERT_TRUE(fill("#pub-project", "p-shop"));
  ASSERT_TRUE(fill("#pub-limit", "3"));
  // Plain http in place of https, to make the form refuse the address. The form has to stay open
  // with an error line that shows the expected beginning.
  ASSERT_TRUE(fill("#pub-cred-webhook", "http://discord.com/api/webhooks/42/x"));
  ASSERT_TRUE(click("[data-testid=pub-save-channel]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=pub-channel-form] .error-line')", 30s)) << text("main");
  EXPECT_NE(text("[data-testid=pub-channel-form]").find("looks like https://discord.com/api/webhooks/"), std::string::npos);
  // Only the webhook is filled again: the name, platform, project and limit typed before the
  // refusal have to be still in the form for this save to succeed.
  ASSERT_TRUE(fill("#pub-cred-webhook", kWebhook));
  ASSERT_TRUE(click("[data-testid=pub-save-channel]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.pub-channel')", 30s)) << text("main");
  // The app chooses the id when it saves, so it is read from the page. It is the key for every
  // later look at the channel in the store.
  const std::string channel_id = driver_.execute("return document.querySelector('.pub-channel').dataset.channel;").get<std::string>();
  // Looks at the text of the main area only. The value of an input is not part of that text, so
  // the form field gets its own check when the channel is edited.
  EXPECT_EQ(text("main").find("hook-secret-never-shown"), std::string::npos);

  // The check asks the platform itself.
  ASSERT_TRUE(click("[data-testid=pub-test-channel]"));
  // The connection to the closed port is refused, so the test of the channel has to end in an
  // error line on its card that names the platform.
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.pub-channel .error-line')", 30s)) << text("main");
  EXPECT_NE(text(".pub-channel").find("Discord is unreachable"), std::string::npos) << text(".pub-channel");

  // Renamed: the webhook it does not show is kept.
  ASSERT_TRUE(driver_.execute("const b = [...document.querySelectorAll('.pub-channel .button')]"
                              ".find((x) => x.textContent === 'Edit'); if (!b) return false; b.click(); return true;")
                  .get<bool>());
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=pub-channel-form] #pub-cred-webhook')", 10s));
  // The field comes back empty although a webhook is stored. Saving it empty has to mean "keep the
  // old one", which the store shows after the window has stopped.
  EXPECT_EQ(driver_.execute("return document.querySelector('#pub-cred-webhook').value;").get<std::string>(), "");
  ASSERT_TRUE(fill("#pub-name", "Bakery Discord"));
  ASSERT_TRUE(click("[data-testid=pub-save-channel]"));
  // The form closes only once the save has gone through, so this also keeps the stop below from
  // coming before the write.
  ASSERT_TRUE(driver_.wait_for("!document.querySelector('[data-testid=pub-channel-form]')", 30s)) << text("main");

  // The draft names that channel: bind it the way a run would have.
  driver_.stop();
  {
    // The window ran as a process of its own on the same key file. Its stop comes before this
    // block, so two processes do not work on the store at once.
    velmar::store::reset_data_key_cache_for_tests();
    auto store = velmar::store::open_workspace_store(root_ / "workspace.sqlite3");
    ASSERT_TRUE(store) << store.error().message;
    auto channel = velmar::store::read_entity(*store, "settings", channel_id);
    // Two levels: the outer value says whether the read worked, the inner one whether the record
    // exists.
    ASSERT_TRUE(channel && *channel);
    // Proves that the edit with the empty field kept the webhook, which the page itself cannot
    // show.
    EXPECT_EQ((**channel)["credentials"]["webhook"], kWebhook);
    auto post = velmar::store::read_entity(*store, "attachments", "post-1");
    ASSERT_TRUE(post && *post);
    (**post)["channelId"] = channel_id;
    // The draft was seeded with publish-channel:bakery, an id no channel has. With the real id
    // written, its card can find the channel and show its name after the restart.
    ASSERT_TRUE(velmar::store::write_entity(*store, "attachments", **post));
    ASSERT_TRUE(store->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  driver_.start(home_.path(), options);
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.rail-item[data-view=publishing]')", 60s));
  ASSERT_TRUE(click(".rail-item[data-view=publishing]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.pub-post[data-post=post-1]')", 30s)) << text("main");
  EXPECT_NE(text(".pub-post").find("Bakery Discord"), std::string::npos);

  // Its picture, shown from its own file.
  ASSERT_TRUE(click(".pub-post .pub-media button"));
  // A browser also reports complete for an image that failed to load, with a naturalWidth of 0.
  // Only the width of 1 proves that the picture was read and decoded.
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.pub-post img.pub-preview')"
                               " && document.querySelector('.pub-post img.pub-preview').complete"
                               " && document.querySelector('.pub-post img.pub-preview').naturalWidth === 1",
                               30s))
      << text("main");
  shot("publishing-screen");

  // Edited, then approved: it moves to the approved posts.
  ASSERT_TRUE(driver_.execute("const b = [...document.querySelectorAll('.pub-post .pub-row-actions button')]"
                              ".find((x) => x.textContent === 'Edit'); if (!b) return false; b.click(); return true;")
                  .get<bool>());
  // The text area appears only after the click on Edit has been handled, so filling it earlier
  // would find nothing.
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.pub-post textarea')", 10s));
  ASSERT_TRUE(fill(".pub-post textarea", "Fresh rye bread today"));
  // This button is found by its exact label. The script returns false when there is none, so the
  // assertion fails here rather than on a script error.
  ASSERT_TRUE(driver_.execute("const b = [...document.querySelectorAll('.pub-post .pub-row-actions button')]"
                              ".find((x) => x.textContent === 'Save text'); if (!b) return false; b.click(); return true;")
                  .get<bool>());
  // Waits for the new text on the card, so that the approval below is given to the edited text and
  // not to the old one.
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.pub-post .pub-text')"
                               " && document.querySelector('.pub-post .pub-text').textContent === 'Fresh rye bread today'",
                               30s))
      << text("main");
  ASSERT_TRUE(click(".pub-post [data-testid=pub-approve]"));
  // The list shows the posts of one status. Leaving it is the first sign that the approval was
  // stored; the approved tab then confirms it.
  ASSERT_TRUE(driver_.wait_for("!document.querySelector('.pub-post[data-post=post-1]')", 30s)) << text("main");
  ASSERT_TRUE(click(".pub-tab[data-status=approved]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.pub-post[data-post=post-1]')", 10s)) << text("main");

  // Sent now to a platform that cannot be reached: the post fails and says
  // what to do.
  ASSERT_TRUE(click("[data-testid=pub-tick]"));
  // The post leaves the approved tab when the send attempt has ended, so the failed tab is opened
  // only after that.
  ASSERT_TRUE(driver_.wait_for("!document.querySelector('.pub-post[data-post=post-1]')", 30s)) << text("main");
  ASSERT_TRUE(click(".pub-tab[data-status=failed]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.pub-post[data-post=post-1] .pub-error')", 10s)) << text("main");
  EXPECT_NE(text(".pub-post .pub-error").find("Discord is unreachable"), std::string::npos) << text(".pub-post");
  // The card has to name the way out as well as the cause: a failed post is not sent again until
  // it is approved again.
  EXPECT_NE(text(".pub-post .pub-error").find("approve the post again"), std::string::npos) << text(".pub-post");
  shot("publishing-failed-post");
  // Dark, and the smallest window: nothing scrolls sideways.
  ASSERT_TRUE(driver_.execute("document.documentElement.dataset.theme = 'dark'; return true;").get<bool>());
  shot("publishing-failed-post-dark");
  driver_.request("POST", "/window/rect", {{"width", 800}, {"height", 600}}, 60);
  // The resize may take effect after the request has returned, so the width is awaited before the
  // layout is measured. The limit of 840 leaves 40 pixels over the 800 asked for.
  ASSERT_TRUE(driver_.wait_for("window.innerWidth <= 840", 5s));
  EXPECT_EQ(driver_.execute("return document.documentElement.scrollWidth <= window.innerWidth;"), true);
  shot("publishing-failed-post-dark-800x600");
  ASSERT_TRUE(driver_.execute("document.documentElement.dataset.theme = 'light'; return true;").get<bool>());
  shot("publishing-failed-post-800x600");

  // Deleted after a question; the post stays.
  ASSERT_TRUE(click(".pub-channel .button.danger"));
  // The click on the card only opens the question; the channel is removed by the second danger
  // button, inside the dialog.
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.dialog .button.danger')", 10s)) << text("body");
  ASSERT_TRUE(click(".dialog .button.danger"));
  ASSERT_TRUE(driver_.wait_for("!document.querySelector('.pub-channel')", 30s)) << text("main");
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.pub-post[data-post=post-1]')", 10s)) << text("main");
  // The post still holds the id of the removed channel, and its card has to show this label where
  // the channel's name stood.
  EXPECT_NE(text(".pub-post").find("Deleted channel"), std::string::npos);

  // Stopped before the store is read, so the checks see what the window left on disk and not what
  // its page showed.
  driver_.stop();
  velmar::store::reset_data_key_cache_for_tests();
  auto store = velmar::store::open_workspace_store(root_ / "workspace.sqlite3");
  ASSERT_TRUE(store) << store.error().message;
  auto post = velmar::store::read_entity(*store, "attachments", "post-1");
  ASSERT_TRUE(post && *post);
  EXPECT_EQ((**post)["status"], "failed");
  EXPECT_EQ((**post)["text"], "Fresh rye bread today");
  // SetUp seeded an empty digest, so a value here was written by the window on the way from draft
  // to failed.
  EXPECT_FALSE((**post)["mediaDigest"].get<std::string>().empty());
  // The outer dereference takes the result of the read; the inner value has to be empty, which
  // means the channel's record is gone.
  EXPECT_FALSE(*velmar::store::read_entity(*store, "settings", channel_id));
}

// Two approved Reels go out on the window's send pass: the first is
// published and shows its link, the second's publish answer is lost on the
// way, so its card warns that the post may exist before it is approved again.
TEST_F(PublishingWindow, ReelDeliveriesShowTheirLinkOrTheWarningOfALostPublish) {
  int publishes = 0;
  std::mutex publish_lock;
  velmar::testing::TempDir certs{"velmar reels stand-in"};
  // The certificate covers both host names the upload uses, because the window still checks the
  // name it asked for although the connection goes to loopback.
  velmar::testing::HttpsStandIn graph{certs.path(), {"graph.facebook.com", "rupload.facebook.com"}};
  ASSERT_TRUE(graph.ok());
  // Answers by exact path, query included. Both Reels receive the same container 900 and so share
  // the upload and status answers; only the publish step tells them apart.
  graph.on([&](const velmar::testing::SeenRequest& request) -> velmar::testing::CannedAnswer {
    // The token has to match the pageToken seeded below. Both header forms are accepted, and any
    // other value gets 401, so a delivery with a wrong token cannot pass.
    if (request.authorization != "Bearer page-token-9" && request.authorization != "OAuth page-token-9")
      return {401, "{}"};
    if (request.path == "/v21.0/17841/media")
      return {200, R"({"id":"900","uri":"https://rupload.facebook.com/ig-api-upload/v21.0/900"})"};
    if (request.path == "/ig-api-upload/v21.0/900") return {200, R"({"success":true})"};
    // Ready at the first question, so the test does not wait for video processing.
    if (request.path == "/v21.0/900?fields=status_code") return {200, R"({"status_code":"FINISHED"})"};
    if (request.path == "/v21.0/17841/media_publish") {
      // Keeps the count right should two requests be answered at the same time.
      std::lock_guard lock(publish_lock);
      // The second publish is cut off on its way back.
      if (++publishes == 1) return {200, R"({"id":"777"})"};
      velmar::testing::CannedAnswer cut{200, R"({"id":"778"})"};
      // The request has arrived and counts as a publish, but the id 778 does not come back whole.
      // The sender cannot tell whether the Reel exists, which is the case the warning is for.
      cut.cut_after = 3;
      return cut;
    }
    // Only the first Reel, 777, has a permalink. Any other path falls through to the 404 below.
    if (request.path == "/v21.0/777?fields=permalink") return {200, R"({"permalink":"https://www.instagram.com/reel/C0de/"})"};
    return {404, "{}"};
  });
  const fs::path video = home_.path() / "media" / "oven.mp4";
  velmar::testing::write_file(video, std::string(4096, 'v'));
  {
    auto store = velmar::store::open_workspace_store(root_ / "workspace.sqlite3");
    ASSERT_TRUE(store) << store.error().message;
    // These posts are seeded as already approved, so they need the digest of their media in the
    // record, where the draft of the other test starts with an empty one. Both Reels use the same
    // file and so the same digest.
    const std::string digest = *velmar::publishing::compute_post_media_digest({video.string()});
    ASSERT_TRUE(velmar::store::write_entity(
        *store, "settings",
        json{{"id", "publish-channel:insta"}, {"kind", "publish-channel"}, {"name", "Bakery Instagram"},
             {"platform", "instagram"}, {"projectId", "p-shop"}, {"enabled", true}, {"mode", "approve"},
             {"dailyLimit", 5},
             {"credentials", {{"igUserId", "17841"}, {"pageId", "1001"}, {"pageToken", "page-token-9"}}}}));
    // A disabled channel that sends nothing here. It exists for the letter below, whose card has
    // to show the wording for a mail draft.
    ASSERT_TRUE(velmar::store::write_entity(
        *store, "settings",
        json{{"id", "publish-channel:letters"}, {"kind", "publish-channel"}, {"name", "Bakery newsletter"},
             {"platform", "gmail"}, {"projectId", "p-shop"}, {"enabled", false}, {"mode", "approve"},
             {"dailyLimit", 1}, {"credentials", json::object()}}));
    // The two times lie 600 apart, with post-reel the earlier. The handler lets the first publish
    // through and cuts the second, so the checks below rely on post-reel going out before
    // post-lost.
    struct Reel {
      const char* id;
      const char* text;
      int64_t at;
    };
    // Planned in the past (December 2026), so the first pass finds them due.
    for (const Reel& reel : {Reel{"post-reel", "The oven at dawn", 1'798'000'000}, Reel{"post-lost", "The oven at dusk", 1'798'000'600}})
      ASSERT_TRUE(velmar::store::write_entity(
          *store, "attachments",
          json{{"id", reel.id}, {"kind", "post"}, {"channelId", "publish-channel:insta"}, {"text", reel.text},
               {"media", {video.string()}}, {"status", "approved"}, {"mediaDigest", digest}, {"at", reel.at},
               {"createdAt", 20}}));
    // Already sent and without a link. Its card has to say that a draft was saved and that the
    // user sends it, instead of showing a published post.
    ASSERT_TRUE(velmar::store::write_entity(
        *store, "attachments",
        json{{"id", "post-letter"}, {"kind", "post"}, {"channelId", "publish-channel:letters"},
             {"text", "Our spring breads"}, {"status", "sent"}, {"sentAt", 1'797'900'000}, {"url", ""},
             {"at", 0}, {"createdAt", 5}}));
    ASSERT_TRUE(store->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }

  velmar::testing::WebDriverOptions options;
  options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}, {"HOME", home_.path().string()},
                         {"VELMAR_TEST_PUBLISHING_CONNECT", "127.0.0.1:" + std::to_string(graph.port())},
                         {"VELMAR_TEST_PUBLISHING_AUTHORITY", graph.ca_file()}};
  options.driver_timeout = 600s;
  driver_.start(home_.path(), options);
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.rail-item[data-view=publishing]')", 60s)) << text("body");
  ASSERT_TRUE(click(".rail-item[data-view=publishing]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=pub-tick]')", 30s)) << text("main");
  // The window's first send pass at start sends them; the list follows.
  ASSERT_TRUE(click(".pub-tab[data-status=sent]"));
  // The link exists only after the upload, the status question, the publish and the permalink
  // request have all been answered, hence the long wait.
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.pub-post[data-post=post-reel] a.pub-link')", 60s)) << text("main");
  EXPECT_EQ(driver_.execute("return document.querySelector('.pub-post[data-post=post-reel] a.pub-link').href;"),
            "https://www.instagram.com/reel/C0de/");
  EXPECT_NE(text(".pub-post[data-post=post-reel]").find("Sent "), std::string::npos) << text(".pub-post[data-post=post-reel]");
  EXPECT_NE(text(".pub-post[data-post=post-letter]").find("Draft saved"), std::string::npos)
      << text(".pub-post[data-post=post-letter]");
  EXPECT_NE(text(".pub-post[data-post=post-letter]").find("send it from your mail"), std::string::npos);
  page_.keep_light_and_dark("[data-testid=publishing]", "publishing-deliveries-sent");

  ASSERT_TRUE(click(".pub-tab[data-status=failed]"));
  // Found by its own test id, so an ordinary error line on the failed card would not satisfy this
  // wait.
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.pub-post[data-post=post-lost] [data-testid=pub-uncertain]')", 30s))
      << text("main");
  const std::string warning = text(".pub-post[data-post=post-lost] [data-testid=pub-uncertain]");
  EXPECT_NE(warning.find("The post may already be published"), std::string::npos) << warning;
  // The same sentence is expected in the stored error at the end, so the card shows the recorded
  // reason and adds its advice around it.
  EXPECT_NE(warning.find("Instagram publish result is uncertain. Check the account before retrying"), std::string::npos)
      << warning;
  EXPECT_NE(warning.find("Check the account on Instagram before you approve the post again"), std::string::npos) << warning;
  page_.keep_light_and_dark("[data-testid=publishing]", "publishing-deliveries-uncertain");
  driver_.request("POST", "/window/rect", {{"width", 800}, {"height", 600}}, 60);
  ASSERT_TRUE(driver_.wait_for("window.innerWidth <= 840", 5s));
  // The page may be at most as wide as the window. The long warning text is on the screen here, at
  // the small size.
  EXPECT_EQ(driver_.execute("return document.documentElement.scrollWidth <= window.innerWidth;"), true);
  page_.keep_light_and_dark(".pub-post[data-post=post-lost]", "publishing-deliveries-uncertain-800x600");

  driver_.stop();
  velmar::store::reset_data_key_cache_for_tests();
  auto store = velmar::store::open_workspace_store(root_ / "workspace.sqlite3");
  ASSERT_TRUE(store) << store.error().message;
  auto reel = velmar::store::read_entity(*store, "attachments", "post-reel");
  ASSERT_TRUE(reel && *reel);
  EXPECT_EQ((**reel)["status"], "sent");
  EXPECT_EQ((**reel)["url"], "https://www.instagram.com/reel/C0de/");
  auto lost = velmar::store::read_entity(*store, "attachments", "post-lost");
  ASSERT_TRUE(lost && *lost);
  // A lost answer has to be stored as failed and not as sent: the user decides after a look at the
  // account, and nothing is published twice unasked.
  EXPECT_EQ((**lost)["status"], "failed");
  EXPECT_EQ((**lost)["error"], "Instagram publish result is uncertain. Check the account before retrying");
}

}  // namespace
