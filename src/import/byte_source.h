#pragma once
// Bounded byte streams over the files of an import: a plain file or one
// entry of a ZIP archive (libarchive), each read through a cap so that no
// input, whatever its headers claim, is read past its limit.
#include <archive.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

namespace velmar::imports {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes; 0 at the end. A read past the cap is an error.
  virtual Result<std::size_t> read(char* into, std::size_t size) = 0;
};

// A file opened for reading, read at most `cap` bytes.
class FileSource final : public ByteSource {
 public:
  static Result<FileSource> open(const std::filesystem::path& path, std::uint64_t cap);
  FileSource(FileSource&& other) noexcept;
  FileSource& operator=(FileSource&&) = delete;
  ~FileSource() override;
  Result<std::size_t> read(char* into, std::size_t size) override;

 private:
  FileSource(int fd, std::uint64_t cap) : fd_(fd), left_(cap) {}
  int fd_;
  std::uint64_t left_;
};

struct ZipEntryInfo {
  std::string name;       // UTF-8 (code page 437 names decoded)
  std::uint64_t size = 0; // declared uncompressed size (0 when unknown)
  bool folder = false;    // the name ends with "/" or "\"
};

// A ZIP archive walked entry by entry in directory order.
class ZipReader {
 public:
  // kInvalidZip when the file is no readable ZIP.
  static Result<ZipReader> open(const std::filesystem::path& path);
  ZipReader(ZipReader&& other) noexcept;
  ZipReader& operator=(ZipReader&&) = delete;
  ~ZipReader();

  // The next entry, nullopt at the end; kUnreadableEntry when its header is
  // damaged, kTooManyEntries past the entry limit.
  Result<std::optional<ZipEntryInfo>> next();
  // The current entry's data, read at most `cap` bytes; valid until next().
  std::unique_ptr<ByteSource> entry_data(std::uint64_t cap);

 private:
  explicit ZipReader(archive* a) : archive_(a) {}
  archive* archive_;
  std::uint64_t seen_ = 0;
};

// The ASCII-lower-cased text.
std::string ascii_lower(std::string_view text);
// The part after the last "/" (or "\").
std::string last_name_part(std::string_view name);
// Reads a whole source (already capped) into memory.
Result<std::string> read_all(ByteSource& source);

}  // namespace velmar::imports
