// HTML as plain text.
#include "files/document_text.h"
#include "fuzz_input.h"

void velmar::fuzz::fuzz_one(std::string_view data) { (void)files::html_to_text(data); }
