/*
 * Plans crops, logo positions and collage layouts in plain arithmetic and leaves decoding,
 * scaling, stamping and encoding to a table of C functions got from `files::picture_ops()`. A
 * typical call probes or checks its input, works out a box, lets the module make JPEG bytes and
 * writes those bytes to a file. The module's bytes are held in an `Answer`, which releases them on
 * every way out, so they must be copied or written before it goes. Single pictures, carousel
 * slides and collage cells share one fill-and-crop routine. Failures come back as a `Result` with
 * a fixed message, chosen from the module's status where it tells causes apart.
 */
#include "media/picture_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/json_members.h"
#include "files/picture_module.h"
#include "files/reader_module.h"

namespace velmar::media {
namespace {

// Bounds crop targets, placed logos and backdrops, in pixels; logo offsets are held within twice
// this value either way.
constexpr uint32_t kMaxSide = 16'000;
// Floor for a placed logo's width in pixels: 5 percent of a picture 100 wide would be 5, and is
// raised to 16.
constexpr int64_t kLeastLogo = 16;

// An answer's bytes, given back to the module however the caller ends.
struct Answer {
  // The table that made the bytes must also release them, so it is kept beside them. Don't copy an
  // `Answer`: both copies would release the same bytes.
  const VelmarPictureOps* ops;
  VelmarReaderBytes bytes{nullptr, 0};
  ~Answer() {
    // `data` stays null when the module handed nothing back, and then there is nothing to release.
    if (bytes.data != nullptr) ops->release(&bytes);
  }
  // Borrows the bytes: the view is dead once the `Answer` is destroyed.
  std::string_view view() const { return {bytes.data, bytes.size}; }
};

// Rounds halves up, so 2.5 gives 3. Written as `!(value > 0)`, the first test also sends NaN to 0,
// and the second caps huge values, because converting an out-of-range double to an integer is
// undefined.
uint32_t round_half_away(double value) {
  if (!(value > 0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(std::floor(value + 0.5));
}

// Only the two named statuses get their own message; any other failure, a too-large picture
// included, reads as one that can't be decoded.
std::string reading_message(int status) {
  switch (status) {
    case VELMAR_PICTURE_CANNOT_OPEN: return "Cannot open picture";
    case VELMAR_PICTURE_CANNOT_INSPECT: return "Cannot inspect picture";
    default: return "Picture cannot be decoded";
  }
}

// Gives -1 for anything that isn't a hex digit, which callers must test before using the value.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits `length` into k parts with `gap` between them: (start, size) pairs.
std::vector<std::pair<uint32_t, uint32_t>> split(uint32_t length, size_t parts, uint32_t gap) {
  // Zero parts count as one, which keeps the division below from dividing by zero.
  const uint64_t k = std::max<size_t>(parts, 1);
  const uint64_t gaps = k < 2 ? 0 : static_cast<uint64_t>(gap) * (k - 1);
  // A length of 1080 in 3 parts with a gap of 10 leaves 1060, so each part is 353 and the starts
  // are 0, 363 and 726. Gaps wider than the whole length give parts of 0 instead of wrapping.
  const uint64_t part = (length > gaps ? length - gaps : 0) / k;
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (uint64_t i = 0; i < k; ++i) {
    const uint64_t start = i * (part + gap);
    // The last part runs to the end and takes up the rounding loss: 354 in the example above, so
    // no strip is left bare at the edge.
    const uint64_t size = i + 1 == k ? (length > start ? length - start : 0) : part;
    out.emplace_back(static_cast<uint32_t>(std::min<uint64_t>(start, length)), static_cast<uint32_t>(size));
  }
  return out;
}

// Creates an empty, uniquely named file in the same directory as `path`, so that a later rename
// stays on one filesystem. The caller owns the file and must rename or remove it.
std::optional<fs::path> sibling_temporary(const fs::path& path) {
  std::string pattern = (path.parent_path() / (".stamp-" + path.filename().string() + "-XXXXXX")).string();
  // `mkostemp` replaces the X's inside `pattern` itself, which is why the string is returned as
  // the path afterwards.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  return fs::path(pattern);
}

}  // namespace

Result<PictureSize> media_format_size(std::string_view name) {
  if (name == "portrait") return PictureSize{1080, 1920};
  if (name == "square") return PictureSize{1080, 1080};
  if (name == "feed") return PictureSize{1080, 1350};
  if (name == "landscape") return PictureSize{1920, 1080};
  return fail(std::string(kChooseFormat));
}

// Accepts exactly "#" and six digits in either case: "#1a2B3c" gives 26, 43 and 60. The short form
// "#fff" is refused by the length test.
Result<Rgb> parse_hex_colour(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return fail(std::string(kBadColour));
  int channel[3];
  for (int i = 0; i < 3; ++i) {
    const int high = hex_digit(text[1 + 2 * i]);
    const int low = hex_digit(text[2 + 2 * i]);
    if (high < 0 || low < 0) return fail(std::string(kBadColour));
    channel[i] = high * 16 + low;
  }
  return Rgb{static_cast<uint8_t>(channel[0]), static_cast<uint8_t>(channel[1]), static_cast<uint8_t>(channel[2])};
}

// Declared early because the shorter overload further down calls it ahead of its definition.
Result<void> fill_crop_picture(const fs::path& source, const fs::path& output, PictureSize target, double focus_x,
                               double focus_y, int quality, uint32_t slides, uint32_t index);

// Any status but OK fails here, so a returned header always comes from a successful probe.
Result<PictureHeader> open_picture_checked(const fs::path& path) {
  VELMAR_TRY(ops, files::picture_ops());
  VelmarPictureInfo info{};
  const int status = (*ops)->probe(path.c_str(), &info);
  if (status != VELMAR_PICTURE_OK) return fail(reading_message(status));
  PictureHeader header;
  // Both sizes are kept because callers differ: logo stamping measures by the stored size,
  // cropping by the upright one.
  header.stored = {static_cast<uint32_t>(info.width), static_cast<uint32_t>(info.height)};
  header.upright = {static_cast<uint32_t>(info.upright_width), static_cast<uint32_t>(info.upright_height)};
  header.orientation = info.orientation;
  header.alpha = info.has_alpha != 0;
  return header;
}

// Takes the smaller of the two side ratios so that both sides fit: 4000x3000 in a 1000x1000 box
// has ratios 0.25 and 0.333 and becomes 1000x750. The factor isn't capped at 1, so a small picture
// is enlarged. Each side stays at least 1.
PictureSize fit_within(PictureSize picture, PictureSize box) {
  if (picture.width == 0 || picture.height == 0) return {1, 1};
  const double factor = std::min(static_cast<double>(box.width) / picture.width,
                                 static_cast<double>(box.height) / picture.height);
  return {std::max<uint32_t>(1, round_half_away(factor * picture.width)),
          std::max<uint32_t>(1, round_half_away(factor * picture.height))};
}

Result<RgbPixels> decode_picture_rgb(const fs::path& path, PictureSize size, Resampling filter) {
  VELMAR_TRY(ops, files::picture_ops());
  Answer answer{*ops};
  const int status = (*ops)->decode_rgb(path.c_str(), static_cast<int>(size.width), static_cast<int>(size.height),
                                        filter == Resampling::triangle ? VELMAR_KERNEL_LINEAR : VELMAR_KERNEL_LANCZOS3,
                                        &answer.bytes);
  if (status != VELMAR_PICTURE_OK) return fail(reading_message(status));
  // The result carries the requested size, not one read back from the module, and its pixels are
  // copied out before `answer` releases them.
  RgbPixels picture{size.width, size.height, {}};
  picture.pixels.assign(answer.bytes.data, answer.bytes.data + answer.bytes.size);
  return picture;
}

Result<std::string> encode_jpeg_picture(const RgbPixels& picture, int quality) {
  // The encoder gets a bare pointer with no length, so the buffer must match its size first:
  // 100x50 needs exactly 15000 bytes.
  if (picture.pixels.size() != static_cast<size_t>(picture.width) * picture.height * 3)
    return fail("Cannot encode the picture");
  VELMAR_TRY(ops, files::picture_ops());
  Answer answer{*ops};
  if ((*ops)->encode_jpeg(picture.pixels.data(), static_cast<int>(picture.width), static_cast<int>(picture.height),
                          quality, &answer.bytes) != VELMAR_PICTURE_OK)
    return fail("Cannot encode the picture");
  return std::string(answer.view());
}

// Replaces the content of `path` in place. A failed write leaves a cut-off file behind, so a
// caller that must keep the old content writes to another file first.
Result<void> write_picture_file(const fs::path& path, std::string_view bytes, std::string_view cannot_create,
                                std::string_view cannot_write) {
  // `O_NOFOLLOW` makes the open fail when the last part of the path is a symbolic link. The mode
  // 0600 counts only when the file is created here.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(std::string(cannot_create));
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
    // An interrupted write is tried again; any other error, or a write of zero bytes, ends the
    // loop with `written` short, which the check below reports.
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    written += static_cast<size_t>(put);
  }
  // Some filesystems report a write error only at close, so its result counts too. Closing before
  // the check also frees the descriptor on both outcomes.
  const bool closed = ::close(fd) == 0;
  if (written != bytes.size() || !closed) return fail(std::string(cannot_write));
  return {};
}

Result<void> save_jpeg_picture(const fs::path& path, const RgbPixels& picture) {
  // Encoded before the file is opened, so a failed encoding leaves an existing file untouched.
  VELMAR_TRY(bytes, encode_jpeg_picture(picture, kSaveQuality));
  return write_picture_file(path, *bytes, "Cannot save the picture", "Cannot save the picture");
}

// Finds the largest box of the target's shape inside the picture and slides it by the focus, where
// 0 is the left or top edge and 1 the right or bottom. A 4000x3000 picture for a square target
// gives 3000x3000, with `left` 500 at focus 0.5. Both picture sides must be at least 1, or the
// clamps get a lower bound above their upper one.
CropBox fill_crop_box(PictureSize picture, PictureSize target, double focus_x, double focus_y) {
  const double ratio = static_cast<double>(target.width) / std::max<uint32_t>(target.height, 1);
  CropBox box;
  if (static_cast<double>(picture.width) / picture.height > ratio) {
    box.width = std::clamp<uint32_t>(round_half_away(ratio * picture.height), 1, picture.width);
    box.height = picture.height;
  } else {
    box.width = picture.width;
    // A picture narrower than the target keeps its full width: 3000x4000 for 1080x1350 has ratio
    // 0.8, so the height is 3750 and 250 rows are left to share above and below.
    box.height = std::clamp<uint32_t>(round_half_away(picture.width / ratio), 1, picture.height);
  }
  // NaN and infinity fall back to the centre; finite values outside 0 to 1 go to the nearer edge.
  focus_x = std::isfinite(focus_x) ? std::clamp(focus_x, 0.0, 1.0) : 0.5;
  focus_y = std::isfinite(focus_y) ? std::clamp(focus_y, 0.0, 1.0) : 0.5;
  box.left = std::min(round_half_away(focus_x * (picture.width - box.width)), picture.width - box.width);
  box.top = std::min(round_half_away(focus_y * (picture.height - box.height)), picture.height - box.height);
  return box;
}

// A single picture is treated as a carousel of one slide.
Result<void> fill_crop_picture(const fs::path& source, const fs::path& output, PictureSize target, double focus_x,
                               double focus_y, int quality) {
  return fill_crop_picture(source, output, target, focus_x, focus_y, quality, 1, 0);
}

// Crops once for all slides laid side by side, then takes slide `index` out of that strip. Every
// slide computes the same box, so the edges of neighbours meet. `index` must be below `slides`,
// which `carousel_slide_picture` checks.
Result<void> fill_crop_picture(const fs::path& source, const fs::path& output, PictureSize target, double focus_x,
                               double focus_y, int quality, uint32_t slides, uint32_t index) {
  VELMAR_TRY(ops, files::picture_ops());
  VelmarPictureInfo info{};
  const int probed = (*ops)->probe(source.c_str(), &info);
  // A too-large picture with both sides within `kMaxSide` gets this message; one with a longer
  // side falls through to the general decoding message.
  if (probed == VELMAR_PICTURE_TOO_LARGE && info.width <= static_cast<int>(kMaxSide) &&
      info.height <= static_cast<int>(kMaxSide))
    return fail("Picture is too large or invalid");
  if (probed != VELMAR_PICTURE_OK) return fail(reading_message(probed));
  const PictureSize upright{static_cast<uint32_t>(info.upright_width), static_cast<uint32_t>(info.upright_height)};
  if (upright.width == 0 || upright.height == 0) return fail("Picture is empty");
  if (target.width < 1 || target.height < 1 || target.width > kMaxSide || target.height > kMaxSide)
    return fail("Picture is too large or invalid");
  // Three slides of 1080x1350 make a strip of 3240x1350, and index 1 starts at x 1080.
  const PictureSize whole{target.width * slides, target.height};
  const CropBox box = fill_crop_box(upright, whole, focus_x, focus_y);
  Answer answer{*ops};
  // The slice offset and width are passed as 0 for a single picture; only a carousel names a
  // slice.
  const int status = (*ops)->fill_crop_jpeg(source.c_str(), 1, static_cast<int>(box.left), static_cast<int>(box.top),
                                            static_cast<int>(box.width), static_cast<int>(box.height),
                                            static_cast<int>(whole.width), static_cast<int>(whole.height),
                                            slides > 1 ? static_cast<int>(index * target.width) : 0,
                                            slides > 1 ? static_cast<int>(target.width) : 0, quality, &answer.bytes);
  if (status != VELMAR_PICTURE_OK) return fail("Picture is too large or invalid");
  return write_picture_file(output, answer.view(), "Cannot create picture output", "Cannot write edited picture");
}

// Sizes the logo as a percentage of the picture's width, held to 5 to 40, and keeps its shape. On
// 1080x1350 a 400x200 logo at 14 percent becomes 151x76 with a margin of 43, so bottom-right puts
// it at 886, 1231.
LogoPlacement logo_placement(PictureSize picture, PictureSize logo, std::string_view position, int64_t percent) {
  percent = std::clamp<int64_t>(percent, 5, 40);
  const int64_t width = picture.width;
  const int64_t height = picture.height;
  LogoPlacement placed;
  placed.width = static_cast<uint32_t>(std::max<int64_t>(width * percent / 100, kLeastLogo));
  // A logo width of 0 is taken as 1 to keep the division below defined.
  const double logo_width = std::max<uint32_t>(logo.width, 1);
  placed.height = std::max<uint32_t>(1, round_half_away(static_cast<double>(logo.height) * placed.width / logo_width));
  // Taken from the width for both directions, so the distance from the side and from the top or
  // bottom is equal.
  const int64_t margin = width / 25;
  // Signed 64-bit copies let a logo larger than the picture get a negative offset instead of
  // wrapping.
  const int64_t logo_w = placed.width;
  const int64_t logo_h = placed.height;
  if (position == "top-left") {
    placed.x = margin;
    placed.y = margin;
  } else if (position == "top-right") {
    placed.x = width - logo_w - margin;
    placed.y = margin;
  } else if (position == "bottom-left") {
    placed.x = margin;
    placed.y = height - logo_h - margin;
  } else if (position == "center") {
    placed.x = (width - logo_w) / 2;
    placed.y = (height - logo_h) / 2;
  } else {
    // Bottom-right, and also where any unknown position name ends up.
    placed.x = width - logo_w - margin;
    placed.y = height - logo_h - margin;
  }
  return placed;
}

// Replaces the picture file with a stamped JPEG, and only once the new one is completely written.
Result<void> stamp_logo(const fs::path& picture, const fs::path& logo, std::string_view position, int64_t percent) {
  auto picture_header = open_picture_checked(picture);
  if (!picture_header) return fail("Cannot read the picture for the logo");
  auto logo_header = open_picture_checked(logo);
  if (!logo_header) return fail("Cannot read the logo");
  const LogoPlacement placed = logo_placement(picture_header->stored, logo_header->stored, position, percent);
  // Height follows the logo's shape, so a narrow, tall logo can grow far past the limit: 1x1000
  // placed 151 wide would be 151000 high.
  if (placed.width > kMaxSide || placed.height > kMaxSide) return fail("Cannot read the logo");
  VELMAR_TRY(ops, files::picture_ops());
  Answer answer{*ops};
  auto clamp_int = [](int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, -static_cast<int64_t>(kMaxSide) * 2, kMaxSide * 2));
  };
  const int status = (*ops)->stamp_logo_jpeg(picture.c_str(), logo.c_str(), static_cast<int>(placed.width),
                                             static_cast<int>(placed.height), clamp_int(placed.x), clamp_int(placed.y),
                                             kSaveQuality, &answer.bytes);
  // Statuses from 100 up are reported as the logo's failure, lower ones as the picture's.
  if (status >= 100) return fail("Cannot read the logo");
  if (status != VELMAR_PICTURE_OK) return fail("Cannot read the picture for the logo");
  // Written beside it and moved over it: a failed write leaves the picture whole.
  auto temporary = sibling_temporary(picture);
  if (!temporary) return fail("Cannot save the picture");
  auto written = write_picture_file(*temporary, answer.view(), "Cannot save the picture", "Cannot save the picture");
  std::error_code ec;
  if (written) fs::rename(*temporary, picture, ec);
  // `ec` stays clear when the rename was skipped, so the failed write has to be tested as well.
  if (!written || ec) {
    // The removal reuses `ec`, but its outcome doesn't change the answer: the caller gets the save
    // error either way.
    fs::remove(*temporary, ec);
    return fail("Cannot save the picture");
  }
  return {};
}

