#pragma once
// What Velmar reads out of a mail message: the one-line summary, the text of
// a whole message for reading, the port fields of a channel's credentials and
// the draft it builds. Every reader here is bounded (bytes, nesting, parts).
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::mail {

// Limits of the MIME reader.
inline constexpr size_t kMaxMessageBytes = 32u << 20;  // a whole message
inline constexpr size_t kMaxHeaderBytes = 1u << 20;    // the header section of one message
inline constexpr int kMaxMimeDepth = 16;               // nested multiparts / attached messages
inline constexpr int kMaxMimeParts = 500;               // parts walked in one message
inline constexpr size_t kMaxReadBodyChars = 60'000;

// The port under `key`: decimal text (optional '+', white space trimmed) or a
// JSON integer, 0 to 65535; anything else gives the default.
uint16_t read_port_field(const nlohmann::json& credentials, std::string_view key, uint16_t fallback);

// "- <uid>: <date> · <from> · <subject>", or "- <uid>: (unreadable message)".
std::string format_mail_summary_line(uint32_t uid, std::string_view header_bytes);

// The text the read_mail tool gives for a whole message, or "Unreadable message".
Result<std::string> read_mail_text(std::string_view message_bytes);

// The draft as RFC 5322 bytes; `date` is the Date header text. Fails with
// "The sender address is not valid", "Not a valid recipient: <to>",
// "Draft fields cannot contain line breaks" or "Cannot build the e-mail".
Result<std::string> build_draft_message(const std::string& sender, const std::string& to, const std::string& subject,
                                        const std::string& text, const std::string& date);

// One mailbox written as its bare address ("local@domain"): no display
// name, no angle brackets, no list.
bool is_bare_mailbox_address(const std::string& text);

// The current time in the RFC 5322 form, in UTC with +0000.
std::string rfc5322_now();

}  // namespace velmar::mail
