#pragma once

namespace velmar::app {
class Dispatcher;

// Provider accounts: `save_api_key`, `import_account`.
void register_account_commands(Dispatcher& d);

}  // namespace velmar::app
