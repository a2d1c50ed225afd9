#pragma once
// A real IMAP server for the mail tests: Debian's dovecot on 127.0.0.1 over
// implicit TLS with a certificate made here, users in a passwd-file and their
// mail written as Maildir files.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmar::testing {

class Dovecot {
 public:
  // Empty when dovecot or openssl is not installed.
  static std::unique_ptr<Dovecot> start();
  ~Dovecot();

  // A user with INBOX and the given folders ("Drafts" gets \Drafts).
  void add_user(const std::string& user, const std::string& password, const std::vector<std::string>& folders);
  // One message; `folder` empty for INBOX.
  void add_message(const std::string& user, const std::string& bytes, bool seen = false,
                   const std::string& folder = "");
  // The file names of a user's folder (new and cur), to check flags.
  std::vector<std::string> message_files(const std::string& user, const std::string& folder = "") const;
  // Credentials for the user; `trust` adds the server's certificate.
  nlohmann::json credentials(const std::string& user, const std::string& password, bool trust = true) const;

  uint16_t port() const { return port_; }
  const std::string& certificate() const { return certificate_; }
  std::filesystem::path certificate_file() const { return dir_ / "cert.pem"; }
  std::filesystem::path key_file() const { return dir_ / "key.pem"; }

 private:
  Dovecot() = default;
  std::filesystem::path dir_;
  uint16_t port_ = 0;
  std::string certificate_;
  int pid_ = -1;
  unsigned counter_ = 0;
};

// One data-key file for the whole test process: the store keeps the key it
// first read, so every workspace of the process is sealed with this one.
std::string test_data_key_file();

// A message in RFC 5322 form with CRLF line ends.
std::string mail_message(const std::string& from, const std::string& subject, const std::string& body,
                         const std::string& date = "Sun, 06 Nov 1994 08:49:37 +0000",
                         const std::string& extra_headers = "");

}  // namespace velmar::testing
