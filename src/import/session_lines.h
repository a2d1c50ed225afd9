#pragma once
// Session logs of the agent programs (Codex, Claude Code): one JSON object
// per line, read into one conversation record of the plain-messages form.
// Only user and assistant text is kept; tool output, reasoning, attachments
// and configuration are counted and left out. Every read is bounded: the
// line, the session, the kept text, the message count and the nesting.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "import/byte_source.h"

namespace velmar::imports {

inline constexpr std::uint64_t kMaxSessionLineBytes = 16 * 1'048'576;
inline constexpr std::uint64_t kMaxSessionBytes = 2ull * 1'073'741'824;
inline constexpr std::uint64_t kMaxSessionTextBytes = 64 * 1'048'576;
inline constexpr std::size_t kMaxSessionMessages = 100'000;
inline constexpr std::size_t kMaxSessionLineDepth = 128;

inline constexpr std::string_view kSessionCancelled = "Import cancelled";
inline constexpr std::string_view kUnreadableSessionLine = "Unreadable session line";
inline constexpr std::string_view kSessionLineTooLong =
    "A session line exceeds 16 MiB; deselect this session. Nothing was committed.";
inline constexpr std::string_view kSessionTooLarge = "A session exceeds the 2 GiB limit";
inline constexpr std::string_view kMalformedSession = "Malformed JSONL session; nothing was committed";
inline constexpr std::string_view kSessionTextTooLarge =
    "Session chat text exceeds 64 MiB or 100000 messages; deselect this session. Nothing was committed.";
inline constexpr std::string_view kNoSessionText =
    "No compatible user/assistant text in selected session; check the CLI source provider";
inline constexpr std::string_view kSessionNotice =
    "Only user/assistant text was imported. Tool outputs, reasoning, attachments and configuration are not imported.";

// Lines of a source through one small buffer, each at most `max_line` bytes.
class LineReader {
 public:
  explicit LineReader(ByteSource& source) : source_(source) {}
  // The next line with its line feed (when it has one) in `line`; false at
  // the end. A line longer than `max_line` is cut there: the caller sees
  // more than its limit and refuses it.
  Result<bool> next(std::string& line, std::size_t max_line);

 private:
  ByteSource& source_;
  char buffer_[8192];
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// Asked before every line; true stops the read with kSessionCancelled.
using CancelProbe = std::function<bool()>;

// The session as {id, title, messages, sessionImport}. `provider` "codex"
// reads Codex lines, anything else Claude Code lines; `hint` names a Claude
// Code session (the file stem) before any `sessionId` of its lines.
Result<nlohmann::json> read_session_lines(ByteSource& source, const CancelProbe& cancelled, std::string_view provider,
                                          const std::optional<std::string>& hint);

// One session file (a regular file of at most 2 GiB) read as above, the
// file stem as the hint when it is valid UTF-8.
Result<nlohmann::json> read_session_file(const std::filesystem::path& path, std::string_view provider,
                                         const CancelProbe& cancelled);

// A string content unchanged; the text blocks of a block list joined by
// line feeds; anything else empty.
std::string session_message_text(const nlohmann::json& content);

}  // namespace velmar::imports
