#pragma once
// The body of a mailbox draft made from an approved post: for Gmail a whole
// RFC 5322 message (RFC 2047 subject words, base64 text) inside the drafts
// JSON, for Outlook a Graph message with file attachments. One plain
// recipient, a one-line subject, bounded text and attachments read from the
// approved files' open handles, never past their recorded size.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "publishing/post_media.h"

namespace velmar::promotion {

inline constexpr uint64_t kGmailAttachmentBytes = 10'485'760;
inline constexpr uint64_t kOutlookAttachmentBytes = 2'097'152;
inline constexpr size_t kMaxDraftAttachments = 4;
inline constexpr size_t kMaxDraftSubjectBytes = 1200;
inline constexpr size_t kMaxDraftTextBytes = 262'144;
// Bytes of the subject one encoded word carries.
inline constexpr size_t kSubjectWordBytes = 42;

// `platform` "gmail" gives the Gmail form, anything else the Graph form. The
// opened files are closed when it returns.
Result<nlohmann::json> build_mailbox_draft(std::string_view platform, const nlohmann::json& post,
                                           std::vector<publishing::OpenedMedia> media);
// The whole file from its start: refused above `limit` and when the bytes
// read differ from the recorded size (the file changed after approval).
Result<std::string> read_approved_attachments(const publishing::OpenedMedia& file, uint64_t limit);
// Pieces of `width` bytes, the last one shorter.
std::vector<std::string> split_base64_lines(std::string_view text, size_t width);
// "=?UTF-8?B?...?=" words of at most 42 subject bytes each, whole
// characters only, folded with CRLF and a space.
std::string encode_subject_words(std::string_view subject);

}  // namespace velmar::promotion
