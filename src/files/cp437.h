#pragma once
#include <string>
#include <string_view>

namespace velmar::files {

// Decodes code page 437 bytes (the old DOS ZIP name encoding) to UTF-8.
std::string decode_cp437(std::string_view bytes);

}  // namespace velmar::files
