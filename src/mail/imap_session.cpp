/*
 * Speaks a small part of IMAP over a non-blocking TLS socket: it signs in, then searches, fetches,
 * lists folders and appends messages. connect_imap_mailbox fills a State step by step and wraps it
 * in an ImapSession only once sign-in and EXAMINE have succeeded. Commands leave through
 * State::send; answers climb back through receive, line, response and until_tagged as whole
 * responses with literals inline, which Tokens then parses. One deadline and one byte buffer serve
 * the whole session, so calls must run one after another. An I/O or size failure marks the State
 * broken, and logout comes last because it shortens the deadline.
 */
#include "mail/imap_session.h"

#include <poll.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <fmt/format.h>

#include "mail/mail_text.h"

namespace velmar::mail {

using Clock = std::chrono::steady_clock;

namespace {

// Bounds the TCP connect alone; the TLS handshake, greeting and sign-in may use whatever is left
// of the caller's deadline.
constexpr auto kConnectLimit = std::chrono::seconds(15);

// Folds ASCII letters only, so the result does not depend on the locale. It tests a prefix, not a
// word: "OKAY" also starts with "OK", and callers that need the exact word compare the length too.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

// "{123}" or "{123+}" at the end of a line (before CRLF): the literal's size.
std::optional<size_t> trailing_literal(std::string_view line) {
  if (line.size() < 3 || line.back() != '}') return std::nullopt;
  size_t open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  // For "BODY[] {42}" the brace opens at 7 and the size is 11, so 11 - 7 - 2 = 2 characters
  // remain: "42".
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
  if (digits.empty() || digits.size() > 12) return std::nullopt;
  size_t n = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Anything but digits up to the closing brace means the text merely looks like a literal, and
  // the line is then treated as complete.
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// A reader over one response's bytes, literals inline ("{n}\r\n" + n bytes).
class Tokens {
 public:
  // Holds a view, not a copy: the response string must outlive the reader.
  explicit Tokens(std::string_view s) : s_(s) {}

  void skip_spaces() {
    while (i_ < s_.size() && s_[i_] == ' ') ++i_;
  }
  // Consumes the character only on a match; on a mismatch just the leading spaces are gone, so
  // callers can try one token kind after another.
  bool eat(char c) {
    skip_spaces();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // CR or LF counts as the end here. Line breaks inside a literal don't disturb this, because
  // string_value jumps over the literal by its length.
  bool at_end() {
    skip_spaces();
    return i_ >= s_.size() || s_[i_] == '\r' || s_[i_] == '\n';
  }
  char peek() {
    skip_spaces();
    return i_ < s_.size() ? s_[i_] : '\0';
  }
  // An atom; brackets (as in BODY[HEADER.FIELDS (A B)]) and a partial
  // "<origin>" are part of it.
  std::optional<std::string> atom() {
    skip_spaces();
    size_t b = i_;
    int brackets = 0;
    while (i_ < s_.size()) {
      char c = s_[i_];
      // A line that ends inside an open bracket is malformed; outside brackets the line end simply
      // closes the atom.
      if (c == '\r' || c == '\n') {
        if (brackets > 0) return std::nullopt;
        break;
      }
      if (brackets == 0 && (c == ' ' || c == '(' || c == ')' || c == '{' || c == '"')) break;
      if (c == '[') {
        ++brackets;
      } else if (c == ']' && brackets > 0) {
        --brackets;
      }
      ++i_;
    }
    if (i_ == b) return std::nullopt;
    return std::string(s_.substr(b, i_ - b));
  }
  // A quoted string, a literal or NIL (as an empty value).
  std::optional<std::string> string_value() {
    skip_spaces();
    if (i_ >= s_.size()) return std::nullopt;
    if (s_[i_] == '"') {
      std::string out;
      ++i_;
      while (i_ < s_.size()) {
        char c = s_[i_++];
        if (c == '"') return out;
        // A backslash makes the next character plain text, so an escaped quote does not end the
        // string. The line-break test comes after this step and therefore covers escaped CR and LF
        // as well.
        if (c == '\\' && i_ < s_.size()) c = s_[i_++];
        if (c == '\r' || c == '\n') return std::nullopt;
        out += c;
      }
      return std::nullopt;
    }
    if (s_[i_] == '{') {
      size_t close = s_.find('}', i_);
      if (close == std::string_view::npos) return std::nullopt;
      auto n = trailing_literal(s_.substr(i_, close - i_ + 1));
      // The announced size must be followed by CRLF before the data starts. With "{3}\r\nabc)" the
      // brace closes at 2, the data starts at 5 and reading goes on at 8, on the parenthesis.
      if (!n || close + 3 > s_.size() || s_.substr(close + 1, 2) != "\r\n") return std::nullopt;
      size_t start = close + 3;
      if (s_.size() - start < *n) return std::nullopt;
      i_ = start + *n;
      return std::string(s_.substr(start, *n));
    }
    auto a = atom();
    if (!a) return std::nullopt;
    // The prefix test plus the length gives a case-blind match of the whole word. A quoted "NIL"
    // has already returned above and stays ordinary text.
    if (starts_with_ci(*a, "NIL") && a->size() == 3) return std::string();
    return a;
  }
  // Skips any value: atom, string, literal or parenthesised list.
  bool skip_value(int depth = 0) {
    // Nesting depth is set by the server's answer, so the recursion is capped.
    if (depth > 32) return false;
    char c = peek();
    if (c == '(') {
      ++i_;
      for (;;) {
        if (eat(')')) return true;
        // Without this test a list that is never closed could not be told from one with more
        // values to come.
        if (at_end()) return false;
        if (!skip_value(depth + 1)) return false;
      }
    }
    if (c == '"' || c == '{') return string_value().has_value();
    return atom().has_value();
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

// Parses into 64 bits so that 4294967296 is refused instead of wrapping to 0. Empty text and
// trailing characters, as in "12a", are refused too.
std::optional<uint32_t> parse_uid(std::string_view s) {
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(v);
}


}  // namespace

// Owns the socket and the TLS objects of one session and does all its I/O. connect_imap_mailbox
// builds it up gradually, so the destructor must cope with members that were never set.
struct ImapSession::State {
  int sock = -1;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  // One point in time for the whole session; it is not renewed for each command.
  Clock::time_point deadline;
  std::string buffer;  // received, not yet taken
  unsigned next_tag = 1;
  // Once set, the position in the byte stream can no longer be relied on, so command and append
  // refuse to start. A plain NO or BAD from the server does not set it.
  bool broken = false;
  bool expired = false;  // the operation's time limit was reached

  ~State() {
    // SSL_set_fd does not hand over ownership of the socket, so it needs its own close after the
    // TLS object is gone.
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
    if (sock >= 0) ::close(sock);
  }

  // Ends the use of the session and picks the reason: timed_out if a wait ran into the deadline or
  // it has passed by now, failed otherwise.
  ImapFailure fail_now() {
    broken = true;
    return expired || Clock::now() >= deadline ? ImapFailure::timed_out : ImapFailure::failed;
  }

  bool wait(short events, Clock::time_point until) {
    for (;;) {
      // Rounds up, so a remainder of 0.4 ms still polls for 1 ms instead of counting as expired.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) {
        // Only reaching the session's own deadline counts as expiry; a shorter limit running out
        // does not.
        if (until >= deadline) expired = true;
        return false;
      }
      pollfd p{sock, events, 0};
      // Polls in slices of at most one second and recomputes the time left after each one. An
      // interrupted poll just goes round again.
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
    }
  }

  // Waits for what OpenSSL asked for after a call that could not finish.
  bool wait_for_ssl(int rc, Clock::time_point until) {
    int e = SSL_get_error(ssl, rc);
    if (e == SSL_ERROR_WANT_READ) return wait(POLLIN, until);
    if (e == SSL_ERROR_WANT_WRITE) return wait(POLLOUT, until);
    return false;
  }

  // Some more bytes into the buffer.
  ImapResult<void> receive() {
    char chunk[65536];
    for (;;) {
      if (Clock::now() >= deadline) return std::unexpected(fail_now());
      // SSL_get_error also looks at the thread's error queue, so a stale entry from an earlier
      // call could turn a plain "want read" into a failure.
      ERR_clear_error();
      int n = SSL_read(ssl, chunk, sizeof chunk);
      if (n > 0) {
        buffer.append(chunk, static_cast<size_t>(n));
        return {};
      }
      // A closed connection asks for neither reading nor writing, so wait_for_ssl returns false
      // and the read fails instead of looping.
      if (!wait_for_ssl(n, deadline)) return std::unexpected(fail_now());
    }
  }

  ImapResult<void> send(std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
      if (Clock::now() >= deadline) return std::unexpected(fail_now());
      ERR_clear_error();
      // Sends at most 1 MiB per call, which keeps the length within int. After an unfinished
      // write, done is unchanged, so the retry passes the same pointer and length, as OpenSSL
      // requires by default.
      int chunk = static_cast<int>(std::min<size_t>(data.size() - done, 1u << 20));
      int n = SSL_write(ssl, data.data() + done, chunk);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (!wait_for_ssl(n, deadline)) return std::unexpected(fail_now());
    }
    return {};
  }

  // Takes one line off the front of the buffer, CRLF included; bytes after it stay for the next
  // call.
  ImapResult<std::string> line() {
    size_t searched = 0;
    for (;;) {
      size_t nl = buffer.find("\r\n", searched);
      if (nl != std::string::npos) {
        std::string out = buffer.substr(0, nl + 2);
        buffer.erase(0, nl + 2);
        return out;
      }
      if (buffer.size() > kMaxImapLine) return std::unexpected(fail_now());
      // Steps back one byte because the CR may have arrived without its LF. With "* OK\r" buffered
      // the next search starts at 4 and finds the pair once "\n" comes in.
      searched = buffer.empty() ? 0 : buffer.size() - 1;
      VELMAR_TRY_VOID(receive());
    }
  }

  // One whole response: its lines and the literals inside them.
  ImapResult<std::string> response() {
    std::string out;
    for (;;) {
      VELMAR_TRY(l, line());
      out += *l;
      auto n = trailing_literal(std::string_view(*l).substr(0, l->size() - 2));
      if (!n) return out;
      // Checked before the literal is read, so an oversized announcement fails without its bytes
      // being collected.
      if (*n > kMaxImapLiteral || out.size() + *n > kMaxImapResponseBytes) return std::unexpected(fail_now());
      while (buffer.size() < *n) {
        VELMAR_TRY_VOID(receive());
      }
      // The response goes on after the literal. For "... BODY[] {5}\r\n", five bytes and ")\r\n",
      // the loop runs twice and the second line, which announces no literal, ends it.
      out.append(buffer, 0, *n);
      buffer.erase(0, *n);
    }
  }

  std::string tag() { return fmt::format("V{}", next_tag++); }

  // Sends a command and collects the untagged responses until its tagged
  // completion; fails unless that completion is OK.
  ImapResult<std::vector<std::string>> command(const std::string& text) {
    if (broken) return std::unexpected(ImapFailure::failed);
    std::string t = tag();
    VELMAR_TRY_VOID(send(t + " " + text + "\r\n"));
    return until_tagged(t);
  }

  // Must be called with the tag just sent, and reads up to and including its completion, so the
  // next command starts at a fresh response.
  ImapResult<std::vector<std::string>> until_tagged(const std::string& t) {
    std::vector<std::string> untagged;
    size_t total = 0;
    for (;;) {
      VELMAR_TRY(r, response());
      // The space after the tag keeps "V1" from matching an answer tagged "V12".
      if (r->starts_with(t + " ")) {
        if (starts_with_ci(std::string_view(*r).substr(t.size() + 1), "OK")) return untagged;
        // The server refused, but the stream is still in step, so the session is left usable.
        return std::unexpected(ImapFailure::failed);
      }
      total += r->size();
      if (total > kMaxImapResponseBytes) return std::unexpected(fail_now());
      if (r->starts_with("* BYE")) continue;  // the tagged end or the close follows
      untagged.push_back(std::move(*r));
    }
  }
};

ImapSession::ImapSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
ImapSession::~ImapSession() = default;
ImapSession::ImapSession(ImapSession&&) noexcept = default;
ImapSession& ImapSession::operator=(ImapSession&&) noexcept = default;

// Line breaks are refused because a quoted string cannot carry them and they would end the command
// early. The value a"b comes out as "a\"b", outer quotes included.
std::optional<std::string> imap_quoted(std::string_view value) {
  if (value.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// The friend that lets the free function connect_imap_mailbox reach the private constructor.
struct SessionOpener {
  static ImapSession make(std::unique_ptr<ImapSession::State> s) { return ImapSession(std::move(s)); }
};

namespace {

// A missing key, a value of another type and a non-object all read as empty text.
std::string text_member(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return "";
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// A TCP connection to one of the host's addresses within the limit.
int connect_tcp(const std::string& host, uint16_t port, Clock::time_point until) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return -1;
  int result = -1;
  // Tries the addresses in resolver order and stops at the first that connects. The time limit is
  // shared by all of them, and the socket returned stays non-blocking, which State's wait loops
  // rely on.
  for (addrinfo* a = found; a && result < 0; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      int err = 0;
      socklen_t len = sizeof err;
      // A socket also becomes writable when its connect has failed, so SO_ERROR decides the
      // outcome.
      if (left > 0 && ::poll(&p, 1, static_cast<int>(left)) == 1 &&
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
        rc = 0;
      }
    }
    if (rc == 0) {
      result = fd;
    } else {
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  return result;
}

bool is_ip_literal(const std::string& host) {
  unsigned char buf[16];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The certificates of PEM text into the store; false when none was read.
bool add_trusted_pem(X509_STORE* store, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return false;
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // The store takes its own reference, so ours is released whether or not the certificate was
    // added.
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  BIO_free(bio);
  // The read loop ends on a PEM error, at the latest at the end of the text; that entry must not
  // linger for later TLS calls.
  ERR_clear_error();
  return added > 0;
}

}  // namespace

std::expected<ImapSession, ImapConnectFailure> connect_imap_mailbox(const nlohmann::json& credentials,
                                                                     Clock::time_point deadline) {
  auto failure = [&](std::string message) {
    ImapFailure kind = Clock::now() >= deadline ? ImapFailure::timed_out : ImapFailure::failed;
    return std::unexpected(ImapConnectFailure{kind, std::move(message)});
  };
  auto state = std::make_unique<ImapSession::State>();
  // Also looks at state->expired, so it serves the steps that run through State's waits.
  auto failure_of_state = [&](std::string message) {
    ImapFailure kind = state->expired || Clock::now() >= deadline ? ImapFailure::timed_out : ImapFailure::failed;
    return std::unexpected(ImapConnectFailure{kind, std::move(message)});
  };
  state->deadline = deadline;
  std::string host = text_member(credentials, "imapHost");
  // An IPv6 address may be written in brackets: "[::1]" becomes "::1", the form the resolver and
  // the certificate check take.
  if (!host.empty() && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  // TLS with the system's trust store and the host-name check, always.
  state->ctx = SSL_CTX_new(TLS_client_method());
  if (!state->ctx || SSL_CTX_set_default_verify_paths(state->ctx) != 1) return failure("TLS is unavailable");
  // With peer verification on, the handshake itself fails when the certificate does not check out.
  SSL_CTX_set_verify(state->ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_min_proto_version(state->ctx, TLS1_2_VERSION);
  std::string trusted = text_member(credentials, "imapCertificate");
  if (!trusted.empty() && !add_trusted_pem(SSL_CTX_get_cert_store(state->ctx), trusted))
    return failure("Cannot reach the IMAP server");

  uint16_t port = read_port_field(credentials, "imapPort", 993);
  // With 40 seconds left the connect gets 15; with 5 left it gets 5.
  auto connect_until = std::min(deadline, Clock::now() + kConnectLimit);
  if (host.empty()) return failure("Cannot reach the IMAP server");
  state->sock = connect_tcp(host, port, connect_until);
  if (state->sock < 0) return failure("Cannot reach the IMAP server");

  state->ssl = SSL_new(state->ctx);
  if (!state->ssl) return failure("TLS is unavailable");
  SSL_set_fd(state->ssl, state->sock);
  X509_VERIFY_PARAM* param = SSL_get0_param(state->ssl);
  // An address is matched against the certificate's IP entries and sends no SNI, which carries
  // host names only. Either check must be set before SSL_connect to take effect.
  if (is_ip_literal(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return failure("Cannot reach the IMAP server");
  } else {
    SSL_set_tlsext_host_name(state->ssl, host.c_str());
    if (SSL_set1_host(state->ssl, host.c_str()) != 1) return failure("Cannot reach the IMAP server");
  }
  // On a non-blocking socket the handshake takes several calls; each unfinished one waits for the
  // direction OpenSSL names and tries again.
  for (;;) {
    ERR_clear_error();
    int rc = SSL_connect(state->ssl);
    if (rc == 1) break;
    if (!state->wait_for_ssl(rc, deadline)) return failure_of_state("Cannot reach the IMAP server");
  }
  if (SSL_get_verify_result(state->ssl) != X509_V_OK) return failure("Cannot reach the IMAP server");

  // The greeting: any response at all.
  if (!state->response()) return failure_of_state("Cannot reach the IMAP server");

  auto user = imap_quoted(text_member(credentials, "user"));
  auto password = imap_quoted(text_member(credentials, "password"));
  // A user name or password with a line break cannot be quoted, so sign-in is given up before
  // LOGIN is sent.
  if (!user || !password) return failure("The mailbox rejected the sign-in");
  if (!state->command("LOGIN " + *user + " " + *password)) return failure_of_state("The mailbox rejected the sign-in");
  // EXAMINE selects the mailbox read-only; the later UID SEARCH and UID FETCH need a selected
  // mailbox.
  if (!state->command("EXAMINE \"INBOX\"")) return failure_of_state("Cannot open the inbox");
  return SessionOpener::make(std::move(state));
}

// The criteria go into the command as they stand, so they must already be valid search text. "*
// SEARCH 4 9 4" gives 4 and 9; atoms that are not UIDs are passed over.
ImapResult<std::vector<uint32_t>> ImapSession::uid_search(std::string_view criteria) {
  VELMAR_TRY(r, state_->command("UID SEARCH " + std::string(criteria)));
  std::vector<uint32_t> uids;
  std::set<uint32_t> seen;
  for (const std::string& resp : *r) {
    if (!starts_with_ci(resp, "* SEARCH")) continue;
    Tokens t(std::string_view(resp).substr(8));
    while (!t.at_end()) {
      if (t.peek() == '(') {  // (MODSEQ n)
        if (!t.skip_value()) break;
        continue;
      }
      auto a = t.atom();
      if (!a) break;
      if (auto uid = parse_uid(*a); uid && seen.insert(*uid).second) uids.push_back(*uid);
    }
  }
  return uids;
}

ImapResult<std::vector<FetchedMessage>> ImapSession::fetch(const std::vector<uint32_t>& uids, std::string_view item) {
  // An empty set would make an invalid command, so nothing is sent.
  if (uids.empty()) return std::vector<FetchedMessage>{};
  std::string set;
  for (size_t i = 0; i < uids.size(); ++i) {
    if (i) set += ',';
    set += std::to_string(uids[i]);
  }
  VELMAR_TRY(r, state_->command(fmt::format("UID FETCH {} (UID {})", set, item)));
  std::vector<FetchedMessage> out;
  for (const std::string& resp : *r) {
    // "* <n> FETCH (...)"
    Tokens t(resp);
    if (!t.eat('*')) continue;
    auto seq = t.atom();
    auto word = t.atom();
    // Other untagged answers, such as "* 12 EXISTS", may arrive among the results and are skipped.
    if (!seq || !word || !starts_with_ci(*word, "FETCH") || word->size() != 5) continue;
    if (!t.eat('(')) return std::unexpected(ImapFailure::failed);
    std::optional<uint32_t> uid;
    std::optional<std::string> whole, header;
    for (;;) {
      if (t.eat(')')) break;
      if (t.at_end()) return std::unexpected(ImapFailure::failed);
      auto name = t.atom();
      if (!name) return std::unexpected(ImapFailure::failed);
      std::string upper = *name;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (upper == "UID") {
        auto v = t.atom();
        if (!v) return std::unexpected(ImapFailure::failed);
        // A UID that does not parse leaves uid empty, and the whole answer is then dropped below.
        uid = parse_uid(*v);
      } else if (upper == "BODY[]" || upper == "RFC822") {
        whole = t.string_value();
        if (!whole) return std::unexpected(ImapFailure::failed);
      } else if (upper == "BODY[HEADER]" || upper == "RFC822.HEADER") {
        header = t.string_value();
        if (!header) return std::unexpected(ImapFailure::failed);
      } else if (!t.skip_value()) {
        return std::unexpected(ImapFailure::failed);
      }
    }
    // Servers may send flag updates as FETCH answers without a body; those are not messages. The
    // result can therefore be shorter than the list of UIDs asked for.
    if (!uid || (!whole && !header)) continue;
    out.push_back(FetchedMessage{*uid, whole ? std::move(*whole) : std::move(*header)});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.uid > b.uid; });
  return out;
}

// A row that does not parse is left out and the others are kept, whereas fetch gives up on the
// first malformed message.
ImapResult<std::vector<MailFolder>> ImapSession::list_folders() {
  VELMAR_TRY(r, state_->command("LIST \"\" \"*\""));
  std::vector<MailFolder> out;
  for (const std::string& resp : *r) {
    if (!starts_with_ci(resp, "* LIST ")) continue;
    Tokens t(std::string_view(resp).substr(7));
    MailFolder folder;
    if (!t.eat('(')) continue;
    bool ok = true;
    while (!t.eat(')')) {
      auto a = t.atom();
      if (!a) {
        ok = false;
        break;
      }
      folder.attributes.push_back(*a);
    }
    // A NIL delimiter reads as an empty value, which still counts as present, so folders without a
    // hierarchy are kept.
    if (!ok || !t.string_value()) continue;  // the hierarchy delimiter
    auto name = t.string_value();
    if (!name) continue;
    folder.name = *name;
    out.push_back(std::move(folder));
  }
  return out;
}

// Sends in two steps, command line then message, so it takes its own tag instead of going through
// command, and has to check broken itself.
ImapResult<void> ImapSession::append(const std::string& folder, std::string_view message) {
  auto quoted = imap_quoted(folder);
  if (!quoted || state_->broken) return std::unexpected(ImapFailure::failed);
  std::string t = state_->tag();
  // The size is the message's exact byte count: 310 bytes are announced as {310}, and the server
  // takes that many as data.
  VELMAR_TRY_VOID(state_->send(fmt::format("{} APPEND {} {{{}}}\r\n", t, *quoted, message.size())));
  // Wait for the continuation request; a tagged answer here is a refusal.
  for (;;) {
    VELMAR_TRY(r, state_->response());
    if (r->starts_with("+")) break;
    if (r->starts_with(t + " ")) return std::unexpected(ImapFailure::failed);
  }
  VELMAR_TRY_VOID(state_->send(message));
  // This CRLF ends the command line and is not part of the announced literal.
  VELMAR_TRY_VOID(state_->send("\r\n"));
  VELMAR_TRY(done, state_->until_tagged(t));
  return {};
}

// Lowers the session's deadline for good, so no other call should follow.
void ImapSession::logout() {
  if (state_->broken) return;
  // A short grace: the outcome is ignored, and a server that never answers
  // must not hold the result back.
  state_->deadline = std::min(state_->deadline, Clock::now() + std::chrono::seconds(2));
  (void)state_->command("LOGOUT");
}

}  // namespace velmar::mail
