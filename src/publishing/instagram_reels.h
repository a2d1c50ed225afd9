#pragma once
// Instagram videos (Reels and video Stories) through the Graph API's
// resumable upload: a container, the file sent to the upload address the
// container names (once that address is checked), the wait for processing,
// the publish and the post's link. Every message says whether a publish
// request went out, because a lost publish answer may still mean a post.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "publishing/platform_http.h"
#include "publishing/post_media.h"
#include "publishing/sender.h"

namespace velmar::publishing {

// Facebook's host for Instagram's resumable uploads, and Instagram's web hosts.
inline constexpr const char* kInstagramUploadHost = "rupload.facebook.com";
inline constexpr const char* kInstagramWebHost = "www.instagram.com";
inline constexpr const char* kInstagramBareWebHost = "instagram.com";
inline constexpr size_t kReelCaptionMostChars = 2200;
// Status requests while Instagram processes the video, 2 s apart.
inline constexpr int kReelStatusRequests = 45;
inline constexpr std::chrono::seconds kReelStatusPause{2};
// Each request of the Reel has this long, within the send's own deadline.
inline constexpr std::chrono::seconds kReelRequestLimit{90};

// The upload address a container named, normalised, when it is https on
// port 443 of the upload host with the path "ig-api-upload/<container id>"
// (an API version segment such as "v21.0" may stand between); else why not.
Result<std::string> check_instagram_upload_address(const std::string& address, const std::string& container_id);
// The post's address from a permalink answer: only an https link on port 443
// of Instagram's own web hosts; Instagram's home page otherwise.
std::string instagram_post_address(const nlohmann::json& permalink);

// `media_type` is "REELS" (the caption goes along) or "STORIES" (without a
// caption). `graph_base` is the Graph API address with its version path.
// The send's deadline (`http`) ends the processing wait and any request;
// then the answer is the timed-out message of the media type.
Result<std::string> publish_instagram_reel(const std::string& graph_base, const nlohmann::json& credentials,
                                           const std::string& caption, std::string_view media_type,
                                           const OpenedMedia& video, const PublishingHttp& http, const PollWait& wait);

}  // namespace velmar::publishing
