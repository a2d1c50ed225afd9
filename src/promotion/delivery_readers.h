#pragma once
// The readers of what the delivery services answer: the saved draft, the
// uploaded video, the LinkedIn member, picture registration and post
// receipt. Pure functions, so they can be fuzzed alone; an id becomes part
// of an address only when it keeps to a charset that cannot change it.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmar::promotion {

// ASCII letters, digits, "-" and "_", at least one.
bool is_plain_service_id(std::string_view id);
// The `id` text of an answer object (a saved draft, a share).
std::optional<std::string> read_answer_id(const nlohmann::json& answer);
// The watch page of the uploaded video.
std::optional<std::string> read_youtube_watch_address(const nlohmann::json& answer);
// "urn:li:person:<sub>" of the signed-in member.
std::optional<std::string> read_linkedin_author(const nlohmann::json& answer);
// The upload address and asset of a picture registration, when text.
struct LinkedInUpload {
  std::optional<std::string> upload_url, asset;
};
LinkedInUpload read_linkedin_upload(const nlohmann::json& answer);
// The feed page of a published share: an id that begins "urn:li:" and holds
// no "/", "?", "#" or line break.
std::optional<std::string> linkedin_post_address(std::string_view id);

}  // namespace velmar::promotion
