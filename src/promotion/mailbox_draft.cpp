#include "promotion/mailbox_draft.h"

#include <gmime/gmime.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "base/base64.h"
#include "base/json_members.h"
#include "base/utf8.h"
#include "mail/mail_text.h"

namespace velmar::promotion {
namespace {

using Json = nlohmann::json;
using publishing::OpenedMedia;

struct GObjectFree {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectFree>;
struct FormatOptionsFree {
  void operator()(GMimeFormatOptions* options) const { g_mime_format_options_free(options); }
};

void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

std::string limit_message(bool gmail) {
  return gmail ? "Gmail draft attachments may total at most 10 MiB" : "Outlook draft attachments may total at most 2 MiB";
}

struct Attachment {
  std::string name, type, bytes;
};

// The recorded media type as a parsed MIME type; null when it is none.
GPtr<GMimeContentType> attachment_type(const std::string& type) {
  const size_t slash = type.find('/');
  if (slash == 0 || slash == std::string::npos || slash + 1 == type.size() || has_line_break(type)) return nullptr;
  GPtr<GMimeContentType> parsed(g_mime_content_type_parse(nullptr, type.c_str()));
  if (!parsed) return nullptr;
  const char* major = g_mime_content_type_get_media_type(parsed.get());
  const char* minor = g_mime_content_type_get_media_subtype(parsed.get());
  if (major == nullptr || minor == nullptr || *major == '\0' || *minor == '\0') return nullptr;
  return parsed;
}

// A leaf part holding `bytes`: the text in the transfer encoding the builder
// finds best, a file always in base64 (written with CRLF lines, any other
// encoding would turn the file's own line feeds into CRLF).
void fill_part(GMimePart* part, const std::string& bytes, bool text) {
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  GPtr<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, content.get());
  g_mime_part_set_content_encoding(
      part, text ? g_mime_part_get_best_content_encoding(part, GMIME_ENCODING_CONSTRAINT_7BIT) : GMIME_CONTENT_ENCODING_BASE64);
}

// The multipart/mixed entity (its own headers, then the parts) with CRLF lines.
Result<std::string> mixed_entity(const std::string& text, const std::vector<Attachment>& files) {
  ensure_gmime();
  GPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
  GPtr<GMimePart> body(g_mime_part_new_with_type("text", "plain"));
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(body.get()), "charset", "utf-8");
  fill_part(body.get(), text, true);
  g_mime_multipart_add(mixed.get(), GMIME_OBJECT(body.get()));
  for (const Attachment& file : files) {
    GPtr<GMimeContentType> type = attachment_type(file.type);
    if (!type) return fail("Invalid attachment type");
    GPtr<GMimePart> part(g_mime_part_new());
    g_mime_object_set_content_type(GMIME_OBJECT(part.get()), type.get());
    g_mime_object_set_disposition(GMIME_OBJECT(part.get()), "attachment");
    g_mime_part_set_filename(part.get(), file.name.c_str());
    fill_part(part.get(), file.bytes, false);
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));
  }
  std::unique_ptr<GMimeFormatOptions, FormatOptionsFree> options(g_mime_format_options_new());
  g_mime_format_options_set_newline_format(options.get(), GMIME_NEWLINE_FORMAT_DOS);
  GPtr<GMimeStream> out(g_mime_stream_mem_new());
  if (g_mime_object_write_to_stream(GMIME_OBJECT(mixed.get()), options.get(), out.get()) < 0)
    return fail("Cannot build the e-mail");
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

std::string gmail_message(const std::string& to, const std::string& subject, const std::string& text,
                          const std::string& entity) {
  std::string out = "To: " + to + "\r\nSubject: " + encode_subject_words(subject) + "\r\nMIME-Version: 1.0\r\n";
  if (!entity.empty()) return out + entity;
  out += "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  const std::vector<std::string> lines = split_base64_lines(base64_encode(text), 76);
  for (size_t i = 0; i < lines.size(); ++i) out += (i == 0 ? "" : "\r\n") + lines[i];
  return out;
}

}  // namespace

