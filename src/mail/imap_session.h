#pragma once
// One IMAP conversation over implicit TLS (OpenSSL: the system trust store,
// the host-name check, SNI). libcurl's IMAP layer cannot hold this session:
// it selects mailboxes read-write, fetches without PEEK (which marks mail as
// read) and drops the literal data of custom FETCH answers. So the commands
// and the response reader here are Velmar's own and deliberately narrow
// (LOGIN, EXAMINE, UID SEARCH, UID FETCH BODY.PEEK, LIST, APPEND, LOGOUT).
#include <chrono>
#include <expected>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmar::mail {

struct FetchedMessage {
  uint32_t uid = 0;
  std::string bytes;
};

struct MailFolder {
  std::string name;  // as the server listed it
  std::vector<std::string> attributes;
};

// Why a step failed: the deadline of the whole operation, or anything else.
enum class ImapFailure { timed_out, failed };

template <typename T>
using ImapResult = std::expected<T, ImapFailure>;

// Bounds of what one response may hold.
inline constexpr size_t kMaxImapLine = 16u << 20;
inline constexpr size_t kMaxImapLiteral = 40u << 20;
inline constexpr size_t kMaxImapResponseBytes = 256u << 20;

class ImapSession {
 public:
  ~ImapSession();
  ImapSession(ImapSession&&) noexcept;
  ImapSession& operator=(ImapSession&&) noexcept;

  // UIDs of "UID SEARCH <criteria>", as the server gave them (duplicates dropped).
  ImapResult<std::vector<uint32_t>> uid_search(std::string_view criteria);
  // Highest UID first; `item` is "BODY.PEEK[]" or "BODY.PEEK[HEADER]".
  ImapResult<std::vector<FetchedMessage>> fetch(const std::vector<uint32_t>& uids, std::string_view item);
  ImapResult<std::vector<MailFolder>> list_folders();
  // APPEND of one message as a synchronising literal; a folder name with CR
  // or LF is refused.
  ImapResult<void> append(const std::string& folder, std::string_view message);
  // Sends LOGOUT and ignores the outcome.
  void logout();

  struct State;

 private:
  friend struct SessionOpener;
  explicit ImapSession(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// How a session opens; the texts are what the user sees.
struct ImapConnectFailure {
  ImapFailure kind = ImapFailure::failed;
  std::string message;
};

// Connects, reads the greeting, signs in with LOGIN and examines INBOX.
// `imapCertificate` (PEM text) in the credentials is a certificate the user
// chose to trust for this server in addition to the system's trust store;
// the host name is checked either way.
std::expected<ImapSession, ImapConnectFailure> connect_imap_mailbox(const nlohmann::json& credentials,
                                                                     std::chrono::steady_clock::time_point deadline);

// The IMAP quoted form of a value (backslash and double quote escaped); none
// when it holds CR or LF.
std::optional<std::string> imap_quoted(std::string_view value);

}  // namespace velmar::mail
