#include "window/window_start.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "app/window/report_preview.h"
#include "window/application_build.h"
#include "platform/process.h"
#include "schedules/desktop_notice.h"
#include "window/desktop_notice.h"

namespace velmar::window {

gtk::ApplicationBuilder make_window_builder(app::WindowParts parts, app::WindowOptions options) {
  gtk::ApplicationBuilder builder;
  builder.manage(std::make_shared<app::ReportPreview>())
      .plugin(gtk::dialog_plugin())
      .plugin(gtk::notification_plugin())
      .plugin(gtk::updater_plugin())
      .setup(std::move(parts.setup))
      .invoke_handler(std::move(parts.handler))
      .options(gtk::RuntimeOptions{options.automation, options.development});
  return builder;
}

int start_window_application(app::WindowParts parts, app::WindowOptions options,
                             std::function<gtk::ApplicationContext()> build_context) {
  gtk::ApplicationBuilder builder = make_window_builder(std::move(parts), options);

  std::optional<gtk::ApplicationContext> context;
  if (int status = app::build_context_on_large_stack(build_context, context); status != 0) return status;

  auto app = gtk::build_application(std::move(builder), std::move(*context));
  if (!app) {
    std::fprintf(stderr, "Could not start Velmar: %s\n", app.error().message.c_str());
    return 101;
  }
  const int status = (*app)->run();
  // The agents Velmar started end with the window.
  platform::end_child_process_groups();
  // The loop owned the process; end it here, without running destructors
  // under background threads that may still be working. quick_exit runs the
  // stops registered for it (the account refresher's) and flushes nothing, so
  // the streams are flushed first.
  std::fflush(nullptr);
  std::quick_exit(status);
}

}  // namespace velmar::window

// What the executable looks up after opening the module (app/window_startup.h).
extern "C" {

int velmar_run_window(velmar::app::WindowStart* start) {
  velmar::schedules::install_desktop_notifier(&velmar::window::libnotify_notifier);
  return velmar::window::start_window_application(std::move(start->parts), start->options,
                                                  std::move(start->build_context));
}

}
