// Calendar fetches against a loopback HTTPS server: the address rules, the
// refusals of the public fetch, the answers that are not calendars and the
// body limit; and the agenda of several subscriptions.
#include <gtest/gtest.h>

#include "support/https_stand_in.h"
#include "organiser/calendar.h"
#include "schedules/calendar_fetch.h"

namespace velmar::schedules::testing {
namespace {

using Json = nlohmann::json;
using organiser::testing::CannedAnswer;
using organiser::testing::HttpsStandIn;
using organiser::testing::SeenRequest;

// The event built by calendar_text starts on 2026-01-02 at 09:00 UTC, 33 hours after this moment,
// so it lies inside the 14 days that outcome() asks for. Moving either date has to keep it there,
// or the successful cases would answer "no events".
constexpr uint64_t kNow = 1'767'225'600;  // 2026-01-01 00:00 UTC

// The padding lands after the event but inside the calendar, so it changes the size without
// touching the event. It has to bring its own CRLF, because nothing is added between it and
// END:VCALENDAR.
std::string calendar_text(const std::string& summary, const std::string& padding = "") {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:1\r\nDTSTART:20260102T090000Z\r\nSUMMARY:" + summary +
         "\r\nEND:VEVENT\r\n" + padding + "END:VCALENDAR\r\n";
}

class CalendarFetch : public ::testing::Test {
 protected:
  // The fatal assertion keeps a test from running against a server that failed to start. The paths
  // are matched whole, and an unlisted one answers 500.
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    server_.on([this](const SeenRequest& r) -> CannedAnswer {
      if (r.path == "/cal.ics") return {200, calendar_text("Standup")};
      if (r.path == "/missing") return {404, "no"};
      if (r.path == "/login") return {200, "<html>Sign in</html>"};
      if (r.path == "/exact") return {200, sized(kMaxCalendarBytes)};
      if (r.path == "/over") return {200, sized(kMaxCalendarBytes + 1)};
      if (r.path == "/to-private") return {302, "", 0, "https://inside.test/cal.ics"};
      if (r.path == "/to-calendar") return {302, "", 0, "/cal.ics"};
      return {500, ""};
    });
  }
  // Builds a calendar of exactly the asked size: the bare text plus an empty X-PAD line is
  // measured first, then the rest is filled with 'p'. The fixed part is 117 + 8 = 125 bytes, so
  // 200 bytes would need 75 letters. A size below the fixed part would wrap around in the unsigned
  // subtraction.
  static std::string sized(size_t bytes) {
    std::string text = calendar_text("Big");
    const size_t fixed = text.size() + std::string("X-PAD:\r\n").size();
    return calendar_text("Big", "X-PAD:" + std::string(bytes - fixed, 'p') + "\r\n");
  }
  // Starts from the policy the calendar fetch really uses and loosens just what the loopback
  // server needs, so the remaining rules stay under test.
  web::FetchPolicy policy() {
    web::FetchPolicy p = calendar_fetch_policy();
    p.allow_loopback = true;
    p.ca_file = server_.ca_file();
    // Keeps name lookups off the network. One name leads to the test server, one to a private
    // address that has to be refused, and any other fails, which gives the "cannot be found" case.
    p.resolve = [](const std::string& host, int) -> Result<std::vector<std::string>> {
      if (host == "calendar.test") return std::vector<std::string>{"127.0.0.1"};
      if (host == "inside.test") return std::vector<std::string>{"192.168.1.20"};
      return fail("");
    };
    return p;
  }
  std::string host() { return "calendar.test:" + std::to_string(server_.port()); }
  // Folds a fetch into one string so the table can compare successes and refusals alike: the error
  // message, "no events", or the title of the first event.
  std::string outcome(const std::string& address) {
    auto events = fetch_calendar(address, 14, policy(), kNow);
    if (!events) return events.error().message;
    return events->empty() ? "no events" : (*events)[0]["title"].get<std::string>();
  }

