/*
 * Serves the schedule, proposal and workflow commands and brings the schedule services to life.
 * start_schedules builds one shared services object, wires notices, news and workflows into it,
 * registers it as application state and only then starts publishing and the dispatcher. The
 * commands later find that same object through the application state, by way of action_command.
 * Workflow commands also get blocking file dialogs, which rely on the main thread staying free.
 */
#include "app/commands/schedule_commands.h"
#include "app/commands/mail_commands.h"

#include <cstdlib>
#include <future>
#include <string>

#include "app/dispatcher/dispatcher.h"
#include "dashboard/news.h"
#include "platform/gtk/plugins.h"
#include "schedules/commands.h"
#include "schedules/desktop_notice.h"
#include "schedules/dispatcher.h"
#include "schedules/proposals.h"
#include "store/workspace_lock.h"
#include "schedules/reports.h"
#include "workflows/command.h"

namespace velmar::app {
namespace {

// VELMAR_TEST_SCHEDULE_CLOCK="YYYY-MM-DD HH:MM <weekday>" fixes the local
// clock of the schedules (end-to-end tests only); VELMAR_TEST_SCHEDULE_TICK_MS
// shortens the tick interval.
void apply_test_settings(schedules::ScheduleServices& services) {
  if (const char* clock = std::getenv("VELMAR_TEST_SCHEDULE_CLOCK")) {
    std::string text = clock;
    // All four fields must parse and lie in range, otherwise the real clock stays. "2030-01-07
    // 09:30 1" gives that date, weekday 1 and minute 9 * 60 + 30 = 570 of the day. The date buffer
    // holds ten characters and the terminator, matching %10s.
    int hour = 0, minute = 0, weekday = 0;
    char date[11] = {};
    if (std::sscanf(text.c_str(), "%10s %d:%d %d", date, &hour, &minute, &weekday) == 4 && weekday >= 1 &&
        weekday <= 7 && hour >= 0 && hour < 24 && minute >= 0 && minute < 60) {
      schedules::ScheduleClock fixed{date, weekday, hour * 60 + minute};
      // The clock is captured by value and returns the same moment at each call, so time does not
      // advance under this setting.
      services.local_clock = [fixed] { return fixed; };
    }
  }
  if (const char* ms = std::getenv("VELMAR_TEST_SCHEDULE_TICK_MS")) {
    long value = std::strtol(ms, nullptr, 10);
    // Values outside 100 to 30000 milliseconds are ignored. Text that is not a number is read as 0
    // and so leaves the interval unchanged too.
    if (value >= 100 && value <= 30'000) services.tick_interval = std::chrono::milliseconds(value);
  }
}

// A workflow file dialog on the main thread; the command's task waits for it.
workflows::ChoosePath workflow_dialog(gtk::AppHandle& app, gtk::FileDialogOptions::Mode mode) {
  // The returned function refers to app, so it must not outlive the application handle.
  return [&app, mode](const std::string& suggested) -> Result<std::optional<std::filesystem::path>> {
    auto dialogs = app.state().try_get<gtk::Dialogs>();
    if (!dialogs) return fail("File dialog failed");
    gtk::FileDialogOptions options;
    options.mode = mode;
    options.filters = {{"Velmar workflow", {"*.json"}}};
    options.suggested_name = suggested;
    // A promise cannot be copied, so it is held through a shared pointer: the callback stays
    // copyable and the promise lives until the callback has delivered.
    auto chosen = std::make_shared<std::promise<std::vector<std::filesystem::path>>>();
    auto future = chosen->get_future();
    dialogs->pick(std::move(options),
                  [chosen](std::vector<std::filesystem::path> paths) { chosen->set_value(std::move(paths)); });
    // Blocks until the dialog's callback delivers its paths. On the main thread this would wait
    // for a dialog that the same thread has to run.
    auto paths = future.get();
    if (paths.empty()) return std::optional<std::filesystem::path>();
    return std::optional<std::filesystem::path>(paths.front());
  };
}

// The schedule services and the two arguments every schedule-area command
// takes: `action` (text) and `payload` (any JSON).
template <typename Body>
auto action_command(Body body) {
  // The wrapper owns a copy of body, since it outlives the registration call. The services handle
  // stays in a local variable, which keeps it valid while body works with a plain reference.
  return [body](CommandContext& call) -> Result<Json> {
    auto services = call.app().state().try_get<schedules::ScheduleServices>();
    if (!services) return fail(state_not_managed_error(call.command(), "services"));
    VELMAR_TRY(action, call.arg<std::string>("action"));
    VELMAR_TRY(payload, call.arg<Json>("payload"));
    return body(call, *services, *action, *payload);
  };
}

}  // namespace

void register_schedule_commands(Dispatcher& d) {
  d.set_body("schedule_action", action_command([](CommandContext&, schedules::ScheduleServices& services,
                                                  const std::string& action, const Json& payload) {
               return schedules::schedule_action(services, action, payload);
             }));
  d.set_body("schedule_proposal_action", action_command([](CommandContext&, schedules::ScheduleServices& services,
                                                           const std::string& action, const Json& payload) {
               return schedules::schedule_proposal_action(services, action, payload);
             }));
  d.set_body("workflow_action", action_command([](CommandContext& call, schedules::ScheduleServices& services,
                                                  const std::string& action, const Json& payload) {
               workflows::WorkflowDialogs dialogs{
                   workflow_dialog(call.app(), gtk::FileDialogOptions::Mode::save_file),
                   workflow_dialog(call.app(), gtk::FileDialogOptions::Mode::open_file)};
               return workflows::workflow_action(services, dialogs, action, payload);
             }));
}

void start_schedules(gtk::AppHandle& app, const requests::ServicesHandle& requests) {
  auto services = std::make_shared<schedules::ScheduleServices>();
  services->requests = requests;
  gtk::AppHandle* window = &app;  // lives until the process ends
  // Opening a notice first brings the main window forward and then tells it that a notification
  // was opened.
  services->notify = schedules::desktop_notifier([window] {
    window->present_main_window();
    window->emit(std::string(schedules::kNotificationOpenedEvent), nullptr);
  });
  // Runs send their notices (tool approvals waiting) the same way.
  requests->notify = services->notify;
  // Applied before anything below is started, so the first tick already sees a fixed clock or a
  // shortened interval.
  apply_test_settings(*services);
  services->read_news = dashboard::schedule_news_reader(services->fetch);
  workflows::install_workflows(services);
  // The services hold the request services, so a strong pointer inside this hook would make the
  // two keep each other alive. If the schedules are already gone when a task ends, the hook does
  // nothing.
  std::weak_ptr<schedules::ScheduleServices> weak = services;
  requests->task_end_hooks.push_back([weak](const Json& task) {
    if (auto s = weak.lock()) schedules::post_report_after_run(*s, task);
  });
  // Registration comes before the two starts, so the services can be found in the application
  // state once background work is under way.
  app.state().manage(services);
  start_publishing(app, *services);
  schedules::start_schedule_dispatcher(services);
}

}  // namespace velmar::app
