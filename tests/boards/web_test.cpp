// Downloads, photo search, link previews and picture previews against a
// loopback web server, through the public-address fetch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "boards/web.h"
#include "picture_maker.h"
#include "support/page_server.h"

namespace velmar::boards {
namespace {
using schedules::testing::PageServer;
using schedules::testing::Route;
using testing::make_picture;

// Gives each test its own page server and admits loopback fetches, which the real address guard
// would refuse. Both settings live in the process environment, so they are removed again before
// another test can see them.
class BoardWeb : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv(kTestLoopbackWebVariable, "1", 1); }
  void TearDown() override {
    ::unsetenv(kTestLoopbackWebVariable);
    ::unsetenv(kTestPhotoSearchVariable);
  }
  // A new fixture object is made for each test, so the recorded paths and connections start empty.
  PageServer server_;
};

// Every failure is told by its message, since the caller gets nothing else to tell them apart.
TEST_F(BoardWeb, DownloadsWithinTheCapAndSaysWhatWentWrong) {
  // The fourth value makes the server send a body of that many bytes. 1000 bytes pass a limit of
  // 1000 and 1001 do not, so the limit itself is still allowed.
  server_.route("/exact", Route{200, {"Content-Type: image/png"}, "", 1000});
  server_.route("/over", Route{200, {}, "", 1001});
  server_.route("/missing", Route{404, {}, "no"});
  server_.route("/private", Route{302, {"Location: http://10.1.2.3/x"}, ""});
  auto exact = download_web_file(server_.url("/exact"), 1000);
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->body.size(), 1000u);
  EXPECT_EQ(exact->content_type, "image/png");
  EXPECT_EQ(download_web_file(server_.url("/over"), 1000).error().message, "The file is too large");
  EXPECT_EQ(download_web_file(server_.url("/missing"), 1000).error().message, "The page answered 404");
  // A redirect into the user's own network is not followed.
  EXPECT_EQ(download_web_file(server_.url("/private"), 1000).error().message, "The page answered 302");
  EXPECT_EQ(download_web_file("ftp://example.com/", 1000).error().message, "Use a web address starting with https://");
}

TEST_F(BoardWeb, FollowsFiveRedirectsAndNoMore) {
  // Seven redirects in a row, from /r0 to /r7, which is more than a download may follow.
  for (int i = 0; i < 7; ++i)
    server_.route("/r" + std::to_string(i), Route{302, {"Location: " + server_.url("/r" + std::to_string(i + 1))}, ""});
  server_.route("/r3-end", Route{200, {}, "landed"});
  // A Location without a host must be resolved against the address that sent it.
  server_.route("/short", Route{302, {"Location: /r3-end"}, ""});
  auto landed = download_web_file(server_.url("/short"), 100);
  ASSERT_TRUE(landed) << landed.error().message;
  EXPECT_EQ(landed->body, "landed");
  // /r0 is asked for first, then /r1 to /r5 as the five redirects. The 302 from /r5 is not
  // followed and becomes the error.
  EXPECT_EQ(download_web_file(server_.url("/r0"), 100).error().message, "The page answered 302");
  const auto paths = server_.paths();
  // The landing page also starts with /r, so it is left out of the count.
  EXPECT_EQ(std::count_if(paths.begin(), paths.end(), [](const std::string& p) { return p.starts_with("/r") && p != "/r3-end"; }), 6)
      << "the address and five redirects";
}

TEST_F(BoardWeb, TheRealGuardRefusesThisComputer) {
  ::unsetenv(kTestLoopbackWebVariable);
  // The page exists, so a refusal can only come from the address guard.
  server_.route("/pic", Route{200, {}, "x"});
  auto refused = download_web_file(server_.url("/pic"), 1000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, std::string(web::kOwnNetwork));
  // A name is refused by the addresses it resolves to.
  EXPECT_EQ(download_web_file(server_.url("/pic", "localhost"), 1000).error().message, std::string(web::kOwnNetwork));
  // The refusal comes before a connection is opened, not after an answer has arrived.
  EXPECT_EQ(server_.connections(), 0);
  // The photo search may not be pointed anywhere but a loopback stand-in,
  // and even then only while the test setting admits loopback fetches.
  ::setenv(kTestPhotoSearchVariable, server_.url("/v1/images/").c_str(), 1);
  EXPECT_EQ(search_openverse_photos("cats").error().message, std::string(web::kOwnNetwork));
}

