#pragma once
// Posts delivered through a connected promotion account: Gmail and Outlook
// channels save a draft in the mailbox (nothing is sent), a YouTube channel
// uploads the post's one video, a LinkedIn channel publishes a member share
// with its pictures. A channel is used only while it still names the same,
// unchanged account of its own project; addresses the services hand back
// are followed only on their own hosts.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"
#include "promotion/service_addresses.h"
#include "publishing/post_media.h"
#include "publishing/sender.h"

namespace velmar::promotion {

// The account the channel is bound to, while its revision and project are
// those the channel was approved with.
Result<nlohmann::json> check_channel_connection_current(const health::WorkspaceServices& services,
                                                        const nlohmann::json& channel);
// The address to record on the post (the draft folder, the video, the
// share). The opened files are closed when it returns.
Result<std::string> deliver_post_via_connected_account(const health::WorkspaceServices& services,
                                                       const nlohmann::json& channel, const nlohmann::json& post,
                                                       std::vector<publishing::OpenedMedia> media);
// The channel test: the connection check, then whom the token belongs to.
Result<std::string> check_connected_channel(const health::WorkspaceServices& services, const nlohmann::json& channel);

// What the start-up installs into publishing for these channels.
publishing::ConnectedAccountDelivery connected_account_delivery(health::WorkspaceServices services);

}  // namespace velmar::promotion
