#pragma once

namespace velmar::app {
class Dispatcher;

// Self-update and the app lock: `update_check`, `update_install`, `app_lock`.
void register_update_lock_commands(Dispatcher& d);

}  // namespace velmar::app