  velmar::testing::TempDir dir_;
  HttpsStandIn server_{dir_.path()};
};

// The rows pin some fine distinctions. Surrounding blanks are trimmed, but an upper-case WEBCAL is
// refused like plain http. A private address given directly is named as the own network, while a
// redirect to one gets just "Cannot reach the calendar". A body of exactly kMaxCalendarBytes is
// read and one byte more is refused.
TEST_F(CalendarFetch, AddressesAnswersAndLimits) {
  const std::string use = "Use the calendar's private https or webcal address";
  const std::string unanswered = "The calendar address did not answer; check that it is the private address";
  struct Case {
    std::string address, expected;
  } cases[] = {
      {"  webcal://" + host() + "/cal.ics \n", "Standup"},
      {"https://" + host() + "/to-calendar", "Standup"},
      {"WEBCAL://" + host() + "/cal.ics", use},
      {"http://" + host() + "/cal.ics", use},
      {"", use},
      {"https://", "This is not a calendar address"},
      {"https://inside.test/cal.ics", std::string(web::kOwnNetwork)},
      {"https://" + host() + "/to-private", "Cannot reach the calendar"},
      {"https://nowhere.test/cal.ics", "This address cannot be found"},
      {"https://" + host() + "/missing", unanswered},
      {"https://" + host() + "/login", "This address is not a calendar"},
      {"https://" + host() + "/exact", "Big"},
      {"https://" + host() + "/over", "The calendar is too large"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.address), c.expected) << c.address;
  // The private address never reached the server: it was refused before connecting.
  for (const auto& seen : server_.seen()) EXPECT_NE(seen.path, "/private");
}

// The test authority from the environment counts in every build type, for
// a calendar on a loopback address alone: the same server under a name
// that resolves to it stays refused as this computer's own.
TEST_F(CalendarFetch, TheTestAuthorityServesLoopbackAddressesOnly) {
  ::setenv(kTestCalendarAuthorityVariable, server_.ca_file().c_str(), 1);
  web::FetchPolicy plain = calendar_fetch_policy();
  // Every name resolves to loopback here, so the literal address and calendar.test lead to the
  // same server and differ in nothing but how they are written.
  plain.resolve = [](const std::string&, int) -> Result<std::vector<std::string>> {
    return std::vector<std::string>{"127.0.0.1"};
  };
  const std::string port = std::to_string(server_.port());
  // Both fetches finish before the variable is unset, and the assertions come after that. An
  // assertion that ended the test earlier would leave the variable set for later tests in the
  // process.
  auto loopback = fetch_calendar("https://127.0.0.1:" + port + "/cal.ics", 14, plain, kNow);
  auto named = fetch_calendar("https://calendar.test:" + port + "/cal.ics", 14, plain, kNow);
  ::unsetenv(kTestCalendarAuthorityVariable);
  ASSERT_TRUE(loopback) << loopback.error().message;
  EXPECT_EQ((*loopback)[0]["title"], "Standup");
  EXPECT_EQ(named ? std::string("fetched") : named.error().message, std::string(web::kOwnNetwork));
  // The policy was built while the variable was set, yet this fetch must be refused. The variable
  // therefore has to count when the fetch runs and must not be stored in the policy.
  auto without = fetch_calendar("https://127.0.0.1:" + port + "/cal.ics", 14, plain, kNow);
  EXPECT_EQ(without ? std::string("fetched") : without.error().message, std::string(web::kOwnNetwork));
}

TEST_F(CalendarFetch, AgendaKeepsRecordOrderAndMarksFailures) {
  // One calendar answers 404, one works, and the last has a number for its address and no name at
  // all.
  std::vector<Json> records = {
      {{"id", "calendar:a"}, {"name", "Broken"}, {"url", "https://" + host() + "/missing"}},
      {{"id", "calendar:b"}, {"name", "Team"}, {"url", "webcal://" + host() + "/cal.ics"}},
      {{"id", "calendar:c"}, {"url", 7}},
  };
  Json agenda = fetch_calendar_subscriptions(records, policy(), kNow);
  ASSERT_EQ(agenda["calendars"].size(), 3u);
  // A failed calendar keeps its place with an empty event list and an error flag, so the agenda
  // can still show which one is missing.
  EXPECT_EQ(agenda["calendars"][0], (Json{{"id", "calendar:a"}, {"name", "Broken"}, {"events", Json::array()},
                                          {"error", true}}));
  EXPECT_EQ(agenda["calendars"][1]["events"][0]["start"], "2026-01-02 09:00 UTC");
  // Success is shown by the absence of the key, not by a false value.
  EXPECT_FALSE(agenda["calendars"][1].contains("error"));
  EXPECT_TRUE(agenda["calendars"][2]["name"].is_null());
  EXPECT_EQ(agenda["calendars"][2]["error"], true);

  // A record counts by its "calendar:" id prefix unless it is marked as removed; a schedule in the
  // same form does not.
  EXPECT_TRUE(is_counting_subscription({{"id", "calendar:x"}}));
  EXPECT_FALSE(is_counting_subscription({{"id", "calendar:x"}, {"removed", true}}));
  EXPECT_FALSE(is_counting_subscription({{"id", "schedule:x"}}));
}

}  // namespace
}  // namespace velmar::schedules::testing