// An unknown layout or a malformed colour string is an error, while an unusable gap or a
// background that isn't a string just leaves the default.
Result<CollageOptions> read_collage_options(const nlohmann::json& options, size_t count) {
  CollageOptions read;
  if (const std::string* layout = json_string(options, "layout")) {
    static constexpr std::string_view kLayouts[] = {"grid", "hero", "row", "column", "before-after"};
    if (std::find(std::begin(kLayouts), std::end(kLayouts), *layout) == std::end(kLayouts))
      return fail("Choose collage layout grid, hero, row, column or before-after");
    read.layout = *layout;
  }
  if (const nlohmann::json* gap = json_member(options, "gap"); gap != nullptr) {
    // The unsigned test comes first so that a value beyond the signed range isn't read as
    // negative. A gap of 200 becomes 60; -5 or 2.5 is ignored.
    if (gap->is_number_unsigned() || (gap->is_number_integer() && gap->get<int64_t>() >= 0))
      read.gap = static_cast<uint32_t>(std::min<uint64_t>(gap->get<uint64_t>(), 60));
  }
  if (const nlohmann::json* background = json_member(options, "background");
      background != nullptr && background->is_string()) {
    VELMAR_TRY(colour, parse_hex_colour(background->get_ref<const std::string&>()));
    read.background = *colour;
  }
  // Checked once the layout is settled, because this layout has exactly two cells.
  if (read.layout == "before-after" && count != 2)
    return fail("before-after needs exactly 2 photos: the first is 'before', the second 'after'");
  return read;
}

