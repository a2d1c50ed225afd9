// The MIME side of mail: summary lines, port fields, reading a whole message
// (bounded against hostile messages) and building a draft.
#include <gtest/gtest.h>

#include <string>

#include "mail/mail_text.h"

namespace velmar::mail {
namespace {

using nlohmann::json;

// Opens a part of the multipart numbered i - 1 and declares a new multipart inside it: for 1 the
// text starts with --b0 and names boundary b1. Counting must start at 1 under an outer header that
// names b0, or the nesting breaks. Nothing is ever closed.
std::string fmt_deep(int i) {
  return "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n";
}

TEST(MailFields, PortFieldTable) {
  struct Case {
    json value;
    uint16_t port;
  };
  // Spaces around the number and a plus sign are accepted, in text or as a JSON number. Whatever
  // is not a whole number from 0 to 65535 gives the default: 70000 must not wrap to 4464 in 16
  // bits. Zero is a readable value and comes back as 0, not as 993.
  const Case cases[] = {{" 1143 ", 1143}, {"+1143", 1143}, {1143, 1143}, {"-1143", 993}, {"70000", 993},
                        {70000, 993},     {1143.5, 993},   {"", 993},     {"0", 0},        {"12a", 993},
                        {json::array(), 993}};
  for (const auto& c : cases) {
    EXPECT_EQ(read_port_field(json{{"imapPort", c.value}}, "imapPort", 993), c.port) << c.value.dump();
  }
  EXPECT_EQ(read_port_field(json::object(), "imapPort", 993), 993);
  // Settings that are not an object at all also give the default instead of an exception.
  EXPECT_EQ(read_port_field(json("x"), "imapPort", 993), 993);
}

TEST(MailFields, SummaryLines) {
  struct Case {
    std::string header;
    std::string line;
  };
  // A zero offset is written as Z, while +0200 keeps its local time and becomes +02:00. A missing
  // Subject reads "(no subject)", but one that is present and empty stays empty. An unreadable or
  // missing date leaves its place blank, which explains the double space after the colon. Only an
  // empty header makes the line unreadable.
  const Case cases[] = {
      {"From: Bob <bob@example.com>\r\nSubject: Hello\r\nDate: Sun, 06 Nov 1994 08:49:37 +0000\r\n\r\n",
       "- 7: 1994-11-06T08:49:37Z \u00b7 Bob <bob@example.com> \u00b7 Hello"},
      {"From: bob@example.com\r\nDate: Sun, 06 Nov 1994 08:49:37 +0200\r\n\r\n",
       "- 7: 1994-11-06T08:49:37+02:00 \u00b7 <bob@example.com> \u00b7 (no subject)"},
      {"From: bob@example.com\r\nSubject:\r\n\r\n", "- 7:  \u00b7 <bob@example.com> \u00b7 "},
      {"Subject: =?UTF-8?B?xIxhdg==?=\r\nDate: nonsense\r\n\r\n", "- 7:  \u00b7  \u00b7 \u010cav"},
      {"", "- 7: (unreadable message)"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_mail_summary_line(7, c.header), c.line) << c.header;
}

TEST(MailRead, TextAttachmentsAndHtmlAsText) {
  std::string m =
      "From: Eve <eve@example.com>\r\nDate: Mon, 07 Nov 1994 10:00:00 -0130\r\nSubject: Report\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=XX\r\n\r\n"
      "--XX\r\nContent-Type: text/html; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "<p>Caf=E9</p><script>alert('x')</script>\r\n"
      "--XX\r\nContent-Type: application/pdf; name=a.pdf\r\nContent-Disposition: attachment; filename=\"r.pdf\"\r\n\r\n"
      "%PDF\r\n--XX\r\nContent-Type: text/plain\r\nContent-Disposition: attachment\r\n\r\nx\r\n--XX--\r\n";
  auto text = read_mail_text(m);
  ASSERT_TRUE(text) << text.error().message;
  // The PDF is listed by the filename of its disposition, r.pdf, not by the name a.pdf of its
  // content type. The second attachment has no filename and is not listed.
  EXPECT_TRUE(text->starts_with("From: Eve <eve@example.com>\nDate: 1994-11-07T10:00:00-01:30\nSubject: Report\n"
                                "Attachments (not opened): r.pdf\n\n"))
      << *text;
  // The byte E9 is é in ISO-8859-1. Finding it as UTF-8 shows that both the quoted-printable and
  // the charset were decoded.
  EXPECT_NE(text->find("Caf\u00e9"), std::string::npos);
  EXPECT_EQ(text->find("<script>"), std::string::npos);
  // The script's content must go too, not just its tags.
  EXPECT_EQ(text->find("alert"), std::string::npos);
}

TEST(MailRead, NoSubjectAndLongBody) {
  // 10,000 characters over what is kept: the text is cut at 60,000 without any mark. A missing
  // subject stays empty here, unlike in the summary line.
  std::string body(70'000, 'a');
  auto text = read_mail_text("From: a@b.c\r\n\r\n" + body);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "From: <a@b.c>\nDate: \nSubject: \n\n" + std::string(60'000, 'a'));
}

// Hostile messages end in a bounded answer, never a crash or a hang.
TEST(MailRead, MimeBombsAreBounded) {
  std::string deep = "From: a@b.c\r\nContent-Type: multipart/mixed; boundary=b0\r\n\r\n";
  // The loop adds 4,999 levels inside the outer one. The whole message is refused, rather than
  // read down to some depth.
  for (int i = 1; i < 5000; ++i) deep += fmt_deep(i);
  EXPECT_EQ(read_mail_text(deep).error().message, "Unreadable message");

  // A subject of 2 MiB: reading the message still succeeds, while the summary line gives up on
  // such a header.
  std::string huge_header = "From: a@b.c\r\nSubject: " + std::string(2u << 20, 'x') + "\r\n\r\nbody";
  EXPECT_TRUE(read_mail_text(huge_header));
  EXPECT_EQ(format_mail_summary_line(1, huge_header), "- 1: (unreadable message)");

  // An unknown charset and broken base64 do not fail the read. Only the start is compared, since
  // the headers must survive whatever becomes of the body.
  std::string bad = "From: a@b.c\r\nContent-Type: text/plain; charset=no-such-charset\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\n!!!not base64 \xff\xfe===\r\n";
  auto text = read_mail_text(bad);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("From: <a@b.c>\n"));
  // Built by count, because a literal holding just a zero byte would become an empty string.
  EXPECT_EQ(read_mail_text(std::string(1, '\0')).error().message, "Unreadable message");
}

TEST(MailDraft, BuildsHeadersInOrderAndEncodes) {
  auto m = build_draft_message("Jan Nov\u00e1k <jan@example.com>", "bob@example.com", "P\u0159\u00edloha", "a\nb",
                               "Sun, 06 Nov 1994 08:49:37 +0000");
  ASSERT_TRUE(m) << m.error().message;
  // Only the word with the accented letter is encoded; the plain first name stays readable.
  EXPECT_TRUE(m->starts_with("From: Jan =?")) << *m;
  // Search texts that begin with a line break match only at the start of a header line, so a
  // header's name inside a value does not count.
  auto pos = [&](const char* h) { return m->find(h); };
  EXPECT_LT(pos("\r\nTo: bob@example.com\r\n"), pos("\r\nSubject: =?"));
  EXPECT_LT(pos("\r\nSubject: =?"), pos("\r\nContent-Type: text/plain; charset=utf-8\r\n"));
  EXPECT_LT(pos("Content-Transfer-Encoding: 7bit"), pos("MIME-Version: 1.0"));
  // The date is the last header. The body's line feed becomes CRLF and a closing line break is
  // added: "a\nb" ends as a, CRLF, b, CRLF.
  EXPECT_TRUE(m->ends_with("Date: Sun, 06 Nov 1994 08:49:37 +0000\r\n\r\na\r\nb\r\n")) << *m;

  // A body outside ASCII switches the encoding from 7bit to base64, and an empty subject is still
  // written as a header.
  auto eight = build_draft_message("jan@example.com", "bob@example.com", "", "\u010dau", "D");
  ASSERT_TRUE(eight);
  EXPECT_NE(eight->find("Content-Transfer-Encoding: base64"), std::string::npos);
  EXPECT_NE(eight->find("Subject: \r\n"), std::string::npos);
}

TEST(MailDraft, RefusesBadAddressesAndInjectedHeaders) {
  struct Case {
    std::string from, to, subject, error;
  };
  // Exactly one recipient is accepted, so a list of two valid addresses is refused as well. A line
  // break in the recipient already fails the address check, whose message repeats the input; in
  // the subject, a lone line feed is refused just like CRLF.
  const Case cases[] = {
      {"nobody", "bob@example.com", "s", "The sender address is not valid"},
      {"jan@example.com", "not an address", "s", "Not a valid recipient: not an address"},
      {"jan@example.com", "bob@example.com\r\nBcc: eve@example.com", "s",
       "Not a valid recipient: bob@example.com\r\nBcc: eve@example.com"},
      {"jan@example.com", "a@x.cz, b@y.cz", "s", "Not a valid recipient: a@x.cz, b@y.cz"},
      {"jan@example.com", "bob@example.com", "Hi\r\nBcc: eve@example.com", "Draft fields cannot contain line breaks"},
      {"jan@example.com", "bob@example.com", "Hi\nBcc: eve@example.com", "Draft fields cannot contain line breaks"},
  };
  for (const auto& c : cases) {
    auto m = build_draft_message(c.from, c.to, c.subject, "text", "D");
    ASSERT_FALSE(m) << c.to;
    EXPECT_EQ(m.error().message, c.error);
  }
}

}  // namespace
}  // namespace velmar::mail
