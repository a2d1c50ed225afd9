#pragma once
// Boards and the web: the normal form of a card's web address, downloads of
// pictures and pages, the open photo search, and link previews. Every
// request goes through the public-address fetch of the schedules: each
// resolved and redirected address checked, the connection pinned to it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "boards/records.h"
#include "web/public_web.h"

namespace velmar::boards {

inline constexpr size_t kMaxPictureBytes = 10'485'760;
inline constexpr size_t kMaxPageBytes = 3'145'728;
inline constexpr size_t kMaxPictureAddresses = 12;
inline constexpr std::string_view kUseWebAddress = "Use a web address starting with https://";

// Tests only: with this variable set, a loopback address (127.0.0.1) counts
// as public, and the photo search may be pointed at a loopback address by
// kTestPhotoSearchVariable. Neither reaches anything off this computer.
inline constexpr const char* kTestLoopbackWebVariable = "VELMAR_TEST_BOARD_WEB";
inline constexpr const char* kTestPhotoSearchVariable = "VELMAR_TEST_PHOTO_SEARCH";

// "" for an empty text, else the http(s) address in its normal form (at
// most 2000 bytes as given), else kUseWebAddress.
Result<std::string> normalize_picture_address(std::string_view text);

// The fetch rule of every board request: 20 s, five redirects, each checked.
web::FetchPolicy board_fetch_policy(std::string_view host, size_t max_body);

struct Download {
  std::string body;
  std::string content_type;
};
Result<Download> download_web_file(std::string_view address, size_t limit);

// Openverse photos for a query: the candidates, or a message.
Result<Json> search_openverse_photos(std::string_view query);
Json photo_candidates(const Json& results);

// Appends the candidate, resolved against the page, when it is a picture
// address worth showing; at most 12, no repeats.
void collect_picture_address(std::string_view page, std::string_view candidate, std::vector<std::string>& list);

// One attribute of an HTML tag's text, character references decoded.
std::optional<std::string> tag_attribute(std::string_view tag, std::string_view name);
// The preview of a page read from `body` (already fetched).
Json link_preview_of_page(const std::string& address, std::string_view body,
                          const std::optional<std::string>& content_type);
Result<Json> fetch_link_preview(std::string_view url);

// Address -> "data:image/jpeg;base64,..." for the first 24 addresses that
// give a preview, in parallel.
Json make_picture_previews(const std::vector<std::string>& addresses);
std::optional<std::string> make_picture_preview(const std::string& address);

}  // namespace velmar::boards