// Returns cells in source order, so cell i belongs to source i, and at most `count` of them. Cells
// can have a zero side when the gaps use up the canvas.
std::vector<CellBox> collage_cells(const CollageOptions& options, PictureSize canvas, size_t count) {
  const uint32_t width = canvas.width;
  const uint32_t height = canvas.height;
  const uint32_t gap = options.gap;
  std::vector<CellBox> cells;
  auto row_of = [&](uint32_t x0, uint32_t y0, uint32_t span, uint32_t high, size_t parts) {
    for (auto [start, size] : split(span, parts, gap)) cells.push_back({x0 + start, y0, size, high});
  };
  auto column_of = [&](uint32_t x0, uint32_t y0, uint32_t wide, uint32_t span, size_t parts) {
    for (auto [start, size] : split(span, parts, gap)) cells.push_back({x0, y0 + start, wide, size});
  };
  const std::string& layout = options.layout;
  if (layout == "row") {
    row_of(0, 0, width, height, count);
  } else if (layout == "column") {
    column_of(0, 0, width, height, count);
  } else if (layout == "before-after") {
    // Side by side on a landscape canvas, stacked on a square or portrait one. A width of 1921
    // with a gap of 20 gives 950 and 951: the second cell takes the odd pixel.
    if (height < width) {
      const uint32_t first = (width > gap ? width - gap : 0) / 2;
      const uint32_t second = std::min(first + gap, width);
      cells = {{0, 0, first, height}, {second, 0, width - second, height}};
    } else {
      const uint32_t first = (height > gap ? height - gap : 0) / 2;
      const uint32_t second = std::min(first + gap, height);
      cells = {{0, 0, width, first}, {0, second, width, height - second}};
    }
  } else if (layout == "hero") {
    // At least one cell is planned beside the hero even for a single source; the trim at the end
    // drops it.
    const size_t rest = std::max<size_t>(count, 2) - 1;
    if (height < width) {
      // The hero takes three fifths of what the gap leaves: 1920 with a gap of 20 gives 1140, and
      // the others share a column of 760 starting at 1160.
      const uint32_t hero = static_cast<uint32_t>(static_cast<uint64_t>(width > gap ? width - gap : 0) * 3 / 5);
      cells.push_back({0, 0, hero, height});
      const uint32_t x0 = std::min(hero + gap, width);
      column_of(x0, 0, width - x0, height, rest);
    } else {
      const uint32_t hero = static_cast<uint32_t>(static_cast<uint64_t>(height > gap ? height - gap : 0) * 3 / 5);
      cells.push_back({0, 0, width, hero});
      const uint32_t y0 = std::min(hero + gap, height);
      row_of(0, y0, width, height - y0, rest);
    }
  } else {
    // Tries every column count and keeps the one whose cells come closest to square, leaving gaps
    // out of the estimate.
    const size_t n = std::max<size_t>(count, 1);
    size_t best_columns = 1;
    double best = std::numeric_limits<double>::infinity();
    for (size_t columns = 1; columns <= n; ++columns) {
      const size_t rows = (n + columns - 1) / columns;
      // The logarithm makes twice as wide and twice as high equally bad. Two photos on a square
      // canvas score 0.693 either way, so they stay in one column; four score 0 with two columns.
      const double score = std::fabs(std::log((static_cast<double>(width) / static_cast<double>(columns)) /
                                              (static_cast<double>(height) / static_cast<double>(rows))));
      // Equal scores (within rounding) keep the fewer columns.
      if (score < best - 1e-9) {
        best = score;
        best_columns = columns;
      }
    }
    const size_t rows = (n + best_columns - 1) / best_columns;
    auto bands = split(height, rows, gap);
    for (size_t r = 0; r < rows; ++r) {
      // The last row holds what is left and stretches it across the full width: five photos in two
      // columns make rows of 2, 2 and 1.
      const size_t in_row = r + 1 == rows ? n - best_columns * (rows - 1) : best_columns;
      row_of(0, bands[r].first, width, bands[r].second, in_row);
    }
  }
  cells.resize(std::min(cells.size(), count));
  return cells;
}

