// A schedule made in the Automation screen of the real window fires: the
// schedules' clock is fixed to a Monday morning and ticks every 200 ms, the
// agent answers through a loopback stand-in service, and the run shows in the
// schedule's history and as its last run (kept as a screenshot).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/window/application_config.h"
#include "stand_in_service.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"
#include "window_page.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class ScheduleWindow : public velmar::testing::StandInWindowTest {
 protected:
  // The schedules' clock is a Monday morning; they tick every 200 ms.
  ScheduleWindow()
      : StandInWindowTest("schedules",
                          {{"VELMAR_TEST_SCHEDULE_CLOCK", "2026-01-05 09:00 1"}, {"VELMAR_TEST_SCHEDULE_TICK_MS", "200"}}) {}
};

TEST_F(ScheduleWindow, ASavedScheduleFiresAndShowsItsRun) {
  ASSERT_TRUE(wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  // The account and agent as the Accounts and Agents screens save them.
  const std::string account = "local-e2e00001";
  ASSERT_EQ(page_.add_loopback_account(account, service_.port()), "");
  ASSERT_TRUE(page_.add_agent("agent-morning", "Morning reader", account));
  ASSERT_TRUE(page_.reload_home());

  ASSERT_TRUE(click(".rail-item[data-view=automation]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-list=schedules] .icon-button')"));
  ASSERT_TRUE(click("[data-list=schedules] .icon-button"));
  ASSERT_TRUE(wait_for("document.querySelector('.schedule-editor select[name=agent] option[value=agent-morning]')"))
      << text("main");
  // The default plan is 07:00 on weekdays, already due on the fixed Monday 09:00.
  ASSERT_TRUE(fill(".schedule-editor input[name=name]", "Morning summary"));
  ASSERT_TRUE(fill(".schedule-editor select[name=agent]", "agent-morning"));
  ASSERT_TRUE(fill(".schedule-editor textarea[name=prompt]", "Summarise the news"));
  ASSERT_TRUE(click(".schedule-editor input[name=autoApprove]"));
  ASSERT_TRUE(click(".schedule-editor input[name=confirmed]"));
  ASSERT_TRUE(click(".schedule-editor [data-action=save]"));

  ASSERT_TRUE(wait_for("document.querySelectorAll('[data-list=schedule-history] li').length > 0", 60s))
      << text(".schedule-editor");
  EXPECT_TRUE(wait_for("document.querySelector('[data-list=schedule-history] li')?.dataset.status === 'completed'", 60s))
      << text("[data-list=schedule-history]");
  EXPECT_GE(service_.completions(), 1);

  const json snapshot = workspace("bootstrap", json::object());
  ASSERT_TRUE(snapshot.contains("ok")) << snapshot.dump();
  json schedule;
  for (const auto& s : snapshot["ok"]["settings"])
    if (s.value("name", std::string()) == "Morning summary") schedule = s;
  ASSERT_TRUE(schedule.is_object()) << snapshot["ok"]["settings"].dump();
  EXPECT_EQ(schedule["lastDate"], "2026-01-05");
  EXPECT_TRUE(schedule["lastRunAt"].is_number());

  // Opened again, the schedule shows its last run.
  ASSERT_TRUE(click(".rail-item[data-view=chats]"));
  ASSERT_TRUE(click(".rail-item[data-view=automation]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-list=schedules] [data-schedule]')"));
  ASSERT_TRUE(click("[data-list=schedules] [data-schedule]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-field=lastRun]')?.textContent.trim() !== 'Not yet'"))
      << text("[data-field=lastRun]");
  std::string png;
  driver_.screenshot(300ms, png);
  ASSERT_FALSE(png.empty());
  const fs::path shots = velmar::testing::build_dir() / "screenshots" / "ui";
  fs::create_directories(shots);
  velmar::testing::write_file(shots / "schedule-fired.png", png);

  // In Czech, the same schedule's dates and weekdays are Czech.
  ASSERT_TRUE(click(".rail-item[data-view=settings]"));
  ASSERT_TRUE(wait_for("document.querySelector('select[aria-labelledby=language-title]')"));
  ASSERT_TRUE(fill("select[aria-labelledby=language-title]", "cs"));
  ASSERT_TRUE(wait_for("document.documentElement.lang === 'cs'"));
  ASSERT_TRUE(click(".rail-item[data-view=automation]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-list=schedules] [data-schedule]')"));
  ASSERT_TRUE(click("[data-list=schedules] [data-schedule]"));
  EXPECT_TRUE(wait_for("/^\\d{1,2}\\.\\s\\d{1,2}\\.\\s\\d{4}\\s\\d{1,2}:\\d{2}/.test("
                       "document.querySelector('[data-field=lastRun]')?.textContent.trim() ?? '')"))
      << text("[data-field=lastRun]");
  // Statuses are words of the language, not record values.
  EXPECT_EQ(text("[data-list=schedule-history] li[data-status=completed]").find("completed"), std::string::npos)
      << text("[data-list=schedule-history]");
  EXPECT_TRUE(wait_for("document.querySelector('.schedule-editor input[name=day-1]')?.parentElement.textContent.trim() === 'po'"))
      << text(".schedule-editor fieldset");

  // In a narrow window the list folds behind its toggle and closes after a pick.
  driver_.request("POST", "/window/rect", {{"width", 900}, {"height", 600}});
  ASSERT_TRUE(wait_for("window.innerWidth <= 940 && document.querySelector('.shell').dataset.listOpen === 'false'"));
  ASSERT_TRUE(click(".schedule-editor .list-toggle"));
  ASSERT_TRUE(wait_for("document.querySelector('.shell').dataset.listOpen === 'true'"));
  ASSERT_TRUE(click("[data-list=schedules] [data-schedule]"));
  EXPECT_TRUE(wait_for("document.querySelector('.shell').dataset.listOpen === 'false'"));
  driver_.screenshot(300ms, png);
  ASSERT_FALSE(png.empty());
  velmar::testing::write_file(shots / "schedule-narrow-cs.png", png);
}

// A schedule saved switched off after its end shows as ended; Resume asks
// for a new end, and resumed without one it fires on the next tick. Its
// preset task, chosen in Czech, is stored in Czech.
TEST_F(ScheduleWindow, AnEndedScheduleResumedStartsItsRun) {
  ASSERT_TRUE(wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  const std::string account = "local-e2e00002";
  ASSERT_EQ(page_.add_loopback_account(account, service_.port()), "");
  ASSERT_TRUE(page_.add_agent("agent-brief", "Briefing writer", account));
  ASSERT_TRUE(page_.reload_home());
  ASSERT_TRUE(click(".rail-item[data-view=settings]"));
  ASSERT_TRUE(wait_for("document.querySelector('select[aria-labelledby=language-title]')"));
  ASSERT_TRUE(fill("select[aria-labelledby=language-title]", "cs"));
  ASSERT_TRUE(wait_for("document.documentElement.lang === 'cs'"));

  ASSERT_TRUE(click(".rail-item[data-view=automation]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-list=schedules] .icon-button')"));
  ASSERT_TRUE(click("[data-list=schedules] .icon-button"));
  ASSERT_TRUE(wait_for("document.querySelector('.schedule-editor select[name=agent] option[value=agent-brief]')"));
  ASSERT_TRUE(fill(".schedule-editor input[name=name]", "Ranní přehled"));
  ASSERT_TRUE(fill(".schedule-editor select[name=agent]", "agent-brief"));
  ASSERT_TRUE(fill(".schedule-editor select[name=preset]", "briefing"));
  ASSERT_TRUE(wait_for("document.querySelector('.schedule-editor textarea[name=prompt]').value.startsWith('Připrav mi ranní přehled')"))
      << text(".schedule-editor");
  // Ended a month ago and switched off: stored as ended.
  ASSERT_TRUE(fill(".schedule-editor input[name=endAt]", "2020-01-01T08:00"));
  ASSERT_TRUE(click(".schedule-editor input[name=enabled]"));
  ASSERT_TRUE(click(".schedule-editor input[name=autoApprove]"));
  ASSERT_TRUE(click(".schedule-editor input[name=confirmed]"));
  ASSERT_TRUE(click(".schedule-editor [data-action=save]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-panel=resume]')", 60s)) << text(".schedule-editor");

  auto stored = [&] {
    const json snapshot = workspace("bootstrap", json::object());
    for (const auto& s : snapshot["ok"]["settings"])
      if (s.value("name", std::string()) == "Ranní přehled") return s;
    return json();
  };
  json schedule = stored();
  ASSERT_TRUE(schedule.is_object());
  EXPECT_EQ(schedule["ended"], true);
  EXPECT_EQ(schedule["briefing"], true);
  EXPECT_TRUE(schedule["prompt"].get<std::string>().starts_with("Připrav mi ranní přehled")) << schedule["prompt"];
  EXPECT_TRUE(schedule["lastRunAt"].is_null());

  keep_screenshot("schedule-ended-cs");

  // Resume without a new end is refused in words; with none it starts again.
  ASSERT_TRUE(click("[data-panel=resume] [data-action=resume]"));
  ASSERT_TRUE(wait_for("document.querySelectorAll('.schedule-editor .error, .schedule-editor [role=alert]').length > 0"))
      << text(".schedule-editor");
  EXPECT_EQ(stored()["enabled"], false);
  ASSERT_TRUE(click("[data-panel=resume] input[name=resumeNoEnd]"));
  ASSERT_TRUE(click("[data-panel=resume] [data-action=resume]"));
  ASSERT_TRUE(wait_for("document.querySelectorAll('[data-list=schedule-history] li').length > 0", 60s))
      << text(".schedule-editor");
  EXPECT_TRUE(wait_for("!document.querySelector('[data-panel=resume]')"));
  schedule = stored();
  EXPECT_EQ(schedule["enabled"], true);
  EXPECT_FALSE(schedule.contains("endAt")) << schedule.dump();
  EXPECT_TRUE(schedule["lastRunAt"].is_number());
  // The briefing run was given the day's activity.
  ASSERT_TRUE(schedule["lastTaskId"].is_string()) << schedule.dump();
  const json run = workspace("task", {{"id", schedule["lastTaskId"]}});
  EXPECT_NE(run["ok"].value("prompt", std::string()).find("Velmar activity since yesterday ("), std::string::npos)
      << run.dump().substr(0, 2000);
  keep_screenshot("schedule-resumed-cs");
}

}  // namespace
