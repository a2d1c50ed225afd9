#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmar::files {

// The whole file as bytes; nullopt when it cannot be opened or read.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);
// At most `limit` bytes from the start of the file; nullopt as above.
std::optional<std::string> read_file_prefix(const std::filesystem::path& path, size_t limit);

// Writes a temporary file next to the target, forces it to disk and renames
// it over the target: a failed write leaves no partial file. False on failure.
bool write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

}  // namespace velmar::files
