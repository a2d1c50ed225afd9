/*
 * Checks how usage figures from three kinds of input become one window shape with resetsAt,
 * usedPercent and windowDurationMins, and how a new observation takes over limits from an earlier
 * one. The inputs are a structured window object, lines of screen text and a list of named
 * buckets. Many windows are compared as dumped JSON text, so number types and key order count as
 * well as values. Times are passed in as fixed Unix seconds, which keeps the reset results
 * independent of the clock.
 */
#include "accounts/usage_limits.h"

#include <gtest/gtest.h>

namespace velmar::accounts {
namespace {

using nlohmann::json;

TEST(UsageLimits, CodexWindowsKeepOnlyValuesInRange) {
  // The integer 45 must come out as the float 45.0, while the minutes and the reset time stay
  // integers. The default nlohmann object sorts its keys, so the expected text is alphabetical and
  // not in input order.
  const json kept = normalize_rate_limit_window({{"usedPercent", 45}, {"windowDurationMins", 300}, {"resetsAt", 1700000000}});
  EXPECT_EQ(kept.dump(), R"({"resetsAt":1700000000,"usedPercent":45.0,"windowDurationMins":300})");
  EXPECT_TRUE(kept["usedPercent"].is_number_float());
  // Fields are judged one by one: 100.5 is above 100, -1 is no duration and 1.5 is no whole
  // second. The object itself stays, with nulls in it.
  const json bad = normalize_rate_limit_window({{"usedPercent", 100.5}, {"windowDurationMins", -1}, {"resetsAt", 1.5}});
  EXPECT_EQ(bad.dump(), R"({"resetsAt":null,"usedPercent":null,"windowDurationMins":null})");
  EXPECT_TRUE(normalize_rate_limit_window({{"usedPercent", -1}, {"resetsAt", -5}})["resetsAt"].is_null());
  // Input that is not an object gives a plain null, not a window full of nulls.
  EXPECT_TRUE(normalize_rate_limit_window(json::array({1})).is_null());
}

TEST(UsageLimits, UsageScreenLinesReadInTheirOwnTimeZone) {
  // 2026-07-15 12:00 UTC is 14:00 in Berlin (summer time).
  const std::int64_t berlin_two_pm = 1784116800;
  // The escaped bytes are the UTF-8 middle dot. The heading line in front and the CRLF at the end
  // show that the label is looked for line by line.
  const std::string session = "Usage\nCurrent session: 45% used \xC2\xB7 resets 3pm (Europe/Berlin)\r\n";
  // 15:00 in Berlin is one hour after the given time: 1784116800 + 3600 = 1784120400.
  const json at_two = parse_usage_window_text(session, "Current session:", 300, berlin_two_pm);
  EXPECT_EQ(at_two.dump(), R"({"resetsAt":1784120400,"usedPercent":45.0,"windowDurationMins":300})");
  // At 15:30 the only later 15:00 is tomorrow's, past the window and an hour.
  EXPECT_TRUE(parse_usage_window_text(session, "Current session:", 300, berlin_two_pm + 5400)["resetsAt"].is_null());

  // Read on 28 December, "Jan 3" is next year's.
  const json week = parse_usage_window_text("Current week (all models): 10% used · resets Jan 3, 9:30am (UTC)",
                                            "Current week (all models):", 10080, 1798459200);
  // 1798459200 is noon UTC on 28 December 2026. Adding 5 days and 21.5 hours (509400 seconds)
  // gives 3 January, 09:30.
  EXPECT_EQ(week["resetsAt"], 1798968600);

  // The percentage decides whether there is a window, while a reset that cannot be read costs only
  // resetsAt. The reset cases in UTC name 15:00, three hours ahead and inside the 300 minutes, so
  // the spelling is what fails. A space before the label is enough to miss the line.
  struct Case {
    const char* line;
    const char* expected;  // the window as JSON text
  } cases[] = {
      {"Current session: 0% used", R"({"resetsAt":null,"usedPercent":0.0,"windowDurationMins":300})"},
      {"Current session: 100% used · resets 13pm (UTC)", R"({"resetsAt":null,"usedPercent":100.0,"windowDurationMins":300})"},
      {"Current session: 5% used · resets 3 pm (UTC)", R"({"resetsAt":null,"usedPercent":5.0,"windowDurationMins":300})"},
      {"Current session: 5% used · resets 3pm UTC", R"({"resetsAt":null,"usedPercent":5.0,"windowDurationMins":300})"},
      {"Current session: 5% used · resets 3pm (Nowhere/City)", R"({"resetsAt":null,"usedPercent":5.0,"windowDurationMins":300})"},
      {"Current session: 5% used · resets July 15, 3pm (UTC)", R"({"resetsAt":null,"usedPercent":5.0,"windowDurationMins":300})"},
      {"Current session: 5% used · resets jul 15, 3pm (UTC)", R"({"resetsAt":null,"usedPercent":5.0,"windowDurationMins":300})"},
      {"Current session: 101% used", "null"},
      {"Current session: lots% used", "null"},
      {"Current session: 5 percent", "null"},
      {" Current session: 5% used", "null"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_usage_window_text(c.line, "Current session:", 300, berlin_two_pm).dump(), c.expected) << c.line;
}

TEST(UsageLimits, AntigravityBucketsRoundToOneDecimal) {
  // Turns a missing window into null too, so the caller sees one kind of refusal.
  auto used = [](const json& fraction) {
    const json window = read_bucket_window(json::array({{{"window", "5h"}, {"remaining_fraction", fraction}}}), "5h");
    return window.is_null() ? json(nullptr) : window["usedPercent"];
  };
  // 1 - 0.873 leaves 12.7 percent used; rounding to one decimal is what lets the floats be
  // compared exactly.
  EXPECT_EQ(used(0.873), 12.7);
  EXPECT_EQ(used(0), 100.0);
  EXPECT_EQ(used(1), 0.0);
  for (const json& bad : {json(1.2), json(-0.1), json("0.5")}) EXPECT_TRUE(used(bad).is_null()) << bad;

  // The weekly bucket comes first here but must land in secondary, so buckets are matched by their
  // window name and not by position.
  const json group = {{"name", "Gemini Pro"},
                      {"buckets", json::array({{{"window", "weekly"}, {"remaining_fraction", 0.25},
                                                {"reset_time", "2026-05-01T10:00:00.5Z"}},
                                               {{"window", "5h"}, {"remaining_fraction", 0.5}, {"reset_time", "soon"}}})}};
  const json entry = antigravity_limit_entry(group);
  // The half second in the reset time is dropped, and 0.25 remaining becomes 75 percent used.
  EXPECT_EQ(entry["secondary"].dump(), R"({"resetsAt":1777629600,"usedPercent":75.0,"windowDurationMins":10080})");
  EXPECT_TRUE(entry["primary"]["resetsAt"].is_null());
  EXPECT_EQ(entry["id"], "Gemini Pro");
  EXPECT_TRUE(antigravity_limit_entry({{"name", std::string(181, 'n')}})["name"].is_null());
}

TEST(UsageLimits, MergeKeepsTheLastGoodLimits) {
  const json good = json::array({{{"id", "session"}, {"primary", {{"usedPercent", 40.0}}}, {"secondary", nullptr}}});
  // One window with a number is enough, even with the other one null; a null percentage or an
  // empty list is not.
  EXPECT_TRUE(has_usable_limits(good));
  EXPECT_FALSE(has_usable_limits(json::array({{{"primary", {{"usedPercent", nullptr}}}}})));
  EXPECT_FALSE(has_usable_limits(json::array()));

  json fresh = {{"status", "reported"}, {"limitsStatus", "reported"}, {"limits", good}, {"observedAt", 200}};
  merge_observation_limits(fresh, nullptr);
  EXPECT_EQ(fresh["limitsObservedAt"], 200);

  // There is no limitsObservedAt here, so the age of the old limits comes from observedAt, 100.
  const json previous = {{"limits", good}, {"observedAt", 100}};
  json none = {{"status", "reported"}, {"limitsStatus", "not-reported"}, {"limitsError", "no windows"},
               {"limits", json::array()}, {"observedAt", 300}};
  merge_observation_limits(none, previous);
  EXPECT_EQ(none["limits"], good);
  EXPECT_EQ(none["limitsObservedAt"], 100);
  // Only the limits and their time are carried over. The status stays that of the new attempt, so
  // old figures do not pass for a fresh report.
  EXPECT_EQ(none["limitsStatus"], "not-reported");

  json first_failure = {{"status", "unavailable"}, {"limits", json::array()}};
  merge_observation_limits(first_failure, nullptr);
  EXPECT_TRUE(first_failure["limitsObservedAt"].is_null());
}

}  // namespace
}  // namespace velmar::accounts
