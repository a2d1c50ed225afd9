#pragma once
// How the files tool server turns one attached file into text or a picture.
// One place, so the attachment subsystem's own readers can take over here.
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace velmar::tools {

// png, jpg, gif, jpeg, webp by the lower-cased extension.
bool attachment_is_picture(const std::filesystem::path& path);

// The picture of an open file as JPEG (upright, at most 2000 px a side,
// quality 85); nothing when it is no readable picture.
std::optional<std::string> attachment_picture_jpeg(int fd);

// The text of an attached file: `name` chooses the reader by extension, the
// bytes come from the open descriptor. Messages: "File not found",
// "This is a binary file; only its name and size are available", ...
Result<std::string> attachment_text(const std::filesystem::path& name, int fd);

}  // namespace velmar::tools
