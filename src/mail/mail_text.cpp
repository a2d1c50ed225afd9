/*
 * Turns raw message bytes into text for the mail tools, and tool fields into a draft message.
 * Reading checks size and container count, parses with GMime, then takes the headers, the
 * attachment names and the first text body while limiting depth and part count. Drafts are put
 * together by hand as CRLF lines, with GMime checking the addresses and encoding the headers. A
 * parsed message is owned by a GPtr; pointers taken from inside it are borrowed and must not
 * outlive it.
 */
#include "mail/mail_text.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <gmime/gmime.h>

#include "base/base64.h"
#include "base/text.h"
#include "base/utf8.h"
#include "files/document_text.h"

namespace velmar::mail {
namespace {

// GMime must be initialised before its first use, and mail operations run on several threads,
// hence call_once. Code here reaches GMime first through parse_message or parse_one_mailbox, which
// both call this.
void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// GMime objects are reference-counted; this drops one reference. A GPtr must therefore hold only
// references its owner holds, not pointers borrowed from another object.
struct GObjectFree {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectFree>;

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `hay` is folded to lower case, so `needle` must already be lowercase or its capitals will
// not match.
size_t count_ci(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  if (needle.empty() || hay.size() < needle.size()) return 0;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    size_t j = 0;
    while (j < needle.size() && lower_ascii(hay[i + j]) == needle[j]) ++j;
    if (j == needle.size()) ++n;
  }
  return n;
}

// GMime's parser recurses once per nested multipart; a message that declares
// more containers than a real one ever does is refused before it is parsed.
bool too_many_containers(std::string_view bytes) {
  // Counts raw text, not parsed structure, so a mention in the body counts as well. Two
  // "multipart/" and one "message/rfc822" make 3; a total equal to kMaxMimeParts still passes.
  return count_ci(bytes, "multipart/") + count_ci(bytes, "message/rfc822") > static_cast<size_t>(kMaxMimeParts);
}

GPtr<GMimeMessage> parse_message(std::string_view bytes) {
  ensure_gmime();
  if (bytes.empty()) return nullptr;
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GMimeMessage* message = g_mime_parser_construct_message(parser.get(), nullptr);
  // The caller takes over the new message's reference, while the parser and stream references are
  // dropped on return. The result is null for empty input or when the parser gives no message.
  return GPtr<GMimeMessage>(message);
}

// Tells an absent header from an empty one: a summary shows "(no subject)" only when Subject is
// absent.
bool has_header(GMimeMessage* message, const char* name) {
  return g_mime_object_get_header(GMIME_OBJECT(message), name) != nullptr;
}

// Returns a pointer borrowed from the list. An empty group is passed over, but the first group
// with members settles the result, even if that is null. Depths 0 to 2 are searched, so deeper
// nesting gives null.
InternetAddressMailbox* first_mailbox(InternetAddressList* list, int depth = 0) {
  if (!list || depth > 2) return nullptr;
  int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(a)) return INTERNET_ADDRESS_MAILBOX(a);
    if (INTERNET_ADDRESS_IS_GROUP(a)) {
      InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a));
      if (members && internet_address_list_length(members) > 0) return first_mailbox(members, depth + 1);
    }
  }
  return nullptr;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

std::string mailbox_text(GMimeMessage* message) {
  if (!has_header(message, "From")) return "";
  InternetAddressMailbox* box = first_mailbox(g_mime_message_get_from(message));
  if (!box) return "";
  const char* name = internet_address_get_name(INTERNET_ADDRESS(box));
  const char* addr = internet_address_mailbox_get_addr(box);
  // Without a display name the format starts with a space, which trim removes.
  return trim(utf8_lossy(fmt::format("{} <{}>", name ? name : "", addr ? addr : "")));
}

std::string date_text(GMimeMessage* message) {
  if (!has_header(message, "Date")) return "";
  GDateTime* date = g_mime_message_get_date(message);
  if (!date) return "";
  // This is the time in the header's own zone, not converted to UTC, which is why the offset has
  // to follow it.
  gchar* base = g_date_time_format(date, "%Y-%m-%dT%H:%M:%S");
  if (!base) return "";
  std::string out = base;
  g_free(base);
  // GLib gives the offset in microseconds. For -19,800,000,000 this yields -330 minutes, printed
  // as -05:30. The sign is split off first because / and % on a negative number would give
  // negative parts.
  long long offset_minutes = g_date_time_get_utc_offset(date) / G_TIME_SPAN_MINUTE;
  if (offset_minutes == 0) {
    out += 'Z';
  } else {
    char sign = offset_minutes < 0 ? '-' : '+';
    long long m = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    out += fmt::format("{}{:02}:{:02}", sign, m / 60, m % 60);
  }
  return out;
}

