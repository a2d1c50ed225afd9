#include "files/reader_module.h"

#include <dlfcn.h>

#include "platform/embedded_module.h"

// Programs that link the readers' objects themselves (tests, fuzz targets,
// benchmarks: they carry no module bytes) define the entry; the executable
// does not link them, so there this weak reference is null and the readers
// come from the module's bytes. Chosen at link time: nothing to register,
// and a program has one source of readers or the other, never both.
extern "C" __attribute__((weak)) const VelmarReaders* velmar_readers();

namespace velmar::files {
namespace {

std::span<const unsigned char> carried_module;

struct OpenedReaders {
  const VelmarReaders* table = nullptr;
  std::string why;
};

OpenedReaders open_readers() {
  if (velmar_readers != nullptr) return {velmar_readers(), {}};
  // Local: poppler's and libvips's names stay out of the program's scope
  // (libvips's own loaders link libvips themselves).
  auto entry = platform::open_embedded_entry("velmar-readers", carried_module, RTLD_LOCAL, kReadersEntrySymbol,
                                             "the readers module");
  if (!entry) return {nullptr, entry.error().message};
  return {reinterpret_cast<ReadersEntry>(*entry)(), {}};
}

// Opened on the first call, once for the life of the process; a thread
// that comes meanwhile waits for the first.
Result<const VelmarReaders*> readers() {
  static const OpenedReaders opened = open_readers();
  if (opened.table == nullptr) return fail(opened.why);
  return opened.table;
}

Result<ReaderAnswer> ask(int (*VelmarReaders::*reader)(const char*, VelmarReaderBytes*),
                         const std::filesystem::path& path) {
  VELMAR_TRY(opened, readers());
  const VelmarReaders* table = *opened;
  // The module's bytes go back to it however this ends.
  struct Held {
    const VelmarReaders* table;
    VelmarReaderBytes bytes{nullptr, 0};
    ~Held() {
      if (bytes.data != nullptr) table->release(&bytes);
    }
  } held{table};
  ReaderAnswer answer;
  answer.status = (table->*reader)(path.c_str(), &held.bytes);
  if (answer.status == VELMAR_READER_OK && held.bytes.data != nullptr) {
    answer.bytes.assign(held.bytes.data, held.bytes.size);
  }
  return answer;
}

// The module's bytes go back to it however the caller ends.
struct HeldBytes {
  const VelmarReaders* table;
  VelmarReaderBytes bytes{nullptr, 0};
  ~HeldBytes() {
    if (bytes.data != nullptr) table->release(&bytes);
  }
};

}  // namespace

Result<ReaderAnswer> fit_picture_jpeg(std::string_view bytes, int box, bool enlarge, int quality) {
  VELMAR_TRY(opened, readers());
  HeldBytes held{*opened};
  ReaderAnswer answer;
  answer.status = (*opened)->picture_fit_jpeg(bytes.data(), bytes.size(), box, enlarge ? 1 : 0, quality, &held.bytes);
  if (answer.status == VELMAR_READER_OK && held.bytes.data != nullptr) answer.bytes.assign(held.bytes.data, held.bytes.size);
  return answer;
}

Result<RgbPicture> fit_picture_rgb(std::string_view bytes, int box) {
  VELMAR_TRY(opened, readers());
  HeldBytes held{*opened};
  RgbPicture picture;
  picture.status = (*opened)->picture_fit_rgb(bytes.data(), bytes.size(), box, &held.bytes, &picture.width,
                                               &picture.height);
  if (picture.status == VELMAR_READER_OK && held.bytes.data != nullptr) {
    picture.pixels.assign(held.bytes.data, held.bytes.size);
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() != static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 3)
      picture.status = VELMAR_READER_UNREADABLE;
  }
  return picture;
}

Result<const VelmarPictureOps*> picture_ops() {
  VELMAR_TRY(opened, readers());
  if ((*opened)->pictures == nullptr) return fail("the readers module has no picture work");
  return (*opened)->pictures;
}

void carry_reader_module(std::span<const unsigned char> bytes) { carried_module = bytes; }

Result<ReaderAnswer> read_pdf_text(const std::filesystem::path& path) { return ask(&VelmarReaders::pdf_text, path); }

Result<ReaderAnswer> read_picture_as_jpeg(const std::filesystem::path& path) {
  return ask(&VelmarReaders::picture_jpeg, path);
}

Result<ReaderAnswer> read_picture_thumbnail(const std::filesystem::path& path) {
  return ask(&VelmarReaders::picture_thumbnail, path);
}

Result<std::optional<VelmarPictureMeasures>> read_picture_measures(const std::filesystem::path& path) {
  VELMAR_TRY(opened, readers());
  VelmarPictureMeasures measures{};
  if ((*opened)->picture_measures(path.c_str(), &measures) != VELMAR_READER_OK)
    return std::optional<VelmarPictureMeasures>();
  return std::optional<VelmarPictureMeasures>(measures);
}

}  // namespace velmar::files
