/*
 * Turns a picture file into JPEG bytes with the covered or cropped areas tinted:
 * render_post_preview opens and decodes the file, shade_preview tints the zones in place, and the
 * canvas is then encoded. Zones are fractions of the decoded canvas, so they scale with its size.
 */
#include "media/post_preview.h"

#include <algorithm>

namespace velmar::media {
namespace {

constexpr PictureSize kCanvas{720, 1280};

// Two thirds of the tint (230, 0, 0), in integer form.
uint8_t shade_red(uint8_t value) { return static_cast<uint8_t>(((value + 460u) * 21846u) >> 16); }
// 171/512 is just over a third, so 255 becomes 85; the tint adds nothing to green and blue.
uint8_t shade_other(uint8_t value) { return static_cast<uint8_t>((value * 171u) >> 9); }

}  // namespace

std::vector<PreviewZone> preview_zones(std::string_view placement) {
  // These zones meet but do not overlap, which matters because shade_preview would tint a shared
  // pixel twice. On 720 x 1280 they cover rows 0-178, rows 1024-1279, and columns 619-719 of rows
  // 576-1023.
  if (placement == "story" || placement == "reel" || placement == "short" || placement == "tiktok")
    return {{0.0f, 0.0f, 1.0f, 0.14f}, {0.0f, 0.8f, 1.0f, 1.0f}, {0.86f, 0.45f, 1.0f, 0.8f}};
  if (placement == "grid") return {{0.0f, 0.0f, 0.125f, 1.0f}, {0.875f, 0.0f, 1.0f, 1.0f}};
  return {};
}

void shade_preview(RgbPixels& canvas, std::string_view placement) {
  const float width = static_cast<float>(canvas.width);
  const float height = static_cast<float>(canvas.height);
  for (const PreviewZone& zone : preview_zones(placement)) {
    const uint32_t top = static_cast<uint32_t>(zone.top * height);
    const uint32_t bottom = std::min(static_cast<uint32_t>(zone.bottom * height), canvas.height);
    const uint32_t left = static_cast<uint32_t>(zone.left * width);
    const uint32_t right = std::min(static_cast<uint32_t>(zone.right * width), canvas.width);
    for (uint32_t y = top; y < bottom; ++y)
      for (uint32_t x = left; x < right; ++x) {
        uint8_t* p = canvas.at(x, y);
        p[0] = shade_red(p[0]);
        p[1] = shade_other(p[1]);
        p[2] = shade_other(p[2]);
      }
  }
}

Result<std::string> render_post_preview(const std::filesystem::path& source, std::string_view placement) {
  VELMAR_TRY(header, open_picture_checked(source));
  const PictureSize size = header->stored == kCanvas ? kCanvas : fit_within(header->stored, kCanvas);
  VELMAR_TRY(canvas, decode_picture_rgb(source, size, Resampling::triangle));
  shade_preview(*canvas, placement);
  // An encoder error is replaced by one fixed message; errors from opening and decoding are passed
  // on.
  auto jpeg = encode_jpeg_picture(*canvas, kSaveQuality);
  if (!jpeg) return fail("Cannot render the preview");
  return std::move(*jpeg);
}

}  // namespace velmar::media
