#include "app/commands/storage_commands.h"

#include "app/dispatcher/dispatcher.h"
#include "store/upkeep/storage_space.h"

namespace velmar::app {

void register_storage_commands(Dispatcher& d) {
  d.bind(
      "storage_space",
      [](health::WorkspaceServices& services, const std::string& action) {
        return store::storage_space(services.root, action);
      },
      Services{}, Arg<std::string>{"action"});
}

}  // namespace velmar::app
