#include "runs/run_confinement.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <unistd.h>

#include "platform/keystore.h"
#include "runs/run_network.h"

namespace velmar::engine {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBusVariable = "DBUS_SESSION_BUS_ADDRESS";

fs::path settled(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : out;
}

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

bool inside(const fs::path& path, const fs::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

std::string value_of(const platform::Environment& environment, const std::string& name) {
  auto it = environment.find(name);
  return it == environment.end() ? std::string() : it->second;
}

// The socket paths a session bus address names ("unix:path=…" entries;
// abstract sockets have no path to hide).
std::vector<fs::path> bus_socket_paths(const std::string& address) {
  std::vector<fs::path> out;
  size_t start = 0;
  while (start < address.size()) {
    size_t end = address.find(';', start);
    if (end == std::string::npos) end = address.size();
    std::string entry = address.substr(start, end - start);
    if (entry.starts_with("unix:")) {
      size_t at = entry.find("path=");
      if (at != std::string::npos && (at == 5 || entry[at - 1] == ',')) {
        std::string path = entry.substr(at + 5);
        path = path.substr(0, path.find(','));
        if (!path.empty() && path[0] == '/') out.emplace_back(path);
      }
    }
    start = end + 1;
  }
  return out;
}

// What reaches the user's session and its agents: the display, the session
// bus, the ssh and gpg agents, the sound server, the accessibility bus.
constexpr std::string_view kSessionVariables[] = {
    kBusVariable,     "DISPLAY",           "WAYLAND_DISPLAY", "XAUTHORITY",      "SSH_AUTH_SOCK",
    "SSH_AGENT_PID",  "GPG_AGENT_INFO",    "PULSE_SERVER",    "AT_SPI_BUS_ADDRESS", "SESSION_MANAGER",
    "DBUS_SYSTEM_BUS_ADDRESS"};

// The agent programs' own state under the home, written as they run: Codex,
// Claude Code (its folder, its settings file and the backup it keeps beside
// it, its data, state and cache folders) and the Gemini CLI.
constexpr std::string_view kAgentState[] = {
    ".codex",        ".claude",           ".claude.json", ".claude.json.backup", ".gemini",
    ".local/share/claude", ".local/state/claude", ".cache/claude"};

// Secrets of the home that no run may see: keys, agents' and other
// programs' tokens, keyrings, browser profiles.
constexpr std::string_view kHomeSecrets[] = {
    ".ssh",          ".gnupg",           ".pki",                 ".password-store",   ".local/share/keyrings",
    ".mozilla",      ".thunderbird",     ".config/google-chrome", ".config/chromium", ".config/BraveSoftware",
    ".config/microsoft-edge", ".config/vivaldi", ".config/opera", ".config/gh",       ".config/gcloud",
    ".config/hub",   ".config/op",       ".aws",                 ".azure",            ".kube",
    ".docker",       ".netrc",           ".git-credentials",     ".config/git/credentials", ".npmrc",
    ".pypirc",       ".cargo/credentials.toml", ".cargo/credentials", ".vault-token", ".terraform.d"};

// A folder becomes an empty one, a file an empty file.
void hide_secrets(std::vector<std::string>& args, const fs::path& home) {
  for (std::string_view name : kHomeSecrets) {
    const fs::path path = home / name;
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) continue;
    if (fs::is_symlink(status)) {
      // A link leads elsewhere: hide where it leads, when that is there.
      auto target = fs::status(path, ec);
      if (ec || !fs::exists(target)) continue;
      status = target;
    }
    const std::string where = settled(path).string();
    if (fs::is_directory(status)) {
      args.insert(args.end(), {"--tmpfs", where, "--remount-ro", where});
    } else {
      args.insert(args.end(), {"--ro-bind", "/dev/null", where});
    }
  }
}

// The folder that holds every workspace of Velmar: a workspace of a named
// profile lives in `<application data>/workspaces/<name>`, and a run of one
// must not reach the others either.
fs::path hidden_data_root(const fs::path& data) {
  if (data.empty()) return data;
  const fs::path parent = data.parent_path();
  if (parent.filename() == "workspaces" && !parent.parent_path().empty() && is_dir(parent.parent_path())) {
    return parent.parent_path();
  }
  return data;
}

}  // namespace

