#pragma once
// Board pictures: files in <root>/vision named by 32 random hexadecimal
// digits and their format, each with a reduced copy "<stem>t.jpg" beside it.
// The folder is the user's alone (0700, files 0600); pictures are checked by
// their bytes and decoded within fixed limits.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "boards/records.h"

namespace velmar::boards {

// A picture's bytes stored under a new name; the name, or a message.
Result<std::string> check_board_image(const std::filesystem::path& root, std::string_view bytes);
bool is_board_picture_name(std::string_view name);
std::string thumbnail_name(std::string_view name);
// `kind` "image", `image` and the picture's `palette` (empty when the
// reduced copy cannot be read) set on the card.
Json add_card_palette(const std::filesystem::path& root, const std::string& name, Json card);
// Deletes the named pictures (and reduced copies) that no card names any more.
Result<void> remove_unused_pictures(store::WorkspaceStore& store, const std::filesystem::path& root,
                                    const std::vector<std::string>& names);
// Up to 4 colours (#rrggbb), most common first, of 8-bit RGB pixels.
Json palette_of_pixels(std::string_view rgb);
// At most `limit` bytes of a file, a final symbolic link not followed;
// nothing when it is missing, larger or unreadable.
std::optional<std::string> read_file_capped(const std::filesystem::path& path, size_t limit);
// A stored picture as an upright JPEG that fits 2000 x 2000 (quality 85).
std::optional<std::string> load_board_picture_jpeg(const std::filesystem::path& path);

}  // namespace velmar::boards
