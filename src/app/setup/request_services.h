#pragma once
// The process-wide request services of the window application: the task
// queue's and the run commands' view of the workspace (the store of
// WorkspaceServices, the one TaskManager of live work, the window's event
// sender and the run engine). Built once by the setup step, right after the
// workspace opened, and kept in the managed state as requests::RequestServices.
#include <memory>

#include "base/error.h"
#include "platform/gtk/framework.h"
#include "runs/engine.h"
#include "requests/services.h"

namespace velmar::app {

// The options of the window application's run engine, and the engine.
engine::EngineOptions window_engine_options();
std::shared_ptr<requests::RunEngine> make_window_run_engine();

// Runs each work item of the queue (a whole agent run, or its tool-request
// watcher) on a thread of its own: they block for as long as the run lasts,
// and on the shared runtime's pool six of them would leave no thread for the
// window's commands (cancel_run among them).
requests::Spawner run_thread_spawner();

// Builds the request services over the registered WorkspaceServices (events
// go to app.emit, work items to run_thread_spawner) and registers them. An
// already registered instance is kept and returned. Fails when the workspace
// is not open.
Result<requests::ServicesHandle> install_request_services(gtk::AppHandle& app,
                                                          std::shared_ptr<requests::RunEngine> engine);

// One start pass of the queue on the shared runtime, for whatever is queued
// when the window starts. (Tasks the last quit left queued or running are not
// among them: the workspace's open marks them interrupted for the user to
// review.)
void start_queued_tasks_after_startup(const requests::ServicesHandle& services);

}  // namespace velmar::app