const std::optional<fs::path>& run_sandbox_program() {
  static const std::optional<fs::path> program = []() -> std::optional<fs::path> {
    auto found = platform::find_program_on_path("bwrap");
    if (!found) return std::nullopt;
    platform::ProcessSpec check;
    check.program = found->string();
    // With the namespaces and mounts every run needs: where they cannot be
    // made, no run could start.
    check.args = {"--unshare-user", "--unshare-pid", "--unshare-net", "--cap-drop", "ALL", "--ro-bind", "/", "/",
                  "--dev",          "/dev",          "--proc",     "/proc", "--tmpfs", "/tmp", "true"};
    check.timeout = std::chrono::seconds(10);
    auto ran = platform::run_process(check);
    if (!ran || !ran->succeeded()) return std::nullopt;
    return *found;
  }();
  return program;
}

std::vector<std::string> run_sandbox_args(const RunConfinement& confinement, const platform::Environment& environment) {
  // Its own user, PID and IPC namespaces (no outside process to see, signal
  // or trace, and the programs' own sandboxes can make theirs inside), its own
  // network (no loopback service or abstract socket of the host), its own
  // session (no terminal to push input into), no capability (so no remount,
  // even when started as root), its own /dev, /proc and /tmp.
  std::vector<std::string> args = {"--unshare-user", "--unshare-pid", "--unshare-ipc", "--unshare-uts", "--unshare-net",
                                   "--die-with-parent", "--new-session", "--cap-drop", "ALL",
                                   "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc",
                                   "--tmpfs", "/tmp", "--tmpfs", "/var/tmp"};
  auto bind = [&](const char* how, const fs::path& path) {
    if (present(path)) args.insert(args.end(), {how, path.string(), path.string()});
  };
  const fs::path data = settled(confinement.data_dir);
  const fs::path hidden = hidden_data_root(data);
  const fs::path work = settled(confinement.work_folder);
  auto in_data = [&](const fs::path& path) { return !hidden.empty() && inside(path, hidden); };

  // The home, read-only (it may lie under /tmp), its secrets out of sight.
  const std::string home_text = value_of(environment, "HOME");
  const fs::path home = !home_text.empty() && home_text[0] == '/' ? settled(home_text) : fs::path();
  const bool has_home = !home.empty() && home != "/" && is_dir(home);
  if (has_home) {
    bind("--ro-bind", home);
    hide_secrets(args, home);
  }

  // Writable: the work folder, the folders the run was given and the agent
  // programs' own state.
  if (!work.empty() && work != "/" && !in_data(work)) bind("--bind", work);
  std::vector<fs::path> writable;
  for (const auto& path : confinement.writable) writable.push_back(settled(path));
  if (has_home) {
    for (std::string_view state : kAgentState) writable.push_back(home / state);
  }
  for (const auto& path : writable) {
    if (!in_data(path) && path != "/") bind("--bind", path);
  }

  // Velmar's data, every workspace of it: an empty folder but for what this
  // run needs.
  if (!hidden.empty() && hidden != "/" && is_dir(hidden)) {
    args.insert(args.end(), {"--tmpfs", hidden.string()});
    if (!work.empty() && in_data(work)) bind("--bind", work);
    for (const auto& path : writable) {
      if (in_data(path)) bind("--bind", path);
    }
    for (const auto& path : confinement.read_only) bind("--ro-bind", settled(path));
    args.insert(args.end(), {"--remount-ro", hidden.string()});
  } else {
    for (const auto& path : confinement.read_only) bind("--ro-bind", settled(path));
  }

  // The session's sockets (bus, keyring, agents, audio, the user's systemd):
  // the runtime folder is an empty one of the run's own (writable, as
  // programs expect it), and what the run was given inside it comes back.
  std::vector<fs::path> sockets = bus_socket_paths(value_of(environment, kBusVariable));
  std::string runtime = value_of(environment, "XDG_RUNTIME_DIR");
  if (runtime.empty()) runtime = "/run/user/" + std::to_string(::getuid());
  if (!runtime.empty() && runtime[0] == '/' && settled(runtime) != "/" && is_dir(runtime)) {
    const fs::path folder = settled(runtime);
    args.insert(args.end(), {"--tmpfs", folder.string()});
    for (const auto& path : writable) {
      if (inside(path, folder) && path != folder) bind("--bind", path);
    }
    for (const auto& path : confinement.read_only) {
      if (inside(settled(path), folder)) bind("--ro-bind", settled(path));
    }
  }
  // Blanks a file outside the data folder (inside it, it is hidden already).
  auto blank = [&](const fs::path& file) {
    std::error_code ec;
    auto status = fs::status(file, ec);
    const fs::path path = settled(file);
    if (ec || !fs::exists(status) || fs::is_directory(status) || in_data(path)) return;
    if (!runtime.empty() && inside(path, settled(runtime))) return;
    args.insert(args.end(), {"--ro-bind", "/dev/null", path.string()});
  };
  for (const auto& socket : sockets) blank(socket);
  // A data key file kept outside the data folder (Velmar's own setting).
  if (const char* key = std::getenv(std::string(platform::kDataKeyFileVariable).c_str()); key && key[0] == '/') {
    blank(key);
  }
  for (std::string_view name : kSessionVariables) args.insert(args.end(), {"--unsetenv", std::string(name)});
  args.push_back("--");
  return args;
}

