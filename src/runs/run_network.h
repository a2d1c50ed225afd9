#pragma once
// The network of a confined run. The run has a network namespace of its own:
// its own loopback, none of the host's loopback services, no abstract socket
// of the host. What its agent program needs comes back through Velmar: a
// small relay inside the namespace (Velmar itself, started by bubblewrap in
// front of the program) listens on 127.0.0.1 and hands each connection over
// a Unix socket to Velmar outside, which connects onward:
// - to the run's own model services on this computer's loopback, on the same
//   port inside as outside, so the program's configured address works;
// - through an HTTP proxy (the program's HTTPS_PROXY and HTTP_PROXY: CONNECT
//   tunnels and plain http:// requests) to public addresses only, each
//   checked and pinned by web's public-address guard, or
//   to a model service of the run at exactly the host and port it names.
// The outside part ends when the run's namespace does.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/process.h"

namespace velmar::engine {

// A model service of the run: a host and port it may reach directly.
struct NetworkService {
  std::string host;  // lower case, IPv6 without brackets
  int port = 0;
  bool operator==(const NetworkService&) const = default;
};

// The services a program started as `spec` talks to, from what it is
// configured with: the base-address variables of its environment, the
// providers of its Codex home's config.toml, and the ANTHROPIC_BASE_URL of
// the Claude Code settings it is given.
std::vector<NetworkService> model_services_of(const platform::ProcessSpec& spec);

// Limits of every relayed connection, inside and out.
struct RelayLimits {
  size_t connections = 64;                     // at once, per run
  size_t head_bytes = 8192;                    // a CONNECT request with its header lines
  std::chrono::milliseconds head_time{10'000}; // to send it
  std::chrono::milliseconds connect_time{10'000};
  std::chrono::milliseconds idle{20 * 60'000}; // no byte either way
  unsigned long long bytes = 4ull << 30;       // both ways, per connection
  std::chrono::milliseconds start_time{180'000}; // for the relay to report in
};

struct ConnectTarget {
  std::string host;  // lower case, IPv6 without brackets
  int port = 0;
  bool ipv6_literal = false;
  // For a plain HTTP request: its head in origin form, without the proxy's
  // own header lines, to send on to the server. Empty for a tunnel.
  std::string forward;
};

// The target of a proxy request head (the request line and header lines up
// to the empty line, at most `limit` bytes): "CONNECT host:port HTTP/1.x",
// or a plain request to an "http://" address in absolute form. Anything
// else is refused.
Result<ConnectTarget> parse_proxy_request(std::string_view head, size_t limit = RelayLimits{}.head_bytes);

// Where the run's relay and Velmar meet, inside the run's namespace.
inline constexpr std::string_view kRelayFolderInside = "/tmp/.velmar-network";

struct RunNetwork {
  std::filesystem::path folder;    // outside: the relay's sockets, bound into the run
  int proxy_port = 0;              // inside, on 127.0.0.1
  std::vector<int> loopback_ports; // the services forwarded on the same port
};

// Opens the outside part for a run whose program talks to `services`: a
// private folder under <data>/run-network with a socket per way out. It ends
// by itself when the relay's report-in connection closes (the run ended), or
// when no relay reported in within the start time.
Result<RunNetwork> open_run_network(const std::filesystem::path& data_dir, const std::vector<NetworkService>& services,
                                    const RelayLimits& limits = {});

// The relay's arguments after the program: the mode, the folder, the proxy
// port and the forwarded ports, then "--" and the program's own command.
std::vector<std::string> relay_arguments(const RunNetwork& network);

// The variables that send the program's other connections through the proxy.
void set_proxy_environment(platform::Environment& environment, const RunNetwork& network);

// Inside a confined run: the run's proxy ("http://127.0.0.1:<port>") as
// Velmar's own folder in the run names it, for Velmar's tool servers there;
// none elsewhere (a folder of that name that is not this user's own private
// one names nothing).
std::optional<std::string> confined_run_proxy();

inline constexpr std::string_view kRelayMode = "--run-network";

// The relay itself, inside the run: `args` as the command line gives them
// (argument 1 is the mode). Listens, then starts the program in its own
// place (it keeps the process and its standard streams) and relays from a
// child process of it until the run ends. Returns only on failure.
Result<void> run_network_relay(const std::vector<std::string>& args, const RelayLimits& limits = {});

// A model service on a port below 1024 cannot be listened on by the relay,
// which has no capability: the run's network namespace is then made before
// bubblewrap starts, by Velmar itself in front of it, with that namespace's
// own lowest unprivileged port moved down to `lowest_port` (its own loopback
// only; the host's setting stays), and bubblewrap joins it instead of making
// one. Nothing of the run holds a capability at any time.
inline constexpr std::string_view kNamespaceMode = "--run-net-namespace";
inline constexpr int kFirstUnprivilegedPort = 1024;

// The namespace step's arguments after the program, up to and including "--".
std::vector<std::string> namespace_arguments(int lowest_port);

// The namespace step itself: `args` as the command line gives them
// (argument 1 is the mode). Makes a user and network namespace of its own
// (the user mapped to itself), brings its loopback up, sets its lowest
// unprivileged port, then starts the program in its own place. Returns
// only on failure.
Result<void> run_network_namespace(const std::vector<std::string>& args);

}  // namespace velmar::engine
