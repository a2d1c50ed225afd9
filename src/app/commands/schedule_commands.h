#pragma once
// The schedule command and the start of the schedule dispatcher.
#include "base/error.h"
#include "platform/gtk/framework.h"
#include "requests/services.h"

namespace velmar::app {
class Dispatcher;
void register_schedule_commands(Dispatcher& dispatcher);
// Builds the schedule services over the request services, registers them and
// starts the dispatcher (after putting back cut-off starts).
void start_schedules(gtk::AppHandle& app, const requests::ServicesHandle& requests);
}  // namespace velmar::app
