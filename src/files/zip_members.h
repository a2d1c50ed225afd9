#pragma once
// Reading named members of a ZIP container (office documents) into memory.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace velmar::files {

// The members whose names `wanted` accepts, each at most `member_limit`
// bytes (larger ones are left out); nullopt when the file is no readable ZIP
// or its wanted members unpack to more than 256 MB together.
std::optional<std::map<std::string, std::string>> read_zip_members(
    const std::filesystem::path& path, const std::function<bool(const std::string&)>& wanted,
    std::uint64_t member_limit = 256u << 20);

}  // namespace velmar::files
