/*
 * Sends mail through the email channel to a real SMTP server run as a child process, then reads
 * back what that server wrote to its folder. The folder is the only link between the two sides:
 * the port file signals readiness, numbered files hold messages and envelopes, and a logins file
 * shows that someone authenticated. Messages are parsed with GMime rather than compared as raw
 * text, so header and body encodings are free to vary.
 */
#include "publishing/email_channel.h"

#include <gmime/gmime.h>
#include <poll.h>

#include <fstream>

#include "platform/process.h"
#include "publishing/sender.h"
#include "publishing_fixture.h"

namespace velmar::publishing::testing {
namespace {

// A file that cannot be opened reads as an empty string, so a missing envelope shows up as a
// failed comparison.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Debian's aiosmtpd on a loopback port, with TLS and a required login.
class SmtpServer {
 public:
  // Any step that fails returns early and leaves `port_` at 0. Constructors report nothing else,
  // so each test must assert that the port is above 0 before sending.
  SmtpServer(const fs::path& folder, const std::string& mode) : folder_(folder) {
    const std::string key = (folder / "key.pem").string(), cert = (folder / "cert.pem").string();
    // The certificate is self-signed and doubles as the CA file in `network()`. Its name has to
    // match `smtpHost` in the test credentials, or the TLS host check would fail.
    platform::ProcessSpec make_cert{.program = "openssl",
                                    .args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                             "/CN=mail.velmar.test", "-addext", "subjectAltName=DNS:mail.velmar.test",
                                             "-keyout", key, "-out", cert}};
    auto made = platform::run_process(make_cert);
    if (!made || made->exit_code != 0) return;
    // The timeout bounds the child's life if a test hangs.
    platform::ProcessSpec spec{.program = "/usr/bin/python3",  // Debian's, where python3-aiosmtpd lives
                               .args = {(velmar::testing::source_dir() / "tests/publishing/smtp_server.py").string(), mode,
                                        cert, key, folder.string()},
                               .timeout = std::chrono::minutes(10)};
    auto child = platform::spawn_process(spec);
    if (!child) return;
    child_ = std::move(*child);
    // Ready when the port file appears (or the child has ended).
    for (int i = 0; i < 3000 && !fs::exists(folder / "port"); ++i) {
      // An exited child will never write the port file, so waiting stops at once; otherwise the
      // loop gives up after 3000 waits of 10 ms, about 30 seconds.
      if (child_.try_wait()) return;
      ::poll(nullptr, 0, 10);
    }
    if (fs::exists(folder / "port")) port_ = std::stoi(file_text(folder / "port"));
  }
  int port() const { return port_; }
  // Connections go to this loopback port whatever the credentials say, so a configured `587`
  // affects the choice of TLS mode and not where the test connects.
  PublishingNetwork network() const { return {"127.0.0.1", port_, (folder_ / "cert.pem").string()}; }
  // Counts up from `0.eml` and stops at the first missing number, so the result is in numbered
  // order.
  std::vector<fs::path> messages() const {
    std::vector<fs::path> found;
    for (int n = 0; fs::exists(folder_ / (std::to_string(n) + ".eml")); ++n) found.push_back(folder_ / (std::to_string(n) + ".eml"));
    return found;
  }
  bool logged_in_ever() const { return fs::exists(folder_ / "logins"); }

