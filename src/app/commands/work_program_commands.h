#pragma once

namespace velmar::app {
class Dispatcher;

// Approved programs seen from the window: `work_program_status`.
void register_work_program_commands(Dispatcher& d);

}  // namespace velmar::app
