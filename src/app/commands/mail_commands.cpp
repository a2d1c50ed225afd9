/*
 * Sets up the sending of posts and binds publish_action to it. start_publishing builds one
 * SendDriver, shared by the window command, the schedule tick and a first pass at start-up, and
 * registers it inside PublishingServices. Until that has run, publish_action answers with a "not
 * managed" error. Recorded results travel back to the window as an event through the request
 * services.
 */
#include "app/commands/mail_commands.h"

#include <cstdio>

#include "app/dispatcher/dispatcher.h"
#include "health/async_runtime.h"
#include "platform/gtk/asset_protocol.h"
#include "media/planning_tools.h"
#include "promotion/delivery.h"
#include "publishing/command.h"
#include "publishing/insights.h"
#include "schedules/services.h"

namespace velmar::app {
namespace {

inline constexpr std::string_view kPostsRecordedEvent = "halyx:posts-recorded";

}  // namespace

void register_mail_commands(Dispatcher& d) {
  d.set_body("publish_action", [](CommandContext& call) -> Result<Json> {
    auto services = call.app().state().try_get<publishing::PublishingServices>();
    if (!services) return fail(state_not_managed_error(call.command(), "services"));
    VELMAR_TRY(action, call.arg<std::string>("action"));
    VELMAR_TRY(payload, call.arg<Json>("payload"));
    return publishing::publish_action(*services, *action, *payload);
  });
}

// Expects schedules.requests to be set, since it is dereferenced at once, and the workspace
// services to be registered already: without them the connected-account delivery below is skipped.
void start_publishing(gtk::AppHandle& app, schedules::ScheduleServices& schedules) {
  auto driver = std::make_shared<publishing::SendDriver>();
  driver->store = schedules.requests->store;
  driver->sender = publishing::platform_sender(driver->store);
  driver->notify = schedules.notify;
  // Weak, so the driver does not keep the request services alive; once they are gone, results are
  // still recorded but no event is sent.
  std::weak_ptr<requests::RequestServices> weak_requests = schedules.requests;
  driver->on_recorded = [weak_requests](const Json& result) {
    if (auto requests = weak_requests.lock()) requests->emit_event(std::string(kPostsRecordedEvent), result);
  };
  auto services = std::make_shared<publishing::PublishingServices>();
  services->driver = driver;
  services->admit_media = [](const std::filesystem::path& path) -> Result<void> {
    // Only the file itself, never where a link points: a post's media are
    // sent without following links either.
    std::error_code ec;
    // symlink_status does not follow a link in the last part of the path, so a link to a picture
    // is refused, as is a folder or a missing file.
    if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::regular)
      return fail("Cannot show the file");
    // Resolves links among the parent folders. If /a/link points to /b, then /a/link/pic.png
    // becomes /b/pic.png and the folder admitted is /b.
    const std::filesystem::path real = std::filesystem::canonical(path, ec);
    if (ec) return fail("Cannot show the file");
    gtk::admit_file_folder(real.parent_path());
    return {};
  };
  app.state().manage(services);
  // Gmail, Outlook, YouTube and LinkedIn channels deliver through their promotion accounts.
  if (auto workspace = app.state().try_get<health::WorkspaceServices>())
    publishing::set_connected_account_delivery(promotion::connected_account_delivery(*workspace));
  // The planning tools' best times come from what the platforms report.
  media::set_channel_insights_reader([](const Json& channel) { return publishing::read_channel_insights(channel); });
  // Each schedule tick also runs a send pass, whose result is ignored. The UTC offset is read anew
  // every time, so a clock change is picked up.
  schedules.after_tick = [driver](schedules::ScheduleServices&) {
    (void)publishing::send_post_and_record(*driver, publishing::system_utc_offset_minutes());
  };
  // The first pass runs on the shared runtime so that start-up does not wait for it, and comes
  // last so that the delivery set above is in place. Failures are only logged; the tick hook stays
  // set and tries again.
  if (auto started = shared_runtime().spawn([driver] {
        if (auto pass = publishing::send_post_and_record(*driver, publishing::system_utc_offset_minutes()); !pass)
          std::fprintf(stderr, "Velmar: the first send pass failed: %s\n", pass.error().message.c_str());
      });
      !started)
    std::fprintf(stderr, "Velmar: the send driver could not start: %s\n", started.error().message.c_str());
}

}  // namespace velmar::app
