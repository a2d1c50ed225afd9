#pragma once
// What the chat composer shows of the files about to be attached: picture
// previews, SVG content made safe to display, cards with sizes, and pasted
// pictures stored as files. File content travels to the window as standard
// Base64 without a data-address prefix.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/error.h"

namespace velmar::files {

inline constexpr std::uint64_t kMaxSvgPreviewBytes = 8'388'608;
inline constexpr std::uint64_t kMaxConvertBytes = 52'428'800;
inline constexpr std::uint64_t kMaxPastedBytes = 10'485'760;
inline constexpr std::size_t kMaxFileCards = 40;
inline constexpr std::int64_t kPastedKeepSecs = 86'401;
// Elements kept by the SVG cleaner before it gives up on a drawing.
inline constexpr std::size_t kMaxSvgElements = 200'000;

using velmar::base64_decode;
using velmar::base64_encode;

// The drawing rewritten from what an XML parser read of it, keeping only
// drawing elements and attributes: scripts, event handlers, embedded
// documents, style sheets, entity declarations and every reference that
// leaves the document (href, url(), @import) are dropped. nullopt when the
// text is not an SVG document or is over the limits.
std::optional<std::string> sanitize_svg(std::string_view document);

// The cleaned SVG of a file named *.svg of at most 8 MiB, as Base64; null
// when it is no such file or nothing safe is left of it.
std::optional<std::string> svg_preview(const std::filesystem::path& path);

// The picture as an upright JPEG that fits 2000 x 2000, as Base64.
std::optional<std::string> image_preview(const std::filesystem::path& path);

// The raw bytes (Base64) of a picture the decoder cannot read, for the
// window to convert; null for a readable picture or another kind of file.
Result<std::optional<std::string>> image_to_convert(const std::filesystem::path& path);

// {path, bytes} for each of the first 40 paths that names a regular file.
nlohmann::json file_cards(const std::vector<std::string>& paths);

// Stores a pasted picture as attachments/pasted/pasted-<uuid>.<ext> under the
// workspace root (tidying files older than a day) and answers its path.
Result<std::string> save_pasted_image(const std::filesystem::path& workspace_root, std::string_view media_type,
                                      std::string_view data);

}  // namespace velmar::files
