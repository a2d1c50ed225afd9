// A platform stand-in reached under the platform's real host name and port
// 443, and its refusal read as the one message the user sees.
#include <curl/curl.h>

#include "publishing/replies.h"
#include "publishing_fixture.h"
#include "support/https_stand_in.h"

namespace velmar::publishing::testing {
namespace {

// libcurl may hand over a body in several pieces, so each call appends. The return value has to
// equal the bytes offered; any smaller number makes libcurl end the transfer with a write error.
size_t keep(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

TEST_F(PublishingTest, ARefusalWithATokenInItsBodyIsShownWithoutIt) {
  velmar::testing::TempDir certs{"velmar publishing tls"};
  velmar::testing::HttpsStandIn platform(certs.path(), {"discord.com"});
  ASSERT_TRUE(platform.ok());
  platform.on([](const velmar::testing::SeenRequest&) {
    return velmar::testing::CannedAnswer{500, R"({"message":"Bad request for access_token=EAAB12345678901234567890abcdef"})"};
  });
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  std::string body;
  curl_slist* connect = curl_slist_append(nullptr, platform.connect_to("discord.com").c_str());
  curl_easy_setopt(curl, CURLOPT_URL, "https://discord.com/api/webhooks/1/token");
  curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect);
  curl_easy_setopt(curl, CURLOPT_CAINFO, platform.ca_file().c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // libcurl keeps the pointer to this list without copying it, so the list is freed after the
  // handle.
  curl_slist_free_all(connect);
  ASSERT_EQ(platform.seen().size(), 1u);
  EXPECT_EQ(platform.seen()[0].path, "/api/webhooks/1/token");
  EXPECT_NE(platform.seen()[0].head.find("Host: discord.com"), std::string::npos);

  const std::string shown = read_platform_reply("Discord post", static_cast<int>(status), body).error().message;
  // Just the text before the token is pinned, so what replaces it may vary.
  EXPECT_TRUE(shown.starts_with("Discord post failed (HTTP 500): Bad request for ")) << shown;
  EXPECT_EQ(shown.find("EAAB12345678901234567890abcdef"), std::string::npos) << shown;
}

}  // namespace
}  // namespace velmar::publishing::testing