std::vector<std::string> split_base64_lines(std::string_view text, size_t width) {
  std::vector<std::string> out;
  if (width == 0) width = text.size() == 0 ? 1 : text.size();
  for (size_t at = 0; at < text.size(); at += width) out.emplace_back(text.substr(at, width));
  return out;
}

std::string encode_subject_words(std::string_view subject) {
  std::string out;
  size_t start = 0;
  do {
    // A character that would pass the word's bytes starts the next word.
    size_t end = start;
    while (end < subject.size()) {
      size_t next = end;
      next_utf8_char(subject, next);
      if (next - start > kSubjectWordBytes) break;
      end = next;
    }
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + base64_encode(subject.substr(start, end - start)) + "?=";
    start = end;
  } while (start < subject.size());
  return out;
}

Result<std::string> read_approved_attachments(const OpenedMedia& file, uint64_t limit) {
  if (file.size() > limit) return fail("Mailbox attachments exceed the size limit");
  if (::lseek(file.fd(), 0, SEEK_SET) != 0) return fail("Cannot rewind approved attachment");
  // One byte past the recorded size is enough to see a file that grew.
  const uint64_t most = file.size() + 1;
  std::string bytes;
  bytes.resize(static_cast<size_t>(most));
  size_t have = 0;
  while (have < most) {
    const ssize_t got = ::read(file.fd(), bytes.data() + have, static_cast<size_t>(most - have));
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("Cannot read approved attachment");
    }
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  if (have != file.size()) return fail("Approved attachment size changed");
  bytes.resize(have);
  return bytes;
}

Result<Json> build_mailbox_draft(std::string_view platform, const Json& post, std::vector<OpenedMedia> media) {
  const bool gmail = platform == "gmail";
  const std::string* to = json_string(post, "to");
  if (to == nullptr) return fail("Choose an e-mail recipient");
  if (!mail::is_bare_mailbox_address(*to)) return fail("Enter one valid recipient address");
  const std::string* subject = json_string(post, "subject");
  if (subject == nullptr || is_blank(*subject) || has_line_break(*subject) || subject->size() > kMaxDraftSubjectBytes)
    return fail("Provide a valid subject");
  const std::string text = json_text(post, "text");
  if (text.size() > kMaxDraftTextBytes) return fail("Mailbox draft text is too large");
  const uint64_t limit = gmail ? kGmailAttachmentBytes : kOutlookAttachmentBytes;
  if (media.size() > kMaxDraftAttachments) return fail(limit_message(gmail));
  uint64_t total = 0;
  for (const OpenedMedia& file : media) {
    if (file.size() > limit - total) return fail(limit_message(gmail));
    total += file.size();
  }
  std::vector<Attachment> files;
  for (const OpenedMedia& file : media) {
    VELMAR_TRY(bytes, read_approved_attachments(file, limit));
    files.push_back({publishing::media_part_name(file.path()), file.type(), std::move(*bytes)});
  }
  media.clear();  // every handle closes once its bytes are read

  if (!gmail) {
    Json draft = {{"subject", *subject},
                  {"body", {{"contentType", "Text"}, {"content", text}}},
                  {"toRecipients", Json::array({{{"emailAddress", {{"address", *to}}}}})}};
    if (!files.empty()) {
      Json attachments = Json::array();
      for (const Attachment& file : files)
        attachments.push_back({{"@odata.type", "#microsoft.graph.fileAttachment"},
                               {"name", file.name},
                               {"contentType", file.type},
                               {"contentBytes", base64_encode(file.bytes)}});
      draft["attachments"] = std::move(attachments);
    }
    return draft;
  }
  std::string entity;
  if (!files.empty()) {
    VELMAR_TRY(built, mixed_entity(text, files));
    entity = std::move(*built);
  }
  return Json{{"message", {{"raw", base64url_encode(gmail_message(*to, *subject, text, entity))}}}};
}

}  // namespace velmar::promotion
