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

// The readers that open files by name: the input as a file whose name ends
// in `extension`, one per process, in a private temporary folder.
inline std::filesystem::path input_file(std::string_view data, const std::string& extension) {
  static const std::filesystem::path dir = [] {
    std::string t = (std::filesystem::temp_directory_path() / "velmar-fuzz-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(t.data()) ? t : ".");
  }();
  std::filesystem::path path = dir / ("input." + extension);
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
  return path;
}

}  // namespace velmar::fuzz
