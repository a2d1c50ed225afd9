/*
 * Binds dashboard_feeds, which passes the window's country and time zone on to the feed builder.
 * Both are optional, so an absent value travels on as nullopt rather than as an empty string.
 */
#include "app/commands/dashboard_commands.h"

#include "app/dispatcher/dispatcher.h"
#include "dashboard/dashboard_feeds.h"

namespace velmar::app {

void register_dashboard_commands(Dispatcher& d) {
  d.bind(
      "dashboard_feeds",
      [](health::WorkspaceServices& services, std::optional<std::string> country, std::optional<std::string> timezone) {
        return dashboard::dashboard_feeds_body(services, dashboard::DashboardInputs{std::move(country), std::move(timezone)});
      },
      Services{}, Arg<std::optional<std::string>>{"country"}, Arg<std::optional<std::string>>{"timezone"});
}

}  // namespace velmar::app
