/*
 * Binds the window's save_entry command directly to the store function, with key and value as
 * string arguments.
 */
#include "app/commands/store_commands.h"

#include "app/dispatcher/dispatcher.h"
#include "store/preferences.h"

namespace velmar::app {

void register_store_commands(Dispatcher& d) {
  d.bind("save_entry", &store::save_entry, Preferences{}, Arg<std::string>{"key"}, Arg<std::string>{"value"});
}

}  // namespace velmar::app
