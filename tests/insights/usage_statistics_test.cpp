/*
 * Checks usage statistics built from task records: tallies per day, hour, weekday and name, the
 * period before, the longest runs and the tokens saved. Records go into a store, build() is called
 * with a period, a current time and a rule that gives the UTC offset for a moment, and the JSON is
 * compared with numbers worked out by hand or with the tz library. Token counting and the savings
 * estimate are also called directly on single records, without a store.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include <date/tz.h>

#include "insights/usage_statistics.h"
#include "insights_fixture.h"

namespace velmar::insights {
namespace {

using testing::InsightsTest;
using testing::Json;
using testing::local_secs;

constexpr int64_t kPlusOne = 3600;
// A fixed current time keeps the expected dates from moving with the real clock.
const uint64_t kNow = local_secs(2026, 3, 7, 13, 0, kPlusOne);  // Saturday noon UTC

// The moment is ignored, so this zone has no clock changes and hand-made tables can use one offset
// all year.
UtcOffsetAt fixed_offset(int64_t secs) {
  return [secs](int64_t) { return std::optional<int64_t>(secs); };
}

// The offset is looked up for each moment, so Prague gives 7200 in July and 3600 in January. The
// lambda may keep a plain pointer because the tz library owns the zone and it outlives this
// function.
UtcOffsetAt zone_offset(const std::string& name) {
  const date::time_zone* zone = date::locate_zone(name);
  return [zone](int64_t secs) {
    const auto info = zone->get_info(date::sys_seconds{std::chrono::seconds{secs}});
    return std::optional<int64_t>(info.offset.count());
  };
}

// An empty source or model leaves its key out. Without a source the tokens still count, but no
// saving can be estimated.
Json usage_total(uint64_t tokens, const std::string& source = {}, const std::string& model = {}) {
  Json usage{{"totalTokens", tokens}};
  if (!source.empty()) usage["source"] = source;
  if (!model.empty()) usage["actualModel"] = model;
  return usage;
}

// The default offset in build() and the one in run() belong together: if one changed alone, runs
// near midnight would land on another day than the tests expect.
class Statistics : public InsightsTest {
 protected:
  // A refused build is reported as a failure and gives a null Json. EXPECT is used because gtest's
  // fatal ASSERT macros cannot stand in a function that returns a value.
  Json build(uint64_t days, uint64_t now = kNow, const UtcOffsetAt& offset = fixed_offset(kPlusOne)) {
    auto answer = build_usage_statistics(store(), days, now, offset);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().message);
    return answer ? *answer : Json();
  }
  // A completed run that finished at a local time of the +1 h zone.
  Json run(const std::string& id, int y, unsigned m, unsigned d, int h, int mi) {
    return Json{{"id", id}, {"status", "completed"}, {"finishedAt", local_secs(y, m, d, h, mi, kPlusOne)}};
  }
};

// The period is held between 1 and 365 days and ends with today: 0 gives 1 day, 400 gives 365, and
// seven days up to 7 March begin on 1 March.
TEST_F(Statistics, PeriodLengthAndEmptyWorkspace) {
  for (auto [days, count, first] : {std::tuple<uint64_t, size_t, const char*>{0, 1, "2026-03-07"},
                                    {7, 7, "2026-03-01"},
                                    {400, 365, "2025-03-08"},
                                    {4'294'967'295ULL, 365, "2025-03-08"}}) {
    Json s = build(days);
    ASSERT_EQ(s["days"].size(), count) << days;
    EXPECT_EQ(s["days"].front()["day"], first);
    EXPECT_EQ(s["days"].back()["day"], "2026-03-07");
  }
  // Without runs the answer keeps its full shape: a quiet day still has its row of zeros, and
  // avgSeconds is 0 although there is nothing to divide by.
  Json s = build(7);
  EXPECT_EQ(s["days"][3], (Json{{"day", "2026-03-04"}, {"done", 0}, {"failed", 0}, {"tokens", 0}, {"saved", 0}}));
  for (const char* key : {"agents", "projects", "models", "accounts", "longest"}) EXPECT_EQ(s[key], Json::array()) << key;
  EXPECT_EQ(s["hours"], Json(std::vector<int>(24, 0)));
  EXPECT_EQ(s["weekdays"], Json(std::vector<int>(7, 0)));
  EXPECT_EQ(s["totals"], (Json{{"runs", 0}, {"failed", 0}, {"tokens", 0}, {"activeDays", 0}, {"avgSeconds", 0}}));
  EXPECT_EQ(s["previous"], (Json{{"runs", 0}, {"failed", 0}, {"tokens", 0}}));
  EXPECT_EQ(s["savings"], (Json{{"tokens", 0}, {"runs", 0}, {"used", 0}, {"uncounted", 0}, {"models", Json::array()}}));
}

// A small workspace against a table of tallies worked out by hand.
TEST_F(Statistics, SmallWorkspaceMatchesHandMadeTable) {
  put_named("agents", "a1", "name", "Ada");
  put_named("agents", "a2", "name", "Bo");
  put_named("agents", "a3", "name", "Ada");  // same name: one row
  put_named("projects", "p1", "name", "Alpha");
  put_named("accounts", "acc1", "alias", "Work");
  put_named("accounts", "acc2", "alias", "Home");
  // Only c1 belongs to a project, so t1, t2 and t3 make up Alpha's row and t4 in c2 counts for no
  // project.
  put_chat("c1", "p1");
  put_chat("c2");
  auto at = [](unsigned m, unsigned d, int h, int mi) { return local_secs(2026, m, d, h, mi, kPlusOne); };
  const std::string codex = "codex official CLI", claude = "claude-code official CLI";
  // Written oldest first; the store lists them newest first.
  put_task({{"id", "t9"}, {"status", "cancelled"}, {"conversationId", "c2"}, {"createdAt", at(2, 1, 8, 0)}});
  // The period before 1 to 7 March is 22 to 28 February. So t7 on the 21st falls in neither, while
  // t5 and the failed t6 give previous its 2 runs, 1 failure and 300 tokens.
  put_task({{"id", "t7"}, {"status", "completed"}, {"finishedAt", at(2, 21, 12, 0)}, {"usage", usage_total(5)}});
  put_task({{"id", "t5"}, {"status", "completed"}, {"finishedAt", at(2, 25, 10, 0)}, {"usage", usage_total(300)}});
  put_task({{"id", "t6"}, {"status", "failed"}, {"finishedAt", at(2, 28, 23, 30)}});
  // The row under models is named after the record's gpt-x, while the savings go by the usage's
  // GPT-6.1-SOL.
  put_task({{"id", "t1"}, {"status", "completed"}, {"agentId", "a1"}, {"accountId", "acc1"}, {"model", "gpt-x"},
            {"conversationId", "c1"}, {"createdAt", at(3, 2, 9, 0)}, {"finishedAt", at(3, 2, 9, 10)},
            {"chatPrompt", "Fix the login page"}, {"usage", usage_total(1000, codex, "GPT-6.1-SOL")}});
  // Without a total, input and output are added: 100 + 20 = 120. A failed run counts its tokens
  // and its length, but takes no part in the savings.
  put_task({{"id", "t2"}, {"status", "failed"}, {"agentId", "a2"}, {"accountId", "acc2"}, {"model", "gpt-x"},
            {"conversationId", "c1"}, {"createdAt", at(3, 3, 22, 0)}, {"finishedAt", at(3, 3, 23, 30)},
            {"prompt", "Rewrite the parser\nthen test it"}, {"usage", {{"inputTokens", 100}, {"outputTokens", 20}}}});
  // This run follows others in c1, so it gets the follow-up saving of 250 instead of the 1584 of a
  // first run.
  put_task({{"id", "t3"}, {"status", "completed"}, {"agentId", "a3"}, {"accountId", "acc1"}, {"model", "claude-sonnet"},
            {"conversationId", "c1"}, {"createdAt", at(3, 5, 10, 0)}, {"finishedAt", at(3, 5, 10, 1)},
            {"usage", usage_total(1000, claude)}});
  // Without finishedAt the run is placed by createdAt and has no length. Its agent id has no
  // record, so it adds no agent row, and its usage names no program, which makes it the one
  // uncounted run in the savings.
  put_task({{"id", "t4"}, {"status", "completed"}, {"agentId", "gone"}, {"model", "m2"}, {"conversationId", "c2"},
            {"createdAt", at(3, 7, 8, 0)}, {"usage", {{"input_tokens", 50}}}});
  // In UTC this is still 23:30 on 7 March, but the local date decides, and the 8th lies after
  // today.
  put_task({{"id", "t8"}, {"status", "completed"}, {"finishedAt", at(3, 8, 0, 30)}, {"usage", usage_total(7)}});
  // Runs with memorySummary or reviewOf are left out although they are completed and inside the
  // period, so 6 March stays at zero.
  put_task({{"id", "t10"}, {"status", "completed"}, {"memorySummary", "x"}, {"finishedAt", at(3, 6, 9, 0)}});
  put_task({{"id", "t11"}, {"status", "completed"}, {"reviewOf", "t1"}, {"finishedAt", at(3, 6, 9, 0)}});

  Json s = build(7);
  auto day = [](const char* date, int done, int failed, int tokens, int saved) {
    return Json{{"day", date}, {"done", done}, {"failed", failed}, {"tokens", tokens}, {"saved", saved}};
  };
  EXPECT_EQ(s["days"], Json::array({day("2026-03-01", 0, 0, 0, 0), day("2026-03-02", 1, 0, 1000, 397),
                                    day("2026-03-03", 0, 1, 120, 0), day("2026-03-04", 0, 0, 0, 0),
                                    day("2026-03-05", 1, 0, 1000, 250), day("2026-03-06", 0, 0, 0, 0),
                                    day("2026-03-07", 1, 0, 50, 0)}));
  auto row = [](const char* name, int runs, int failed, int tokens) {
    return Json{{"name", name}, {"runs", runs}, {"failed", failed}, {"tokens", tokens}};
  };
  // Rows are sorted by tokens, most first. The two Adas are merged, 1000 + 1000, and t4 has no
  // row, so the runs here add up to 3 and not to the 4 of the totals.
  EXPECT_EQ(s["agents"], Json::array({row("Ada", 2, 0, 2000), row("Bo", 1, 1, 120)}));
  EXPECT_EQ(s["projects"], Json::array({row("Alpha", 3, 1, 2120)}));
  EXPECT_EQ(s["models"], Json::array({row("gpt-x", 2, 1, 1120), row("claude-sonnet", 1, 0, 1000), row("m2", 1, 0, 50)}));
  EXPECT_EQ(s["accounts"], Json::array({row("Work", 2, 0, 2000), row("Home", 1, 1, 120)}));
  std::vector<int> hours(24, 0);
  hours[8] = hours[9] = hours[10] = hours[23] = 1;
  EXPECT_EQ(s["hours"], Json(hours));
  EXPECT_EQ(s["weekdays"], Json({1, 1, 0, 1, 0, 1, 0}));
  // The average covers just the three runs with a known length: (600 + 5400 + 60) / 3 = 2020. A
  // day with nothing but a failed run, like 3 March, is active too.
  EXPECT_EQ(s["totals"], (Json{{"runs", 4}, {"failed", 1}, {"tokens", 2170}, {"activeDays", 4}, {"avgSeconds", 2020}}));
  EXPECT_EQ(s["previous"], (Json{{"runs", 2}, {"failed", 1}, {"tokens", 300}}));
  EXPECT_EQ(s["longest"], Json::array({{{"seconds", 5400}, {"title", "Rewrite the parser"}, {"agent", "Bo"}},
                                       {{"seconds", 600}, {"title", "Fix the login page"}, {"agent", "Ada"}},
                                       {{"seconds", 60}, {"title", ""}, {"agent", "Ada"}}}));
  EXPECT_EQ(s["savings"], (Json{{"tokens", 647},
                                {"runs", 2},
                                {"used", 2000},
                                {"uncounted", 1},
                                {"models", Json::array({{{"name", "Codex gpt-6.1-sol"}, {"runs", 1}, {"used", 1000}, {"saved", 397}},
                                                        {{"name", "Claude Sonnet"}, {"runs", 1}, {"used", 1000}, {"saved", 250}}})}}));
}

// The source picks the program, then the model picks label and figure. For 1000 tokens Sonnet
// saves 1584 on a first run and 250 on a follow-up, while luna gives 585 either way. An unknown
// program, zero tokens or a failed run give no estimate.
TEST(SavedTokens, EstimatesByProgramAndModel) {
  const std::string codex = "codex official CLI", claude = "claude-code official CLI";
  struct Case {
    Json task;
    bool follow_up;
    std::optional<std::pair<std::string, uint64_t>> expected;
  };
  auto done = [](Json usage, Json model = nullptr) {
    Json task{{"status", "completed"}, {"usage", std::move(usage)}};
    if (!model.is_null()) task["model"] = model;
    return task;
  };
  // Part of a model name can be enough, as in x-terra, and case does not matter. With both luna
  // and terra in the name luna is chosen, while sol-mini does not count as sol and falls back to
  // the bare label Codex.
  const std::vector<Case> cases = {
      {done(usage_total(1000, claude), "claude-sonnet-4"), false, {{"Claude Sonnet", 1584}}},
      {done(usage_total(1000, claude), "claude-sonnet-4"), true, {{"Claude Sonnet", 250}}},
      {done(usage_total(2, claude, "opus")), true, {{"Claude Opus", 1}}},
      {done(usage_total(1000, claude, "haiku")), false, {{"Claude Haiku", 1410}}},
      {done(usage_total(1000, claude)), false, {{"Claude", 1410}}},
      {done(usage_total(1000, codex, "GPT-6.1-SOL")), false, {{"Codex gpt-6.1-sol", 397}}},
      {done(usage_total(1000, codex, "luna-terra")), true, {{"Codex gpt-6-luna", 585}}},
      {done(usage_total(1000, codex, "x-terra")), false, {{"Codex gpt-6.1-terra", 346}}},
      {done(usage_total(1000, codex, "sol-mini")), false, {{"Codex", 346}}},
      // The usage's model wins over the record's, unless it is empty.
      {done(usage_total(1000, codex, ""), "luna"), false, {{"Codex gpt-6-luna", 585}}},
      {done(usage_total(1000, "gemini-cli official CLI")), false, std::nullopt},
      {done(usage_total(1000)), false, std::nullopt},
      {done(usage_total(0, claude)), false, std::nullopt},
      {Json{{"status", "failed"}, {"usage", usage_total(1000, claude)}}, false, std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    auto estimate = estimate_saved_tokens(cases[i].task, cases[i].follow_up);
    // Both sides must agree on having a value before expected is dereferenced below.
    ASSERT_EQ(estimate.has_value(), cases[i].expected.has_value()) << i;
    if (!estimate) continue;
    EXPECT_EQ(estimate->label, cases[i].expected->first) << i;
    EXPECT_EQ(estimate->saved, cases[i].expected->second) << i;
  }
}

// A usable totalTokens goes before the separate counts. Only integers from zero up are usable, so
// 7.0 is passed over for the 3 of input_tokens, and 2.5 adds nothing to 100. With nothing usable
// the count is 0.
TEST(RunTokens, CountsTheFirstWholeForm) {
  const std::vector<std::pair<Json, uint64_t>> cases = {
      {{{"usage", {{"totalTokens", 900}, {"inputTokens", 1}}}}, 900},
      {{{"usage", {{"inputTokens", 100}, {"outputTokens", 20}}}}, 120},
      {{{"usage", {{"inputTokens", 100}, {"outputTokens", 2.5}}}}, 100},
      {{{"usage", {{"input_tokens", 50}}}}, 50},
      {{{"usage", {{"input_tokens", 50}, {"output_tokens", 5}}}}, 55},
      {{{"usage", {{"totalTokens", 7.0}, {"input_tokens", 3}}}}, 3},
      {{{"usage", {{"totalTokens", -5}}}}, 0},
      {{{"usage", {{"totalTokens", "900"}}}}, 0},
      {{{"usage", "900"}}, 0},
      {Json::object(), 0},
  };
  for (const auto& [task, tokens] : cases) EXPECT_EQ(run_token_count(task), tokens) << task.dump();
}

TEST_F(Statistics, MomentsDurationsAndTitles) {
  // Only whole numbers are moments: these runs are counted nowhere.
  put_task({{"id", "f1"}, {"status", "completed"}, {"createdAt", 1.7e9}});
  // Read as a number, this text would be a moment on 6 March, inside the two-day period, and raise
  // the count of 5 below.
  put_task({{"id", "f2"}, {"status", "completed"}, {"createdAt", "1772800000"}});
  put_task({{"id", "f3"}, {"status", "completed"}, {"createdAt", -3}});
  put_task({{"id", "f4"}, {"status", "completed"}, {"finishedAt", 7.0}});
  put_task({{"id", "f5"}, {"status", "Completed"}, {"finishedAt", kNow}});
  // A length must stay below one day: 86'400 seconds is dropped, 86'399 is kept. Both still count
  // as runs.
  Json exact = run("d1", 2026, 3, 7, 0, 0);
  exact["createdAt"] = exact["finishedAt"].get<uint64_t>() - 86'400;
  exact["chatPrompt"] = "   \n";
  Json under = run("d2", 2026, 3, 7, 0, 0);
  under["createdAt"] = under["finishedAt"].get<uint64_t>() - 86'399;
  // Blank lines before the title are skipped and the line ending is cut, but the spaces in front
  // of the text stay.
  under["prompt"] = "\r\n\n   Fix the login page\r\nmore";
  // Created after it finished, so it has no length; a plain unsigned subtraction would wrap round
  // to a huge one.
  Json backwards = run("d3", 2026, 3, 6, 10, 0);
  backwards["createdAt"] = backwards["finishedAt"].get<uint64_t>() + 10;
  Json long_title = run("d4", 2026, 3, 6, 11, 0);
  long_title["createdAt"] = long_title["finishedAt"].get<uint64_t>() - 5;
  long_title["chatPrompt"] = std::string(100, 'a') + "\xc3\xa9";
  Json tie = run("d5", 2026, 3, 6, 12, 0);
  tie["createdAt"] = tie["finishedAt"].get<uint64_t>() - 5;
  tie["chatPrompt"] = "newer";
  for (const Json& task : {exact, under, backwards, long_title, tie}) put_task(task);

  Json s = build(2);
  EXPECT_EQ(s["totals"]["runs"], 5);
  // The runs d1 and d3 have no length, so three are left: 86'409 / 3 = 28'803.
  EXPECT_EQ(s["totals"]["avgSeconds"], (86'399 + 5 + 5) / 3);
  ASSERT_EQ(s["longest"].size(), 3u);
  EXPECT_EQ(s["longest"][0], (Json{{"seconds", 86'399}, {"title", "   Fix the login page"}, {"agent", ""}}));
  // Equal lengths: the newer task record first.
  EXPECT_EQ(s["longest"][1]["title"], "newer");
  EXPECT_EQ(s["longest"][2]["title"], std::string(90, 'a'));
}

// A year of runs in several real time zones, checked against the tz
// library's own local dates and hours.
TEST_F(Statistics, LocalDaysAndHoursInSeveralZones) {
  // The fixed seed and the raw generator output give the same moments on each run and platform, so
  // a failure can be repeated.
  std::mt19937_64 random(7);
  const uint64_t now = 1'772'884'800;  // 2026-03-07 12:00 UTC
  std::vector<uint64_t> moments;
  for (int i = 0; i < 1500; ++i) moments.push_back(now - random() % (2 * 365 * 86'400ULL));
  // Around the spring and autumn clock changes in Europe and America.
  for (uint64_t edge : {1'774'746'000ULL /*2026-03-29 01:00Z*/, 1'761'440'400ULL /*2025-10-26 01:00Z*/,
                        1'773'558'000ULL /*2026-03-15 07:00Z*/})
    for (int64_t delta : {-3601, -1, 0, 1, 3599})
      if (static_cast<int64_t>(edge) + delta <= static_cast<int64_t>(now)) moments.push_back(edge + delta);
  for (size_t i = 0; i < moments.size(); ++i)
    put_task({{"id", "m" + std::to_string(i)}, {"status", "completed"}, {"finishedAt", moments[i]}, {"usage", usage_total(1)}});

  // Kolkata and Chatham are not whole hours from UTC. In Chatham, 13:45 ahead, now is already
  // 01:45 on 8 March, so even the last day of the period depends on the zone.
  for (const std::string zone_name : {"Europe/Prague", "America/New_York", "Asia/Kolkata", "Pacific/Chatham", "UTC"}) {
    const date::time_zone* zone = date::locate_zone(zone_name);
    auto local_of = [&](uint64_t secs) { return zone->to_local(date::sys_seconds{std::chrono::seconds{secs}}); };
    const auto today = date::floor<date::days>(local_of(now));
    std::map<std::string, uint64_t> per_day;
    std::vector<uint64_t> hours(24, 0), weekdays(7, 0);
    uint64_t previous = 0;
    for (uint64_t m : moments) {
      const auto local = local_of(m);
      const auto day = date::floor<date::days>(local);
      // Counted in local dates: 0 to 364 is the period, 365 to 729 the one before. The oldest
      // moments can reach 730 and count in neither.
      const auto age = (today - day).count();
      if (age >= 365 && age < 730) ++previous;
      if (age < 0 || age >= 365) continue;
      per_day[date::format("%F", day)] += 1;
      hours[static_cast<size_t>(date::hh_mm_ss{local - day}.hours().count())] += 1;
      // c_encoding gives Sunday as 0, but the statistics start with Monday: Sunday becomes (0 + 6)
      // % 7 = 6 and Monday 0.
      weekdays[(date::weekday{day}.c_encoding() + 6) % 7] += 1;
    }
    Json s = build(365, now, zone_offset(zone_name));
    ASSERT_EQ(s["days"].size(), 365u) << zone_name;
    EXPECT_EQ(s["days"].back()["day"], date::format("%F", today)) << zone_name;
    for (const Json& d : s["days"]) {
      auto it = per_day.find(d["day"].get<std::string>());
      EXPECT_EQ(d["done"].get<uint64_t>(), it == per_day.end() ? 0 : it->second) << zone_name << " " << d["day"];
    }
    EXPECT_EQ(s["hours"], Json(hours)) << zone_name;
    EXPECT_EQ(s["weekdays"], Json(weekdays)) << zone_name;
    EXPECT_EQ(s["previous"]["runs"], previous) << zone_name;
  }
}

