#pragma once
// Real pictures of each format for the tests, made with libvips.
#include <string>
#include <vector>

#include <vips/vips8>

namespace velmar::boards::testing {

// A picture of one colour in the format of `suffix` (".png", ".jpg", ".gif",
// ".webp", ".tif"), or two halves of two colours when `second` is given.
inline std::string make_picture(const std::string& suffix, int width, int height, std::vector<double> colour,
                                std::vector<double> second = {}) {
  static bool ready = VIPS_INIT("velmar-tests") == 0;
  (void)ready;
  vips::VImage image = vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3)).new_from_image(colour);
  if (!second.empty()) {
    vips::VImage right = image.new_from_image(second).crop(0, 0, width - width / 2, height);
    image = image.insert(right, width / 2, 0);
  }
  image = image.cast(VIPS_FORMAT_UCHAR).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  void* buffer = nullptr;
  size_t length = 0;
  image.write_to_buffer(suffix.c_str(), &buffer, &length);
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

}  // namespace velmar::boards::testing
