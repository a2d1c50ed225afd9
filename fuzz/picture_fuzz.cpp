// A picture file, by every picture reader of the readers module: the JPEG an
// agent views, the Media screen's thumbnail and the library audit's measures.
#include "files/reader_module.h"
#include "fuzz_input.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  InputFile input(data, "png");
  (void)files::read_picture_as_jpeg(input.path());
  (void)files::read_picture_thumbnail(input.path());
  (void)files::read_picture_measures(input.path());
}
