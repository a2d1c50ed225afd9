/*
 * Connects the window's run engine to the open workspace. The engine's options carry hooks that
 * act on a task's agent requests, board requests and posts; the engine then goes into one set of
 * request services, which is kept in the application's managed state for other code to fetch.
 * WorkspaceServices must be registered before that set is built. Queue work gets threads of its
 * own, with the shared runtime as the fallback. When background work cannot be started, the
 * failure is printed to standard error and not returned.
 */
#include "app/setup/request_services.h"
#include "base/threads.h"

#include <pthread.h>
#include <cstdio>
#include <functional>
#include <system_error>
#include <thread>

#include "agents/apply.h"
#include "agents/notices.h"
#include "boards/actions.h"
#include "boards/board_tools.h"
#include "boards/run_boards.h"
#include "followups/summaries.h"
#include "health/async_runtime.h"
#include "health/workspace_services.h"
#include "app/window/application_config.h"
#include "publishing/run_posts.h"
#include "store/data_key.h"
#include "runs/engine.h"
#include "requests/task_queue.h"
#include "schedules/desktop_notice.h"

namespace velmar::app {

namespace {

// What the agent asked of the vision boards, applied once after its run on
// a thread of its own; a cancelled run applies nothing.
void apply_run_board_requests(const requests::ServicesHandle& services, const nlohmann::json& task) {
  // Taken on the calling thread, so a run that asked nothing of the boards costs no thread.
  auto taken = boards::take_board_requests(services->root, task);
  if (!taken) return;
  // The thread owns what it uses: its own handle to the services, a copy of the task and the moved
  // requests. The caller's references may be gone before it ends.
  auto started = start_detached_thread("the board requests", [services, task, requests = std::move(*taken)] {
    ::pthread_setname_np(::pthread_self(), "velmar-boards");
    // Only add_conversation_note uses this bundle, so the notifier stays empty, unlike in
    // after_run.
    agents::AgentServices note_services{services, {}};
    // Both callbacks capture locals by reference, so they may be called only until
    // apply_board_requests returns.
    boards::apply_board_requests(
        services->root, *services->store, task, requests,
        [&](const std::string& text) { agents::add_conversation_note(note_services, task, text); },
        [&] { services->emit_event(std::string(boards::kVisionChangedEvent), nlohmann::json::object()); });
  });
  if (!started) std::fprintf(stderr, "Velmar: the board requests could not be applied: %s\n", started.error().message.c_str());
}

}  // namespace

// No hook captures anything: each gets the services, store or task from its caller, so the options
// hold nothing of a particular workspace.
engine::EngineOptions window_engine_options() {
  engine::EngineOptions options;
  // What the agent asked for through the agents and board tool servers, after its run.
  options.after_run = [](const requests::ServicesHandle& services, nlohmann::json& task) {
    // Services without a notify function of their own fall back to desktop notices.
    agents::AgentServices agent_services{services, services->notify ? services->notify : schedules::desktop_notifier()};
    (void)agents::apply_agent_requests(agent_services, task);
    // Coming second, this copies the task for its thread with whatever apply_agent_requests
    // changed in it.
    apply_run_board_requests(services, task);
  };
  options.board_tools = [](store::WorkspaceStore& store, const std::filesystem::path& root, const nlohmann::json& task)
      -> Result<std::optional<engine::EngineOptions::BoardTools>> {
    VELMAR_TRY(setup, boards::prepare_vision_board_tools(root, store, task));
    // No setup for this task is not an error: the empty optional says so, while a failed
    // preparation has already returned above.
    if (!*setup) return std::optional<engine::EngineOptions::BoardTools>();
    return std::optional(engine::EngineOptions::BoardTools{(*setup)->folder, std::move((*setup)->prompt_block)});
  };
  options.run_posts = [](store::WorkspaceStore& store, const nlohmann::json& task) {
    publishing::apply_run_posts(store, task, static_cast<uint64_t>(store::unix_now_secs()));
  };
  options.app_version = std::string(window::kVersion);
  return options;
}

std::shared_ptr<requests::RunEngine> make_window_run_engine() { return engine::make_run_engine(window_engine_options()); }

requests::Spawner run_thread_spawner() {
  return [](std::function<void()> work) {
    // Shared between the thread and the fallback below. Moved into the thread's lambda alone, the
    // work would be lost when the thread fails to start.
    auto item = std::make_shared<std::function<void()>>(std::move(work));
    auto started = start_detached_thread("a run", [item] {
      ::pthread_setname_np(::pthread_self(), "velmar-run");
      (*item)();
    });
    // The fallback holds the same item, so going on after a successful start would run the work
    // twice.
    if (started) return;
    // No thread could be made: run it on the shared runtime rather than drop
    // a task that is already marked running.
    if (auto queued = shared_runtime().spawn([item] { (*item)(); }); !queued)
      std::fprintf(stderr, "Velmar: a run could not start: %s\n", queued.error().message.c_str());
  };
}

Result<requests::ServicesHandle> install_request_services(gtk::AppHandle& app,
                                                          std::shared_ptr<requests::RunEngine> engine) {
  // On a repeat call the engine passed in goes unused.
  if (auto existing = app.state().try_get<requests::RequestServices>()) return existing;
  auto workspace = app.state().try_get<health::WorkspaceServices>();
  if (!workspace) return fail("The workspace is not open");

  gtk::AppHandle* window = &app;  // lives until the process ends
  auto services = std::make_shared<requests::RequestServices>(requests::make_request_services(
      workspace->root, workspace->store,
      [window](const std::string& event, const nlohmann::json& payload) { window->emit(event, payload); },
      std::move(engine), run_thread_spawner()));
  services->window_focused = [window] { return window->main_window_focused(); };
  services->neighbours.conversation_summary_note = followups::conversation_summary_note;
  // Registered last: from here other code can fetch the services, so the focus check and the
  // summary hook must already be in place.
  app.state().manage(services);
  return services;
}

void start_queued_tasks_after_startup(const requests::ServicesHandle& services) {
  // The lambda keeps its own handle, so the services last until the pass has run.
  if (auto queued = shared_runtime().spawn([services] { requests::start_queued_tasks(services); }); !queued)
    std::fprintf(stderr, "Velmar: queued tasks could not start: %s\n", queued.error().message.c_str());
}

}  // namespace velmar::app
