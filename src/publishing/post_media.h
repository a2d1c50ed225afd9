#pragma once
// A post's media files: opened and checked once (at most four, size caps,
// known types, checked again on the open files), hashed into the digest
// that an approval keeps, and read for uploads in byte ranges from the
// same open files, so the bytes sent are the bytes compared.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::publishing {

inline constexpr size_t kMaxPostMedia = 4;
inline constexpr uint64_t kMaxMediaFileBytes = 536'870'912;
inline constexpr uint64_t kMaxPostMediaBytes = 671'088'640;
inline constexpr size_t kMediaChunkBytes = 65'536;

// "image/jpeg" ... by the lower-cased extension of the file name.
std::optional<std::string> media_type_of_path(std::string_view path);

class OpenedMedia {
 public:
  OpenedMedia(std::string path, std::string type, uint64_t size, int fd);
  OpenedMedia(OpenedMedia&& other) noexcept;
  OpenedMedia& operator=(OpenedMedia&& other) noexcept;
  OpenedMedia(const OpenedMedia&) = delete;
  OpenedMedia& operator=(const OpenedMedia&) = delete;
  ~OpenedMedia();

  const std::string& path() const { return path_; }
  const std::string& type() const { return type_; }
  uint64_t size() const { return size_; }
  int fd() const { return fd_; }
  void set_size(uint64_t size) { size_ = size; }

 private:
  std::string path_;
  std::string type_;
  uint64_t size_ = 0;
  int fd_ = -1;
};

// The text items of a post's `media`, in order.
std::vector<std::string> post_media_paths(const nlohmann::json& post);
Result<std::vector<OpenedMedia>> open_post_media(const std::vector<std::string>& paths);
// Leaves every file at its start.
Result<std::string> hash_post_media(std::vector<OpenedMedia>& media);
Result<std::string> compute_post_media_digest(const std::vector<std::string>& paths);

// Bytes offset..offset+length-1 of an opened file, read on a duplicate of
// its handle in chunks of at most 64 KiB; the first handle's position is
// left alone.
class MediaRange {
 public:
  MediaRange(MediaRange&& other) noexcept;
  MediaRange(const MediaRange&) = delete;
  MediaRange& operator=(const MediaRange&) = delete;
  MediaRange& operator=(MediaRange&&) = delete;
  ~MediaRange();
  // Up to min(64 KiB, capacity, what is still due) bytes; 0 at the end.
  Result<size_t> read(char* buffer, size_t capacity);
  uint64_t length() const { return length_; }

 private:
  friend Result<MediaRange> read_approved_media_range(const OpenedMedia&, uint64_t, uint64_t);
  MediaRange(int fd, uint64_t offset, uint64_t length) : fd_(fd), next_(offset), length_(length), left_(length) {}
  int fd_ = -1;
  uint64_t next_ = 0;
  uint64_t length_ = 0;
  uint64_t left_ = 0;
};

Result<MediaRange> read_approved_media_range(const OpenedMedia& media, uint64_t offset, uint64_t length);
// The name a multipart file part gives the range: the last path component
// when it is plain UTF-8, else "file".
std::string media_part_name(std::string_view path);

}  // namespace velmar::publishing