// Writes the content through a chain of streams: the data wrapper undoes the transfer encoding,
// the filter converts the charset to UTF-8 and the memory sink collects the bytes.
std::string decoded_part_text(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return "";
  GPtr<GMimeStream> sink(g_mime_stream_mem_new());
  const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
  GPtr<GMimeStream> filtered(g_mime_stream_filter_new(sink.get()));
  if (charset && g_ascii_strcasecmp(charset, "utf-8") != 0 && g_ascii_strcasecmp(charset, "us-ascii") != 0) {
    // A charset the converter does not know gives null; the bytes then pass unconverted and
    // utf8_lossy deals with what is not valid UTF-8.
    if (GMimeFilter* convert = g_mime_filter_charset_new(charset, "UTF-8")) {
      g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), convert);
      // The stream keeps its own reference to the filter, so the one made here is released.
      g_object_unref(convert);
    }
  }
  g_mime_data_wrapper_write_to_stream(content, filtered.get());
  // Pushes out what the filter still holds back. Reading the sink before this could lose the end
  // of the text.
  g_mime_stream_flush(filtered.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.get()));
  if (!bytes) return "";
  // The byte array belongs to `sink`, so its content has to be copied out before this function
  // returns.
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes->data), bytes->len));
}

// State shared by the whole recursion. `body` is optional so that an empty first text part still
// counts as found. Once `refused` is set the walk stops, and read_mail_text discards everything
// gathered.
struct Walk {
  std::vector<std::string> attachments;
  std::optional<std::string> body;
  int parts = 0;
  bool refused = false;
};

void walk(GMimeObject* object, int depth, Walk& w) {
  if (!object || w.refused) return;
  // Containers count as parts too. A multipart/mixed holding a multipart/alternative with two
  // texts makes 4 parts, the deepest at depth 2.
  if (depth > kMaxMimeDepth || ++w.parts > kMaxMimeParts) {
    w.refused = true;
    return;
  }
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multi = GMIME_MULTIPART(object);
    int n = g_mime_multipart_get_count(multi);
    for (int i = 0; i < n && !w.refused; ++i) walk(g_mime_multipart_get_part(multi, i), depth + 1, w);
    return;
  }
  if (GMIME_IS_MESSAGE_PART(object)) {
    // An attached message: counted as an attachment when it has a name,
    // never opened for its body.
    const char* name = g_mime_object_get_content_disposition_parameter(object, "filename");
    if (!name) name = g_mime_object_get_content_type_parameter(object, "name");
    if (name && *name) w.attachments.push_back(utf8_lossy(name));
    return;
  }
  if (!GMIME_IS_PART(object)) return;
  GMimePart* part = GMIME_PART(object);
  // Tested before the body types, so an attached text file does not become the body. An attachment
  // without a name is left out of the list.
  if (g_mime_part_is_attachment(part)) {
    const char* name = g_mime_part_get_filename(part);
    if (name && *name) w.attachments.push_back(utf8_lossy(name));
    return;
  }
  GMimeContentType* type = g_mime_object_get_content_type(object);
  // The first text part in document order wins. multipart/alternative normally puts plain text
  // before HTML, so the plain version is used; if HTML comes first, its text is taken.
  if (w.body || !type) return;
  if (g_mime_content_type_is_type(type, "text", "plain")) {
    w.body = decoded_part_text(part);
  } else if (g_mime_content_type_is_type(type, "text", "html")) {
    // Markup and scripts are never passed on as markup: only their text.
    w.body = files::html_to_text(decoded_part_text(part));
  }
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// One mailbox: a bare address or a display name with the address in angle
// brackets. The address needs a local part and a domain without spaces.
GPtr<InternetAddressList> parse_one_mailbox(const std::string& text) {
  ensure_gmime();
  if (has_line_break(text) || trim(text).empty()) return nullptr;
  GPtr<InternetAddressList> list(internet_address_list_parse(nullptr, text.c_str()));
  // Two addresses separated by a comma give a length of 2 and are refused; a group is one entry
  // and fails the mailbox test below.
  if (!list || internet_address_list_length(list.get()) != 1) return nullptr;
  InternetAddress* a = internet_address_list_get_address(list.get(), 0);
  if (!INTERNET_ADDRESS_IS_MAILBOX(a)) return nullptr;
  const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
  if (!addr) return nullptr;
  std::string_view s(addr);
  size_t at = s.find('@');
  // Requires exactly one @ with something on both sides. A domain without a dot is accepted.
  if (at == std::string_view::npos || at == 0 || at + 1 >= s.size() || s.find('@', at + 1) != std::string_view::npos)
    return nullptr;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    // 0x20 and below covers the space and the control characters. The unsigned cast keeps UTF-8
    // bytes from 0x80 up out of that range where char is signed.
    if (u <= 0x20 || u == 0x7f || c == '<' || c == '>' || c == ',' || c == ';' || c == '"') return nullptr;
  }
  return list;
}

}  // namespace

