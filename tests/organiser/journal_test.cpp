/*
 * Runs the journal actions against a real workspace store and checks the day views and day list
 * they return. The fixture pins the process to Tokyo time, because a run belongs to the local date
 * on which it finished, and puts the old zone back afterwards. Tests seed settings, agents and
 * tasks with put, call action with a name and payload, then read the resulting JSON. A day's note
 * lives in a settings record whose id is "journal:" followed by the day.
 */
#include <cstdlib>
#include <ctime>
#include <string>

#include "organiser/journal.h"
#include "organiser_fixture.h"

namespace velmar::organiser::testing {
namespace {

class JournalTest : public OrganiserTest {
 protected:
  void SetUp() override {
    OrganiserTest::SetUp();
    const char* tz = std::getenv("TZ");
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    saved_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
  }
  void TearDown() override {
    // An unset TZ differs from an empty one, so an absent value is removed instead of being
    // written back as empty text.
    if (saved_tz_) ::setenv("TZ", saved_tz_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
    OrganiserTest::TearDown();
  }
  Result<Json> action(std::string_view name, const Json& payload = Json::object()) {
    return journal_action(store(), name, payload);
  }
  std::optional<std::string> saved_tz_;
};

TEST_F(JournalTest, DayChecksAndNoteLimit) {
  for (const char* bad : {"2026-02-30", "2026-13-01", "tomorrow", "", "2026-1-1x"}) {
    EXPECT_EQ(action("save", {{"day", bad}, {"note", "x"}}).error().message, "Choose a day") << bad;
    EXPECT_EQ(action("day", {{"day", bad}}).error().message, "Choose a day") << bad;
  }
  EXPECT_EQ(action("save", {{"note", "x"}}).error().message, "Choose a day");
  EXPECT_EQ(action("Days").error().message, "Unknown journal action");

  // ř takes two bytes in UTF-8, so 20001 of them are 40002 bytes; keeping 20000 letters shows that
  // the limit counts characters.
  ASSERT_TRUE(action("save", {{"day", "2026-03-04"}, {"note", repeat("ř", 20001)}}));
  EXPECT_EQ((*action("day", {{"day", "2026-03-04"}}))["note"], repeat("ř", 20000));
  // An unpadded day is accepted and kept under its own text.
  ASSERT_TRUE(action("save", {{"day", "2026-3-5"}, {"note", "unpadded"}}));
  auto unpadded = store::read_entity(store(), "settings", "journal:2026-3-5");
  ASSERT_TRUE(unpadded);
  EXPECT_TRUE(unpadded->has_value());
}

TEST_F(JournalTest, DayViewCountsRunsUnderTheLocalDate) {
  put("agents", {{"id", "a1"}, {"name", "Zed"}});
  put("agents", {{"id", "a2"}, {"name", "Amy"}});
  put("agents", {{"id", "a3"}});
  put("projects", {{"id", "p1"}, {"name", "Shop"}});
  // 2026-06-10 23:30 UTC is 2026-06-11 08:30 in Tokyo.
  const int64_t late = 1781134200;
  // Fields in extra override the defaults, which is how t2 becomes failed and finishes 60 seconds
  // after t1.
  auto task = [&](std::string id, Json extra) {
    Json t = {{"id", id}, {"status", "completed"}, {"createdAt", late - 600}, {"finishedAt", late}};
    t.update(extra);
    put("tasks", t);
  };
  task("t1", {{"agentId", "a1"}, {"prompt", "\n\n  \nFirst real line\nsecond"}, {"plansUpdated", {"Launch", "Launch"}}});
  task("t2", {{"agentId", "a2"}, {"status", "failed"}, {"finishedAt", late + 60}, {"chatPrompt", repeat("w", 141)}});
  task("t3", {{"agentId", "a3"}, {"finishedAt", late + 30}});
  // t4 to t6 must stay out of the counts: "complete" is not "completed", and a task with
  // memorySummary or reviewOf is left out even when completed.
  task("t4", {{"status", "complete"}});
  task("t5", {{"memorySummary", "auto"}});
  task("t6", {{"reviewOf", "t1"}});
  Json view = *action("day", {{"day", "2026-06-11"}});
  EXPECT_EQ(view["done"], 2);
  EXPECT_EQ(view["failed"], 1);
  EXPECT_EQ(view["agents"], (Json::parse(R"([{"name":"Amy","runs":1},{"name":"Zed","runs":1}])")));
  EXPECT_EQ(view["plans"], Json::array({"Launch"}));
  // Items run from the earliest finish to the latest: t1, t3 at +30, t2 at +60. The nameless a3
  // gives an empty agent here and no entry in the agents list.
  ASSERT_EQ(view["items"].size(), 3u);
  EXPECT_EQ(view["items"][0]["title"], "First real line");
  EXPECT_EQ(view["items"][1]["agent"], "");
  EXPECT_EQ(view["items"][2]["title"], repeat("w", 140) + "\u2026");
  EXPECT_EQ((*action("day", {{"day", "2026-06-10"}}))["done"], 0) << "the UTC date is not the user's date";

  put("settings", {{"id", "journal:2026-06-09"}, {"note", "   "}});
  put("settings", {{"id", "journal:2026-06-08"}, {"note", "wrote something"}});
  Json days = *action("days");
  EXPECT_EQ(days[0]["day"], journal_today());
  Json by_day = Json::object();
  for (const Json& d : days) by_day[d["day"].get<std::string>()] = d;
  EXPECT_EQ(by_day["2026-06-11"]["runs"], 3);
  EXPECT_EQ(by_day["2026-06-08"]["note"], true);
  EXPECT_FALSE(by_day.contains("2026-06-09")) << "a blank note does not mark its day";
  EXPECT_EQ((*action("day", {{"day", "2026-06-09"}}))["note"], "   ");
}

TEST_F(JournalTest, DayListKeepsSixtyNewest) {
  // Months are filled with 28 days, so d = 29 gives 2020-02-01 and d = 70 gives 2020-03-14. With
  // today added there are 71 candidate days for 60 places.
  for (int d = 1; d <= 70; ++d) {
    char day[16];
    std::snprintf(day, sizeof day, "2020-%02d-%02d", 1 + (d - 1) / 28, 1 + (d - 1) % 28);
    put("settings", {{"id", std::string("journal:") + day}, {"note", "n"}});
  }
  Json days = *action("days");
  EXPECT_EQ(days.size(), 60u);
  EXPECT_EQ(days[0]["day"], journal_today());
}

}  // namespace
}  // namespace velmar::organiser::testing
