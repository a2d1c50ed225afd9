#pragma once
// The document reader: the plain text of a PDF, Word (.docx), text,
// Markdown, CSV, JSON or HTML file. One reader serves both the attachments
// and the organiser's knowledge documents.
#include <filesystem>
#include <string>

#include "base/error.h"

namespace velmar::files {

inline constexpr std::uintmax_t kMaxDocumentBytes = 26'214'400;

Result<std::string> extract_document_text(const std::filesystem::path& path);

// HTML as plain text: script and style dropped, block elements as line
// breaks, character entities unescaped.
std::string html_to_text(std::string_view html);

}  // namespace velmar::files
