// A pdf document, by the knowledge-document reader.
#include "files/document_text.h"
#include "fuzz_input.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  (void)files::extract_document_text(input_file(data, "pdf"));
}
