#pragma once
// A post preview: the picture fitted into 720 x 1280 with the parts that a
// social app covers (story and reel bars and buttons) or crops away (the
// profile grid) shaded red, as JPEG bytes. Nothing is written.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "media/picture_ops.h"

namespace velmar::media {

// A zone as fractions of the canvas: left, top, right, bottom.
struct PreviewZone {
  float left, top, right, bottom;
};
// The zones of a placement ("story", "reel", "short", "tiktok", "grid";
// any other text has none), compared exactly.
std::vector<PreviewZone> preview_zones(std::string_view placement);
// Shades the placement's zones: each channel mixed two thirds with (230, 0, 0).
void shade_preview(RgbPixels& canvas, std::string_view placement);
// The JPEG (quality 75) of the shaded canvas.
Result<std::string> render_post_preview(const std::filesystem::path& source, std::string_view placement);

}  // namespace velmar::media
