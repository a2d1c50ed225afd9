#pragma once
// The relay's Base64: the URL-safe alphabet, written without "=". Readers take
// trailing "=" off first and then accept only the canonical form (unused low
// bits zero), so one byte string has one text.
#include <optional>
#include <string>
#include <string_view>

namespace velmar::relay {

std::string relay_base64_encode(std::string_view bytes);
std::optional<std::string> relay_base64_decode(std::string_view text);

}  // namespace velmar::relay