TEST_F(BoardWeb, SearchesPhotosAtTheStandIn) {
  ::setenv(kTestPhotoSearchVariable, server_.url("/v1/images/").c_str(), 1);
  const std::string query(150, 'a');
  // The route holds 100 letters of the 150 typed, so the search succeeds only if the query is cut
  // to that length.
  const std::string path = "/v1/images/?q=" + std::string(100, 'a') + "&page_size=20&mature=false";
  server_.route(path, Route{200, {"Content-Type: application/json"},
                            R"({"results":[{"id":"1","url":"https://p/1.jpg","license":"cc0","license_version":"1.0"}]})"});
  auto photos = search_openverse_photos(query);
  ASSERT_TRUE(photos) << photos.error().message;
  ASSERT_EQ(photos->size(), 1u);
  // The licence code and its version are joined into one label: "cc0" and "1.0" give "CC0 1.0".
  EXPECT_EQ((*photos)[0]["license"], "CC0 1.0");
  EXPECT_EQ(search_openverse_photos("  ").error().message, "Type what the photo should show");

  server_.route("/v1/images/?q=none&page_size=20&mature=false", Route{200, {}, R"({"count":0})"});
  // Valid JSON without a results list means no photos, not a failure.
  EXPECT_EQ(search_openverse_photos("none")->size(), 0u);
  server_.route("/v1/images/?q=bad&page_size=20&mature=false", Route{200, {}, "<html>"});
  EXPECT_EQ(search_openverse_photos("bad").error().message, "The photo search answered something unexpected");
  server_.route("/v1/images/?q=down&page_size=20&mature=false", Route{503, {}, ""});
  EXPECT_EQ(search_openverse_photos("down").error().message, "The photo search answered 503");
  // One byte more than 3 MiB (3 * 1024 * 1024 = 3,145,728). An oversized answer is reported as
  // broken off.
  server_.route("/v1/images/?q=huge&page_size=20&mature=false", Route{200, {}, "", 3'145'729});
  EXPECT_EQ(search_openverse_photos("huge").error().message, "The photo search broke off");
}

TEST_F(BoardWeb, PreviewsLinksAndPictures) {
  const std::string png = make_picture(".png", 500, 100, {20, 120, 220});
  server_.route("/pic.png", Route{200, {"Content-Type: image/png"}, png});
  // The picture address is relative here and must come back as a full address.
  server_.route("/page", Route{200, {"Content-Type: text/html"},
                               "<title>T</title><meta property=\"og:image\" content=\"/pic.png\">"
                               "<meta property=\"og:description\" content=\"About it\">"});
  auto page = fetch_link_preview(server_.url("/page"));
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ((*page)["title"], "T");
  EXPECT_EQ((*page)["description"], "About it");
  EXPECT_EQ((*page)["images"], Json({server_.url("/pic.png")}));
  // An address that is itself a picture is previewed as its own only image.
  auto picture = fetch_link_preview(server_.url("/pic.png"));
  ASSERT_TRUE(picture);
  EXPECT_EQ((*picture)["images"], Json({server_.url("/pic.png")}));
  EXPECT_EQ((*picture)["video"], false);
  EXPECT_EQ(fetch_link_preview("   ").error().message, "Paste a web address");

  // The repeated picture and the "nonsense" entry take up places in the limit too: these 4 and
  // /none0 to /none19 make 24, so /none20 is the first one left out.
  std::vector<std::string> urls{server_.url("/pic.png"), server_.url("/page"), server_.url("/pic.png"), "nonsense"};
  for (int i = 0; i < 26; ++i) urls.push_back(server_.url("/none" + std::to_string(i)));
  Json previews = make_picture_previews(urls);
  // Previews are keyed by address, so the repeated picture gives one entry. The page, the nonsense
  // and the missing addresses are left out without failing the call.
  ASSERT_EQ(previews.size(), 1u);
  // The source is a PNG; the preview is encoded anew as JPEG.
  EXPECT_TRUE(previews[server_.url("/pic.png")].get<std::string>().starts_with("data:image/jpeg;base64,"));
  // 24 addresses at most: the 25th and later were never asked for.
  for (const auto& path : server_.paths()) EXPECT_NE(path, "/none20");
  // An empty list gives an empty object, not null.
  EXPECT_EQ(make_picture_previews({}), Json::object());
}

}  // namespace
}  // namespace velmar::boards
