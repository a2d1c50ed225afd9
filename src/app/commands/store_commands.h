#pragma once

namespace velmar::app {

class Dispatcher;

// save_entry: one preference entry.
void register_store_commands(Dispatcher& dispatcher);

}  // namespace velmar::app
