// The mailbox operations against a real dovecot over TLS, and against small
// loopback stand-ins for servers that misbehave (plain text, stalls).
#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "dovecot_fixture.h"
#include "mail/mail_operations.h"
#include "support/test_support.h"

namespace velmar::mail {
namespace {

using nlohmann::json;
using testing::Dovecot;
using testing::mail_message;

// All tests of the suite share one server and its mail, so a test that changes a folder is seen by
// those after it. The counts expected below hold only while alice's INBOX keeps the 41 messages
// made here.
class MailboxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = Dovecot::start().release();
    // A null server is not reported here; SetUp decides for each test whether it means a failure
    // or a skip.
    if (!server) return;
    server->add_user("alice", "se\"cr\\et", {"Drafts", "Sent"});
    server->add_user("kon", "pw", {"Koncepty", "Sent"});
    server->add_user("bare", "pw", {"Sent"});
    server->add_user("empty", "pw", {});
    // Every fourth message is unread: 4, 8, up to 40, which makes 10. The one added after the loop
    // is unread too, hence the 11 unread expected further down.
    for (int i = 1; i <= 40; ++i) {
      server->add_message("alice", mail_message("Bob <bob@example.com>", "Report " + std::to_string(i),
                                                "weekly numbers " + std::to_string(i)),
                          /*seen=*/i % 4 != 0);
    }
    server->add_message("alice", mail_message("=?UTF-8?B?xIxlbmVr?= <cenek@example.com>", "Pozdrav", "ahoj"));
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    // With dovecot installed, a missing server is a real failure; skipping is left for machines
    // without the program.
    if (!server && ::access("/usr/sbin/dovecot", X_OK) == 0) FAIL() << "dovecot did not start";
    if (!server) GTEST_SKIP() << "dovecot is not installed";
  }
  // The quote and the backslash in the password make each sign-in depend on correct IMAP quoting.
  json alice() const { return server->credentials("alice", "se\"cr\\et"); }
  static inline Dovecot* server = nullptr;
};

// Counts lines separated, not ended, by newlines: "a\nb" gives 2, and a trailing newline would add
// one more.
size_t line_count(const std::string& s) { return s.empty() ? 0 : std::count(s.begin(), s.end(), '\n') + 1; }

TEST_F(MailboxTest, ListsNewestFirstWithLimitsAndUnread) {
  auto all = list_mailbox_messages(alice(), json::object());
  ASSERT_TRUE(all) << all.error().message;
  // Without a limit, 30 of the 41 messages are listed.
  EXPECT_EQ(line_count(*all), 30u);
  EXPECT_TRUE(all->starts_with("- 41: 1994-11-06T08:49:37Z \u00b7 \u010cenek <cenek@example.com> \u00b7 Pozdrav\n- 40: "))
      << *all;
  struct Case {
    json args;
    size_t lines;
  };
  // A limit of 0 still yields one line, while a negative, fractional or string limit gives the
  // same 30 as no limit. unreadOnly counts only as a JSON boolean; the string "true" filters
  // nothing.
  const Case cases[] = {{{{"limit", 0}}, 1},     {{{"limit", 1000}}, 30},  {{{"limit", 7.5}}, 30},
                        {{{"limit", -3}}, 30},   {{{"limit", "5"}}, 30},   {{{"limit", 5}}, 5},
                        {{{"unreadOnly", true}}, 11}, {{{"unreadOnly", "true"}}, 30}};
  for (const auto& c : cases) {
    auto r = list_mailbox_messages(alice(), c.args);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(line_count(*r), c.lines) << c.args.dump();
  }
  EXPECT_EQ(*list_mailbox_messages(server->credentials("empty", "pw"), json::object()), "The inbox is empty.");
}

TEST_F(MailboxTest, ReadingLeavesMessagesUnread) {
  // Message 41 is unread and lies in new/. The listed names include the directory and the flag
  // suffix, so a move to cur/ as well as a new flag would show up in the comparison.
  auto before = server->message_files("alice");
  auto read = read_mailbox_message(alice(), 41);
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->front().uid, 41u);
  EXPECT_NE(read->front().bytes.find("ahoj"), std::string::npos);
  auto after = server->message_files("alice");
  EXPECT_EQ(after, before);  // still in new/, no \Seen flag
  auto status = check_mailbox_status(alice());
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, "alice \u00b7 41 messages, 11 unread");
  // An unknown UID is a success with an empty list, not an error.
  auto missing = read_mailbox_message(alice(), 4000);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  json no_user = alice();
  no_user.erase("user");
  EXPECT_EQ(check_mailbox_status(no_user).error().message, "The mailbox rejected the sign-in");
}

