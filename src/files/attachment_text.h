#pragma once
// Attached files as text or as pictures for agents.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmar::files {

// Text of a stored file, chosen by its lower-cased extension: documents
// (pdf, docx, htm, html), workbooks (xlsx, xlsm, xlsb, xls, ods), else the
// bytes decoded as text.
Result<std::string> read_attachment_text(const std::filesystem::path& path);

// BOM decides (UTF-8, UTF-16 LE/BE); else a NUL in the first 4096 bytes
// means binary; else UTF-8 as it is or Windows-1250.
Result<std::string> decode_text_bytes(std::string_view bytes);

// png, jpg, gif, jpeg, webp (extension, any case).
bool is_picture_file(const std::filesystem::path& path);

// Any picture file as an upright JPEG (quality 85) that fits 2000 x 2000;
// nullopt when the file is no readable picture.
std::optional<std::string> load_image_as_jpeg(const std::filesystem::path& path);

// The lower-cased extension after the last dot ("" when the only dot is
// the first character or there is none).
std::string lower_extension(const std::filesystem::path& path);

}  // namespace velmar::files
