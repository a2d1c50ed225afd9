#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace velmar::files {

// The whole file as bytes; nullopt when it cannot be opened or read.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace velmar::files