namespace {

std::mutex relay_mutex;
std::optional<fs::path> relay_program;

}  // namespace

void set_network_relay_program(const fs::path& program) {
  std::lock_guard lock(relay_mutex);
  relay_program = program;
}

std::optional<fs::path> network_relay_program() {
  std::lock_guard lock(relay_mutex);
  return relay_program;
}

bool confine_run(platform::ProcessSpec& spec, const RunConfinement& confinement) {
  const auto& sandbox = run_sandbox_program();
  if (!sandbox) return false;
  if (!spec.environment) spec.environment = platform::current_environment();
  std::vector<std::string> args = run_sandbox_args(confinement, *spec.environment);
  // The way out of the run's own network, when there is a relay: without
  // one the run reaches nothing but its own loopback.
  std::optional<RunNetwork> network;
  const std::optional<fs::path> relay = network_relay_program();
  if (relay && !confinement.data_dir.empty()) {
    std::vector<NetworkService> services = model_services_of(spec);
    for (const NetworkService& service : confinement.services) {
      if (std::find(services.begin(), services.end(), service) == services.end()) services.push_back(service);
    }
    if (auto opened = open_run_network(confinement.data_dir, services)) {
      network = std::move(*opened);
      args.insert(args.end() - 1, {"--ro-bind", network->folder.string(), std::string(kRelayFolderInside)});
      set_proxy_environment(*spec.environment, *network);
    }
  }
  for (std::string_view name : kSessionVariables) spec.environment->erase(std::string(name));
  // The program, or Velmar itself for the run's tool servers, may lie under
  // /tmp (a clone or a program unpacked there): the run's own /tmp would hide
  // it, with the files beside it that it needs. The folder it lies in at the
  // top of /tmp comes back, read-only, under every later mount (so the work
  // folder and the hidden data stay as they are set). Never /tmp itself: a
  // program lying loose there gets nothing back.
  std::vector<fs::path> starts;
  if (fs::path(spec.program).is_absolute()) starts.push_back(spec.program);
  if (network) starts.push_back(*relay);
  std::error_code ec;
  if (fs::path self = fs::read_symlink("/proc/self/exe", ec); !ec) starts.push_back(self);
  std::vector<std::string> tops;
  for (const auto& file : starts) {
    const fs::path path = settled(file);
    for (const char* tmp_text : {"/tmp", "/var/tmp"}) {
      const fs::path tmp(tmp_text);
      if (!inside(path, tmp) || path == tmp) continue;
      auto part = path.begin();
      for (auto t = tmp.begin(); t != tmp.end(); ++t) ++part;
      if (part == path.end()) continue;
      const fs::path top = tmp / *part;
      if (top != path && is_dir(top) && std::find(tops.begin(), tops.end(), top.string()) == tops.end()) {
        tops.push_back(top.string());
      }
    }
  }
  auto after_tmp = std::find(args.begin(), args.end(), "/var/tmp");
  if (after_tmp != args.end()) ++after_tmp;
  for (const auto& top : tops) after_tmp = args.insert(after_tmp, {"--ro-bind", top, top}) + 3;
  if (spec.working_directory) {
    args.insert(args.end() - 1, {"--chdir", settled(*spec.working_directory).string()});
  }
  // A forwarded port below 1024: the namespace is made in front of
  // bubblewrap (see runs/run_network.h), and bubblewrap joins it.
  int lowest = kFirstUnprivilegedPort;
  if (network) {
    for (int port : network->loopback_ports) lowest = std::min(lowest, port);
    args.push_back(relay->string());
    for (std::string& arg : relay_arguments(*network)) args.push_back(std::move(arg));
  }
  args.push_back(spec.program);
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  if (lowest < kFirstUnprivilegedPort) {
    args.erase(std::find(args.begin(), args.end(), "--unshare-net"));
    std::vector<std::string> front = namespace_arguments(lowest);
    front.push_back(sandbox->string());
    args.insert(args.begin(), front.begin(), front.end());
    spec.program = relay->string();
  } else {
    spec.program = sandbox->string();
  }
  spec.args = std::move(args);
  return true;
}

}  // namespace velmar::engine
