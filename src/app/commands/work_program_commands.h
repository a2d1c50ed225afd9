#pragma once

namespace velmar::app {
class Dispatcher;

// Work-folder tools seen from the window: `work_program_status` (approved
// programs) and `environment_action` (reviewed instructions and skills).
void register_work_program_commands(Dispatcher& d);

}  // namespace velmar::app
