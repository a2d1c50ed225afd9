/*
 * Produces what an update needs from the outside: signed text in minisign's format and HTTP
 * answers that can be wrong in chosen ways. A test signs its package with a SigningKey, puts the
 * signature into a document and hands document and package to an UpdateServer as Answers. The
 * server's own thread takes one connection at a time, looks up the path and sends the answer.
 * Answers and hit counts are shared between that thread and the test under one mutex, so a test
 * may change an answer while the server runs.
 */
#pragma once
// Test helpers for the updater: a minisign key pair made with libsodium, its
// signatures, and a loopback HTTP server (127.0.0.1) serving fixed answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace velmar::update_testing {

// The encoded length includes a terminating NUL, which is cut off again below: 3 bytes need 5
// characters of room and give a string of 4.
inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Four Base64 characters hold at most three bytes, so a buffer as long as the text is large
// enough; it is then cut to the decoded length.
inline std::string unbase64(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr, &length,
                    nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(length);
  return out;
}

// A key pair the test makes for itself; signs like minisign does.
class SigningKey {
 public:
  SigningKey() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_.data(), secret_.data());
    // The random id differs from key to key, which lets a verifier tell a signature by another key
    // from one that does not match the content.
    randombytes_buf(id_.data(), id_.size());
  }

  // The Base64 of the two-line public-key text, as the updater is configured.
  std::string public_key() const {
    // Two bytes of algorithm, 8 of key id and 32 of key make 42 bytes, or 56 Base64 characters.
    // The finished text is then encoded once more as a whole.
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(id_.data()), id_.size());
    raw.append(reinterpret_cast<const char*>(public_.data()), public_.size());
    return base64("untrusted comment: minisign public key TEST\n" + base64(raw) + "\n");
  }

  // The Base64 of the four-line signature text; prehashed ("ED") or not.
  std::string sign(std::string_view content, bool prehashed = true, std::string comment = "file:velmar") const {
    unsigned char sig[crypto_sign_BYTES];
    // Prehashed signs the 64-byte BLAKE2b digest, otherwise the content itself is signed. The two
    // letters put in front below must agree with this choice, as they tell the verifier which of
    // the two to check.
    if (prehashed) {
      unsigned char digest[crypto_generichash_BYTES_MAX];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                         nullptr, 0);
      crypto_sign_detached(sig, nullptr, digest, sizeof digest, secret_.data());
    } else {
      crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                           secret_.data());
    }
    std::string raw = prehashed ? "ED" : "Ed";
    raw.append(reinterpret_cast<const char*>(id_.data()), id_.size());
    raw.append(reinterpret_cast<const char*>(sig), sizeof sig);
    // The global signature covers the 64 signature bytes followed by the comment without its
    // "trusted comment: " label. A changed comment is therefore noticed although the package
    // signature still matches.
    std::string global_input(reinterpret_cast<const char*>(sig), sizeof sig);
    global_input += comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), secret_.data());
    return base64("untrusted comment: signature from test key\n" + base64(raw) + "\ntrusted comment: " + comment +
                  "\n" + base64(std::string_view(reinterpret_cast<const char*>(global), sizeof global)) + "\n");
  }

 private:
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_{};
  std::array<unsigned char, 8> id_{};
};

// Tests fill this by position, as in {302, "", address}, so the order of the fields matters.
struct Answer {
  int status = 200;
  std::string body;
  std::string location;        // for a redirect
  size_t declared_length = 0;  // > body.size(): the connection closes early
  // When set, the body goes out in pieces of this size with a pause after
  // each, as a slow line would carry it.
  size_t piece = 0;
  std::chrono::milliseconds pause{0};
};

// Answers GET <path> with the answer set for it (404 otherwise).
class UpdateServer {
 public:
  UpdateServer() {
    auto listener = velmar::testing::listen_on_loopback();
    fd_ = listener.fd;
    port_ = listener.port;
    // The thread starts in the constructor's body, when the mutex and maps declared after it
    // already exist. If listening failed there is no thread, and the destructor copes with that.
    if (fd_ >= 0) thread_ = std::thread([this] { serve(); });
  }
  ~UpdateServer() {
    // The flag comes first so that the loop ends, and the socket is closed after the join because
    // the thread still polls it until then.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }
  void set(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
  }
  int hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    // A path never asked for gets an entry with 0, which is why this method is not const.
    return hits_[path];
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The wait ends after 100 ms without a connection, so that stop_ is looked at again.
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client >= 0) answer(client);
    }
  }
  void answer(int client) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd c{client, POLLIN, 0};
      if (::poll(&c, 1, 5000) <= 0) break;
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    std::string path;
    // The path is the second word of the request line: in "GET /package HTTP/1.1" the spaces are
    // at 3 and 12, which gives 8 characters from position 4.
    if (auto sp = request.find(' '); sp != std::string::npos) path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
    Answer a{404, ""};
    {
      std::lock_guard lock(mutex_);
      ++hits_[path];
      // The answer is copied under the lock and sent after it is released, so a slow transfer does
      // not hold up set() or hits().
      if (auto it = answers_.find(path); it != answers_.end()) a = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Length: " +
                       std::to_string(std::max(a.declared_length, a.body.size())) + "\r\nConnection: close\r\n";
    if (!a.location.empty()) head += "Location: " + a.location + "\r\n";
    const std::string reply = head + "\r\n" + a.body;
    // Pieces are cut from head and body together, so the first one also carries the headers.
    // Without a piece size everything is one step.
    const size_t step = a.piece > 0 ? a.piece : reply.size();
    size_t sent = 0;
    while (sent < reply.size() && !stop_) {
      const size_t end = std::min(reply.size(), sent + step);
      while (sent < end) {
        // A client that stops a download closes its end; without MSG_NOSIGNAL the next send could
        // raise SIGPIPE and end the test process.
        const ssize_t n = ::send(client, reply.data() + sent, end - sent, MSG_NOSIGNAL);
        if (n <= 0) {
          ::close(client);
          return;
        }
        sent += static_cast<size_t>(n);
      }
      if (a.piece > 0) std::this_thread::sleep_for(a.pause);
    }
    ::close(client);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> hits_;
};

}  // namespace velmar::update_testing
