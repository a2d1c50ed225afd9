#include "app/commands/schedule_commands.h"

#include <cstdlib>
#include <string>

#include "app/dispatcher/dispatcher.h"
#include "schedules/commands.h"
#include "schedules/desktop_notice.h"
#include "schedules/dispatcher.h"

namespace velmar::app {
namespace {

// VELMAR_TEST_SCHEDULE_CLOCK="YYYY-MM-DD HH:MM <weekday>" fixes the local
// clock of the schedules (end-to-end tests only); VELMAR_TEST_SCHEDULE_TICK_MS
// shortens the tick interval.
void apply_test_settings(schedules::ScheduleServices& services) {
  if (const char* clock = std::getenv("VELMAR_TEST_SCHEDULE_CLOCK")) {
    std::string text = clock;
    int hour = 0, minute = 0, weekday = 0;
    char date[11] = {};
    if (std::sscanf(text.c_str(), "%10s %d:%d %d", date, &hour, &minute, &weekday) == 4 && weekday >= 1 &&
        weekday <= 7 && hour >= 0 && hour < 24 && minute >= 0 && minute < 60) {
      schedules::ScheduleClock fixed{date, weekday, hour * 60 + minute};
      services.local_clock = [fixed] { return fixed; };
    }
  }
  if (const char* ms = std::getenv("VELMAR_TEST_SCHEDULE_TICK_MS")) {
    long value = std::strtol(ms, nullptr, 10);
    if (value >= 100 && value <= 30'000) services.tick_interval = std::chrono::milliseconds(value);
  }
}

}  // namespace

void register_schedule_commands(Dispatcher& d) {
  d.set_body("schedule_action", [](CommandContext& call) -> Result<Json> {
    auto services = call.app().state().try_get<schedules::ScheduleServices>();
    if (!services) return fail(state_not_managed_error(call.command(), "services"));
    auto action = call.arg<std::string>("action");
    if (!action) return std::unexpected(action.error());
    auto payload = call.arg<Json>("payload");
    if (!payload) return std::unexpected(payload.error());
    return schedules::schedule_action(*services, *action, *payload);
  });
}

void start_schedules(gtk::AppHandle& app, const requests::ServicesHandle& requests) {
  auto services = std::make_shared<schedules::ScheduleServices>();
  services->requests = requests;
  services->notify = schedules::desktop_notifier();
  apply_test_settings(*services);
  app.state().manage(services);
  schedules::start_schedule_dispatcher(services);
}

}  // namespace velmar::app
