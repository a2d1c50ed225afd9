#include "promotion/delivery_readers.h"

#include <algorithm>

#include "base/json_members.h"
#include "promotion/services.h"

namespace velmar::promotion {

using Json = nlohmann::json;

bool is_plain_service_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::optional<std::string> read_answer_id(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  return json_text_if(answer, "id");
}

std::optional<std::string> read_youtube_watch_address(const Json& answer) {
  const std::string* id = answer.is_object() ? json_string(answer, "id") : nullptr;
  if (id == nullptr || !is_plain_service_id(*id)) return std::nullopt;
  return "https://" + std::string(kYouTubeWebHost) + "/watch?v=" + *id;
}

std::optional<std::string> read_linkedin_author(const Json& answer) {
  const std::string* sub = answer.is_object() ? json_string(answer, "sub") : nullptr;
  if (sub == nullptr || !is_plain_service_id(*sub)) return std::nullopt;
  return "urn:li:person:" + *sub;
}

LinkedInUpload read_linkedin_upload(const Json& answer) {
  const Json& value = json_member_or_null(answer, "value");
  const Json& mechanism = json_member_or_null(json_member_or_null(value, "uploadMechanism"),
                                              "com.linkedin.digitalmedia.uploading.MediaUploadHttpRequest");
  return {json_text_if(mechanism, "uploadUrl"), json_text_if(value, "asset")};
}

std::optional<std::string> linkedin_post_address(std::string_view id) {
  if (!id.starts_with("urn:li:") || id.find_first_of("/?#\r\n") != std::string_view::npos) return std::nullopt;
  return "https://" + std::string(kLinkedInWebHost) + "/feed/update/" + std::string(id) + "/";
}

}  // namespace velmar::promotion
