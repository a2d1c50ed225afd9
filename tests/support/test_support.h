#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace velmar::testing {

// A fresh folder under the build tree, removed when the object ends.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "velmar-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::filesystem::path velmar_binary();
std::filesystem::path fixtures_dir();
std::filesystem::path build_dir();
std::filesystem::path source_dir();

// A listening TCP socket on 127.0.0.1 on `port`, or one the kernel chose
// when it is 0; fd is -1 when it could not be made. The caller owns and closes fd.
struct LoopbackListener {
  int fd = -1;
  int port = 0;
};
LoopbackListener listen_on_loopback(uint16_t port = 0);

// True while the process exists and is not a zombie awaiting its reaper.
bool process_running(int pid);

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

}  // namespace velmar::testing
