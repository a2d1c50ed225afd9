#pragma once
// The publishing command (`publish_action`) and the start of the send
// driver with the workspace's background work.
#include "platform/gtk/framework.h"

namespace velmar::schedules {
struct ScheduleServices;
}
namespace velmar::app {
class Dispatcher;
void register_mail_commands(Dispatcher& dispatcher);
// The process's send driver: a first pass at start (which turns posts left
// "sending" by an earlier run to failed), then one after every schedule tick.
void start_publishing(gtk::AppHandle& app, schedules::ScheduleServices& schedules);
}  // namespace velmar::app