bool is_bare_mailbox_address(const std::string& text) {
  // Checked before parsing, because an address in angle brackets without a name would also parse
  // as a nameless mailbox.
  if (text.find_first_of("<>") != std::string::npos) return false;
  auto list = parse_one_mailbox(text);
  if (!list) return false;
  const char* name = internet_address_get_name(internet_address_list_get_address(list.get(), 0));
  return name == nullptr || *name == '\0';
}

namespace {

std::string mailbox_header(InternetAddressList* list) {
  // TRUE asks for the encoded form, so a non-ASCII display name is written as ASCII encoded words.
  // GLib allocates the string, hence g_free.
  char* text = internet_address_list_to_string(list, nullptr, TRUE);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Gives every line ending the form CRLF: a lone \r, a lone \n and the pair \r\n each become one
// break, so "a\rb\nc\r\nd" comes out as four lines.
std::string crlf_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      // Skips the \n of a pair, which would otherwise add a second break.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Needs input from crlf_lines, since the byte after \r is skipped unread. A line of 76 characters
// passes; one of 77, a NUL or a non-ASCII byte makes build_draft_message use base64.
bool is_7bit(std::string_view crlf_text) {
  size_t line = 0;
  for (size_t i = 0; i < crlf_text.size(); ++i) {
    auto u = static_cast<unsigned char>(crlf_text[i]);
    if (u == 0 || u >= 0x80) return false;
    if (u == '\r') {
      line = 0;
      ++i;  // always followed by \n after crlf_lines
      continue;
    }
    if (++line > 76) return false;
  }
  return true;
}

}  // namespace

// Accepts integers and decimal strings: 993, " 993 " and "+993" all give 993, while "993x", -1,
// 99.5 and 70000 give the fallback. 0 is accepted as a value.
uint16_t read_port_field(const nlohmann::json& credentials, std::string_view key, uint16_t fallback) {
  if (!credentials.is_object()) return fallback;
  auto it = credentials.find(std::string(key));
  if (it == credentials.end()) return fallback;
  if (it->is_string()) {
    std::string s = trim(it->get_ref<const std::string&>());
    std::string_view digits = s;
    // from_chars does not accept a leading plus, so it is removed here.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      unsigned value = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // `ec` catches digit runs too long for unsigned; 99999 parses and is stopped by the 65535
      // bound.
      if (ec == std::errc() && p == digits.data() + digits.size() && value <= 65535) return static_cast<uint16_t>(value);
    }
    return fallback;
  }
  if (it->is_number_unsigned()) {
    auto v = it->get<uint64_t>();
    if (v <= 65535) return static_cast<uint16_t>(v);
  } else if (it->is_number_integer()) {
    auto v = it->get<int64_t>();
    if (v >= 0 && v <= 65535) return static_cast<uint16_t>(v);
  }
  return fallback;
}

