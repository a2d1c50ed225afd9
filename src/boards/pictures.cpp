/*
 * Stores board pictures, makes their reduced copies and draws colour palettes from them. An
 * incoming picture is recognised by its leading bytes, written under a random name and then
 * decoded; if decoding fails, the stored file is removed again. The reduced copy's name is derived
 * from the picture's name, so no record has to link the two, and add_card_palette reads that
 * smaller file to pick its colours. Removal works from the boards in the store: a picture goes
 * when no card there names it.
 */
#include "boards/pictures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <optional>
#include <cstdlib>
#include <fstream>
#include <set>
#include <unordered_map>

#include "base/digest.h"
#include "base/json_members.h"
#include "files/reader_module.h"

namespace velmar::boards {
namespace fs = std::filesystem;
namespace {

enum class Format { none, png, jpg, gif, webp, other };

// Taking a prefix of input shorter than the magic gives a shorter view that simply compares
// unequal, so these prefix tests need no length check.
Format sniff(std::string_view b) {
  auto starts = [&](std::string_view magic) { return b.substr(0, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return Format::png;
  if (starts("\xff\xd8\xff")) return Format::jpg;
  if (starts("GIF87a") || starts("GIF89a")) return Format::gif;
  // RIFF also holds other kinds of data, so bytes 8 to 11 decide. The length test comes first
  // because substr throws when its start lies past the end.
  if (b.size() >= 12 && starts("RIFF") && b.substr(8, 4) == "WEBP") return Format::webp;
  // Other raster formats, recognised to tell the user which ones to use.
  if (starts("BM") || starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4)) ||
      starts(std::string_view("\0\0\1\0", 4)) || starts("8BPS") || starts("\x76\x2f\x31\x01") ||
      starts(std::string_view("\0\0\0\x0cjP  ", 8)) || starts("\xff\x0a") || starts("qoif") ||
      (b.size() >= 12 && b.substr(4, 4) == "ftyp" &&
       (b.substr(8, 4) == "heic" || b.substr(8, 4) == "heix" || b.substr(8, 4) == "avif" || b.substr(8, 4) == "mif1")))
    return Format::other;
  return Format::none;
}

const char* extension(Format f) {
  switch (f) {
    case Format::png: return "png";
    case Format::jpg: return "jpg";
    case Format::gif: return "gif";
    case Format::webp: return "webp";
    default: return "";
  }
}

// The picture folder, the user's alone.
bool ensure_folder(const fs::path& folder) {
  std::error_code ec;
  // The error is not looked at here; the directory check below settles the outcome, whether the
  // folder is new or was already there.
  fs::create_directories(folder, ec);
  if (!fs::is_directory(folder, ec)) return false;
  ::chmod(folder.c_str(), 0700);
  return true;
}

// A new file of exactly these bytes, 0600; never replaces one.
bool write_new_file(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked, so the loop goes on from what is done.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      ::unlink(path.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // Closing can be the first call to report a failed write, so the file is kept only when it
  // succeeds.
  if (::close(fd) != 0) {
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> read_file_capped(const fs::path& path, size_t limit) {
  // O_NONBLOCK keeps the open from waiting when the path is a named pipe without a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
    // Counting the bytes read, not asking for the size beforehand, also catches a file that grows
    // meanwhile. Exactly `limit` bytes are still accepted.
    if (out.size() > limit) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return out;
}

// One dot, a stem of 1 to 40 letters or digits and a lowercase extension from the list. No slash
// can pass, so an accepted name joined to the picture folder stands for an entry directly in it.
bool is_board_picture_name(std::string_view name) {
  size_t dot = name.find('.');
  if (dot == std::string_view::npos || name.find('.', dot + 1) != std::string_view::npos) return false;
  std::string_view stem = name.substr(0, dot), ext = name.substr(dot + 1);
  if (stem.empty() || stem.size() > 40) return false;
  if (!std::all_of(stem.begin(), stem.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
    return false;
  return ext == "png" || ext == "jpg" || ext == "gif" || ext == "webp";
}

// "ab12.png" gives "ab12t.jpg"; a name without a dot is taken whole as the stem.
std::string thumbnail_name(std::string_view name) { return std::string(name.substr(0, name.find('.'))) + "t.jpg"; }

std::optional<std::string> load_board_picture_jpeg(const fs::path& path) {
  // The same cap as in check_board_image, so a picture accepted there is not turned away here for
  // its size.
  auto bytes = read_file_capped(path, 10'485'760);
  if (!bytes || bytes->empty()) return std::nullopt;
  auto jpeg = files::fit_picture_jpeg(*bytes, 2000, false, 85);
  if (!jpeg || jpeg->status != VELMAR_READER_OK || jpeg->bytes.empty()) return std::nullopt;
  return std::move(jpeg->bytes);
}

Result<std::string> check_board_image(const fs::path& root, std::string_view bytes) {
  if (bytes.empty() || bytes.size() > 10'485'760) return fail("Each image must be 10 MB or smaller");
  Format format = sniff(bytes);
  if (format == Format::none) return fail("This is not a picture Velmar can show");
  if (format == Format::other) return fail("Use a JPEG, PNG, WebP or GIF picture");
  const fs::path folder = vision_folder(root);
  if (!ensure_folder(folder)) return fail("Cannot store the picture");
  std::string stem;
  // The dashes must go, since is_board_picture_name allows only letters and digits in the stem.
  for (char c : new_uuid())
    if (c != '-') stem.push_back(c);
  const std::string name = stem + "." + extension(format);
  const fs::path path = folder / name;
  if (!write_new_file(path, bytes)) return fail("Cannot store the picture");
  // The leading bytes alone do not prove that a picture decodes. The reduced copy made here may
  // fail to be written without failing the call, as board_card_view then shows the full picture.
  auto jpeg = files::fit_picture_jpeg(bytes, 2000, false, 85);
  if (!jpeg || jpeg->status != VELMAR_READER_OK || jpeg->bytes.empty()) {
    std::error_code ec;
    fs::remove(path, ec);
    return fail("This picture cannot be opened");
  }
  (void)write_new_file(folder / thumbnail_name(name), jpeg->bytes);
  return name;
}

Json palette_of_pixels(std::string_view rgb) {
  struct Bucket {
    uint64_t r = 0, g = 0, b = 0, count = 0;
    size_t first = 0;
  };
  std::unordered_map<int, Bucket> buckets;
  // An incomplete pixel at the end is passed over; empty input gives no buckets and an empty
  // palette.
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    auto r = static_cast<unsigned char>(rgb[i]), g = static_cast<unsigned char>(rgb[i + 1]),
         b = static_cast<unsigned char>(rgb[i + 2]);
    // Each channel falls into one of six steps, 0 to 5, since 255 / 43 is 5. The colour (200, 30,
    // 90) has steps 4, 0 and 2, so its key is 4 * 36 + 0 * 6 + 2 = 146.
    int key = (r / 43) * 36 + (g / 43) * 6 + (b / 43);
    auto [it, fresh] = buckets.try_emplace(key);
    // No two buckets start at the same pixel, so this offset settles every tie in the sort,
    // whatever order the map is walked in.
    if (fresh) it->second.first = i;
    it->second.r += r;
    it->second.g += g;
    it->second.b += b;
    ++it->second.count;
  }
  std::vector<Bucket> ordered;
  for (auto& [key, bucket] : buckets) ordered.push_back(bucket);
  // Equal counts: the colour seen first leads, so one picture always gives one palette.
  std::stable_sort(ordered.begin(), ordered.end(), [](const Bucket& a, const Bucket& b) {
    return a.count != b.count ? a.count > b.count : a.first < b.first;
  });
  std::vector<std::array<int, 3>> chosen;
  for (const auto& bucket : ordered) {
    // The average of the bucket's pixels, not its middle; a bucket exists only once a pixel fell
    // into it, so count is at least 1.
    std::array<int, 3> colour{static_cast<int>(bucket.r / bucket.count), static_cast<int>(bucket.g / bucket.count),
                              static_cast<int>(bucket.b / bucket.count)};
    bool near = std::any_of(chosen.begin(), chosen.end(), [&](const auto& c) {
      // (200, 30, 90) and (180, 50, 75) differ by 20 + 20 + 15 = 55, so the less common one is
      // dropped. Neighbouring buckets would otherwise fill the palette with near twins.
      return std::abs(c[0] - colour[0]) + std::abs(c[1] - colour[1]) + std::abs(c[2] - colour[2]) < 60;
    });
    if (near) continue;
    chosen.push_back(colour);
    if (chosen.size() == 4) break;
  }
  Json out = Json::array();
  static constexpr char kHex[] = "0123456789abcdef";
  for (const auto& c : chosen) {
    std::string text = "#";
    for (int v : c) {
      text.push_back(kHex[v >> 4]);
      text.push_back(kHex[v & 15]);
    }
    out.push_back(text);
  }
  return out;
}

Json add_card_palette(const fs::path& root, const std::string& name, Json card) {
  if (!card.is_object()) card = Json::object();
  card["kind"] = "image";
  card["image"] = name;
  // Set before the file is read, so the early returns below give a card with an empty palette and
  // not one left from an earlier picture.
  card["palette"] = Json::array();
  auto bytes = read_file_capped(vision_folder(root) / thumbnail_name(name), 10'485'760);
  if (!bytes || bytes->empty()) return card;
  auto pixels = files::fit_picture_rgb(*bytes, 48);
  if (!pixels || pixels->status != VELMAR_READER_OK) return card;
  card["palette"] = palette_of_pixels(pixels->pixels);
  return card;
}

Result<void> remove_unused_pictures(store::WorkspaceStore& store, const fs::path& root,
                                    const std::vector<std::string>& names) {
  // Boards are read afresh, so a change that drops a card must be saved before this call, or its
  // picture still counts as used.
  VELMAR_TRY(boards, list_vision_boards(store));
  auto used_list = picture_names_of_boards(*boards);
  std::set<std::string> used(used_list.begin(), used_list.end());
  const fs::path folder = vision_folder(root);
  for (const auto& name : names) {
    if (!is_board_picture_name(name) || used.contains(name)) continue;
    std::error_code ec;
    // Errors are ignored: a file that is already gone does not stop the rest.
    fs::remove(folder / name, ec);
    fs::remove(folder / thumbnail_name(name), ec);
  }
  return {};
}

}  // namespace velmar::boards
