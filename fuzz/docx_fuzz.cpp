// A docx document, by the knowledge-document reader.
#include "files/document_text.h"
#include "fuzz_input.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  InputFile input(data, "docx");
  (void)files::extract_document_text(input.path());
}
