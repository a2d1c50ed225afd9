/*
 * Gives a confined run, whose own network namespace leads nowhere, a way to its model services and
 * to public addresses. The services are gathered from the program's environment, settings files
 * and arguments; open_run_network then makes a private folder of Unix sockets, one for the proxy,
 * one for each loopback port and one for the relay to report in on, and serves them from a thread.
 * Inside the run, run_network_relay listens on the same loopback ports, forks a relay that carries
 * each connection to its socket, and then becomes the program itself. The report connection ties
 * the two ends together: when it closes, the outside end stops its connections and the folder is
 * removed. When a forwarded port is a privileged one, run_network_namespace goes first and makes
 * the network namespace that the sandbox joins.
 */
#include "runs/run_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "accounts/codex_setup.h"
#include "base/digest.h"
#include "base/json_limits.h"
#include "base/loopback_setting.h"
#include "base/text.h"
#include "base/threads.h"
#include "tools/run_broker.h"
#include "web/public_web.h"

namespace velmar::engine {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Services found after this many are dropped silently, so the order in which model_services_of
// looks decides which ones stay. The caller may still append its own services to the finished
// list.
constexpr size_t kMaxServices = 16;
// 1 MiB. A larger settings file reads as empty and larger inline settings are skipped, so in both
// cases they name no service.
constexpr size_t kMaxSettingsBytes = 1u << 20;
// These names are the contract between the two ends, which share nothing but the folder: the
// outside end creates the entries and code inside the run opens them by the same names.
constexpr std::string_view kProxySocket = "proxy";
constexpr std::string_view kReportSocket = "life";
constexpr std::string_view kProxyPortFile = "proxy-port";
// Where the search for a proxy port starts; open_run_network moves up from here past ports that
// are already forwarded.
constexpr int kFirstProxyPort = 3128;

// ---- What the program is configured to talk to ---------------------------

std::string value_of(const platform::Environment& environment, const std::string& name) {
  auto it = environment.find(name);
  return it == environment.end() ? std::string() : it->second;
}

// Anything that is not an http or https address with a host is skipped without an error, since the
// text comes from settings that may hold anything. The same host and port named twice counts once.
void add_service(std::vector<NetworkService>& out, std::string_view url) {
  auto address = web::parse_web_address(url);
  if (!address || (address->scheme != "http" && address->scheme != "https") || address->host.empty()) return;
  NetworkService service{address->host, address->port};
  if (out.size() < kMaxServices && std::find(out.begin(), out.end(), service) == out.end()) out.push_back(service);
}

// A missing, unreadable or too large file gives an empty string, which callers treat as having no
// settings. The size is asked first so that a huge file is never loaded.
std::string read_small_file(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxSettingsBytes) return {};
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return in ? text.str() : std::string();
}

// The ANTHROPIC_BASE_URL of Claude Code settings (a file or inline JSON).
void add_claude_settings_service(std::vector<NetworkService>& out, const std::string& settings) {
  if (settings.empty()) return;
  // Settings that start with a brace are the JSON itself; anything else is taken as the path of a
  // file.
  const std::string text = settings.front() == '{' ? settings : read_small_file(settings);
  if (text.empty() || text.size() > kMaxSettingsBytes) return;
  const nlohmann::json document = parse_outside_json(text);
  // The contains test has to come before the index: in nlohmann::json, indexing a const object
  // with a missing key is undefined behaviour, not a null.
  if (!document.is_object() || !document.contains("env") || !document["env"].is_object()) return;
  const nlohmann::json& env = document["env"];
  if (auto it = env.find("ANTHROPIC_BASE_URL"); it != env.end() && it->is_string()) add_service(out, it->get<std::string>());
}

// ---- Codex's configuration and its command-line overrides -----------------

