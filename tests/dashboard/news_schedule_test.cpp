/*
 * Runs a news schedule from its JSON settings to the finished request text, with real fetches from
 * a loopback server. The reader from schedule_news_reader is placed in the services, and
 * compose_scheduled_request calls it and adds the digest to the prompt.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "dashboard/news.h"
#include "feed_stand_in.h"
#include "schedules/request_text.h"

namespace velmar::dashboard {
namespace {
using testing::FeedStandIn;
using testing::StandInAnswer;
using testing::StandInRequest;

// The date form used in pubDate. The time is split as UTC because the text is labelled GMT.
std::string rfc2822(std::time_t at) {
  std::tm tm{};
  gmtime_r(&at, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return date;
}

// A news schedule's request as the runner composes it, with the reader the
// start-up installs: the stories come from the feed, the failing source is noted.
TEST(NewsScheduleTest, RequestCarriesTheDigestOfTheFeeds) {
  // The reader is given a policy but no clock, so the story is dated from the real time. Ten
  // minutes old is well inside the six-hour window.
  const std::time_t now = std::time(nullptr);
  FeedStandIn server([&](const StandInRequest& r) {
    if (r.path == "/rss")
      return StandInAnswer{200,
                           "<rss><channel><title>Local news</title><item><title>Bridge opens</title>"
                           "<link>https://news.example/bridge</link><pubDate>" +
                               rfc2822(now - 600) + "</pubDate><description>After two years.</description></item>"
                                                    "</channel></rss>",
                           {"Content-Type: application/rss+xml"}};
    return StandInAnswer{500, "down"};
  });
  web::FetchPolicy policy;
  policy.allow_loopback = true;
  schedules::ScheduleServices services;
  services.read_news = schedule_news_reader(policy);
  // The list mixes an address with outer spaces, which must be trimmed, one that fails and a
  // number, which must not stop the request.
  const schedules::Json schedule = {{"prompt", "Prepare my news."},
                         {"news", true},
                         {"newsFeeds", {" " + server.url() + "/rss ", server.url() + "/down", 7}},
                         {"newsHours", 6}};
  schedules::RequestInputs inputs;
  inputs.schedule = &schedule;
  auto text = schedules::compose_scheduled_request(services, inputs);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_NE(text->find("published in the last 6 hours"), std::string::npos) << *text;
  EXPECT_NE(text->find("] Bridge opens | Local news | "), std::string::npos) << *text;
  EXPECT_NE(text->find("| https://news.example/bridge | After two years.\n"), std::string::npos);
  EXPECT_NE(text->find("These sources could not be read now: " + server.url() + "/down (the server answered 500)"),
            std::string::npos)
      << *text;
  EXPECT_EQ(text->find("not available in this version"), std::string::npos);
}

}  // namespace
}  // namespace velmar::dashboard
