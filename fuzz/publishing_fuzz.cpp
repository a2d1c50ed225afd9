// A hand-edited channel or post record as the planner, the display copy and
// the phone's views read it, and a run's answer as the velmar-posts reader
// reads it; a platform's reply as the reply reader reads it, and outside
// text through the request signing and the secret hiding; TikTok's token
// answer and upload address, Instagram's upload address and permalink, and
// the Graph API's post lists and insights.
#include "base/json_limits.h"
#include "fuzz_input.h"
#include "publishing/channels.h"
#include "publishing/driver.h"
#include "publishing/insights.h"
#include "publishing/instagram_reels.h"
#include "publishing/phone_views.h"
#include "publishing/platform_http.h"
#include "publishing/replies.h"
#include "publishing/run_posts.h"
#include "publishing/tiktok_platform.h"
#include "publishing/x_signing.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  if (auto proposals = velmar::publishing::read_post_proposals(data))
    (void)proposals->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  (void)velmar::publishing::parse_local_post_time(60, data.substr(0, 64));
  for (int status : {200, 401, 500}) (void)velmar::publishing::read_platform_reply("X post", status, data);
  const std::string head(data.substr(0, 64));
  (void)velmar::publishing::sign_x_request_at(nlohmann::json::object(), "GET", head, {{head, std::string(data)}}, head, 1);
  (void)velmar::publishing::redact_secrets(std::string(data), {head});
  (void)velmar::publishing::read_tiktok_token_answer(data, head, UINT64_MAX - 5);
  (void)velmar::publishing::tiktok_upload_address_allowed(std::string(data));
  (void)velmar::publishing::check_instagram_upload_address(std::string(data), "900");
  (void)velmar::publishing::instagram_post_address(nlohmann::json(std::string(data)));
  nlohmann::json input = velmar::parse_outside_json(data);
  if (input.is_discarded()) return;
  for (bool instagram : {false, true}) {
    const nlohmann::json& list = input.is_object() ? input.value("data", input) : input;
    nlohmann::json item = velmar::publishing::insight_item(list.is_array() && !list.empty() ? list[0] : list, instagram);
    velmar::publishing::add_insight_figures(item, input, instagram);
    (void)item.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  if (!input.is_object()) return;
  const nlohmann::json channel = input.value("channel", input);
  const nlohmann::json post = input.value("post", input);
  (void)velmar::publishing::redact_channel_credentials(channel);
  (void)velmar::publishing::same_channel_settings(channel, post);
  (void)velmar::publishing::reddit_api_complete(channel.value("credentials", nlohmann::json()));
  if (channel.is_object() && post.is_object()) {
    for (int64_t offset : {-840, 0, 60, 840})
      (void)velmar::publishing::post_is_due(channel, post, 1'799'020'800, offset);
    (void)velmar::publishing::phone_post_item(post, {channel}).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    (void)velmar::publishing::scrub_channel_secrets(channel, post.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}