TEST_F(Statistics, HalfPastElevenCountsOnItsLocalDate) {
  // 23:30 in Prague (winter) is 22:30 UTC; in New York it is 04:30 UTC the next day.
  put_task({{"id", "p"}, {"status", "completed"}, {"finishedAt", local_secs(2026, 3, 5, 23, 30, 3600)}});
  // Index 4 is 1 March plus four days, a Thursday, which is weekday 3 when Monday is 0.
  Json s = build(7, kNow, zone_offset("Europe/Prague"));
  EXPECT_EQ(s["days"][4]["day"], "2026-03-05");
  EXPECT_EQ(s["days"][4]["done"], 1);
  EXPECT_EQ(s["hours"][23], 1);
  EXPECT_EQ(s["weekdays"][3], 1);
}

// Names run against the order of writing, so a sorted answer cannot come from that order. The
// agent named a leads with 5 tokens, the other eleven tie at 1 and go by name. Ten agents are
// kept, so k and l fall out; models stop at 8.
TEST_F(Statistics, TiesAndRowLimits) {
  for (int i = 0; i < 12; ++i) {
    const std::string id = "a" + std::to_string(i);
    put_named("agents", id, "name", std::string(1, static_cast<char>('l' - i)));  // l, k, ..., a
    put_task({{"id", "t" + id}, {"status", "completed"}, {"agentId", id}, {"model", id}, {"finishedAt", kNow},
              {"usage", usage_total(i == 11 ? 5 : 1)}});
  }
  Json s = build(1);
  ASSERT_EQ(s["agents"].size(), 10u);
  EXPECT_EQ(s["agents"][0]["name"], "a");  // more tokens first
  EXPECT_EQ(s["agents"][1]["name"], "b");  // then byte order
  EXPECT_EQ(s["agents"][9]["name"], "j");
  EXPECT_EQ(s["models"].size(), 8u);
}

// Without an offset for the current time, or with a time beyond the calendar, there is no today to
// count back from, so the build returns an error. The directory is declared before the store and
// is therefore destroyed after it.
TEST(StatisticsClock, CurrentTimeOutsideTheCalendarIsRefused) {
  auto unreadable = [](int64_t) { return std::optional<int64_t>(); };
  store::testing::TempDir dir("stats-clock");
  store::testing::use_key_file(dir / "data.key");
  auto opened = store::open_workspace_store(dir / "workspace.sqlite3");
  ASSERT_TRUE(opened);
  auto answer = build_usage_statistics(*opened, 7, 1'772'884'800, unreadable);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "Invalid time");
  answer = build_usage_statistics(*opened, 7, UINT64_MAX, fixed_offset(0));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "Invalid time");
}

}  // namespace
}  // namespace velmar::insights
