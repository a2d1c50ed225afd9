#pragma once
// What the fuzz targets share: each target defines fuzz_one(), which hands
// one input to one reader; the driver (driver.cpp) feeds it the files named
// on its command line (afl-fuzz passes one with @@) or standard input.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace velmar::fuzz {

void fuzz_one(std::string_view data);

// The readers that open files by name: the input as a temporary file whose
// name ends in `extension`, removed again when this goes away. (afl-fuzz
// forks each run from a fresh process, so nothing may be set up once.)
class InputFile {
 public:
  InputFile(std::string_view data, const std::string& extension)
      : path_(std::filesystem::temp_directory_path() /
              ("velmar-fuzz-" + std::to_string(::getpid()) + "." + extension)) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  ~InputFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace velmar::fuzz
