// Settings › Promotion accounts in the real window: an Outlook account added
// to a project through its form, signed in through the desktop's browser
// (a scripted one, registered as the handler of https addresses, that
// follows the sign-in page's redirect back to Velmar's callback), checked
// against the services' stand-in, made a publishing channel and disconnected (kept as screenshots,
// light and dark, wide and narrow); and a connected Google Drive account whose
// folder for agents is chosen in the cloud folder browser and a file imported;
// a connected YouTube account made a channel with the visibility the user
// chose, whose approved post the send driver uploads as a video.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "app/window/application_config.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_store.h"
#include "support/https_stand_in.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"
#include "window_page.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using velmar::testing::CannedAnswer;
using velmar::testing::SeenRequest;

std::string query_value(const std::string& target, const std::string& name) {
  const size_t at = target.find(name + "=");
  if (at == std::string::npos) return {};
  const size_t start = at + name.size() + 1;
  return target.substr(start, target.find('&', start) - start);
}

class PromotionAccountsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velmar::testing::webdriver_installed()) GTEST_SKIP() << "WebKitWebDriver or Xvfb is not installed";
    if (velmar::app::window::embedded_assets().script_hashes.empty())
      GTEST_SKIP() << "the web interface was not built before configuring";
    ASSERT_TRUE(stand_in_.ok());
    const fs::path root = home_.path() / "data" / "com.velmar.app";
    fs::create_directories(root);
    ::setenv("VELMAR_DATA_KEY_FILE", (home_.path() / "data-key").c_str(), 1);
    velmar::store::reset_data_key_cache_for_tests();
    auto store = velmar::store::open_workspace_store(root / "workspace.sqlite3");
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE(velmar::store::write_entity(*store, velmar::store::EntityKind::projects,
                                            json{{"id", "p-shop"}, {"name", "Bakery"}}));
    ASSERT_TRUE(store->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    // The desktop's browser: a script that asks for the sign-in page and
    // follows its redirect, registered for https addresses.
    // Under /tmp, the script and its desktop entry: xdg-open's plain desktop
    // reads the program as the Exec line's first word and splits the data
    // folders it searches for the entry at blanks, so neither path may hold
    // one, wherever the clone is.
    const fs::path browser = browser_dir_.path() / "browser.sh";
    velmar::testing::write_file(browser, "#!/bin/sh\nexec curl -s -o /dev/null -L --max-redirs 1 --cacert '" +
                                             stand_in_.ca_file() + "' --connect-to " +
                                             stand_in_.connect_to("login.microsoftonline.com") + " \"$1\"\n");
    fs::permissions(browser, fs::perms::owner_all);
    velmar::testing::write_file(browser_dir_.path() / "applications" / "velmar-test-browser.desktop",
                                "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + browser.string() +
                                    " %u\nMimeType=x-scheme-handler/https;\n");
    velmar::testing::write_file(home_.path() / "config" / "mimeapps.list",
                                "[Default Applications]\nx-scheme-handler/https=velmar-test-browser.desktop\n"
                                "x-scheme-handler/http=velmar-test-browser.desktop\n");
    stand_in_.on([](const SeenRequest& r) -> CannedAnswer {
      if (r.path.starts_with("/common/oauth2/v2.0/authorize?")) {
        CannedAnswer redirect{302, ""};
        redirect.location = "http://127.0.0.1:" + std::to_string(velmar::testing::test_oauth_callback_port()) +
                            "/oauth/callback?code=c0de&state=" + query_value(r.path, "state");
        return redirect;
      }
      if (r.path == "/common/oauth2/v2.0/token")
        return {200, R"({"access_token":"graph-access-token","refresh_token":"graph-refresh","expires_in":3600,)"
                     R"("scope":"openid Mail.ReadWrite"})"};
      if (r.path == "/v1.0/me") return {200, R"({"displayName":"Olga Baker","mail":"olga@bakery.test"})"};
      return {404, "{}"};
    });
  }
  void TearDown() override {
    if (HasFailure()) std::cout << "[ promotion e2e ] output (tail):\n" << driver_.output_tail(6000) << "\n";
    driver_.stop();
  }
  bool click(const std::string& css) { return page_.click(css); }
  bool fill(const std::string& css, const std::string& value) { return page_.fill(css, value); }
  std::string text(const std::string& css) { return page_.text(css); }
  // As a user does: once the button is there and may be pressed. A notice
  // can come before the list it speaks of (the sign-in's "connected" shows
  // while the accounts are still being read again), and a button pressed
  // while disabled does nothing.
  bool press(const std::string& label) {
    const std::string button = "[...document.querySelectorAll('[data-testid=promotion-accounts] button')]"
                               ".find((x) => x.textContent.trim() === " + json(label).dump() + " && !x.disabled)";
    if (!driver_.wait_for(button, 30s)) return false;
    return driver_.execute("const b = " + button + "; if (!b) return false; b.click(); return true;").get<bool>();
  }
  bool shows(const std::string& words, std::chrono::seconds limit = 30s) {
    return driver_.wait_for("document.querySelector('[data-testid=promotion-accounts]')?.textContent.includes('" + words +
                                "')",
                            limit);
  }
  void screenshots(const std::string& name) { page_.keep_light_and_dark("[data-testid=promotion-accounts]", name); }
  void start_window() {
    velmar::testing::WebDriverOptions options;
    options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"},
                           {"VELMAR_TEST_PUBLISHING_CONNECT", "127.0.0.1:" + std::to_string(stand_in_.port())},
                           {"VELMAR_TEST_PUBLISHING_AUTHORITY", stand_in_.ca_file()},
                           {"VELMAR_TEST_OAUTH_CALLBACK_PORT", velmar::testing::test_oauth_callback_port_text()},
                           {"XDG_DATA_DIRS", browser_dir_.path().string() + ":/usr/local/share:/usr/share"},
                           {"XDG_CURRENT_DESKTOP", ""}};
    options.driver_timeout = 600s;
    driver_.start(home_.path(), options);
  }

  // The window started, Settings › Promotion accounts of the bakery's project.
  void open_project_accounts() {
    start_window();
    ASSERT_TRUE(driver_.wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
    ASSERT_TRUE(click(".rail-item[data-view=settings]"));
    ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=promotion-redirect]')", 60s)) << text("main");
    ASSERT_TRUE(fill("#promotion-project", "p-shop"));
  }

  velmar::testing::TempDir home_{"velmar-promotion-e2e"};
  velmar::testing::TempDir browser_dir_{"velmar-promotion-browser",
                                        velmar::testing::TempDir::UnderTmp{std::filesystem::perms::owner_all}};
  velmar::testing::HttpsStandIn stand_in_{home_.path(),
                                          {"login.microsoftonline.com", "graph.microsoft.com", "www.googleapis.com",
                                           "openidconnect.googleapis.com"}};
  velmar::testing::WebDriverSession driver_;
  velmar::testing::WindowPage page_{driver_};
};

