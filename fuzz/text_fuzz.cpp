// Attached bytes as text: byte order marks, UTF-16, UTF-8 or Windows-1250,
// and the old DOS code page of ZIP names.
#include "files/attachment_text.h"
#include "files/cp437.h"
#include "fuzz_input.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  (void)files::decode_text_bytes(data);
  (void)files::decode_cp437(data);
}