// Crops each source to its cell as a JPEG in `folder`, then has the module place those files on
// the background. The cell files stay in `folder`, whose owner has to clear them.
Result<void> build_collage(const fs::path& folder, const std::vector<fs::path>& sources, const fs::path& output,
                           PictureSize canvas, double focus_x, double focus_y, const nlohmann::json& options) {
  VELMAR_TRY(read, read_collage_options(options, sources.size()));
  const std::vector<CellBox> cells = collage_cells(*read, canvas, sources.size());
  std::vector<std::string> files;
  std::vector<int> xs;
  std::vector<int> ys;
  for (size_t i = 0; i < sources.size() && i < cells.size(); ++i) {
    const fs::path cell = folder / ("collage-cell-" + std::to_string(i) + ".jpg");
    // A side of 0 is raised to 1 because the crop refuses smaller targets. The first source that
    // fails ends the collage.
    VELMAR_TRY_VOID(fill_crop_picture(sources[i], cell,
                                      {std::max<uint32_t>(cells[i].width, 1), std::max<uint32_t>(cells[i].height, 1)},
                                      focus_x, focus_y));
    files.push_back(cell.string());
    xs.push_back(static_cast<int>(cells[i].x));
    ys.push_back(static_cast<int>(cells[i].y));
  }
  // These pointers reach into the strings of `files`, so they are taken only after that vector has
  // stopped growing; a reallocation could leave them dangling.
  std::vector<const char*> paths;
  for (const std::string& file : files) paths.push_back(file.c_str());
  VELMAR_TRY(ops, files::picture_ops());
  Answer answer{*ops};
  const unsigned char rgb[3] = {read->background.red, read->background.green, read->background.blue};
  const int status = (*ops)->compose_jpeg(static_cast<int>(canvas.width), static_cast<int>(canvas.height), rgb,
                                          static_cast<int>(paths.size()), paths.data(), xs.data(), ys.data(),
                                          kSaveQuality, &answer.bytes);
  // Statuses from 200 up are reported as a cell that can't be read, the rest as a failed save.
  if (status >= 200) return fail("Cannot read a collage cell");
  if (status != VELMAR_PICTURE_OK) return fail("Cannot save the collage");
  return write_picture_file(output, answer.view(), "Cannot save the collage", "Cannot save the collage");
}

