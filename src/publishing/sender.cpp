/*
 * Routes one post, or one channel check, to the code of the channel's platform. PlatformSender and
 * check_channel both choose by the `platform` text, and each HTTP call gets a client built for
 * that platform's hosts with a deadline of its own. Platforms reached through a connected service
 * account go to callbacks installed at start-up instead, held in one process-wide slot behind a
 * mutex. Until they are installed, those channels are refused.
 */
#include "publishing/sender.h"

#include <mutex>

#include "base/json_members.h"
#include "mail/mail_operations.h"
#include "publishing/channels.h"
#include "publishing/discord_platform.h"
#include "publishing/email_channel.h"
#include "publishing/graph_platform.h"
#include "publishing/platform_http.h"
#include "publishing/reddit_platform.h"
#include "publishing/tiktok_platform.h"
#include "publishing/x_platform.h"

namespace velmar::publishing {
namespace {

// The answer of the platforms whose requests are not built yet.
std::string not_built(const nlohmann::json& channel, std::string_view what) {
  const std::string platform = json_text(channel, "platform");
  return std::string(what) + " " + (platform.empty() ? std::string("this platform") : platform) +
         " is not built yet in this version of Velmar; no request was sent.";
}

std::mutex g_connected_mutex;
ConnectedAccountDelivery g_connected;

// Returns a copy, so the lock is released before a callback runs. A slow delivery then does not
// block other sends, and a callback may install a new delivery without deadlock.
ConnectedAccountDelivery connected_accounts() {
  std::lock_guard lock(g_connected_mutex);
  return g_connected;
}

constexpr std::string_view kNoConnectedAccounts = "Service account delivery is not available here; no request was sent";

Result<std::string> send_via_connected_account(const PostToSend& item) {
  const ConnectedAccountDelivery connected = connected_accounts();
  if (!connected.deliver) return fail(std::string(kNoConnectedAccounts));
  // Ownership of the opened files passes on here. `item` is const but `media` is a reference, so
  // this moves out of the caller's own vector, which must not be relied on afterwards.
  return connected.deliver(item.channel, item.post, std::move(item.media));
}

// The deadline is a fixed point in time set when the client is built, so all requests of one send
// share it and none gets a fresh allowance.
PublishingHttp http_for(const PublishingNetwork& network, std::set<std::string> hosts) {
  return PublishingHttp(network, std::move(hosts), std::chrono::steady_clock::now() + kSendDeadline);
}

Result<std::string> send_email_post(const PostToSend& item, const PublishingNetwork& network) {
  // Refusing up front keeps a post from going out without the files it was approved with.
  if (!item.media.empty())
    return fail("This legacy mail channel does not support attachments. Use a Gmail or Outlook draft channel instead");
  VELMAR_TRY_VOID(send_channel_email(json_member_or_null(item.channel, "credentials"), json_text(item.post, "to"),
                                     json_text(item.post, "subject"), json_text(item.post, "text"), network));
  // Mail has no public address, so success is reported as an empty string.
  return std::string();
}

// Holds the network, store handle and options for its whole life, and builds HTTP clients per send
// so that no deadline carries over from one post to the next.
class PlatformSender final : public PostSender {
 public:
  PlatformSender(PublishingNetwork network, store::WorkspaceStoreHandle store, SenderOptions options)
      : network_(std::move(network)), store_(std::move(store)), options_(std::move(options)) {}
  Result<std::string> send(const PostToSend& item) override {
    const std::string platform = json_text(item.channel, "platform");
    // Placement is tested before the platform, because the branches below would publish a story as
    // an ordinary post. A story for YouTube, for instance, ends at the refusal here and does not
    // reach the connected account.
    if (json_text(item.post, "placement") == "story") {
      if (platform == "facebook") return send_facebook_story(item, http_for(network_, {kGraphHost}));
      if (platform == "instagram") return send_instagram_story(item, instagram_http(), options_.instagram_poll_wait);
      return fail("Stories exist only on Instagram and Facebook");
    }
    if (is_account_backed_platform(platform)) return send_via_connected_account(item);
    if (platform == "facebook") return send_facebook_post(item, http_for(network_, {kGraphHost}));
    if (platform == "instagram") return send_instagram_post(item, instagram_http(), options_.instagram_poll_wait);
    if (platform == "x") return send_x_post(item, http_for(network_, {kXApiHost}), options_.x_poll_wait);
    if (platform == "discord") return send_discord_post(item, http_for(network_, discord_hosts()));
    if (platform == "email") return send_email_post(item, network_);
    // Both hosts are needed: sign-in goes to the web host and the submission to the API host.
    if (platform == "reddit") return send_reddit_post(item, http_for(network_, {kRedditWebHost, kRedditApiHost}));
    if (platform == "tiktok") return send_tiktok_post(store_, item, http_for(network_, {kTikTokApiHost}));
    return fail(not_built(item.channel, "Sending to"));
  }

