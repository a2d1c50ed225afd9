#include "publishing/sender.h"

#include "base/json_members.h"
#include "mail/mail_operations.h"

namespace velmar::publishing {
namespace {

// The one answer of the platforms whose requests are not built yet.
std::string not_built(const nlohmann::json& channel, std::string_view what) {
  const std::string platform = json_text(channel, "platform");
  return std::string(what) + " " + (platform.empty() ? std::string("this platform") : platform) +
         " is not built yet in this version of Velmar; no request was sent.";
}

class PlatformSender final : public PostSender {
 public:
  Result<std::string> send(const PostToSend& item) override {
    return fail(not_built(item.channel, "Sending to"));
  }
};

}  // namespace

std::shared_ptr<PostSender> platform_sender() { return std::make_shared<PlatformSender>(); }

Result<std::string> check_channel(const nlohmann::json& channel) {
  if (json_text(channel, "platform") == "email")
    return mail::check_mailbox_on_thread(json_member_or_null(channel, "credentials"));
  return fail(not_built(channel, "Checking"));
}

}  // namespace velmar::publishing