// Blends from `first` at the top left towards `second` at the bottom right, equal along each
// diagonal where x + y is the same.
RgbPixels backdrop_pixels(PictureSize size, Rgb first, Rgb second) {
  RgbPixels picture{size.width, size.height, std::vector<uint8_t>(static_cast<size_t>(size.width) * size.height * 3)};
  const double span = std::max<double>(static_cast<double>(size.width) + size.height, 1.0);
  const double from[3] = {static_cast<double>(first.red), static_cast<double>(first.green),
                          static_cast<double>(first.blue)};
  const double to[3] = {static_cast<double>(second.red), static_cast<double>(second.green),
                        static_cast<double>(second.blue)};
  for (uint32_t y = 0; y < size.height; ++y)
    for (uint32_t x = 0; x < size.width; ++x) {
      // Stays just below 1, so the last pixel comes near `second` without fully reaching it. In a
      // 2x2 picture the values are 0, 0.25, 0.25 and 0.5, turning a channel from 0 to 200 into 0,
      // 50, 50 and 100.
      const double t = (static_cast<double>(x) + y) / span;
      uint8_t* pixel = picture.at(x, y);
      for (int c = 0; c < 3; ++c)
        pixel[c] = static_cast<uint8_t>(std::min<uint32_t>(round_half_away(from[c] + (to[c] - from[c]) * t), 255));
    }
  return picture;
}

Result<void> make_backdrop_picture(const fs::path& path, PictureSize size, Rgb first, Rgb second) {
  // Tested before the pixels are allocated, since the buffer takes three bytes for every pixel.
  if (size.width < 1 || size.height < 1 || size.width > kMaxSide || size.height > kMaxSide)
    return fail("Cannot save the picture");
  return save_jpeg_picture(path, backdrop_pixels(size, first, second));
}

Result<void> carousel_slide_picture(const fs::path& source, const fs::path& output, PictureSize target,
                                    uint32_t slides, uint32_t index, double focus_x, double focus_y) {
  // `index` counts from 0, so the last valid one is `slides` - 1.
  if (slides < 1 || index >= slides) return fail("Cannot save a carousel slide");
  return fill_crop_picture(source, output, target, focus_x, focus_y, kFillQuality, slides, index);
}

}  // namespace velmar::media
