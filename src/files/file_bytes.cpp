/*
 * Reads files whole or by prefix and replaces files in one step. The readers report failure as
 * nullopt, and the writer goes through a temporary file that takes the target's name only after
 * every byte is on disk.
 */
#include "files/file_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

namespace velmar::files {

std::optional<std::string> read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  // An empty file sets the fail bit on `buffer`, not on `in`, so it gives "" and not nullopt.
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buffer.str();
}

std::optional<std::string> read_file_prefix(const std::filesystem::path& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out(limit, '\0');
  in.read(out.data(), static_cast<std::streamsize>(limit));
  if (in.bad()) return std::nullopt;
  // A file shorter than the limit ends the read early, which is no error; the string shrinks to
  // what arrived.
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

bool write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
  std::random_device random;
  std::filesystem::path temporary = target;
  temporary += ".tmp-" + std::to_string(random());
  // With O_EXCL a name already in use fails the write instead of sharing a file.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t written = 0; ok && written < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) written += static_cast<size_t>(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  // The close comes first in the condition, so the descriptor is released even after an earlier
  // failure.
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

}  // namespace velmar::files
