#include "app/commands/account_commands.h"

#include "app/dispatcher/dispatcher.h"
#include "base/stop_switches.h"
#include "app/setup/request_services.h"
#include "runs/acp_runs.h"
#include "accounts/account_check.h"
#include "accounts/account_commands.h"
#include "accounts/metadata_query.h"
#include "accounts/sign_in.h"
#include "accounts/usage_report.h"
#include "requests/draft.h"

namespace velmar::app {

void register_account_commands(Dispatcher& d) {
  // The check and validation of ACP accounts live with the ACP runs, above
  // the accounts library; they are in place with the commands, whether or
  // not a run engine has been made for the workspace.
  engine::install_acp_account_hooks(window_engine_options());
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
  // {id, cancel: true} stops the account's running check instead; it takes
  // no account gate, so it answers while the check still runs.
  d.bind(
      "check_account",
      [](health::WorkspaceServices& services, const std::string& id, const std::optional<bool>& cancel) -> Result<Json> {
        if (cancel.value_or(false)) return accounts::cancel_account_check(id);
        return accounts::check_account(services, id);
      },
      Services{}, Arg<std::string>{"id"}, Arg<std::optional<bool>>{"cancel"});
  d.bind(
      "login_account",
      [](health::WorkspaceServices& services, const std::string& id) { return accounts::login_account(services, id); },
      Services{}, Arg<std::string>{"id"});
  d.bind(
      "login_action",
      [](health::WorkspaceServices& services, const std::string& action, const std::string& id,
         const std::optional<std::string>& code) { return accounts::login_action(services, action, id, code); },
      Services{}, Arg<std::string>{"action"}, Arg<std::string>{"id"}, Arg<std::optional<std::string>>{"code"});
  // {id, cancel: true} stops the account's running reading at once.
  d.bind(
      "refresh_account_metadata",
      [](health::WorkspaceServices& services, const std::string& id, const std::optional<bool>& force,
         const std::optional<bool>& cancel) -> Result<Json> {
        if (cancel.value_or(false)) return accounts::stop_account_metadata_refresh(id);
        return accounts::refresh_account_metadata(services, id, force.value_or(false));
      },
      Services{}, Arg<std::string>{"id"}, Arg<std::optional<bool>>{"force"}, Arg<std::optional<bool>>{"cancel"});
  d.bind(
      "usage_report",
      [](health::WorkspaceServices& services, std::uint64_t since) { return accounts::usage_report(services, since); },
      Services{}, Arg<std::uint64_t>{"since"});
  // {kind, input, cancel: true} stops the running draft of that kind at once
  // and answers {cancelled}; the window runs one draft of a kind at a time.
  d.bind(
      "draft",
      [](health::WorkspaceServices& services, const std::string& kind, const std::string& input,
         const std::optional<std::string>& account_id, const std::optional<std::string>& language,
         const std::optional<bool>& cancel) -> Result<Json> {
        static StopSwitches running;
        if (cancel.value_or(false)) return Json{{"cancelled", running.stop(kind)}};
        const StopSwitches::Registration registration(running, kind);
        return requests::write_draft_with_cli(services, kind, input, account_id, language, registration.asked());
      },
      Services{}, Arg<std::string>{"kind"}, Arg<std::string>{"input"}, Arg<std::optional<std::string>>{"accountId"},
      Arg<std::optional<std::string>>{"language"}, Arg<std::optional<bool>>{"cancel"});
}

}  // namespace velmar::app