TEST_F(MailboxTest, SearchOnServerAndLocally) {
  // The words stand only in the bodies, and "numbers 7" is not part of "numbers 17" or "numbers
  // 27", so exactly one message fits.
  auto found = search_mailbox_messages(alice(), "numbers 7");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, "- 7: 1994-11-06T08:49:37Z \u00b7 Bob <bob@example.com> \u00b7 Report 7");
  EXPECT_EQ(*search_mailbox_messages(alice(), "zebra"), "Nothing found.");
  // A query outside ASCII must match the sender whatever its case. The text expected for the miss
  // below shows its scope: senders and subjects of the newest 300 messages, not bodies.
  auto local = search_mailbox_messages(alice(), "\u010dENEK");
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->starts_with("- 41: ")) << *local;
  EXPECT_EQ(line_count(*local), 1u);
  EXPECT_EQ(*search_mailbox_messages(alice(), "\u017e\u00e1ba"),
            "Nothing found among the senders and subjects of the newest 300 messages.");
}

TEST_F(MailboxTest, DraftsFolderChoice) {
  // Three ways to an answer: alice's Drafts is marked by the server, kon's Koncepty has only its
  // name to go by, and bare has neither. The size of 1 holds as long as no other test saves a
  // draft for alice.
  auto saved = save_mailbox_draft(alice(), mail_message("alice@example.com", "Draft", "hi"));
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, "Drafts");
  EXPECT_EQ(server->message_files("alice", "Drafts").size(), 1u);
  EXPECT_EQ(*save_mailbox_draft(server->credentials("kon", "pw"), mail_message("k@example.com", "D", "x")), "Koncepty");
  EXPECT_EQ(save_mailbox_draft(server->credentials("bare", "pw"), "x").error().message,
            "This mailbox has no Drafts folder");
}

TEST(MailDrafts, SpecialUseWinsOverNames) {
  // The plain Drafts comes first but has no attribute, so it loses. Of the two marked folders the
  // earlier one wins, which also shows that the attribute is compared without regard to case.
  std::vector<MailFolder> folders = {{"Drafts", {}}, {"Entw&APw-rfe", {"\\HasNoChildren", "\\DRAFTS"}},
                                     {"Other", {"\\Drafts"}}};
  EXPECT_EQ(choose_drafts_folder(folders)->name, "Entw&APw-rfe");
  std::vector<MailFolder> named = {{"INBOX", {}}, {"Koncepty", {}}, {"Sent", {}}};
  EXPECT_EQ(choose_drafts_folder(named)->name, "Koncepty");
}

TEST_F(MailboxTest, SignInAndCertificateFailures) {
  struct Case {
    json credentials;
    std::string error;
  };
  // Without the certificate the client has no reason to accept a self-signed server, and that
  // counts as not reaching it, not as a rejected sign-in.
  json untrusted = server->credentials("alice", "se\"cr\\et", /*trust=*/false);
  json wrong = server->credentials("alice", "nope");
  json newline = server->credentials("alice", "se\"cr\\et\n");
  json nohost = alice();
  nohost["imapHost"] = "";
  const Case cases[] = {{untrusted, "Cannot reach the IMAP server"},
                        {wrong, "The mailbox rejected the sign-in"},
                        {newline, "The mailbox rejected the sign-in"},
                        {nohost, "Cannot reach the IMAP server"}};
  for (const auto& c : cases) {
    auto r = check_mailbox_status(c.credentials);
    ASSERT_FALSE(r) << c.credentials.dump();
    EXPECT_EQ(r.error().message, c.error);
  }
}

