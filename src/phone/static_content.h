#pragma once
// The files the phone server answers without a token, all from memory: the
// manifest, the icons, the page font, the page signature list, the project
// icons and avatars, the notice page for refused peers, and the
// Content-Security-Policy that every HTML answer carries.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmar::phone {

// One embedded file: its name (a path below the server root, "font/<file>"
// for a font) and its bytes.
struct PhoneAsset {
  std::string_view name;
  std::string_view bytes;
};
// The files the build embeds (generated).
std::span<const PhoneAsset> embedded_phone_assets();

struct StaticAnswer {
  std::uint16_t status = 200;
  std::string content_type;
  std::string_view body;
  std::string cache;
};

inline constexpr std::string_view kNoStore = "no-store";
inline constexpr std::string_view kLongCache = "max-age=86400";
inline constexpr std::string_view kPictureCache = "private, max-age=3600";

// The answer of a GET of `path`, or nothing when the path is not static
// content (the request then needs a token).
std::optional<StaticAnswer> static_answer(std::string_view path);

// The 403 page of a refused peer.
std::string_view phone_notice_page();
// The phone page; empty while no page is embedded.
std::string_view phone_page();

// The policy built from a page's inline scripts (exposed for tests).
std::string content_security_policy_for(std::string_view page);
// The policy of the served page, built once per process.
const std::string& phone_content_security_policy();

// The next entry after `cursor` whose name equals `name`, byte for byte.
const PhoneAsset* find_equal_string(std::span<const PhoneAsset> table, size_t& cursor, std::string_view name);

}  // namespace velmar::phone
