#pragma once
// One Base64 (standard alphabet, padded) for every folder.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmar {

std::string base64_encode(std::string_view bytes);
// The URL-safe alphabet ("-" and "_") without padding.
std::string base64url_encode(std::string_view bytes);
// The MIME body form: lines of at most `line_length` characters, each ended
// by CRLF (an empty input gives an empty text).
std::string base64_encode_lines(std::string_view bytes, size_t line_length = 76);

struct Base64Read {
  // Skip spaces, tabs and line breaks anywhere (wrapped bodies, key files).
  bool skip_white_space = false;
};
// Padding required; nullopt for anything else outside the alphabet (white
// space too, unless skipped).
std::optional<std::string> base64_decode(std::string_view text, Base64Read read = {});

}  // namespace velmar