TEST_F(PromotionAccountsWindow, AnAccountIsSignedInThroughTheBrowserCheckedAndDisconnected) {
  start_window();
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  ASSERT_TRUE(click(".rail-item[data-view=settings]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=promotion-redirect]')", 60s)) << text("main");
  EXPECT_EQ(text("[data-testid=promotion-redirect]"),
            "http://127.0.0.1:" + std::to_string(velmar::testing::test_oauth_callback_port()) + "/oauth/callback");

  ASSERT_TRUE(fill("#promotion-project", "p-shop"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=promotion-none]')", 10s));
  ASSERT_TRUE(click("[data-testid=promotion-add]"));
  ASSERT_TRUE(fill("#promotion-service", "outlook"));
  ASSERT_TRUE(fill("#promotion-name", "Bakery mail"));
  ASSERT_TRUE(fill("#promotion-client", "bakery-app-id"));
  ASSERT_TRUE(fill("#promotion-secret", "bakery-app-secret"));
  ASSERT_TRUE(press("Save"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=promotion-account]')", 30s)) << text("main");
  EXPECT_TRUE(shows("Not connected"));

  ASSERT_TRUE(press("Connect"));
  ASSERT_TRUE(shows("Bakery mail is connected.", 60s)) << text("[data-testid=promotion-accounts]");
  ASSERT_TRUE(press("Check"));
  ASSERT_TRUE(shows("Signed in as Olga Baker")) << text("[data-testid=promotion-accounts]");
  const std::string shown = text("[data-testid=promotion-accounts]");
  for (const char* secret : {"graph-access-token", "graph-refresh", "bakery-app-secret"})
    EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
  screenshots("promotion-accounts");
  driver_.request("POST", "/window/rect", {{"width", 800}, {"height", 600}});
  driver_.wait_for("window.innerWidth <= 840", 5s);
  screenshots("promotion-accounts-narrow");

  // A mailbox account becomes a publishing channel of drafts.
  ASSERT_TRUE(press("Use as a publishing channel"));
  ASSERT_TRUE(shows("The publishing channel Bakery mail is ready")) << text("[data-testid=promotion-accounts]");

  ASSERT_TRUE(press("Disconnect"));
  ASSERT_TRUE(shows("Not connected")) << text("[data-testid=promotion-accounts]");
}

TEST_F(PromotionAccountsWindow, ACloudFolderIsChosenForAgentsAndAFileImported) {
  {
    auto store = velmar::store::open_workspace_store(home_.path() / "data" / "com.velmar.app" / "workspace.sqlite3");
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE(velmar::store::write_entity(
        *store, velmar::store::EntityKind::settings,
        json{{"id", "promotion-account:00000000-0000-4000-8000-000000000001"}, {"kind", "promotion-account"},
             {"service", "drive"}, {"name", "Bakery drive"}, {"projectId", "p-shop"}, {"clientId", "app"},
             {"clientSecret", ""}, {"revision", "r1"}, {"status", "authorized"}, {"rootId", ""}, {"driveId", ""},
             {"tokens", {{"access_token", "drive-access-token"}, {"refresh_token", "drive-refresh"},
                         {"expiresAt", velmar::store::unix_now_secs() + 7200}}}}));
    ASSERT_TRUE(store->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  stand_in_.on([](const SeenRequest& r) -> CannedAnswer {
    const auto has = [&](const char* part) { return r.path.find(part) != std::string::npos; };
    if (has("/drive/v3/files/root?")) return {200, R"({"id":"rootA"})"};
    if (has("/drive/v3/files/rootA?")) return {200, R"({"id":"rootA","name":"My Drive","mimeType":"application/vnd.google-apps.folder"})"};
    if (has("/drive/v3/files/camp1?"))
      return {200, R"({"id":"camp1","name":"Campaign","mimeType":"application/vnd.google-apps.folder","parents":["rootA"]})"};
    if (has("/drive/v3/files/pic1?") && has("alt=media")) return {200, "not-really-a-jpeg"};
    if (has("/drive/v3/files/pic1?")) return {200, R"({"id":"pic1","name":"storefront.jpg","size":"17","parents":["camp1"]})"};
    if (has("/drive/v3/files?") && has("camp1"))
      return {200, R"({"files":[{"id":"pic1","name":"storefront.jpg","size":"17"},{"id":"n1","name":"notes.txt"}]})"};
    if (has("/drive/v3/files?"))
      return {200, R"({"files":[{"id":"camp1","name":"Campaign","mimeType":"application/vnd.google-apps.folder"}]})"};
    return {404, "{}"};
  });
  open_project_accounts();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(shows("No folder chosen yet")) << text("[data-testid=promotion-accounts]");

  ASSERT_TRUE(press("Choose folder for agents"));
  ASSERT_TRUE(shows("Campaign")) << text("[data-testid=promotion-accounts]");
  ASSERT_TRUE(press("Open"));
  ASSERT_TRUE(shows("storefront.jpg")) << text("[data-testid=promotion-accounts]");
  EXPECT_EQ(text("[data-testid=cloud-browser]").find("notes.txt"), std::string::npos);
  screenshots("promotion-cloud-folder");
  ASSERT_TRUE(press("Use this folder"));
  ASSERT_TRUE(shows("Folder: Campaign")) << text("[data-testid=promotion-accounts]");

  ASSERT_TRUE(press("Browse the chosen folder"));
  ASSERT_TRUE(shows("storefront.jpg")) << text("[data-testid=promotion-accounts]");
  ASSERT_TRUE(press("Import"));
  ASSERT_TRUE(shows("storefront.jpg is in the media library.")) << text("[data-testid=promotion-accounts]");
  screenshots("promotion-cloud-import");
  EXPECT_EQ(text("[data-testid=promotion-accounts]").find("drive-access-token"), std::string::npos);
}

TEST_F(PromotionAccountsWindow, AYouTubeChannelWithTheChosenVisibilityUploadsAnApprovedVideo) {
  const fs::path root = home_.path() / "data" / "com.velmar.app";
  const std::string account_id = "promotion-account:00000000-0000-4000-8000-000000000002";
  const fs::path video = home_.path() / "media" / "bakery tour.mp4";
  const std::string video_bytes(50'000, 'v');
  velmar::testing::write_file(video, video_bytes);
  {
    auto store = velmar::store::open_workspace_store(root / "workspace.sqlite3");
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE(velmar::store::write_entity(
        *store, velmar::store::EntityKind::settings,
        json{{"id", account_id}, {"kind", "promotion-account"}, {"service", "youtube"}, {"name", "Bakery videos"},
             {"projectId", "p-shop"}, {"clientId", "app"}, {"clientSecret", ""}, {"revision", "r1"},
             {"status", "authorized"}, {"identity", {{"name", "Bakery"}}},
             {"tokens", {{"access_token", "youtube-access-token"}, {"refresh_token", "youtube-refresh"},
                         {"expiresAt", velmar::store::unix_now_secs() + 7200}}}}));
    ASSERT_TRUE(store->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  stand_in_.on([](const SeenRequest& r) -> CannedAnswer {
    if (r.method == "GET" && r.path == "/v1/userinfo") return {200, R"({"sub":"1","name":"Bakery channel"})"};
    if (r.method == "POST" && r.path == "/upload/youtube/v3/videos?uploadType=resumable&part=snippet,status") {
      CannedAnswer session{200, ""};
      session.location = "https://www.googleapis.com/upload/youtube/v3/videos?uploadType=resumable&upload_id=e2e";
      return session;
    }
    if (r.method == "PUT" && r.path.ends_with("upload_id=e2e")) return {200, R"({"id":"bakeryTour1"})"};
    return {404, "{}"};
  });
  open_project_accounts();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=promotion-privacy]')", 30s)) << text("main");
  // The channel waits for the user's choice of who sees the videos.
  const std::string make = "[...document.querySelectorAll('[data-testid=promotion-accounts] button')]"
                           ".find((x) => x.textContent.trim() === 'Use as a publishing channel')";
  EXPECT_EQ(driver_.execute("return " + make + ".disabled;"), true);
  ASSERT_TRUE(fill("[data-testid=promotion-privacy]", "unlisted"));
  ASSERT_TRUE(driver_.wait_for("!" + make + ".disabled", 10s));
  screenshots("promotion-youtube-visibility");
  ASSERT_TRUE(press("Use as a publishing channel"));
  ASSERT_TRUE(shows("The publishing channel Bakery videos is ready")) << text("[data-testid=promotion-accounts]");

  // The channel editor shows the account it posts through and the visibility.
  ASSERT_TRUE(click(".rail-item[data-view=publishing]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.pub-channel')", 30s)) << text("main");
  const std::string channel_id = driver_.execute("return document.querySelector('.pub-channel').dataset.channel;").get<std::string>();
  ASSERT_TRUE(click("[data-testid=pub-test-channel]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.pub-channel')?.textContent.includes('Reached: Bakery channel')", 30s))
      << text(".pub-channel");
  ASSERT_TRUE(driver_.execute("const b = [...document.querySelectorAll('.pub-channel .button')]"
                              ".find((x) => x.textContent === 'Edit'); if (!b) return false; b.click(); return true;")
                  .get<bool>());
  ASSERT_TRUE(driver_.wait_for("document.querySelector('#pub-account')?.value === '" + account_id + "'", 30s))
      << text("main");
  EXPECT_EQ(driver_.execute("return document.querySelector('#pub-privacy').value;"), "unlisted");
  page_.keep_light_and_dark("[data-testid=pub-channel-form]", "publishing-youtube-channel");

  // A run's draft for the channel, approved and sent now.
  driver_.stop();
  {
    velmar::store::reset_data_key_cache_for_tests();
    auto store = velmar::store::open_workspace_store(root / "workspace.sqlite3");
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE(velmar::store::write_entity(
        *store, velmar::store::EntityKind::attachments,
        json{{"id", "post-yt"}, {"kind", "post"}, {"channelId", channel_id}, {"title", "A morning at the bakery"},
             {"text", "From dough to loaf"}, {"media", {video.string()}}, {"status", "draft"}, {"mediaDigest", ""},
             {"at", 0}, {"createdAt", 10}, {"agentId", "a1"}}));
    ASSERT_TRUE(store->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  start_window();
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.rail-item[data-view=publishing]')", 60s));
  ASSERT_TRUE(click(".rail-item[data-view=publishing]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.pub-post[data-post=post-yt] [data-testid=pub-approve]')", 30s))
      << text("main");
  ASSERT_TRUE(click(".pub-post [data-testid=pub-approve]"));
  ASSERT_TRUE(driver_.wait_for("!document.querySelector('.pub-post[data-post=post-yt]')", 30s)) << text("main");
  ASSERT_TRUE(click("[data-testid=pub-tick]"));
  ASSERT_TRUE(click(".pub-tab[data-status=sent]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.pub-post[data-post=post-yt] .pub-link')", 60s)) << text("main");
  EXPECT_EQ(driver_.execute("return document.querySelector('.pub-post .pub-link').href;"),
            "https://www.youtube.com/watch?v=bakeryTour1");
  page_.keep_screenshot("publishing-youtube-sent");
  size_t puts = 0;
  for (const SeenRequest& r : stand_in_.seen())
    if (r.method == "PUT") {
      ++puts;
      EXPECT_EQ(r.body, video_bytes);
      EXPECT_EQ(r.authorization, "Bearer youtube-access-token");
    }
  EXPECT_EQ(puts, 1u);
  EXPECT_EQ(text("main").find("youtube-access-token"), std::string::npos);
}

}  // namespace
