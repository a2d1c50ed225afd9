// Picture bytes from the web or a pasted file: recognised by their bytes,
// stored, reduced within the decode limits and given a palette.
#include <unistd.h>

#include <filesystem>

#include "boards/pictures.h"
#include "files/reader_module.h"
#include "fuzz_input.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  namespace fs = std::filesystem;
  (void)velmar::files::fit_picture_jpeg(data, 360, true, 80);
  if (auto rgb = velmar::files::fit_picture_rgb(data, 48); rgb && rgb->status == VELMAR_READER_OK)
    (void)velmar::boards::palette_of_pixels(rgb->pixels);
  const fs::path root = fs::temp_directory_path() / ("velmar-fuzz-picture-" + std::to_string(::getpid()));
  if (auto name = velmar::boards::check_board_image(root, data))
    (void)velmar::boards::add_card_palette(root, *name, nlohmann::json::object());
  std::error_code ec;
  fs::remove_all(root, ec);
}
