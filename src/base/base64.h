#pragma once
// One Base64 (standard alphabet, padded) for every folder.
#include <optional>
#include <string>
#include <string_view>

namespace velmar {

std::string base64_encode(std::string_view bytes);
// Padding required, no white space; nullopt for anything else.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace velmar
