// The picture toolbox on real files made here with libvips (JPEG with each
// EXIF orientation, PNG with alpha, GIF, WebP), checked by decoded pixels
// and measured sizes, never by file bytes.
#include <zlib.h>

#include <fstream>
#include <vips/vips8>

#include "media/picture_ops.h"
#include "media/post_preview.h"
#include "media/product_photo.h"
#include "media_fixture.h"

namespace velmar::media::testing {
namespace {

using vips::VImage;

// A w x h picture of one colour (3 or 4 bands).
VImage plain(int width, int height, std::vector<double> colour) {
  // The number of colour values sets the number of bands, so a fourth value becomes alpha. Adding
  // the values yields floats, which the cast turns back into bytes; the sRGB tag marks the bands
  // as colours.
  VImage image = VImage::black(width, height, VImage::option()->set("bands", static_cast<int>(colour.size()))) + colour;
  return image.cast(VIPS_FORMAT_UCHAR).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Red in the top-left quarter, blue elsewhere.
VImage marked(int width, int height) {
  // A 60 x 30 picture gets a red part of 30 x 15; odd sides are halved rounding down.
  return plain(width, height, {0, 0, 255}).insert(plain(width / 2, height / 2, {255, 0, 0}), 0, 0);
}

struct Mean {
  double r, g, b;
};
// The mean colour of a region of a decoded picture file.
Mean mean_of(const fs::path& file, int left, int top, int width, int height) {
  // The region has to lie inside the picture and the file needs three bands, otherwise libvips
  // throws and the test ends there.
  VImage image = VImage::new_from_file(file.c_str()).extract_area(left, top, width, height);
  return {image.extract_band(0).avg(), image.extract_band(1).avg(), image.extract_band(2).avg()};
}
std::pair<int, int> size_of(const fs::path& file) {
  VImage image = VImage::new_from_file(file.c_str());
  return {image.width(), image.height()};
}
// Each band may be off by slack on its own. The default of 12 allows for JPEG loss; callers widen
// it for small areas near a colour edge or for pictures saved twice.
bool near(Mean m, double r, double g, double b, double slack = 12) {
  return std::abs(m.r - r) <= slack && std::abs(m.g - g) <= slack && std::abs(m.b - b) <= slack;
}

class Pictures : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    ASSERT_EQ(VIPS_INIT("velmar-tests"), 0);
    // Files are written over and read again under the same names.
    vips_cache_set_max(0);
  }
  // The suffix of the name picks the format that libvips writes, and a file of that name is
  // replaced.
  fs::path save(const VImage& image, const std::string& name) {
    fs::path path = files_ / name;
    image.write_to_file(path.c_str());
    return path;
  }
  fs::path out(const std::string& name) { return files_ / name; }
};

// Format names have to match exactly, while hex digits may be of either case: #AbC123 is 171, 193,
// 35. "#ff ff0" has the right length and is refused for its blank, so the length alone does not
// decide.
TEST(PictureValues, FormatsAndColours) {
  EXPECT_EQ(*media_format_size("feed"), (PictureSize{1080, 1350}));
  EXPECT_EQ(*media_format_size("landscape"), (PictureSize{1920, 1080}));
  EXPECT_EQ(*media_format_size("portrait"), (PictureSize{1080, 1920}));
  EXPECT_EQ(*media_format_size("square"), (PictureSize{1080, 1080}));
  for (const char* bad : {"Feed", "", "wide"}) EXPECT_EQ(media_format_size(bad).error().message, kChooseFormat) << bad;
  EXPECT_EQ(*parse_hex_colour("#AbC123"), (Rgb{0xab, 0xc1, 0x23}));
  for (const char* bad : {"#fff", "ffffff", "#ffffff0", "#gggggg", "#ff ff0"})
    EXPECT_EQ(parse_hex_colour(bad).error().message, kBadColour) << bad;
}

// The box is the largest part of the picture with the target's ratio. From 4000 x 3000 to 1080 x
// 1920 the full height stays and the width is 3000 * 1080 / 1920 = 1687.5, rounded to 1688. That
// leaves 2312 columns, and the focus says how many of them lie left of the box: 0, 1156 or 2312.
// In the last row the height comes to 0.56 and still gives a box of one pixel.
TEST(PictureValues, FillCropGeometry) {
  struct Case {
    PictureSize picture;
    PictureSize target;
    double fx, fy;
    CropBox box;
  };
  for (const Case& c : {
           Case{{4000, 3000}, {1080, 1920}, 0.5, 0.5, {1156, 0, 1688, 3000}},
           Case{{4000, 3000}, {1080, 1920}, 0, 0.5, {0, 0, 1688, 3000}},
           Case{{4000, 3000}, {1080, 1920}, 1, 0.5, {2312, 0, 1688, 3000}},
           Case{{3000, 4000}, {1920, 1080}, 0.5, 0.5, {0, 1156, 3000, 1688}},
           Case{{1000, 1000}, {1080, 1080}, 0.5, 0.5, {0, 0, 1000, 1000}},
           Case{{1, 5000}, {1920, 1080}, 0.5, 0.5, {0, 2500, 1, 1}},
       }) {
    EXPECT_EQ(fill_crop_box(c.picture, c.target, c.fx, c.fy), c.box) << c.picture.width << "x" << c.picture.height;
  }
}

// The logo keeps its ratio, so 151 px of width make 151 * 100 / 300 = 50 px of height. From the
// right edge x is 1080 - 151 - 43 = 886, from the bottom y is 1350 - 50 - 43 = 1257. Centred it is
// (1080 - 151) / 2 = 464 and (1350 - 50) / 2 = 650, and the margin plays no part.
TEST(PictureValues, LogoPlacement) {
  // 14 % of 1080 is 151 px, the margin 1080 / 25 = 43 px.
  EXPECT_EQ(logo_placement({1080, 1350}, {300, 100}, "bottom-right", 14), (LogoPlacement{151, 50, 886, 1257}));
  EXPECT_EQ(logo_placement({1080, 1350}, {300, 100}, "top-left", 14), (LogoPlacement{151, 50, 43, 43}));
  EXPECT_EQ(logo_placement({1080, 1350}, {300, 100}, "top-right", 14), (LogoPlacement{151, 50, 886, 43}));
  EXPECT_EQ(logo_placement({1080, 1350}, {300, 100}, "bottom-left", 14), (LogoPlacement{151, 50, 43, 1257}));
  EXPECT_EQ(logo_placement({1080, 1350}, {300, 100}, "center", 14), (LogoPlacement{151, 50, 464, 650}));
  // Sizes clamp to 5..40 %, never under 16 px; an unknown position is bottom-right.
  EXPECT_EQ(logo_placement({1000, 1000}, {10, 10}, "top-left", 2).width, 50u);
  // 90 is cut to 40 percent, 400 of 1000 px. In the next check 5 percent of 200 would be 10 px, so
  // the lower bound of 16 applies. A logo of 10 px is enlarged to reach these widths.
  EXPECT_EQ(logo_placement({1000, 1000}, {10, 10}, "top-left", 90).width, 400u);
  EXPECT_EQ(logo_placement({200, 200}, {10, 10}, "top-left", 5).width, 16u);
  // "Center" with a capital is as unknown as "x", so position names are case-sensitive.
  EXPECT_EQ(logo_placement({1080, 1350}, {300, 100}, "Center", 14), logo_placement({1080, 1350}, {300, 100}, "x", 14));
  // A logo taller than the picture starts above it.
  EXPECT_LT(logo_placement({100, 20}, {10, 100}, "center", 40).y, 0);
}

TEST(PictureValues, CollageCells) {
  // Options pass through read_collage_options first, so the expected cells also show its defaults:
  // the grid layout and a gap of 12.
  auto cells = [](const Json& options, PictureSize canvas, size_t n) {
    auto read = read_collage_options(options, n);
    EXPECT_TRUE(read) << read.error().message;
    return collage_cells(*read, canvas, n);
  };
  using Cells = std::vector<CellBox>;
  // Two columns share 1080 - 12 px, 534 each, and the second starts at 546. The third photo is
  // alone in its row and takes the full width.
  EXPECT_EQ(cells(Json::object(), {1080, 1080}, 3), (Cells{{0, 0, 534, 534}, {546, 0, 534, 534}, {0, 546, 1080, 534}}));
  EXPECT_EQ(cells(Json::object(), {1080, 1920}, 4),
            (Cells{{0, 0, 534, 954}, {546, 0, 534, 954}, {0, 966, 534, 954}, {546, 966, 534, 954}}));
  // A tie between one and two columns keeps one: the photos are stacked.
  EXPECT_EQ(cells(Json::object(), {1080, 1080}, 2), (Cells{{0, 0, 1080, 534}, {0, 546, 1080, 534}}));
  // The hero takes 60 percent of what the gap leaves: (1920 - 12) * 0.6 is 1144 rounded down, and
  // the others are stacked in the remaining 764 px. On the upright canvas below the hero lies on
  // top instead, 1920 * 0.6 = 1152 px high, with the others side by side.
  EXPECT_EQ(cells({{"layout", "hero"}}, {1920, 1080}, 3),
            (Cells{{0, 0, 1144, 1080}, {1156, 0, 764, 534}, {1156, 546, 764, 534}}));
  EXPECT_EQ(cells({{"layout", "hero"}, {"gap", 0}}, {1080, 1920}, 3),
            (Cells{{0, 0, 1080, 1152}, {0, 1152, 540, 768}, {540, 1152, 540, 768}}));
  // The two halves follow the canvas: side by side when it is wide, one above the other when it is
  // tall. Each gets (1920 - 12) / 2 = 954 px.
  EXPECT_EQ(cells({{"layout", "before-after"}}, {1920, 1080}, 2), (Cells{{0, 0, 954, 1080}, {966, 0, 954, 1080}}));
  EXPECT_EQ(cells({{"layout", "before-after"}}, {1080, 1920}, 2), (Cells{{0, 0, 1080, 954}, {0, 966, 1080, 954}}));
  // The last cell takes what the division leaves over, so the row ends flush with the canvas: (100
  // - 20) / 3 is 26, the starts are 0, 36 and 72, and the last cell is 28 wide.
  EXPECT_EQ(cells({{"layout", "row"}, {"gap", 10}}, {100, 50}, 3), (Cells{{0, 0, 26, 50}, {36, 0, 26, 50}, {72, 0, 28, 50}}));
  EXPECT_EQ(cells({{"layout", "column"}, {"gap", 0}}, {50, 100}, 3), (Cells{{0, 0, 50, 33}, {0, 33, 50, 33}, {0, 66, 50, 34}}));

  // A gap that is too large is cut to 60, but a negative number, a fraction or a string falls back
  // to 12 without an error. A bad background or layout, in contrast, is refused.
  auto gap_of = [](const Json& gap) { return read_collage_options({{"gap", gap}}, 2)->gap; };
  EXPECT_EQ(gap_of(100), 60u);
  EXPECT_EQ(gap_of(-5), 12u);
  EXPECT_EQ(gap_of(7.5), 12u);
  EXPECT_EQ(gap_of("8"), 12u);
  EXPECT_EQ(read_collage_options({{"background", "#fff"}}, 2).error().message, kBadColour);
  EXPECT_EQ(read_collage_options({{"layout", "mosaic"}}, 2).error().message,
            "Choose collage layout grid, hero, row, column or before-after");
  EXPECT_EQ(read_collage_options({{"layout", "before-after"}}, 3).error().message,
            "before-after needs exactly 2 photos: the first is 'before', the second 'after'");
}

// The shade runs along the diagonal from the first colour to the second. The point (540, 0) is 540
// / 2158 of the way, and 255 times that is 63.8, rounded to 64. Two equal colours have to give
// that colour in each pixel, without rounding drift.
TEST(PictureValues, BackdropPixels) {
  RgbPixels shade = backdrop_pixels({1080, 1080}, {0, 0, 0}, {255, 255, 255});
  EXPECT_EQ(shade.at(0, 0)[0], 0);
  EXPECT_EQ(shade.at(540, 0)[0], 64);
  EXPECT_EQ(shade.at(540, 0)[2], 64);
  EXPECT_EQ(shade.at(1079, 1079)[1], 255);
  RgbPixels flat = backdrop_pixels({10, 10}, {12, 34, 56}, {12, 34, 56});
  for (uint32_t y = 0; y < 10; ++y)
    for (uint32_t x = 0; x < 10; ++x) EXPECT_EQ(std::vector<uint8_t>(flat.at(x, y), flat.at(x, y) + 3), (std::vector<uint8_t>{12, 34, 56}));
}

TEST(PictureValues, PreviewShading) {
  RgbPixels white{720, 1280, std::vector<uint8_t>(720 * 1280 * 3, 255)};
  shade_preview(white, "reel");
  // Asks the green band because the red tint changes it most on white: green falls from 255 to 85,
  // red just to 238.
  auto shaded = [&](uint32_t x, uint32_t y) { return white.at(x, y)[1] != 255; };
  EXPECT_EQ(std::vector<uint8_t>(white.at(5, 5), white.at(5, 5) + 3), (std::vector<uint8_t>{238, 85, 85}));
  // Pairs of neighbouring pixels fix the borders of the reel's zones: rows 0 to 178 at the top,
  // rows from 1024 at the bottom, and between them a strip on the right from column 619, which
  // starts at row 576.
  EXPECT_TRUE(shaded(300, 178));
  EXPECT_FALSE(shaded(300, 179));
  EXPECT_FALSE(shaded(300, 1023));
  EXPECT_TRUE(shaded(300, 1024));
  EXPECT_TRUE(shaded(719, 1279));
  EXPECT_TRUE(shaded(619, 576));
  EXPECT_FALSE(shaded(618, 576));
  EXPECT_FALSE(shaded(619, 575));
  EXPECT_TRUE(shaded(719, 1023));

  // The grid shades 90 columns on either side and leaves 90 to 629 free. On black the tint alone
  // remains, 460 / 3 = 153 in red.
  RgbPixels black{720, 900, std::vector<uint8_t>(720 * 900 * 3, 0)};
  shade_preview(black, "grid");
  EXPECT_EQ(std::vector<uint8_t>(black.at(89, 450), black.at(89, 450) + 3), (std::vector<uint8_t>{153, 0, 0}));
  EXPECT_EQ(black.at(90, 450)[0], 0);
  EXPECT_EQ(black.at(629, 0)[0], 0);
  EXPECT_EQ(black.at(630, 899)[0], 153);
  // "feed", a name in the wrong case and an empty name leave the canvas as it is; none of them is
  // an error.
  for (const char* unshaded : {"feed", "Reel", ""}) {
    RgbPixels canvas{10, 10, std::vector<uint8_t>(300, 255)};
    shade_preview(canvas, unshaded);
    EXPECT_EQ(canvas.pixels, std::vector<uint8_t>(300, 255)) << unshaded;
  }
  // Every byte value agrees with floor((v + 2 x tint) / 3).
  for (int v = 0; v < 256; ++v) {
    RgbPixels one{1, 1, {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)}};
    shade_preview(one, "story");
    // 460 is twice the tint's red of 230. For v = 255 this gives 715 / 3 = 238, the red seen on
    // the white canvas above. The tint has no green, so that band is simply a third.
    EXPECT_EQ(one.pixels[0], (v + 460) / 3);
    EXPECT_EQ(one.pixels[1], v / 3);
  }
}

