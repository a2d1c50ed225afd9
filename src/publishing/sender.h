#pragma once
// Delivery of one post to its channel's platform. The send driver reaches
// the platforms only through this interface; tests hand in their own.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "publishing/platform_http.h"
#include "publishing/post_media.h"
#include "store/workspace_lock.h"

namespace velmar::publishing {

struct PostToSend {
  const nlohmann::json& channel;
  const nlohmann::json& post;
  // Opened and checked against the approved digest before the call.
  std::vector<OpenedMedia>& media;
};

class PostSender {
 public:
  virtual ~PostSender() = default;
  // The published post's address (may be empty), or the message to record.
  virtual Result<std::string> send(const PostToSend& item) = 0;
};

// How a video upload waits between processing polls; empty: the real
// sleep. Tests hand in their own to see the waits without spending them.
using PollWait = std::function<void(std::chrono::seconds)>;
using XPollWait = PollWait;

struct SenderOptions {
  XPollWait x_poll_wait;
  PollWait instagram_poll_wait;
  // How long an Instagram send may take; a video's processing wait ends there.
  std::chrono::seconds instagram_deadline = kSendDeadline;
};

// The platforms' own senders (the network from the environment: only a
// test's loopback stand-in changes it). `store` keeps the channels' token
// caches (TikTok); without it those channels cannot sign in.
std::shared_ptr<PostSender> platform_sender(store::WorkspaceStoreHandle store = {});
std::shared_ptr<PostSender> platform_sender(PublishingNetwork network, store::WorkspaceStoreHandle store = {},
                                            SenderOptions options = {});
// Channels backed by a connected service account (Gmail and Outlook drafts,
// YouTube, LinkedIn) deliver through that account, whose subsystem sits
// above this one: the start-up installs it here. `deliver` owns the opened
// files; `check` answers the account the channel reaches. Without it these
// channels are refused before any request.
struct ConnectedAccountDelivery {
  std::function<Result<std::string>(const nlohmann::json& channel, const nlohmann::json& post,
                                    std::vector<OpenedMedia> media)>
      deliver;
  std::function<Result<std::string>(const nlohmann::json& channel)> check;
};
void set_connected_account_delivery(ConnectedAccountDelivery delivery);

// Whether a channel's settings reach its account: the account's text.
Result<std::string> check_channel(const nlohmann::json& channel, const store::WorkspaceStoreHandle& store = {});
Result<std::string> check_channel(const nlohmann::json& channel, const PublishingNetwork& network,
                                  const store::WorkspaceStoreHandle& store = {});

}  // namespace velmar::publishing