std::string format_mail_summary_line(uint32_t uid, std::string_view header_bytes) {
  GPtr<GMimeMessage> message;
  // Both limits are tested before the parser sees the bytes. A failed test leaves `message` null,
  // and the line still carries the UID, so one bad message does not break a listing.
  if (header_bytes.size() <= kMaxHeaderBytes && !too_many_containers(header_bytes)) message = parse_message(header_bytes);
  if (!message) return fmt::format("- {}: (unreadable message)", uid);
  std::string subject = "(no subject)";
  if (has_header(message.get(), "Subject")) {
    const char* s = g_mime_message_get_subject(message.get());
    subject = s ? utf8_lossy(s) : "";
  }
  // A summary is one line whatever the header held.
  std::replace_if(subject.begin(), subject.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  std::string from = mailbox_text(message.get());
  std::replace_if(from.begin(), from.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return fmt::format("- {}: {} \u00b7 {} \u00b7 {}", uid, date_text(message.get()), from, subject);
}

Result<std::string> read_mail_text(std::string_view message_bytes) {
  if (message_bytes.size() > kMaxMessageBytes || too_many_containers(message_bytes)) return fail("Unreadable message");
  GPtr<GMimeMessage> message = parse_message(message_bytes);
  if (!message) return fail("Unreadable message");
  Walk w;
  // walk accepts null, so a message without a MIME part yields the header lines and an empty body.
  walk(g_mime_message_get_mime_part(message.get()), 0, w);
  if (w.refused) return fail("Unreadable message");
  std::string subject;
  // Unlike in a summary line, a missing subject simply leaves the field empty.
  if (const char* s = g_mime_message_get_subject(message.get())) subject = utf8_lossy(s);
  std::string out = fmt::format("From: {}\nDate: {}\nSubject: {}\n", mailbox_text(message.get()),
                                date_text(message.get()), subject);
  if (!w.attachments.empty()) {
    out += "Attachments (not opened): ";
    for (size_t i = 0; i < w.attachments.size(); ++i) {
      if (i) out += ", ";
      out += w.attachments[i];
    }
    out += '\n';
  }
  out += '\n';
  // The limit applies to the body alone; headers and attachment names come on top. A message
  // without a text part gives an empty body, not an error.
  out += first_chars(w.body.value_or(""), kMaxReadBodyChars);
  return out;
}

std::string rfc5322_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  // Fixed tables, because the Date header needs English names whatever the locale, which strftime
  // would follow.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // tm_year counts from 1900, so 100 prints as 2000. The zone is the constant +0000 because
  // gmtime_r fills `tm` in UTC.
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} +0000", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

Result<std::string> build_draft_message(const std::string& sender, const std::string& to, const std::string& subject,
                                        const std::string& text, const std::string& date) {
  auto from_list = parse_one_mailbox(sender);
  if (!from_list) return fail("The sender address is not valid");
  auto to_list = parse_one_mailbox(to);
  if (!to_list) return fail("Not a valid recipient: " + to);
  // A line break in the subject would start a header of its own (a hidden
  // Bcc, say) in the draft the user later sends.
  if (has_line_break(subject)) return fail("Draft fields cannot contain line breaks");
  // The draft declares its text as utf-8, so other bytes are refused here and not sent under a
  // wrong label.
  if (!is_valid_utf8(subject) || !is_valid_utf8(text)) return fail("Cannot build the e-mail");

  // Non-ASCII subjects become encoded words in plain ASCII. The returned buffer is GLib's and is
  // freed once copied.
  char* encoded_subject = g_mime_utils_header_encode_text(nullptr, subject.c_str(), "utf-8");
  if (!encoded_subject) return fail("Cannot build the e-mail");
  std::string subject_header = encoded_subject;
  g_free(encoded_subject);

  // Must come before is_7bit, which relies on CRLF endings; base64 then also encodes the
  // normalised text.
  std::string body = crlf_lines(text);
  std::string encoding = "7bit";
  if (!is_7bit(body)) {
    encoding = "base64";
    body = base64_encode_lines(body);
  }
  // The last body line must end in CRLF whichever encoding was chosen. An empty body stays empty.
  if (!body.empty() && !body.ends_with("\r\n")) body += "\r\n";
  std::string out;
  out += "From: " + mailbox_header(from_list.get()) + "\r\n";
  out += "To: " + mailbox_header(to_list.get()) + "\r\n";
  out += "Subject: " + subject_header + "\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\n";
  out += "Content-Transfer-Encoding: " + encoding + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Date: " + date + "\r\n";
  // The empty line ends the headers, so a new header has to be added above it.
  out += "\r\n";
  out += body;
  return out;
}

}  // namespace velmar::mail