 private:
  fs::path folder_;
  platform::ChildProcess child_;
  int port_ = 0;
};

struct Parsed {
  std::string from, to, subject, body;
};

// Fields stay empty when the bytes do not parse or a header is absent, so callers need no null
// checks.
Parsed parse_with_gmime(const std::string& bytes) {
  g_mime_init();
  Parsed out;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  if (message != nullptr) {
    if (const char* subject = g_mime_message_get_subject(message)) out.subject = subject;
    // GMime allocates these two strings for the caller, hence the `g_free` calls; the subject
    // above belongs to the message and is copied before the message is released.
    char* from = internet_address_list_to_string(g_mime_message_get_from(message), nullptr, FALSE);
    char* to = internet_address_list_to_string(g_mime_message_get_to(message), nullptr, FALSE);
    out.from = from != nullptr ? from : "";
    out.to = to != nullptr ? to : "";
    g_free(from);
    g_free(to);
    GMimeObject* part = g_mime_message_get_body(message);
    // The text is returned decoded, so the checks do not depend on the transfer encoding. The part
    // belongs to the message and must not be released separately.
    if (GMIME_IS_TEXT_PART(part)) {
      char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
      out.body = text != nullptr ? text : "";
      g_free(text);
    }
    g_object_unref(message);
  }
  g_object_unref(parser);
  g_object_unref(stream);
  return out;
}

class EmailChannelTest : public PublishingTest {
 protected:
  // An empty `port` leaves `smtpPort` out of the record altogether, which is the case that selects
  // implicit TLS.
  Json credentials(const std::string& port) {
    Json value = {{"smtpHost", "mail.velmar.test"}, {"user", "poster"}, {"password", "pass-word-1"},
                  {"from", "Velmar News <news@velmar.test>"}, {"imapHost", "mail.velmar.test"}};
    if (!port.empty()) value["smtpPort"] = port;
    return value;
  }
  Result<std::string> send(const SmtpServer& server, const Json& credentials, const std::vector<std::string>& files = {}) {
    auto media = open_post_media(files);
    if (!media) return fail(media.error().message);
    const Json record = channel("m1", {{"platform", "email"}, {"credentials", credentials}});
    // The literal is split after `\xA9` because the `d` that follows is a hex digit and would be
    // read as part of the escape.
    const Json post = {{"to", "reader@velmar.test"}, {"subject", "Spring \xC3\xA9" "dition"}, {"text", "Hello readers\nSee you"}};
    return platform_sender(server.network())->send(PostToSend{record, post, *media});
  }
  velmar::testing::TempDir folder_{"velmar smtp server"};
};

TEST_F(EmailChannelTest, ImplicitTlsWithoutAPortAndStartTlsOnAnyOther) {
  for (const auto& [mode, port] : std::vector<std::pair<std::string, std::string>>{{"smtps", ""}, {"starttls", "587"}}) {
    // Each mode gets a new folder: a port file left by the previous server would end the wait at
    // once with the wrong port, and old messages would upset the count. Declared before the
    // server, the folder also outlives it.
    velmar::testing::TempDir folder("velmar smtp " + mode);
    SmtpServer server(folder.path(), mode);
    ASSERT_GT(server.port(), 0) << mode;
    auto sent = send(server, credentials(port));
    ASSERT_TRUE(sent) << mode << ": " << sent.error().message;
    const auto messages = server.messages();
    ASSERT_EQ(messages.size(), 1u) << mode;
    const Parsed parsed = parse_with_gmime(file_text(messages[0]));
    EXPECT_EQ(parsed.subject, "Spring \xC3\xA9" "dition");
    EXPECT_NE(parsed.from.find("news@velmar.test"), std::string::npos) << parsed.from;
    EXPECT_NE(parsed.to.find("reader@velmar.test"), std::string::npos) << parsed.to;
    EXPECT_NE(parsed.body.find("Hello readers"), std::string::npos) << parsed.body;
    // The envelope carries the bare address, although the configured `from` also has a display
    // name.
    EXPECT_EQ(file_text(folder.path() / "0.envelope"), "news@velmar.test\nreader@velmar.test");
  }
}

TEST_F(EmailChannelTest, AServerWithoutStartTlsGetsNothingInTheClear) {
  SmtpServer server(folder_.path(), "plain");
  ASSERT_GT(server.port(), 0);
  auto sent = send(server, credentials("587"));
  ASSERT_FALSE(sent);
  // The error has to name STARTTLS, which tells this refusal apart from a plain connection
  // failure. The next two checks show that neither the login nor the message went out over the
  // unencrypted connection.
  EXPECT_NE(sent.error().message.find("STARTTLS"), std::string::npos) << sent.error().message;
  EXPECT_FALSE(server.logged_in_ever());
  EXPECT_TRUE(server.messages().empty());
}

TEST_F(EmailChannelTest, RefusalsBecomeMessages) {
  SmtpServer server(folder_.path(), "starttls");
  ASSERT_GT(server.port(), 0);
  Json bad_from = credentials("587");
  // `nobody` has no domain part, so it is refused as a sender address.
  bad_from["from"] = "nobody";
  auto sent = send(server, bad_from);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "The sender address is not valid");

  const auto picture = media_file("p.png", 10);
  sent = send(server, credentials("587"), {picture.string()});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message,
            "This legacy mail channel does not support attachments. Use a Gmail or Outlook draft channel instead");
  // Checked once at the end, this covers both refusals: neither the bad sender nor the attachment
  // led to a delivered message.
  EXPECT_TRUE(server.messages().empty());
}

}  // namespace
}  // namespace velmar::publishing::testing
