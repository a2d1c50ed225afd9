#pragma once
// Writes small ZIP archives for the tests with libarchive.
#include <filesystem>
#include <string>
#include <vector>

namespace velmar::files::testing {

struct ZipItem {
  std::string name;  // raw bytes, written as given
  std::string data;
  bool folder = false;
  std::size_t zeros = 0;  // extra zero bytes streamed after `data`
};

void write_zip(const std::filesystem::path& path, const std::vector<ZipItem>& items);

}  // namespace velmar::files::testing