constexpr size_t kMaxArgsRead = 4096;
constexpr size_t kMaxOverrideBytes = 64 * 1024;
// A key with more dotted parts than this is ignored as a whole, which bounds how many nested
// tables one override can create.
constexpr size_t kMaxKeyDepth = 8;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// toml::parse reports bad input by throwing; here that becomes an empty result, so a broken
// configuration or a value that is not TOML does not stop the run from starting.
std::optional<toml::table> parse_toml_text(const std::string& text) {
  try {
    return toml::parse(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The values Codex takes from "-c key=value" ("-ckey=value", "-c=key=value",
// "--config key=value", "--config=key=value"), in order, up to "--".
std::vector<std::string> codex_override_texts(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size() && i < kMaxArgsRead; ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    // The value is consumed together with its option, so a value that looks like an option is not
    // read as one. An option in last place has no value and is ignored.
    if ((arg == "-c" || arg == "--config") && i + 1 < args.size()) {
      out.push_back(args[++i]);
    } else if (arg.starts_with("--config=")) {
      out.push_back(arg.substr(9));
    } else if (arg.starts_with("-c") && arg.size() > 2) {
      // "-cmodel=x" loses two characters and "-c=model=x" three, so both give "model=x".
      out.push_back(arg.substr(arg[2] == '=' ? 3 : 2));
    }
  }
  return out;
}

// One override applied to the configuration as Codex applies it: a dotted
// key, its value TOML or else a plain text (without surrounding quotes).
void apply_codex_override(toml::table& document, std::string_view text) {
  // The first equals sign splits key from value, so a value such as an address with a query may
  // contain more of them. An override that breaks a limit or has an empty key part is dropped
  // before the document is touched.
  const size_t equals = text.find('=');
  if (text.size() > kMaxOverrideBytes || equals == std::string_view::npos) return;
  std::vector<std::string> path;
  for (std::string_view part : split_text(trimmed(text.substr(0, equals)), '.')) {
    part = trimmed(part);
    if (part.empty() || path.size() >= kMaxKeyDepth) return;
    path.emplace_back(part);
  }
  if (path.empty()) return;
  const std::string value(trimmed(text.substr(equals + 1)));
  std::optional<toml::table> holder;
  // The value is parsed as the right side of a one-line assignment. A line break could add further
  // keys to that small document, so such a value is kept as plain text instead.
  if (value.find_first_of("\r\n") == std::string::npos) holder = parse_toml_text("v = " + value);
  if (holder && holder->size() != 1) holder.reset();
  toml::table* at = &document;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    // Walks down to the table that holds the last key part. A missing step, or one that holds a
    // plain value, is replaced by an empty table, so for "a.b.c=1" both "a" and "a.b" are tables
    // afterwards.
    toml::node* next = at->get(path[i]);
    if (next == nullptr || !next->is_table()) next = &at->insert_or_assign(path[i], toml::table{}).first->second;
    at = next->as_table();
  }
  if (holder && holder->contains("v")) {
    at->insert_or_assign(path.back(), *holder->get("v"));
  } else {
    // Reached when the value is not valid TOML. For "model_provider=ollama" the text "v = ollama"
    // does not parse, so the string "ollama" is stored and later matched as a provider name.
    std::string_view plain = value;
    while (!plain.empty() && (plain.front() == '"' || plain.front() == '\'')) plain.remove_prefix(1);
    while (!plain.empty() && (plain.back() == '"' || plain.back() == '\'')) plain.remove_suffix(1);
    at->insert_or_assign(path.back(), std::string(plain));
  }
}

// Built-in providers of services on this computer that Codex reaches
// without a configured address.
std::optional<std::string> builtin_local_provider(std::string_view id) {
  if (id == "ollama") return "http://localhost:11434/v1";
  if (id == "lmstudio") return "http://localhost:1234/v1";
  return std::nullopt;
}

// The services of Codex's configuration in its home, with the command
// line's overrides applied: each provider's base_url, openai_base_url, and
// a built-in local provider that is chosen.
void add_codex_services(std::vector<NetworkService>& out, const std::string& codex_home,
                        const std::vector<std::string>& args) {
  toml::table document;
  if (!codex_home.empty()) {
    const std::string text = read_small_file(fs::path(codex_home) / "config.toml");
    // A file that is too long or does not parse leaves the table empty, and the command line's
    // overrides are still applied to it.
    if (text.size() <= accounts::kMaxProviderConfigBytes) {
      if (auto parsed = parse_toml_text(text)) document = std::move(*parsed);
    }
  }
  std::optional<std::string> local;
  for (size_t i = 0; i < args.size() && i < kMaxArgsRead; ++i) {
    if (args[i] == "--") break;
    // A bare "--oss" picks a provider only if none is chosen yet, while "--local-provider"
    // overwrites, so "--oss --local-provider lmstudio" gives lmstudio in either order.
    if (args[i] == "--oss") local = local.value_or("ollama");
    if (args[i] == "--local-provider" && i + 1 < args.size()) local = args[i + 1];
    if (args[i].starts_with("--local-provider=")) local = args[i].substr(17);
  }
  // Has to run before any value is read below, so that the command line wins over the file, and in
  // the order given, so that a later override wins over an earlier one.
  for (const std::string& text : codex_override_texts(args)) apply_codex_override(document, text);
  if (auto url = document["openai_base_url"].value<std::string>()) add_service(out, *url);
  std::vector<std::string> chosen;
  for (const char* key : {"model_provider", "oss_provider"}) {
    if (auto id = document[key].value<std::string>()) chosen.push_back(*id);
  }
  if (local) chosen.push_back(*local);
  // The address of each configured provider is added, chosen or not. One with its own base_url is
  // struck from the chosen names, so that the built-in address of the same name is not opened as
  // well.
  if (const toml::table* providers = document["model_providers"].as_table()) {
    for (const auto& [name, table] : *providers) {
      if (const toml::table* provider = table.as_table()) {
        if (auto url = (*provider)["base_url"].value<std::string>()) {
          add_service(out, *url);
          std::erase(chosen, std::string(name.str()));
        }
      }
    }
  }
  for (const std::string& id : chosen) {
    if (auto url = builtin_local_provider(id)) add_service(out, *url);
  }
}

// ---- Sockets ----------------------------------------------------------------

void set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// Works on blocking and non-blocking sockets: when the send buffer is full it waits up to ten
// seconds for room. MSG_NOSIGNAL turns a closed peer into an error instead of a signal that would
// end the process. After a false result, part of the bytes may already have gone out.
bool send_all(int fd, std::string_view bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 10'000) <= 0) return false;
      continue;
    }
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// A TCP connection to a numeric address, within the time.
int connect_tcp(const std::string& ip, int port, std::chrono::milliseconds time) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  // Both pointers view the same storage, and the family that parses decides which one is filled
  // in. A host name parses as neither and gives -1; names are resolved by the callers, never here.
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v6;
  } else {
    return -1;
  }
  // Non-blocking from the start, so that connect returns at once and the poll below can bound the
  // wait.
  int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    if (errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    // A socket turns writable when the attempt has failed as well as when it has succeeded, so
    // SO_ERROR has to be read to tell the two apart.
    if (::poll(&p, 1, static_cast<int>(time.count())) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

// A listening Unix socket at `path` (one left there before is replaced), or
// a connection to one.
int unix_socket(const fs::path& path, bool listening) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Binding fails on a path that already exists, even if nobody listens there any more.
  if (listening) ::unlink(path.c_str());
  if (!tools::unix_socket_call(fd, path, listening) || (listening && ::listen(fd, 16) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}
int listen_unix(const fs::path& path) { return unix_socket(path, true); }
int connect_unix(const fs::path& path) { return unix_socket(path, false); }

// A listening TCP socket on this namespace's loopback (127.0.0.1, or ::1
// when `v6`).
int listen_loopback(int port, bool v6) {
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int bound = -1;
  if (v6) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    address.sin6_addr = in6addr_loopback;
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (bound != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Both ways between two connected sockets until both ends have finished,
// either fails, the idle time or the byte limit passes, or `stopping` is set.
// `to_b` is sent to `b` first. Closes both.
void pump(int a, int b, std::string to_b, const RelayLimits& limits, const std::atomic<bool>* stopping) {
  // One direction of the connection: "ended" means the source has no more to read, "shut" that the
  // destination has been told so. The second follows only once the buffer has been written out.
  struct Way {
    int from, to;
    std::string buffer;
    bool ended = false, shut = false;
  };
  // The bytes for b start out in the first direction's buffer, and a is not read until they are
  // gone, which keeps them ahead of anything a sends later.
  Way ways[2] = {{a, b, std::move(to_b)}, {b, a, {}}};
  set_blocking(a, false);
  set_blocking(b, false);
  unsigned long long moved = 0;
  auto last = Clock::now();
  char chunk[65536];
  bool failed = false;
  while (!failed && !(stopping && stopping->load())) {
    if (ways[0].shut && ways[1].shut) break;
    pollfd p[2] = {{a, 0, 0}, {b, 0, 0}};
    for (int i = 0; i < 2; ++i) {
      Way& way = ways[i];
      pollfd& from = p[i];
      pollfd& to = p[1 - i];
      // A side is read only while its buffer is empty, so a slow receiver holds back its sender
      // and each direction keeps at most one 64 KiB chunk of what it has read.
      if (!way.ended && way.buffer.empty()) from.events |= POLLIN;
      if (!way.buffer.empty()) to.events |= POLLOUT;
    }
    // A socket nothing is wanted of is left out: a hung-up one would wake
    // the loop again and again while the other end is still being written.
    for (pollfd& entry : p) {
      if (entry.events == 0) entry.fd = -1;
    }
    // The half-second limit is what lets a quiet connection notice the stop flag and its idle
    // time; no other event would wake it.
    int ready = ::poll(p, 2, 500);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) {
      if (Clock::now() - last > limits.idle) break;
      continue;
    }
    for (int i = 0; i < 2 && !failed; ++i) {
      Way& way = ways[i];
      const pollfd& from = p[i];
      const pollfd& to = p[1 - i];
      if ((from.revents & POLLNVAL) || (to.revents & POLLNVAL)) failed = true;
      // A hang-up or an error also leads to a read, because recv is what tells an orderly end (0)
      // from a failure, and bytes that arrived before the hang-up are still delivered.
      if (!way.ended && way.buffer.empty() && (from.revents & (POLLIN | POLLHUP | POLLERR))) {
        ssize_t n = ::recv(way.from, chunk, sizeof chunk, 0);
        if (n > 0) {
          way.buffer.assign(chunk, static_cast<size_t>(n));
          moved += static_cast<unsigned long long>(n);
          last = Clock::now();
        } else if (n == 0) {
          way.ended = true;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          failed = true;
        }
      }
      if (!way.buffer.empty() && (to.revents & (POLLOUT | POLLERR | POLLHUP))) {
        ssize_t n = ::send(way.to, way.buffer.data(), way.buffer.size(), MSG_NOSIGNAL);
        if (n > 0) {
          way.buffer.erase(0, static_cast<size_t>(n));
          last = Clock::now();
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          failed = true;
        }
      }
      // Passes the end on in this direction alone. A client that sends its request and then closes
      // its writing side still receives the whole answer through the other direction.
      if (way.ended && way.buffer.empty() && !way.shut) {
        ::shutdown(way.to, SHUT_WR);
        way.shut = true;
      }
    }
    // The limit counts what was read in both directions together. It is checked after a round, so
    // it can be passed by up to two chunks, 131072 bytes, before the connection ends; bytes still
    // buffered are then dropped.
    if (moved > limits.bytes) break;
  }
  ::close(a);
  ::close(b);
}

// Counts the connections of one side against its limit.
class ConnectionCount {
 public:
  explicit ConnectionCount(size_t limit) : limit_(limit) {}
  // Each true result must be matched by one give_back, also when the thread for the connection
  // could not be started; otherwise wait_for_none would wait for ever.
  bool take() {
    std::lock_guard lock(mutex_);
    if (count_ >= limit_) return false;
    ++count_;
    return true;
  }
  void give_back() {
    std::lock_guard lock(mutex_);
    --count_;
    changed_.notify_all();
  }
  // Returns once the count is zero. New connections must no longer be accepted by then, as nothing
  // here stops another take.
  void wait_for_none() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t count_ = 0;
  size_t limit_;
};

// ---- Outside: Velmar's end ------------------------------------------------

struct Outside {
  // Shared by the accepting thread and the connection threads through a shared_ptr. The folder,
  // the service lists and the listeners are filled before the first thread starts and only read
  // after that, so they need no lock; the stop flag is atomic and the counter locks itself.
  fs::path folder;
  RelayLimits limits;
  std::vector<NetworkService> direct;       // reached through the proxy as named
  std::map<int, std::vector<std::string>> forwarded;  // loopback port -> addresses to try
  int proxy = -1, report = -1;
  std::map<int, int> port_listeners;         // fd -> port
  std::atomic<bool> stopping{false};
  ConnectionCount connections;

  explicit Outside(const RelayLimits& l) : limits(l), connections(l.connections) {}
  // Runs when the last holder lets go, which also covers a failure halfway through
  // open_run_network. That is why a descriptor may still be -1 here.
  ~Outside() {
    for (int fd : {proxy, report}) {
      if (fd >= 0) ::close(fd);
    }
    for (const auto& [fd, port] : port_listeners) ::close(fd);
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

// Takes over the client socket and closes it, so a caller returns right after this and must not
// close it again.
void refuse(int client, int status, std::string_view reason, std::string_view text) {
  const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                             "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
                             "\r\nConnection: close\r\n\r\n" + std::string(text);
  send_all(client, answer);
  ::close(client);
}

// Reads a request head (through the empty line) within the limits; what
// came after it stays in `rest`.
bool read_head(int client, const RelayLimits& limits, std::string& head, std::string& rest) {
  // One deadline covers the whole head rather than each read, so a client that sends a byte at a
  // time gains no extra time.
  const auto deadline = Clock::now() + limits.head_time;
  std::string bytes;
  char chunk[2048];
  while (true) {
    if (auto end = bytes.find("\r\n\r\n"); end != std::string::npos) {
      head = bytes.substr(0, end + 4);
      rest = bytes.substr(end + 4);
      return true;
    }
    // Checked before the next read, so a head may exceed the limit by almost one chunk and still
    // be returned; parse_proxy_request measures it again and turns it down.
    if (bytes.size() > limits.head_bytes) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{client, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.append(chunk, static_cast<size_t>(n));
  }
}

// The addresses a proxied connection may go to, or why it may not.
Result<std::vector<std::string>> proxy_addresses(const Outside& outside, const ConnectTarget& target) {
  web::WebAddress address;
  address.scheme = "https";
  address.host = target.host;
  address.ipv6_literal = target.ipv6_literal;
  address.port = target.port;
  address.text = "https://" + (target.ipv6_literal ? "[" + target.host + "]" : target.host) + ":" + std::to_string(target.port);
  // A model service of the run, at exactly the host and port it names, may
  // lie in the user's own network; never on this computer (its loopback
  // services come through their own ports).
  const NetworkService named{target.host, target.port};
  // Host and port must both match. A service named with port 8443 does not open port 443 of the
  // same host; that port has to pass the public address check below.
  if (std::find(outside.direct.begin(), outside.direct.end(), named) != outside.direct.end()) {
    std::vector<std::string> addresses;
    if (web::is_ip_address(target.host)) {
      addresses.push_back(target.host);
    } else if (auto resolved = web::system_resolve(target.host, target.port)) {
      addresses = std::move(*resolved);
    }
    // The filter runs on resolved addresses, not on the name, since an ordinary host name can
    // resolve to 127.0.0.1. If nothing is left, the request is refused.
    std::erase_if(addresses, [](const std::string& ip) {
      return ip.starts_with("127.") || ip == "::1" || ip.starts_with("::ffff:127.") || ip == "0.0.0.0" || ip == "::";
    });
    if (addresses.empty()) return fail(std::string(web::kOwnNetwork));
    return addresses;
  }
  return web::check_public_web_address(address, web::FetchPolicy{});
}

// Owns the client socket, which refuse, the direct close or pump ends on each path. The address
// check comes before connecting, and connecting before the 200 answer, so that a failure can still
// be reported as 403 or 502.
void serve_proxy_client(const std::shared_ptr<Outside>& outside, int client) {
  std::string head, rest;
  if (!read_head(client, outside->limits, head, rest)) {
    refuse(client, 400, "Bad Request", "The proxy takes one CONNECT request");
    return;
  }
  auto target = parse_proxy_request(head, outside->limits.head_bytes);
  if (!target) {
    refuse(client, 405, "Method Not Allowed", target.error().message);
    return;
  }
  auto addresses = proxy_addresses(*outside, *target);
  if (!addresses) {
    refuse(client, 403, "Forbidden", addresses.error().message);
    return;
  }
  int upstream = -1;
  // The addresses are tried in order and the first that connects is used. The time limit applies
  // to each attempt, so three dead addresses can take three times as long.
  for (const std::string& ip : *addresses) {
    if ((upstream = connect_tcp(ip, target->port, outside->limits.connect_time)) >= 0) break;
  }
  if (upstream < 0) {
    refuse(client, 502, "Bad Gateway", "The address cannot be reached");
    return;
  }
  // A tunnel is answered here; a plain request goes on, the server answers.
  if (target->forward.empty() && !send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n")) {
    ::close(client);
    ::close(upstream);
    return;
  }
  // For a tunnel "forward" is empty and "rest" holds what the client sent right behind its
  // request, such as the start of a TLS handshake. For a plain request the rewritten head goes
  // first and "rest" is the beginning of the body.
  pump(client, upstream, target->forward + rest, outside->limits, &outside->stopping);
}

void serve_forwarded_client(const std::shared_ptr<Outside>& outside, int client, int port) {
  int upstream = -1;
  // Looked up with find because several connection threads use the map at once; operator[] could
  // insert and change it. Failures here just close the client, since the bytes need not be HTTP
  // and no answer would fit.
  const auto addresses = outside->forwarded.find(port);
  if (addresses == outside->forwarded.end()) {
    ::close(client);
    return;
  }
  for (const std::string& ip : addresses->second) {
    if ((upstream = connect_tcp(ip, port, outside->limits.connect_time)) >= 0) break;
  }
  if (upstream < 0) {
    ::close(client);
    return;
  }
  pump(client, upstream, {}, outside->limits, &outside->stopping);
}

// Accepts until the run ends: the relay's report-in connection closes, or
// none came within the start time.
void serve_outside(const std::shared_ptr<Outside>& outside) {
  const auto deadline = Clock::now() + outside->limits.start_time;
  int reported = -1;
  while (true) {
    std::vector<pollfd> p;
    // Slot 0 is the report listener until the relay has connected, and that connection from then
    // on, which is why the list is built anew each round. Slot 1 is the proxy and the forwarded
    // ports follow.
    p.push_back({reported >= 0 ? reported : outside->report, POLLIN, 0});
    p.push_back({outside->proxy, POLLIN, 0});
    for (const auto& [fd, port] : outside->port_listeners) p.push_back({fd, POLLIN, 0});
    int ready = ::poll(p.data(), p.size(), 500);
    if (ready < 0 && errno != EINTR) break;
    // The start time counts only until the relay reports in; after that the run may last as long
    // as it likes.
    if (reported < 0 && Clock::now() > deadline) break;
    if (ready <= 0) continue;
    if (p[0].revents != 0) {
      if (reported < 0) {
        reported = ::accept4(outside->report, nullptr, nullptr, SOCK_CLOEXEC);
      } else {
        char byte;
        // Nothing in the content matters: a received byte is ignored, and the end of the stream or
        // a real error means that the relay is gone.
        ssize_t n = ::recv(reported, &byte, 1, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
      }
    }
    for (size_t i = 1; i < p.size(); ++i) {
      if (!(p[i].revents & POLLIN)) continue;
      int client = ::accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      if (!outside->connections.take()) {
        ::close(client);
        continue;
      }
      // Port 0 stands for the proxy, as it is no port a client could connect to.
      const int port = i == 1 ? 0 : outside->port_listeners[p[i].fd];
      auto started = start_detached_thread("a connection of a run", [outside, client, port] {
        if (port == 0) {
          serve_proxy_client(outside, client);
        } else {
          serve_forwarded_client(outside, client, port);
        }
        outside->connections.give_back();
      });
      // The thread's function never ran, so the socket and the counted place have to be released
      // here.
      if (!started) {
        ::close(client);
        outside->connections.give_back();
      }
    }
  }
  if (reported >= 0) ::close(reported);
  // The flag has to be set before the wait: the pumps look at it at least every half second and
  // end, and without it an idle tunnel would hold up the wait until its own limit.
  outside->stopping = true;
  outside->connections.wait_for_none();
}

// ---- Inside: the relay ----------------------------------------------------

struct InsideListener {
  int fd;
  std::string socket;  // the name in the relay folder
};

[[noreturn]] void relay_forever(const fs::path& folder, const std::vector<InsideListener>& listeners, int report,
                                const RelayLimits& limits) {
  // The connection threads hold references to this local object and to the limits. That works
  // because the function never returns: it leaves through _exit, which ends those threads with the
  // process.
  ConnectionCount connections(limits.connections);
  std::vector<pollfd> p;
  p.push_back({report, POLLIN, 0});
  for (const InsideListener& listener : listeners) p.push_back({listener.fd, POLLIN, 0});
  while (true) {
    // Waits without a time limit, as the events on these descriptors are all this loop has to act
    // on; the end of the outside side shows up as an event on the report connection.
    int ready = ::poll(p.data(), p.size(), -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (p[0].revents != 0) break;  // Velmar's end is gone
    for (size_t i = 1; i < p.size(); ++i) {
      if (!(p[i].revents & POLLIN)) continue;
      int client = ::accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      if (!connections.take()) {
        ::close(client);
        continue;
      }
      const fs::path socket = folder / listeners[i - 1].socket;
      auto started = start_detached_thread("a relayed connection", [client, socket, &connections, &limits] {
        int outside = connect_unix(socket);
        if (outside < 0) {
          ::close(client);
        } else {
          pump(client, outside, {}, limits, nullptr);
        }
        connections.give_back();
      });
      if (!started) {
        ::close(client);
        connections.give_back();
      }
    }
  }
  ::_exit(0);
}

// Takes digits alone, so signs and spaces are refused. With at most five of them the number cannot
// exceed 99999, which fits an int, and the range check then refuses 0 and 65536 and above.
Result<int> parse_port(std::string_view text) {
  int port = 0;
  if (text.empty() || text.size() > 5) return fail("Invalid port");
  for (char c : text) {
    if (c < '0' || c > '9') return fail("Invalid port");
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return fail("Invalid port");
  return port;
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

// Looks in all sources whatever program is being started: first the environment, then Codex's
// configuration, then the Claude settings. As add_service stops at its limit, the earlier sources
// win when there are too many.
std::vector<NetworkService> model_services_of(const platform::ProcessSpec& spec) {
  std::vector<NetworkService> out;
  const platform::Environment environment = spec.environment ? *spec.environment : platform::current_environment();
  for (const char* name : {"OPENAI_BASE_URL", "ANTHROPIC_BASE_URL", "GOOGLE_GEMINI_BASE_URL", "GOOGLE_VERTEX_BASE_URL"}) {
    if (std::string value = value_of(environment, name); !value.empty()) add_service(out, value);
  }
  const std::string home = value_of(environment, "HOME");
  std::string codex_home = value_of(environment, "CODEX_HOME");
  if (codex_home.empty() && !home.empty()) codex_home = home + "/.codex";
  add_codex_services(out, codex_home, spec.args);
  std::string claude_home = value_of(environment, "CLAUDE_CONFIG_DIR");
  if (claude_home.empty() && !home.empty()) claude_home = home + "/.claude";
  if (!claude_home.empty()) add_claude_settings_service(out, claude_home + "/settings.json");
  for (size_t i = 0; i + 1 < spec.args.size(); ++i) {
    if (spec.args[i] == "--settings") add_claude_settings_service(out, spec.args[i + 1]);
  }
  return out;
}

namespace {

// "host:port", "[v6]:port", or without the port when there is a default.
Result<ConnectTarget> parse_authority(std::string_view authority, int default_port) {
  // A default port of 0 means that the port is required, as for CONNECT. "[::1]:443" gives the
  // host "::1" and port 443, while "example.com" with default 80 gives port 80.
  ConnectTarget target;
  std::string_view host, port;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("The request names no valid host");
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return fail("The request names no valid host");
      port = authority.substr(close + 2);
    }
    target.ipv6_literal = true;
  } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    // The split is at the last colon, so an IPv6 address without brackets leaves colons in the
    // host and is refused by the character check below.
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  } else {
    host = authority;
  }
  if (host.empty() || host.size() > 253) return fail("The request names no host");
  for (char c : host) {
    // The host is kept in lower case, so "Example.com" and "example.com" are the same host when it
    // is compared with the run's services.
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (target.ipv6_literal ? !(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')
                            : !is_host_char(lower)) {
      return fail("The request names no valid host");
    }
    target.host.push_back(lower);
  }
  if (target.ipv6_literal && !web::is_ip_address(target.host)) return fail("The request names no valid host");
  // "example.com:" is refused even when there is a default port; the default is for a port left
  // out, not for an empty one.
  if (port.empty() && authority.ends_with(':')) return fail("The request names no port");
  if (port.empty() && default_port == 0) return fail("The request names no port");
  if (port.empty()) {
    target.port = default_port;
  } else {
    VELMAR_TRY(number, parse_port(port));
    target.port = *number;
  }
  return target;
}

bool is_method(std::string_view text) {
  if (text.empty() || text.size() > 20) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The given name must be in lower case, since only the header's side is lowered. The colon must
// follow directly, so a longer header name with the same beginning does not match.
bool header_named(std::string_view header, std::string_view name) {
  if (header.size() <= name.size() || header[name.size()] != ':') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(header[i])) != name[i]) return false;
  }
  return true;
}

}  // namespace

Result<ConnectTarget> parse_proxy_request(std::string_view head, size_t limit) {
  if (head.size() > limit) return fail("The request is too long");
  if (!head.ends_with("\r\n\r\n")) return fail("The request is incomplete");
  for (char c : head) {
    if (c == '\0') return fail("The request is malformed");
  }
  const size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const size_t first = line.find(' ');
  // With no first space this stays npos, so one test below catches a line with too few parts, and
  // the search for a third space catches one with too many.
  const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
    return fail("The request is malformed");
  }
  const std::string_view method = line.substr(0, first);
  const std::string_view target_text = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  if (!is_method(method)) return fail("The request is malformed");
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return fail("The request is malformed");
  // Header lines: each ends in CRLF, none starts with white space (no
  // folding); the proxy's own are not passed on.
  std::string headers;
  size_t at = line_end + 2;
  size_t lines = 0;
  while (at < head.size() - 2) {
    const size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos || end == at || ++lines > 100) return fail("The request is malformed");
    const std::string_view header = head.substr(at, end - at);
    // A lone CR or LF is refused too, because a server might take it as a line end and see a
    // header that was not checked here.
    if (header.front() == ' ' || header.front() == '\t' || header.find(':') == std::string_view::npos ||
        header.find('\r') != std::string_view::npos || header.find('\n') != std::string_view::npos) {
      return fail("The request is malformed");
    }
    if (!header_named(header, "proxy-connection") && !header_named(header, "proxy-authorization")) {
      headers.append(header).append("\r\n");
    }
    at = end + 2;
  }
  // The headers of a CONNECT are checked but not kept. Leaving "forward" empty is what tells
  // serve_proxy_client to answer the tunnel itself.
  if (method == "CONNECT") return parse_authority(target_text, 0);
  // A plain HTTP request in absolute form goes on in origin form.
  if (!target_text.starts_with("http://")) return fail("The proxy takes CONNECT and http:// requests only");
  const std::string_view rest = target_text.substr(7);
  const size_t path_at = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, path_at);
  if (authority.find('@') != std::string_view::npos) return fail("The request names no valid host");
  VELMAR_TRY(target, parse_authority(authority, 80));
  std::string path = path_at == std::string_view::npos ? std::string("/") : std::string(rest.substr(path_at));
  if (path.front() == '?') path.insert(path.begin(), '/');
  target->forward = std::string(method) + " " + path + " " + std::string(version) + "\r\n" + headers + "\r\n";
  return target;
}

Result<RunNetwork> open_run_network(const fs::path& data_dir, const std::vector<NetworkService>& services,
                                    const RelayLimits& limits) {
  const std::string failure = "Cannot prepare the network of this run";
  auto outside = std::make_shared<Outside>(limits);
  std::error_code ec;
  const fs::path parent = data_dir / "run-network";
  fs::create_directories(parent, ec);
  ::chmod(parent.c_str(), 0700);
  outside->folder = parent / new_uuid();
  // A plain mkdir fails if the folder exists, so the run never shares one. The mode matters as
  // well: confined_run_proxy accepts the folder only when group and others have no rights on it.
  if (::mkdir(outside->folder.c_str(), 0700) != 0) return fail(failure);

  RunNetwork network;
  network.folder = outside->folder;
  for (const NetworkService& service : services) {
    if (!is_loopback_host_name(service.host)) {
      outside->direct.push_back(service);
      continue;
    }
    // "localhost" may be either loopback address; the service's own one first.
    std::vector<std::string> tries = {service.host == "::1" ? "::1" : "127.0.0.1"};
    if (service.host == "localhost") tries.push_back("::1");
    auto& known = outside->forwarded[service.port];
    for (const std::string& ip : tries) {
      if (std::find(known.begin(), known.end(), ip) == known.end()) known.push_back(ip);
    }
  }
  for (const auto& [port, addresses] : outside->forwarded) {
    int fd = listen_unix(outside->folder / ("port-" + std::to_string(port)));
    if (fd < 0) return fail(failure);
    outside->port_listeners[fd] = port;
    network.loopback_ports.push_back(port);
  }
  // The proxy listens on the same loopback as the forwarded ports, so it must avoid them: with
  // 3128 and 3129 forwarded, it gets 3130.
  network.proxy_port = kFirstProxyPort;
  while (outside->forwarded.contains(network.proxy_port)) ++network.proxy_port;
  {
    // The inner block closes the file, so the port is written out before the folder is handed to
    // the run.
    std::ofstream port(outside->folder / std::string(kProxyPortFile), std::ios::binary | std::ios::trunc);
    port << network.proxy_port;
    if (!port) return fail(failure);
  }
  outside->proxy = listen_unix(outside->folder / std::string(kProxySocket));
  outside->report = listen_unix(outside->folder / std::string(kReportSocket));
  if (outside->proxy < 0 || outside->report < 0) return fail(failure);
  // The sockets are listening already, so a relay that connects before the thread first polls
  // waits in the queue. From here on the thread keeps the shared state alive after this function
  // returns.
  VELMAR_TRY_VOID(start_detached_thread("the network of a run", [outside] { serve_outside(outside); }));
  return network;
}

std::optional<std::string> confined_run_proxy() {
  const fs::path folder(kRelayFolderInside);
  struct stat st{};
  // lstat does not follow a link, so what stands at this path must itself be a folder of this
  // user, closed to others. Anything else counts as not being in a confined run, and no proxy is
  // named.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return std::nullopt;
  }
  std::ifstream in(folder / std::string(kProxyPortFile), std::ios::binary);
  char text[8] = {};
  in.read(text, sizeof text - 1);
  auto port = parse_port(std::string_view(text, static_cast<size_t>(in.gcount())));
  if (!port) return std::nullopt;
  return "http://127.0.0.1:" + std::to_string(*port);
}

std::vector<std::string> relay_arguments(const RunNetwork& network) {
  std::string ports;
  for (int port : network.loopback_ports) ports += (ports.empty() ? "" : ",") + std::to_string(port);
  // run_network_relay reads these by position, so the dash keeps the place of an empty port list.
  // Ports 8080 and 11434 with proxy port 3128 give the mode, the folder, "3128", "8080,11434" and
  // "--".
  return {std::string(kRelayMode), std::string(kRelayFolderInside), std::to_string(network.proxy_port),
          ports.empty() ? std::string("-") : ports, "--"};
}

void set_proxy_environment(platform::Environment& environment, const RunNetwork& network) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(network.proxy_port);
  // Programs differ in which spelling they read, so both are set, replacing any proxy the user
  // had; such a proxy could not be reached from the run's own network.
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) environment[name] = proxy;
  // The run's own loopback (where its model services are forwarded) is
  // reached directly.
  for (const char* name : {"NO_PROXY", "no_proxy"}) environment[name] = "localhost,127.0.0.1,::1";
  // Node's own fetch follows these variables only when asked to.
  environment["NODE_USE_ENV_PROXY"] = "1";
  environment.erase("ALL_PROXY");
  environment.erase("all_proxy");
}

// Does not return on success, because the process turns into the program. The listeners are opened
// before that, so the ports answer from the program's first connection on.
Result<void> run_network_relay(const std::vector<std::string>& args, const RelayLimits& limits) {
  // velmar --run-network <folder> <proxy port> <ports|-> -- <program> [args...]
  if (args.size() < 7 || args[5] != "--") return fail("Usage: --run-network <folder> <proxy port> <ports> -- <program>");
  const fs::path folder = args[2];
  VELMAR_TRY(proxy_port, parse_port(args[3]));
  std::vector<InsideListener> listeners;
  auto listen_both = [&](int port, const std::string& socket) -> Result<void> {
    int v4 = listen_loopback(port, false);
    if (v4 < 0) return fail("Cannot listen on 127.0.0.1:" + std::to_string(port) + " inside the run");
    listeners.push_back({v4, socket});
    // ::1 where the namespace has it ("localhost" may name either).
    if (int v6 = listen_loopback(port, true); v6 >= 0) listeners.push_back({v6, socket});
    return {};
  };
  VELMAR_TRY_VOID(listen_both(*proxy_port, std::string(kProxySocket)));
  if (args[4] != "-") {
    for (std::string_view text : split_text(args[4], ',')) {
      VELMAR_TRY(port, parse_port(text));
      VELMAR_TRY_VOID(listen_both(*port, "port-" + std::to_string(*port)));
    }
  }
  // This descriptor closes on exec, so the program loses its copy and the relay alone keeps one.
  // The outside end therefore sees the connection close when the relay ends.
  int report = connect_unix(folder / std::string(kReportSocket));
  if (report < 0) return fail("Velmar's end of the run's network is not there");

  const pid_t program = ::getpid();
  // The child becomes the relay and the parent the program, so whoever started this process gets
  // the program's own process id and exit status.
  const pid_t relay = ::fork();
  if (relay < 0) return fail("Cannot start the run's network relay");
  if (relay == 0) {
    // The relay lives as long as the program whose place it gave up.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that ends after the prctl call. If it ended before
    // that, the parent id has already changed and the relay leaves by itself.
    if (::getppid() != program) ::_exit(0);
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // Without this the relay would keep the program's output pipes open, and a reader would not
    // see their end while the relay still lives.
    for (int fd : {0, 1, 2}) ::dup2(null, fd);
    relay_forever(folder, listeners, report, limits);
  }
  std::vector<char*> argv;
  for (size_t i = 6; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  return fail("Cannot start " + args[6] + ": " + std::strerror(errno));
}

std::vector<std::string> namespace_arguments(int lowest_port) {
  return {std::string(kNamespaceMode), std::to_string(lowest_port), "--"};
}

namespace {

// The text must go out in one write, as the kernel takes an id map in a single write and does not
// accept a second one. The close comes first in the last expression so that it also happens after
// a short write.
bool write_proc_file(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && written;
}

bool loopback_up() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

}  // namespace

Result<void> run_network_namespace(const std::vector<std::string>& args) {
  // velmar --run-net-namespace <lowest port> -- <program> [args...]
  if (args.size() < 5 || args[3] != "--") return fail("Usage: --run-net-namespace <lowest port> -- <program>");
  VELMAR_TRY(port, parse_port(args[2]));
  const std::string failure = "Cannot prepare the network of this run";
  // Both ids have to be read before unshare: in the new user namespace they show as the overflow
  // id until the maps are written.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  // The capabilities of the new user namespace's maker last only until
  // the program starts (it starts as the user, never as that namespace's
  // root), and reach nothing outside the two new namespaces.
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return fail(failure);
  // The order is fixed: without privileges the kernel accepts a group map only after setgroups has
  // been denied. A map such as "1000 1000 1" covers a single id and maps it to itself, so files
  // keep their owner as the program sees it.
  if (!write_proc_file("/proc/self/setgroups", "deny") ||
      !write_proc_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
      !write_proc_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
    return fail(failure);
  }
  if (!loopback_up()) return fail(failure);
  // Lowers the first port of this network namespace that can be bound without a capability. With
  // 80 here, the relay can listen on 80 and above although the sandbox has dropped all
  // capabilities by then.
  if (*port < kFirstUnprivilegedPort &&
      !write_proc_file("/proc/sys/net/ipv4/ip_unprivileged_port_start", std::to_string(*port))) {
    return fail(failure);
  }
  std::vector<char*> argv;
  for (size_t i = 4; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  return fail("Cannot start " + args[4] + ": " + std::strerror(errno));
}

}  // namespace velmar::engine
