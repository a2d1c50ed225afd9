#pragma once
// Reading the one file of an import job: the route is chosen from the
// provider and the extension, the file is checked against the import limits
// and streamed, and every conversation record goes to the record step.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "import/export_envelope.h"
#include "import/session_lines.h"

namespace velmar::imports {

// Ends in ".jsonl" (any case) with no part that is ".." or starts with ".".
bool is_session_entry_name(std::string_view name);
// For the lower-cased last part of a name: "conversations.json", or
// "conversations-*.json" / "conversations_*.json" of at least 14 bytes.
bool is_conversations_file_name(std::string_view lower_last_part);
// The lower-cased text after the last dot (none when the only dot leads).
std::string file_extension(const std::filesystem::path& path);

// Reads the export at `path` (canonical, a regular file) for `provider`.
// Failures are the user's messages (see import_limits.h). A session log
// asks `cancelled` before every line, so a long one stops while it is read.
// `session_entries` are the ticked entry names of a session archive (a ZIP
// of Codex or Claude Code logs); no other input uses them. With `texts`, the
// records of a chat-service export (JSON or ZIP) go to it unparsed instead.
Result<void> inspect_session_export(const std::filesystem::path& path, std::string_view provider,
                                    const RecordStep& step, const CancelProbe& cancelled,
                                    const std::optional<std::vector<std::string>>& session_entries = std::nullopt,
                                    const RecordTextStep& texts = {});

// Streams every conversations file of an official export ZIP into the step
// (or, given, into `texts` unparsed).
Result<void> read_export_zip(const std::filesystem::path& path, const RecordStep& step,
                             const RecordTextStep& texts = {});

}  // namespace velmar::imports
