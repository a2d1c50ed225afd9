#include "app/window_startup.h"

#include "app/dispatcher/install.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "app/window/application_config.h"
#include "app/window/report_preview.h"
#include "platform/gtk/plugins.h"
#include "platform/process.h"
#include "platform/shell_path.h"

namespace velmar::app {
namespace {

struct ContextJob {
  const std::function<gtk::ApplicationContext()>* build = nullptr;
  std::optional<gtk::ApplicationContext> context;
  bool failed = false;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context.emplace((*job->build)());
  } catch (...) {
    job->failed = true;  // reported as one fixed line by the caller
  }
  return nullptr;
}

}  // namespace

WindowParts placeholder_window_parts() {
  return WindowParts{
      [](gtk::AppHandle&) -> Result<void> { return {}; },
      [](const std::string& name, gtk::Json, gtk::CommandReply reply) {
        reply(fail("The command " + name + " is not available yet"));
        return true;
      },
  };
}

WindowOptions parse_window_options(int argc, char** argv) {
  WindowOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  }
#ifdef VELMAR_UI_DEV_SERVER
  options.development = true;
#endif
  return options;
}

int build_context_on_large_stack(const std::function<gtk::ApplicationContext()>& build,
                                 std::optional<gtk::ApplicationContext>& out) {
  ContextJob job;
  job.build = &build;
  pthread_attr_t attr;
  pthread_t thread;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) rc = pthread_attr_setstacksize(&attr, kContextThreadStack);
  if (rc == 0) rc = pthread_create(&thread, &attr, &build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fputs("Velmar stopped: unable to create thread with 8MiB stack\n", stderr);
    return 101;
  }
  rc = pthread_join(thread, nullptr);
  if (rc != 0) {
    std::fprintf(stderr, "Velmar stopped: waiting for the application context thread failed: %s\n",
                 std::strerror(rc));
    return 101;
  }
  if (job.failed || !job.context) {
    std::fputs("Velmar stopped: the generated application context failed during creation\n", stderr);
    return 101;
  }
  out = std::move(job.context);
  return 0;
}

gtk::ApplicationBuilder make_window_builder(WindowParts parts, WindowOptions options) {
  gtk::ApplicationBuilder builder;
  builder.manage(std::make_shared<ReportPreview>())
      .plugin(gtk::dialog_plugin())
      .plugin(gtk::notification_plugin())
      .plugin(gtk::updater_plugin())
      .setup(std::move(parts.setup))
      .invoke_handler(std::move(parts.handler))
      .options(gtk::RuntimeOptions{options.automation, options.development});
  return builder;
}

int start_window_application(WindowParts parts, WindowOptions options,
                             std::function<gtk::ApplicationContext()> build_context) {
  gtk::ApplicationBuilder builder = make_window_builder(std::move(parts), options);

  std::optional<gtk::ApplicationContext> context;
  if (int status = build_context_on_large_stack(build_context, context); status != 0) return status;

  auto app = builder.build(std::move(*context));
  if (!app) {
    std::fprintf(stderr, "Could not start Velmar: %s\n", app.error().message.c_str());
    return 101;
  }
  const int status = (*app)->run();
  // The agents Velmar started end with the window.
  platform::end_child_process_groups();
  // The loop owned the process; end it here, without running destructors
  // under background threads that may still be working.
  std::fflush(nullptr);
  std::_Exit(status);
}

int run_window_application(int argc, char** argv) {
  return run_window_application(argc, argv, WindowParts{setup_step(), command_handler()});
}

int run_window_application(int argc, char** argv, WindowParts parts) {
  // The login shell answers while the window is built; the setup, whose
  // workers find programs by PATH, waits for it.
  auto repair = std::make_shared<platform::PathRepair>(platform::PathRepair::start());
  parts.setup = [repair, setup = std::move(parts.setup)](gtk::AppHandle& app) -> Result<void> {
    repair->finish();
    return setup(app);
  };
  return start_window_application(std::move(parts), parse_window_options(argc, argv),
                                  [] { return window::build_application_context(window::embedded_assets()); });
}

}  // namespace velmar::app
