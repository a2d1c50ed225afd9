#pragma once
// The heavy readers, a PDF's text through poppler and pictures through
// libvips, are the module velmar-readers.so (files/readers): the executable
// carries its bytes and opens it on the first PDF or picture, so a tool
// server starts without loading either library or what they pull in. Only
// C types cross between the module and the program.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

extern "C" {

// Bytes the module made (malloc), given back through `release`.
struct VelmarReaderBytes {
  char* data;
  std::size_t size;
};

enum VelmarReaderStatus : int {
  VELMAR_READER_OK = 0,
  VELMAR_READER_UNREADABLE = 1,  // no such document or picture, damaged, locked
  VELMAR_READER_TOO_SLOW = 2,    // longer than the read limit's time
  VELMAR_READER_TOO_LONG = 3,    // more text than the read limit
  VELMAR_READER_TOO_LARGE = 4,   // a picture over the decode limits (from its header)
};

// What the library audit measures of one picture, as stored (no EXIF
// turn): its size, the 64-bit difference hash of its 9 x 8 grey copy (first
// bit the most significant), the variance of the Laplacian of its grey copy
// fitted to 256 x 256, and the mean grey of its copy fitted to 64 x 64.
struct VelmarPictureMeasures {
  int width;
  int height;
  unsigned long long dhash;
  double sharpness;
  double brightness;
};

struct VelmarReaders {
  // The pages' texts joined by line breaks, within the read limits
  // (files/read_limits.h); poppler's own messages stay quiet.
  int (*pdf_text)(const char* path, VelmarReaderBytes* out);
  // A picture file (JPEG, PNG, GIF, WebP, TIFF, HEIF, chosen by content) as
  // an upright sRGB JPEG, quality 85, that fits 2000 x 2000.
  int (*picture_jpeg)(const char* path, VelmarReaderBytes* out);
  void (*release)(VelmarReaderBytes* bytes);
  // Picture bytes (JPEG, PNG, GIF or WebP, chosen by content) fitted into a
  // box of `box` x `box`, upright and sRGB, decoded with shrink-on-load; a
  // picture over 16,000 px a side or 256 MiB decoded is refused from its
  // header. `enlarge` scales smaller pictures up to the box too. The JPEG
  // form has the given quality; the RGB form is 8-bit pixels row by row.
  int (*picture_fit_jpeg)(const char* data, size_t size, int box, int enlarge, int quality,
                          VelmarReaderBytes* out);
  int (*picture_fit_rgb)(const char* data, size_t size, int box, VelmarReaderBytes* out, int* width,
                         int* height);
  int (*picture_measures)(const char* path, VelmarPictureMeasures* out);
  // The same as picture_jpeg, fitted to 320 x 320 at quality 75.
  int (*picture_thumbnail)(const char* path, VelmarReaderBytes* out);
  // The media studio's picture work (files/picture_module.h).
  const struct VelmarPictureOps* pictures;
};

}  // extern "C"

namespace velmar::files {

// The module's one extern "C" function: `const VelmarReaders* velmar_readers(void)`.
inline constexpr const char* kReadersEntrySymbol = "velmar_readers";
using ReadersEntry = const VelmarReaders* (*)();

// The executable hands in the module's bytes first thing in main, before
// any thread starts.
void carry_reader_module(std::span<const unsigned char> bytes);

// What one of the module's readers answered: its status, and its bytes when
// that is VELMAR_READER_OK.
struct ReaderAnswer {
  int status = VELMAR_READER_UNREADABLE;
  std::string bytes;
};

// The readers, opened once per process on first use; the error says why
// they are not there.
Result<ReaderAnswer> read_pdf_text(const std::filesystem::path& path);
Result<ReaderAnswer> read_picture_as_jpeg(const std::filesystem::path& path);
Result<ReaderAnswer> read_picture_thumbnail(const std::filesystem::path& path);
// The audit's measures of a picture, or nothing when it cannot be decoded
// (the error says why the readers are missing).
Result<std::optional<VelmarPictureMeasures>> read_picture_measures(const std::filesystem::path& path);

// The media studio's picture work of the module (files/picture_module.h).
Result<const VelmarPictureOps*> picture_ops();

// Picture bytes fitted into a box, within the decode limits (see the table).
Result<ReaderAnswer> fit_picture_jpeg(std::string_view bytes, int box, bool enlarge, int quality);
struct RgbPicture {
  int status = VELMAR_READER_UNREADABLE;
  int width = 0;
  int height = 0;
  std::string pixels;  // width * height * 3 bytes
};
Result<RgbPicture> fit_picture_rgb(std::string_view bytes, int box);

}  // namespace velmar::files
