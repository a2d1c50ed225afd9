// A picture file through the media studio's picture work: the checked
// open, a fill-crop (turned by its EXIF orientation), a logo stamped with
// it, product photo cleaning and a post preview.
#include "fuzz_input.h"
#include "media/picture_ops.h"
#include "media/post_preview.h"
#include "media/product_photo.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  InputFile input(data, "jpg");
  const std::filesystem::path out = input.path().string() + ".out.jpg";
  (void)media::open_picture_checked(input.path());
  (void)media::fill_crop_picture(input.path(), out, {48, 32}, 0.3, 0.7);
  if (media::make_backdrop_picture(out, {64, 64}, {0, 0, 0}, {255, 255, 255}))
    (void)media::stamp_logo(out, input.path(), "center", 40);
  (void)media::clean_product_photo_file(input.path(), out, {255, 255, 255}, 30);
  (void)media::render_post_preview(input.path(), "story");
  std::error_code ec;
  std::filesystem::remove(out, ec);
}