// A loopback server of our own for the cases a real server does not show.
class StandIn {
 public:
  // plain greets without TLS, silent completes the handshake and then says nothing, and
  // stall_in_fetch behaves until a fetch and stops in the middle of its answer.
  enum class Mode { plain, stall_in_fetch, silent };
  // Takes over dovecot's certificate and key, so credentials that trust the real server also trust
  // this one. The thread starts last because serve() uses the listener and the context.
  StandIn(const Dovecot& d, Mode mode) : mode_(mode) {
    listener_ = testing::listen_on_loopback();
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx_, d.certificate_file().c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx_, d.key_file().c_str(), SSL_FILETYPE_PEM);
    thread_ = std::thread([this] { serve(); });
  }
  // The shutdown wakes a thread still waiting in accept. Once a client is connected, the thread
  // ends only when that client hangs up, so join waits for it. The listener and the context are
  // released after the join, as the thread uses both.
  ~StandIn() {
    ::shutdown(listener_.fd, SHUT_RDWR);
    thread_.join();
    ::close(listener_.fd);
    SSL_CTX_free(ctx_);
  }
  int port() const { return listener_.port; }
  std::string received() const { return received_; }

 private:
  // Serves a single connection and then ends; a second client would get no answer.
  void serve() {
    int fd = ::accept(listener_.fd, nullptr, nullptr);
    if (fd < 0) return;
    if (mode_ == Mode::plain) {
      ::write(fd, "* OK plain\r\n", 12);
      char b[256];
      while (::read(fd, b, sizeof b) > 0) received_.append(b);
      ::close(fd);
      return;
    }
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) talk(ssl);
    SSL_free(ssl);
    ::close(fd);
  }
  void talk(SSL* ssl) {
    auto say = [&](std::string s) { SSL_write(ssl, s.data(), static_cast<int>(s.size())); };
    if (mode_ == Mode::silent) {
      char b[256];
      // Reads and drops input until the client leaves, which keeps the connection open without a
      // greeting.
      while (SSL_read(ssl, b, sizeof b) > 0) {
      }
      return;
    }
    say("* OK ready\r\n");
    std::string buf;
    char b[4096];
    int n;
    while ((n = SSL_read(ssl, b, sizeof b)) > 0) {
      buf.append(b, n);
      size_t nl;
      // One read may bring half a line or several. Complete lines are taken out and the rest waits
      // in buf: "a NOOP\r\nb LO" yields one command and keeps "b LO".
      while ((nl = buf.find("\r\n")) != std::string::npos) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 2);
        received_ += line + "\n";
        // IMAP clients match the final reply to their command by its tag, so it is repeated in the
        // answer.
        std::string tag = line.substr(0, line.find(' '));
        if (line.find("UID SEARCH") != std::string::npos) {
          say("* SEARCH 1 2\r\n" + tag + " OK done\r\n");
        } else if (line.find("UID FETCH") != std::string::npos) {
          // {400} promises 400 bytes, but only the 13 of the From line follow, and no tagged
          // reply. The client is left waiting inside the literal.
          say("* 2 FETCH (UID 2 BODY[HEADER] {400}\r\nFrom: a@b.c\r\n");  // and nothing more
        } else {
          say(tag + " OK done\r\n");
        }
      }
    }
  }
  Mode mode_;
  testing::LoopbackListener listener_;
  SSL_CTX* ctx_ = nullptr;
  std::thread thread_;
  std::string received_;
};

TEST_F(MailboxTest, ServersThatMisbehave) {
  // Short enough to end the stalls fast, long enough for a TLS handshake on a busy machine.
  MailLimits quick{std::chrono::milliseconds(3000)};
  {
    StandIn plain(*server, StandIn::Mode::plain);
    json c = alice();
    c["imapPort"] = plain.port();
    // The greeting is not a TLS record, so the handshake fails at once instead of running into the
    // time limit.
    EXPECT_EQ(check_mailbox_status(c, quick).error().message, "Cannot reach the IMAP server");
  }
  {
    StandIn stall(*server, StandIn::Mode::stall_in_fetch);
    json c = alice();
    c["imapPort"] = stall.port();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(list_mailbox_messages(c, json::object(), quick).error().message,
              "The mail server did not answer in time");
    // The limit is 3 seconds; the wide margin allows for a slow machine yet still catches a client
    // that hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_NE(stall.received().find("EXAMINE \"INBOX\""), std::string::npos);
    // The search reported 1 and 2, and the fetch asks for the newest first. EXAMINE opens the
    // folder read-only and BODY.PEEK sets no \Seen flag, which is how listing leaves mail unread.
    EXPECT_NE(stall.received().find("UID FETCH 2,1 (UID BODY.PEEK[HEADER])"), std::string::npos) << stall.received();
    EXPECT_EQ(stall.received().find("SELECT"), std::string::npos);
  }
  {
    StandIn silent(*server, StandIn::Mode::silent);
    json c = alice();
    c["imapPort"] = silent.port();
    EXPECT_EQ(check_mailbox_status(c, quick).error().message, "The mail server did not answer in time");
  }
}

TEST(MailThreads, EscapedFailureIsMailFailed) {
  // The caller gets a fixed message in place of the exception and its text "boom"; a normal result
  // passes through unchanged.
  auto r = run_mail_operation_thread<std::string>([]() -> Result<std::string> { throw std::runtime_error("boom"); });
  EXPECT_EQ(r.error().message, "Mail failed");
  auto ok = run_mail_operation_thread<std::string>([]() -> Result<std::string> { return std::string("fine"); });
  EXPECT_EQ(*ok, "fine");
}

}  // namespace
}  // namespace velmar::mail
