#pragma once
// Small text operations of the phone API: the request's query and header
// readers, and the helpers its views share.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmar::phone {

// "+" is a space, "%" and two hexadecimal digits one byte, every other byte
// kept; the bytes read as UTF-8 with invalid sequences replaced by U+FFFD.
std::string percent_decode_lossy(std::string_view text);
// The decoded value of the first "&" piece that starts with "<name>=";
// empty when none does.
std::string query_value(std::string_view query, std::string_view name);
// Path and query of a request target, cut at its first "?".
std::pair<std::string_view, std::string_view> split_target(std::string_view target);

using HeaderList = std::vector<std::pair<std::string, std::string>>;
// The value of the first header of that name (ASCII case ignored); empty when none.
std::string request_header_text(const HeaderList& headers, std::string_view name);

// White space runs become one space, the ends are trimmed, and the first
// `limit` characters stay; a value that is not a JSON text gives "".
std::string compact_text(const nlohmann::json& value, std::size_t limit);
// Letters, digits and "-._~" kept; every other byte as %XX (upper case).
std::string percent_encode_component(std::string_view text);
// A name ending (after full lower-casing) in a picture file type.
bool is_image_file_name(std::string_view name);
// The computer's short host name from `hostname -s`, found once per process.
std::optional<std::string> computer_short_name();

}  // namespace velmar::phone
