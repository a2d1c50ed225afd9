/*
 * Replaces the plain backdrop of a product picture with one colour and stretches the product's
 * tones. The file function opens and decodes the source, passes the pixels to the in-memory
 * cleaning and saves the result, so a refusal returns before anything is written to the output.
 * The cleaning builds one background mask, and the recolouring, outline blend and tone stretch all
 * read it. Its share check must stay ahead of the first pixel write, because a refused picture has
 * to come back unchanged.
 */
#include "media/product_photo.h"

#include <algorithm>
#include <cmath>

namespace velmar::media {
namespace {

constexpr double kLeastShare = 0.08;
constexpr double kMostShare = 0.92;

// The border in its fixed order: each column's top and bottom pixel, then
// each row's leftmost and rightmost (corners come twice).
template <typename Visit>
void each_border_pixel(uint32_t width, uint32_t height, Visit&& visit) {
  // Both sides must be at least 1: the sizes are unsigned, so a height of 0 would make height - 1
  // wrap round to a huge row number.
  for (uint32_t x = 0; x < width; ++x) {
    visit(x, 0u);
    visit(x, height - 1);
  }
  for (uint32_t y = 0; y < height; ++y) {
    visit(0u, y);
    visit(width - 1, y);
  }
}

}  // namespace

double cleaning_tolerance(const nlohmann::json& value) {
  if (!value.is_number()) return 30;
  const double number = value.get<double>();
  // std::clamp would let a NaN through, so non-finite numbers take the default first.
  if (!std::isfinite(number)) return 30;
  return std::clamp(number, 10.0, 80.0);
}

Result<double> clean_product_pixels(RgbPixels& picture, Rgb replacement, double tolerance) {
  const uint32_t width = picture.width;
  const uint32_t height = picture.height;
  if (width == 0 || height == 0) return fail(std::string(kBusyBackground));
  // The background's colour: the median of the border, channel by channel.
  std::vector<uint8_t> channel[3];
  each_border_pixel(width, height, [&](uint32_t x, uint32_t y) {
    const uint8_t* p = picture.at(x, y);
    for (int c = 0; c < 3; ++c) channel[c].push_back(p[c]);
  });
  int estimate[3];
  for (int c = 0; c < 3; ++c) {
    std::sort(channel[c].begin(), channel[c].end());
    // For an even count this is the upper of the two middle values. A product covering less than
    // half of the border samples cannot pull the median beyond the backdrop's own range of values.
    estimate[c] = channel[c][channel[c].size() / 2];
  }
  // Flood fill from the border against the fixed estimate, so the fill
  // cannot creep across a slow change of colour.
  const double limit = tolerance * tolerance;
  std::vector<uint8_t> mask(static_cast<size_t>(width) * height, 0);
  std::vector<uint32_t> stack;
  size_t filled = 0;
  // A pixel is marked when it is pushed, not when it is popped, so it enters the stack at most
  // once even though several neighbours and the border pass offer it.
  auto offer = [&](uint32_t x, uint32_t y) {
    const size_t index = static_cast<size_t>(y) * width + x;
    if (mask[index] != 0) return;
    const uint8_t* p = picture.at(x, y);
    double distance = 0;
    // Squared distances are compared, which saves a root. With tolerance 30 the limit is 900: a
    // pixel off by 20, 20 and 10 gives exactly 900 and is filled, one off by 20, 20 and 11 gives
    // 921 and is not.
    for (int c = 0; c < 3; ++c) distance += (p[c] - estimate[c]) * static_cast<double>(p[c] - estimate[c]);
    if (distance > limit) return;
    mask[index] = 1;
    ++filled;
    stack.push_back(static_cast<uint32_t>(index));
  };
  each_border_pixel(width, height, offer);
  // The fill moves in four directions only. Backdrop fully enclosed by the product, as inside a
  // closed handle, is not reached and keeps counting as product.
  while (!stack.empty()) {
    const uint32_t index = stack.back();
    stack.pop_back();
    const uint32_t x = index % width;
    const uint32_t y = index / width;
    if (x > 0) offer(x - 1, y);
    if (x + 1 < width) offer(x + 1, y);
    if (y > 0) offer(x, y - 1);
    if (y + 1 < height) offer(x, y + 1);
  }
  const double share = static_cast<double>(filled) / static_cast<double>(mask.size());
  if (share < kLeastShare || share > kMostShare) return fail(std::string(kBusyBackground));

  // The background becomes the colour; the product's outline half of each.
  const std::vector<uint8_t> before = picture.pixels;
  const uint8_t colour[3] = {replacement.red, replacement.green, replacement.blue};
  auto in_mask = [&](uint32_t x, uint32_t y) { return mask[static_cast<size_t>(y) * width + x] != 0; };
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = picture.at(x, y);
      if (in_mask(x, y)) {
        std::copy(colour, colour + 3, p);
        continue;
      }
      // Only product pixels sharing a side with the mask count as outline; touching it at a corner
      // is not enough.
      const bool edge = (x > 0 && in_mask(x - 1, y)) || (x + 1 < width && in_mask(x + 1, y)) ||
                        (y > 0 && in_mask(x, y - 1)) || (y + 1 < height && in_mask(x, y + 1));
      if (!edge) continue;
      const uint8_t* old = before.data() + (static_cast<size_t>(y) * width + x) * 3;
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((old[c] + colour[c]) / 2);
    }

  // The product's tones stretched from its 1st to its 99th percentile.
  std::vector<uint8_t> light;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      if (!in_mask(x, y)) {
        const uint8_t* p = picture.at(x, y);
        // The weights add up to 1000, so the brightness stays within 0..255. Outline pixels enter
        // with their blended values.
        light.push_back(static_cast<uint8_t>((299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000));
      }
  const size_t n = light.size();
  if (n > 100) {
    std::sort(light.begin(), light.end());
    // With n = 200 these are the entries at 2 and 198, so a few extreme pixels do not set the
    // range.
    const int low = light[n / 100];
    const int high = light[99 * n / 100];
    // A narrower range is left alone, since stretching it would magnify noise; the test also keeps
    // the divisor above zero.
    if (high - low > 40) {
      const double spread = high - low;
      for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
          if (in_mask(x, y)) continue;
          uint8_t* p = picture.at(x, y);
          // All three channels share one range. With low 50 and high 200, a value of 125 becomes
          // 127 and 40 is clamped to 0; the clamp must come before the cast, which is undefined
          // for negative results.
          for (int c = 0; c < 3; ++c)
            p[c] = static_cast<uint8_t>(std::clamp((p[c] - low) / spread * 255.0, 0.0, 255.0));
        }
    }
  }
  return share;
}

Result<nlohmann::json> clean_product_photo_file(const std::filesystem::path& source,
                                                const std::filesystem::path& output, Rgb replacement,
                                                double tolerance) {
  VELMAR_TRY(header, open_picture_checked(source));
  PictureSize size = header->stored;
  // Only larger pictures are resized, so a small one is never scaled up.
  if (std::max(size.width, size.height) > kCleaningSide) size = fit_within(size, {kCleaningSide, kCleaningSide});
  VELMAR_TRY(picture, decode_picture_rgb(source, size, Resampling::lanczos3));
  VELMAR_TRY(share, clean_product_pixels(*picture, replacement, tolerance));
  if (!save_jpeg_picture(output, *picture)) return fail("Cannot save the cleaned picture");
  return nlohmann::json{{"backgroundShare", std::round(*share * 100.0)}};
}

}  // namespace velmar::media