 private:
  // Instagram has its own configurable time limit, since waiting for a video to be processed
  // counts against it. The clock starts anew with each call.
  PublishingHttp instagram_http() const {
    return PublishingHttp(network_, {kGraphHost}, std::chrono::steady_clock::now() + options_.instagram_deadline);
  }

  PublishingNetwork network_;
  store::WorkspaceStoreHandle store_;  // where a TikTok channel keeps its tokens
  SenderOptions options_;
};

}  // namespace

// Replaces whatever was installed before. Sends already under way keep the copy they took, and an
// empty delivery makes later ones refuse again.
void set_connected_account_delivery(ConnectedAccountDelivery delivery) {
  std::lock_guard lock(g_connected_mutex);
  g_connected = std::move(delivery);
}

std::shared_ptr<PostSender> platform_sender(store::WorkspaceStoreHandle store) {
  return platform_sender(publishing_network_from_environment(), std::move(store));
}
std::shared_ptr<PostSender> platform_sender(PublishingNetwork network, store::WorkspaceStoreHandle store,
                                            SenderOptions options) {
  // Default options leave both poll waits empty, which stands for the real sleep.
  return std::make_shared<PlatformSender>(std::move(network), std::move(store), std::move(options));
}

Result<std::string> check_channel(const nlohmann::json& channel, const store::WorkspaceStoreHandle& store) {
  return check_channel(channel, publishing_network_from_environment(), store);
}

// Follows the same platform split as PlatformSender::send, so a platform added to one needs a
// branch in the other. Facebook and Instagram share one check.
Result<std::string> check_channel(const nlohmann::json& channel, const PublishingNetwork& network,
                                  const store::WorkspaceStoreHandle& store) {
  const std::string platform = json_text(channel, "platform");
  if (is_account_backed_platform(platform)) {
    const ConnectedAccountDelivery connected = connected_accounts();
    if (!connected.check) return fail(std::string(kNoConnectedAccounts));
    return connected.check(channel);
  }
  // The mailbox check is handed the credentials only; `network` plays no part in it.
  if (platform == "email") return mail::check_mailbox_on_thread(json_member_or_null(channel, "credentials"));
  if (platform == "x") return check_x_channel(channel, http_for(network, {kXApiHost}));
  if (platform == "discord") return check_discord_channel(channel, http_for(network, discord_hosts()));
  if (platform == "facebook" || platform == "instagram") return check_graph_channel(channel, http_for(network, {kGraphHost}));
  if (platform == "reddit") return check_reddit_channel(channel, http_for(network, {kRedditWebHost, kRedditApiHost}));
  if (platform == "tiktok") return check_tiktok_channel(store, channel, http_for(network, {kTikTokApiHost}));
  // An unknown or missing platform ends here as a failure, before any client is built.
  return fail(not_built(channel, "Checking"));
}

}  // namespace velmar::publishing
