#include "app/commands/account_commands.h"

#include "app/dispatcher/dispatcher.h"
#include "providers/accounts/account_check.h"
#include "providers/accounts/account_commands.h"
#include "providers/accounts/metadata_channel.h"
#include "providers/accounts/sign_in.h"

namespace velmar::app {

void register_account_commands(Dispatcher& d) {
  d.bind(
      "save_api_key",
      [](health::WorkspaceServices& services, const std::string& id, const std::string& key) {
        return accounts::save_api_key(services, id, key);
      },
      Services{}, Arg<std::string>{"id"}, Arg<std::string>{"key"});
  d.bind(
      "import_account",
      [](health::WorkspaceServices& services, const std::string& provider) {
        return accounts::import_account(services, provider);
      },
      Services{}, Arg<std::string>{"provider"});
  d.bind(
      "check_account",
      [](health::WorkspaceServices& services, const std::string& id) { return accounts::check_account(services, id); },
      Services{}, Arg<std::string>{"id"});
  d.bind(
      "login_account",
      [](health::WorkspaceServices& services, const std::string& id) { return accounts::login_account(services, id); },
      Services{}, Arg<std::string>{"id"});
  d.bind(
      "login_action",
      [](health::WorkspaceServices& services, const std::string& action, const std::string& id,
         const std::optional<std::string>& code) { return accounts::login_action(services, action, id, code); },
      Services{}, Arg<std::string>{"action"}, Arg<std::string>{"id"}, Arg<std::optional<std::string>>{"code"});
  d.bind(
      "refresh_account_metadata",
      [](health::WorkspaceServices& services, const std::string& id, const std::optional<bool>& force) {
        return accounts::refresh_account_metadata(services, id, force.value_or(false));
      },
      Services{}, Arg<std::string>{"id"}, Arg<std::optional<bool>>{"force"});
}

}  // namespace velmar::app
