#include "app/window_startup.h"

#include "app/dispatcher/install.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "app/window/application_config.h"
#include "app/window/web_process_settings.h"
#include "base/threads.h"
#include "platform/embedded_module.h"
#include "platform/process.h"
#include "platform/program_pages.h"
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

// The start runs through code of every subsystem once and frees most of
// what it allocated; once it has settled, those pages go back.
void release_start_pages_later() {
  (void)start_detached_thread("giving back the start's pages", [] {
    std::this_thread::sleep_for(kStartSettles);
    platform::release_start_pages();
  });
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

Result<WindowEntry> load_window_module(std::span<const unsigned char> module) {
  // Loaded once for the life of the process. Global, as if linked: the
  // toolkit's own plug-ins look names up there.
  VELMAR_TRY(entry, platform::open_embedded_entry("velmar-window", module, RTLD_GLOBAL, kWindowEntrySymbol,
                                                  "the window module"));
  return reinterpret_cast<WindowEntry>(*entry);
}

int run_window_application(int argc, char** argv, std::span<const unsigned char> module) {
  return run_window_application(argc, argv, WindowParts{setup_step(), command_handler()}, module);
}

int run_window_application(int argc, char** argv, WindowParts parts, std::span<const unsigned char> module) {
  // After an update's restart the web view processes of the program this
  // one replaced are still its children: they end now and are reaped here.
  platform::wait_for_inherited_children();
  // Before the toolkit and WebKit are loaded: the guard is forked from a
  // small process (and stays small where it cannot run its own program).
  platform::start_child_guard();
  const WindowOptions options = parse_window_options(argc, argv);
  window::skip_unused_gl(window::chosen_web_process_settings(options.automation));
  // The login shell answers while the window is built; the setup, whose
  // workers find programs by PATH, waits for it.
  auto repair = std::make_shared<platform::PathRepair>(platform::PathRepair::start());
  parts.setup = [repair, setup = std::move(parts.setup)](gtk::AppHandle& app) -> Result<void> {
    repair->finish();
    auto done = setup(app);
    if (done) release_start_pages_later();
    return done;
  };
  auto entry = load_window_module(module);
  if (!entry) {
    std::fprintf(stderr, "Velmar stopped: %s\n", entry.error().message.c_str());
    return 101;
  }
  WindowStart start{std::move(parts), options,
                    [] { return window::build_application_context(window::embedded_assets()); }};
  return (*entry)(&start);
}

}  // namespace velmar::app