// The red corner can lie in four places and the sides can be swapped or not, which together tells
// the eight orientations apart. That is why width and height have to differ: on a square,
// orientations 1 and 5 would look the same.
TEST_F(Pictures, EveryOrientationIsFilledUpright) {
  // The upright picture is 60 x 30 with red in its top-left quarter; each
  // file stores it turned so that its orientation turns it back.
  const VImage upright = marked(60, 30);
  // The turn in a row is the opposite of the one its tag asks for. Orientation 6 asks for a
  // quarter turn clockwise, so its pixels are stored turned by 270 degrees. From 5 on the file is
  // 30 x 60, yet the upright size read below stays 60 x 30.
  const std::vector<std::pair<int, VImage>> stored = {
      {1, upright},
      {2, upright.fliphor()},
      {3, upright.rot180()},
      {4, upright.flipver()},
      {5, upright.rot90().fliphor()},
      {6, upright.rot270()},
      {7, upright.rot270().fliphor()},
      {8, upright.rot90()},
  };
  for (const auto& [orientation, image] : stored) {
    // VImage handles share one image, so setting the tag without a copy would mark upright as
    // well.
    VImage tagged = image.copy();
    tagged.set("orientation", orientation);
    const fs::path file = save(tagged, "turned-" + std::to_string(orientation) + ".jpg");
    auto header = open_picture_checked(file);
    ASSERT_TRUE(header) << header.error().message;
    EXPECT_EQ(header->orientation, orientation);
    EXPECT_EQ(header->upright, (PictureSize{60, 30})) << orientation;
    const fs::path filled = out("filled-" + std::to_string(orientation) + ".jpg");
    ASSERT_TRUE(fill_crop_picture(file, filled, {120, 60}, 0.5, 0.5));
    EXPECT_EQ(size_of(filled), (std::pair{120, 60}));
    // At twice the size red covers the first 60 x 30 px. Both areas stay inside their quarter, and
    // the wide slack allows for a source and a result that are both JPEG.
    EXPECT_TRUE(near(mean_of(filled, 5, 5, 40, 20), 255, 0, 0, 30)) << orientation;
    EXPECT_TRUE(near(mean_of(filled, 75, 35, 40, 20), 0, 0, 255, 30)) << orientation;
  }
}

