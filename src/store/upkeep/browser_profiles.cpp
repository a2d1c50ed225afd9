/*
 * Decides whether a browser is running on a profile by reading the DevTools port from a file in it
 * and trying that port on loopback. The file alone is not enough: a port that no longer answers
 * counts as not in use. A missing or malformed file, a refused connection and a timeout all lead
 * to the same answer, false.
 */
#include "store/upkeep/browser_profiles.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string>

namespace velmar::store {
namespace {

constexpr std::streamsize kMaxPortFileBytes = 4096;
constexpr int kConnectTimeoutMs = 300;

}  // namespace

// The socket is non-blocking so that poll can bound the wait, which a plain connect would leave to
// the system.
bool loopback_port_accepts(unsigned port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The cast keeps the low 16 bits, so the port must be at most 65535; devtools_active_port
  // ensures that.
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd waiting{fd, POLLOUT, 0};
    // Zero (time ran out) and -1 (poll failed) both count as not accepting.
    if (::poll(&waiting, 1, kConnectTimeoutMs) == 1) {
      int error = 0;
      socklen_t length = sizeof error;
      // A socket also turns writable when its connection attempt fails, so SO_ERROR has to tell
      // success from refusal.
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
  }
  ::close(fd);
  return connected;
}

std::optional<unsigned> devtools_active_port(const std::filesystem::path& profile) {
  std::ifstream in(profile / "DevToolsActivePort", std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<size_t>(kMaxPortFileBytes), '\0');
  in.read(text.data(), kMaxPortFileBytes);
  text.resize(static_cast<size_t>(in.gcount()));
  const size_t first = text.find('\n');
  if (first == std::string::npos) return std::nullopt;
  std::string_view port_line(text.data(), first);
  if (port_line.ends_with('\r')) port_line.remove_suffix(1);
  std::string_view rest(text.data() + first + 1, text.size() - first - 1);
  std::string_view path_line = rest.substr(0, rest.find('\n'));
  if (path_line.ends_with('\r')) path_line.remove_suffix(1);
  // The required prefix is itself 18 characters long, which is where the lower bound comes from.
  if (path_line.size() < 18 || path_line.size() > 200 || !path_line.starts_with("/devtools/browser/"))
    return std::nullopt;
  unsigned port = 0;
  auto [end, error] = std::from_chars(port_line.data(), port_line.data() + port_line.size(), port);
  // The whole line must be digits: "9222x" parses to 9222 but stops before the end and is refused,
  // as are an empty line and a number too big for unsigned.
  if (error != std::errc() || end != port_line.data() + port_line.size() || port == 0 || port > 65535)
    return std::nullopt;
  return port;
}

bool browser_profile_in_use(const std::filesystem::path& profile) {
  auto port = devtools_active_port(profile);
  return port && loopback_port_accepts(*port);
}

}  // namespace velmar::store