TEST_F(Pictures, FormatsByContentAndDecodeLimits) {
  const VImage photo = marked(80, 40);
  const VImage with_alpha = plain(80, 40, {0, 200, 0, 255}).insert(plain(40, 40, {200, 0, 0, 0}), 40, 0);
  struct Case {
    std::string name;
    VImage image;
  };
  for (const Case& c : {Case{"photo.png", with_alpha}, Case{"photo.gif", photo}, Case{"photo.webp", photo},
                        Case{"photo.jpg", photo}}) {
    const fs::path file = save(c.image, c.name);
    // The content decides, not the name.
    const fs::path renamed = files_ / ("renamed-" + c.name + ".txt");
    fs::copy_file(file, renamed);
    for (const fs::path& source : {file, renamed}) {
      const fs::path filled = out("filled.jpg");
      auto done = fill_crop_picture(source, filled, {40, 20}, 0.5, 0.5);
      ASSERT_TRUE(done) << c.name << ": " << done.error().message;
      EXPECT_EQ(size_of(filled), (std::pair{40, 20})) << c.name;
    }
  }
  // Alpha is dropped, not blended: the transparent half keeps its colour.
  ASSERT_TRUE(fill_crop_picture(files_ / "photo.png", out("alpha.jpg"), {80, 40}, 0.5, 0.5));
  EXPECT_TRUE(near(mean_of(out("alpha.jpg"), 50, 5, 20, 30), 200, 0, 0));

  // The unnamed streams close at the end of their statements, so both files are complete before
  // they are opened below; the second one stays empty.
  std::ofstream(files_ / "words.jpg") << "not a picture at all";
  std::ofstream(files_ / "empty.png");
  // Three causes are kept apart: a file that cannot be opened, one without content, and one whose
  // content is no picture.
  EXPECT_EQ(open_picture_checked(files_ / "missing.png").error().message, "Cannot open picture");
  EXPECT_EQ(open_picture_checked(files_ / "empty.png").error().message, "Cannot inspect picture");
  EXPECT_EQ(open_picture_checked(files_ / "words.jpg").error().message, "Picture cannot be decoded");
  EXPECT_EQ(fill_crop_picture(files_ / "missing.png", out("x.jpg"), {10, 10}, 0.5, 0.5).error().message,
            "Cannot open picture");

  // Headers claiming huge pictures are refused before any pixel is decoded.
  auto png_header = [&](const std::string& name, uint32_t width, uint32_t height, uint8_t colour_type) {
    // Puts a PNG together by hand from a signature, a header with the claimed size, 900 zero bytes
    // in place of image data and an end mark. Lengths and checksums are correct, so the claimed
    // size is read as it stands. Numbers in PNG have their highest byte first, hence the shifts
    // from 24 down to 0.
    std::string ihdr = "IHDR";
    for (uint32_t v : {width, height})
      for (int shift : {24, 16, 8, 0}) ihdr += static_cast<char>((v >> shift) & 0xff);
    // Bit depth 8 and the colour type, 2 for RGB or 6 for RGBA, followed by zeros for compression,
    // filter and interlace.
    ihdr += std::string{8, static_cast<char>(colour_type), 0, 0, 0};
    auto chunk = [](const std::string& body) {
      std::string out;
      // A PNG chunk's length leaves out the four letters of its type, while the checksum below
      // covers type and data.
      const uint32_t length = static_cast<uint32_t>(body.size() - 4);
      for (int shift : {24, 16, 8, 0}) out += static_cast<char>((length >> shift) & 0xff);
      out += body;
      const uint32_t crc = static_cast<uint32_t>(
          ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
      for (int shift : {24, 16, 8, 0}) out += static_cast<char>((crc >> shift) & 0xff);
      return out;
    };
    std::string file = "\x89PNG\r\n\x1a\n";
    file += chunk(ihdr) + chunk(std::string("IDAT") + std::string(900, '\0')) + chunk("IEND");
    std::ofstream(files_ / name, std::ios::binary) << file;
    return files_ / name;
  };
  const fs::path giga = png_header("giga.png", 100000, 100000, 2);
  // The file is 957 bytes long, although its header claims ten thousand million pixels.
  EXPECT_LT(fs::file_size(giga), 1100u);
  EXPECT_EQ(open_picture_checked(giga).error().message, "Picture cannot be decoded");
  EXPECT_EQ(fill_crop_picture(giga, out("g.jpg"), {10, 10}, 0.5, 0.5).error().message, "Picture cannot be decoded");
  // With just 10 rows the area is small, so it is the side of 16,001 px that is refused.
  const fs::path wide = png_header("wide.png", 16001, 10, 2);
  EXPECT_EQ(open_picture_checked(wide).error().message, "Picture cannot be decoded");
  // Within the sides but over 256 MiB decoded (15,000 x 15,000 RGBA).
  const fs::path heavy = png_header("heavy.png", 15000, 15000, 6);
  EXPECT_EQ(open_picture_checked(heavy).error().message, "Picture cannot be decoded");
  // Decoded, this picture would take 15,000 * 15,000 * 4 = 900,000,000 bytes, about 858 MiB.
  // fill_crop_picture names the size as the cause here, while open_picture_checked gives its
  // general message.
  EXPECT_EQ(fill_crop_picture(heavy, out("h.jpg"), {10, 10}, 0.5, 0.5).error().message,
            "Picture is too large or invalid");
  // A refused picture must not leave a started output file behind.
  EXPECT_FALSE(fs::exists(out("g.jpg")));
  EXPECT_FALSE(fs::exists(out("h.jpg")));
}

TEST_F(Pictures, FocusPicksThePartKept) {
  // Left third red, middle green, right third blue; a square crop of the
  // 300 x 100 picture keeps one third.
  const VImage thirds = plain(300, 100, {0, 0, 255}).insert(plain(100, 100, {255, 0, 0}), 0, 0).insert(
      plain(100, 100, {0, 255, 0}), 100, 0);
  const fs::path file = save(thirds, "thirds.png");
  for (auto [focus, r, g, b] : {std::tuple{0.0, 255, 0, 0}, {0.5, 0, 255, 0}, {1.0, 0, 0, 255}}) {
    // The crop is 100 px wide and can move by 200 px, so a focus of 0, 0.5 and 1 starts it at 0,
    // 100 and 200, each time exactly on one colour.
    ASSERT_TRUE(fill_crop_picture(file, out("square.jpg"), {50, 50}, focus, 0.5));
    EXPECT_TRUE(near(mean_of(out("square.jpg"), 10, 10, 30, 30), r, g, b)) << focus;
  }
  // A carousel of 3 slides shows the three thirds one after the other.
  for (uint32_t slide = 0; slide < 3; ++slide) {
    // Three square slides side by side have the ratio 3:1 of the picture itself, so nothing is cut
    // off and each slide shows its own third.
    ASSERT_TRUE(carousel_slide_picture(file, out("slide.jpg"), {40, 40}, 3, slide, 0.5, 0.5));
    EXPECT_EQ(size_of(out("slide.jpg")), (std::pair{40, 40}));
    const Mean m = mean_of(out("slide.jpg"), 8, 8, 24, 24);
    EXPECT_TRUE(slide == 0 ? near(m, 255, 0, 0) : slide == 1 ? near(m, 0, 255, 0) : near(m, 0, 0, 255)) << slide;
  }
}

TEST_F(Pictures, LogoIsBlendedWhereItBelongs) {
  const fs::path picture = save(plain(500, 400, {0, 0, 255}), "base.jpg");
  // A logo, opaque red on its left half and fully transparent on its right.
  const fs::path logo = save(plain(100, 50, {255, 0, 0, 255}).insert(plain(50, 50, {0, 255, 0, 0}), 50, 0), "logo.png");
  // The logo is stamped into the picture file itself. The checks and the second stamp below work
  // on what this call left.
  ASSERT_TRUE(stamp_logo(picture, logo, "top-left", 20));
  // 20 % of 500 = 100 px wide, 50 high, margin 20.
  EXPECT_TRUE(near(mean_of(picture, 25, 25, 40, 40), 255, 0, 0));
  // The transparent half lies over columns 70 to 119. It hides green, so green here would mean
  // that alpha was ignored.
  EXPECT_TRUE(near(mean_of(picture, 75, 25, 40, 40), 0, 0, 255));
  EXPECT_TRUE(near(mean_of(picture, 300, 300, 50, 50), 0, 0, 255));
  EXPECT_EQ(size_of(picture), (std::pair{500, 400}));
  // Half-transparent grey over blue gives the source-over mixture.
  const fs::path veil = save(plain(100, 100, {255, 255, 255, 128}), "veil.png");
  ASSERT_TRUE(stamp_logo(picture, veil, "bottom-right", 20));
  // The veil covers 380 to 480 across and 280 to 380 down. White at alpha 128 adds 128 to each
  // band and keeps 127 / 255 of the base, so red and green become 128 and blue stays at 255.
  EXPECT_TRUE(near(mean_of(picture, 400, 300, 60, 60), 128, 128, 255, 6));

  EXPECT_EQ(stamp_logo(files_ / "none.jpg", logo, "center", 14).error().message, "Cannot read the picture for the logo");
  EXPECT_EQ(stamp_logo(picture, files_ / "none.png", "center", 14).error().message, "Cannot read the logo");
}

TEST_F(Pictures, CollageOnItsCanvas) {
  std::vector<fs::path> photos = {save(plain(300, 300, {255, 0, 0}), "red.png"),
                                  save(plain(300, 300, {0, 255, 0}), "green.png")};
  const fs::path folder = files_ / "work";
  fs::create_directories(folder);
  // 210 px less the gap of 10 gives two cells of 100 px, at 0 and at 110, with the blue background
  // showing between them.
  ASSERT_TRUE(build_collage(folder, photos, out("collage.jpg"), {210, 100}, 0.5, 0.5,
                            {{"layout", "row"}, {"gap", 10}, {"background", "#0000ff"}}));
  EXPECT_EQ(size_of(out("collage.jpg")), (std::pair{210, 100}));
  EXPECT_TRUE(near(mean_of(out("collage.jpg"), 10, 10, 80, 80), 255, 0, 0));
  EXPECT_TRUE(near(mean_of(out("collage.jpg"), 120, 10, 80, 80), 0, 255, 0));
  // The gap is 10 px wide and JPEG lets red and green bleed into it, so the strip keeps 2 px from
  // the cells and the slack is larger.
  EXPECT_TRUE(near(mean_of(out("collage.jpg"), 102, 10, 6, 80), 0, 0, 255, 40));
  // The cells stay in the work folder after the call, one file per photo numbered from 0, so the
  // folder has to exist before and is left for the caller to clear.
  EXPECT_TRUE(fs::exists(folder / "collage-cell-0.jpg"));
  EXPECT_EQ(size_of(folder / "collage-cell-1.jpg"), (std::pair{100, 100}));
  EXPECT_EQ(build_collage(folder, {photos[0], files_ / "none.png"}, out("c2.jpg"), {210, 100}, 0.5, 0.5, Json::object())
                .error()
                .message,
            "Cannot open picture");
}

TEST_F(Pictures, BackdropFile) {
  ASSERT_TRUE(make_backdrop_picture(out("backdrop.jpg"), {1080, 1350}, {0, 0, 0}, {255, 255, 255}));
  EXPECT_EQ(size_of(out("backdrop.jpg")), (std::pair{1080, 1350}));
  EXPECT_LT(mean_of(out("backdrop.jpg"), 0, 0, 20, 20).r, 10);
  EXPECT_GT(mean_of(out("backdrop.jpg"), 1060, 1330, 20, 20).r, 245);
  // All permission bits are compared, so a right for the group or for others would fail the check.
  EXPECT_EQ((fs::status(out("backdrop.jpg")).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
}

// A dark product on a plain light sheet, with a few tones of its own.
RgbPixels product_shot(uint32_t width, uint32_t height, uint8_t sheet) {
  RgbPixels picture{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3, sheet)};
  // The product takes the middle half of each side, a quarter of the area, so the sheet's share is
  // 0.75 at any size used here.
  for (uint32_t y = height / 4; y < height * 3 / 4; ++y)
    for (uint32_t x = width / 4; x < width * 3 / 4; ++x) {
      uint8_t* p = picture.at(x, y);
      // Tones rise from left to right with x / width: at a width of 200 the product starts at 40 +
      // 15 = 55 and ends at 40 + 44 = 84.
      const uint8_t tone = static_cast<uint8_t>(40 + (x * 60) / width);
      p[0] = tone;
      p[1] = tone;
      p[2] = static_cast<uint8_t>(tone + 10);
    }
  return picture;
}

TEST(ProductPhoto, CleansAPlainSheet) {
  RgbPixels picture = product_shot(200, 100, 235);
  auto share = clean_product_pixels(picture, {255, 255, 255}, 30);
  ASSERT_TRUE(share) << share.error().message;
  EXPECT_DOUBLE_EQ(*share, 0.75);
  EXPECT_EQ(std::vector<uint8_t>(picture.at(0, 0), picture.at(0, 0) + 3), (std::vector<uint8_t>{255, 255, 255}));
  // The product's tones are stretched: its darkest column becomes black.
  EXPECT_LE(picture.at(51, 50)[0], 5);
  // This pixel had 40 + 100 * 60 / 200 = 70 before. Another value shows that the stretch reaches
  // the middle tones too.
  EXPECT_NE(picture.at(100, 50)[0], 70);
  // Black as the new background.
  RgbPixels dark = product_shot(200, 100, 235);
  ASSERT_TRUE(clean_product_pixels(dark, {0, 0, 0}, 30));
  EXPECT_EQ(dark.at(199, 99)[0], 0);

  // Nothing stands out, or nothing is plain: refused, pixels unchanged.
  RgbPixels cup{100, 100, std::vector<uint8_t>(30000, 240)};
  EXPECT_EQ(clean_product_pixels(cup, {255, 255, 255}, 30).error().message, kBusyBackground);
  EXPECT_EQ(cup.pixels, std::vector<uint8_t>(30000, 240));
  RgbPixels shelf{100, 100, {}};
  // Neighbouring bytes differ by 138 modulo 251, so no plain sheet can be found, and the pattern
  // is the same on each run.
  for (size_t i = 0; i < 30000; ++i) shelf.pixels.push_back(static_cast<uint8_t>((i * 7919) % 251));
  EXPECT_EQ(clean_product_pixels(shelf, {255, 255, 255}, 30).error().message, kBusyBackground);

  // Numbers are brought into the range 10 to 80. A string, even one that holds a number, and null
  // give the default of 30.
  EXPECT_EQ(cleaning_tolerance(5), 10);
  EXPECT_EQ(cleaning_tolerance(200), 80);
  EXPECT_EQ(cleaning_tolerance("50"), 30);
  EXPECT_EQ(cleaning_tolerance(nullptr), 30);
  EXPECT_EQ(cleaning_tolerance(45), 45);
}

TEST(ProductPhoto, NearlyOneToneIsNotStretched) {
  // The outline is under 1 % of the product, so its percentiles are the product's own.
  RgbPixels picture{1000, 1000, std::vector<uint8_t>(3'000'000, 230)};
  // The product is 800 x 800 of 1,000 x 1,000 pixels, which leaves a share of 0.36. Its tones lie
  // between 60 and 79, too close together to be stretched, so columns 500 and 505 keep their 60
  // and 65.
  for (uint32_t y = 100; y < 900; ++y)
    for (uint32_t x = 100; x < 900; ++x) std::fill(picture.at(x, y), picture.at(x, y) + 3, static_cast<uint8_t>(60 + x % 20));
  auto share = clean_product_pixels(picture, {255, 255, 255}, 30);
  ASSERT_TRUE(share);
  EXPECT_DOUBLE_EQ(*share, 0.36);
  EXPECT_EQ(picture.at(500, 500)[0], 60);
  EXPECT_EQ(picture.at(505, 500)[1], 65);
  // Column 100 is the product's first, part of its outline: the old tone of 60 and the new white
  // are mixed half and half, which gives 157.
  EXPECT_EQ(picture.at(100, 500)[0], (60 + 255) / 2);
  EXPECT_EQ(picture.at(50, 50)[2], 255);
}

TEST_F(Pictures, CleanedFileKeepsTheWorkingSize) {
  RgbPixels shot = product_shot(4000, 3000, 235);
  VImage big = VImage::new_from_memory(shot.pixels.data(), shot.pixels.size(), 4000, 3000, 3, VIPS_FORMAT_UCHAR);
  const fs::path source = save(big, "big.jpg");
  auto info = clean_product_photo_file(source, out("clean.jpg"), {255, 255, 255}, 30);
  ASSERT_TRUE(info) << info.error().message;
  // The file function reports percent, where clean_product_pixels returns the share as 0.75.
  EXPECT_EQ((*info)["backgroundShare"], 75.0);
  // The longer side is brought down to 2000 px with the ratio kept, 4000 x 3000 to 2000 x 1500.
  // The second picture is exactly 2000 px wide and keeps its size.
  EXPECT_EQ(size_of(out("clean.jpg")), (std::pair{2000, 1500}));
  EXPECT_TRUE(near(mean_of(out("clean.jpg"), 0, 0, 300, 200), 255, 255, 255, 2));
  RgbPixels small = product_shot(2000, 1000, 235);
  const fs::path kept = save(VImage::new_from_memory(small.pixels.data(), small.pixels.size(), 2000, 1000, 3,
                                                     VIPS_FORMAT_UCHAR),
                             "kept.png");
  ASSERT_TRUE(clean_product_photo_file(kept, out("kept.jpg"), {255, 255, 255}, 30));
  EXPECT_EQ(size_of(out("kept.jpg")), (std::pair{2000, 1000}));
}

TEST_F(Pictures, PreviewCanvas) {
  struct Case {
    int width, height;
    std::string placement;
    std::pair<int, int> canvas;
    bool shaded_top;
  };
  // The canvas is 720 px wide and its height follows the source: 1920 * 720 / 1080 = 1280 and 1350
  // * 720 / 1080 = 900. The source of 360 x 640 is enlarged to the same width.
  for (const Case& c : {Case{1080, 1920, "reel", {720, 1280}, true}, Case{360, 640, "story", {720, 1280}, true},
                        Case{1080, 1350, "grid", {720, 900}, false}, Case{1080, 1350, "feed", {720, 900}, false}}) {
    const fs::path source = save(plain(c.width, c.height, {255, 255, 255}), "white.png");
    auto jpeg = render_post_preview(source, c.placement);
    ASSERT_TRUE(jpeg) << jpeg.error().message;
    std::ofstream(out("preview.jpg"), std::ios::binary) << *jpeg;
    EXPECT_EQ(size_of(out("preview.jpg")), c.canvas) << c.placement;
    // This area lies inside the shaded top of a reel or story, which ends at row 178. It is also
    // right of the grid's left strip, which ends at column 89, so grid stays white here like feed.
    const Mean top = mean_of(out("preview.jpg"), 300, 20, 100, 100);
    EXPECT_TRUE(c.shaded_top ? near(top, 238, 85, 85) : near(top, 255, 255, 255)) << c.placement;
  }
  EXPECT_EQ(render_post_preview(files_ / "none.png", "story").error().message, "Cannot open picture");
}

}  // namespace
}  // namespace velmar::media::testing
