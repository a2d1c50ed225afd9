/*
 * Rewrites a process spec so that its program runs under bubblewrap, with a read-only root, chosen
 * writable folders, and the data folder and session bus hidden. confine_run checks that bubblewrap
 * works, gets the arguments from run_sandbox_args and places the original command behind them.
 * Bubblewrap applies mounts in argument order and a later one covers an earlier one, so the order
 * of the blocks below matters.
 */
#include "providers/engine/run_confinement.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "platform/keystore.h"

namespace velmar::engine {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBusVariable = "DBUS_SESSION_BUS_ADDRESS";

// Resolves links in the part of the path that exists, so a folder not yet created still gets a
// comparable form.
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

// Compares whole path components: "/a/bc" is not inside "/a/b", while a folder counts as inside
// itself.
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
      // Accepts the key only at the start or after a comma. "unix:path=/run/bus,guid=1" matches at
      // 5 and yields "/run/bus".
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

}  // namespace

const std::optional<fs::path>& run_sandbox_program() {
  // Tested once per process and remembered, including a negative result.
  static const std::optional<fs::path> program = []() -> std::optional<fs::path> {
    auto found = platform::find_program_on_path("bwrap");
    if (!found) return std::nullopt;
    platform::ProcessSpec check;
    check.program = found->string();
    // Runs a trial command because an installed bwrap can still be barred from creating
    // namespaces.
    check.args = {"--ro-bind", "/", "/", "true"};
    check.timeout = std::chrono::seconds(10);
    auto ran = platform::run_process(check);
    if (!ran || !ran->succeeded()) return std::nullopt;
    return *found;
  }();
  return program;
}

std::vector<std::string> run_sandbox_args(const RunConfinement& confinement, const platform::Environment& environment) {
  std::vector<std::string> args = {"--die-with-parent", "--ro-bind", "/", "/", "--dev-bind", "/dev", "/dev"};
  // Bubblewrap refuses to start when a bind source is missing, so absent paths are left out.
  auto bind = [&](const char* how, const fs::path& path) {
    if (present(path)) args.insert(args.end(), {how, path.string(), path.string()});
  };
  const fs::path data = settled(confinement.data_dir);
  const fs::path work = settled(confinement.work_folder);
  auto in_data = [&](const fs::path& path) { return !data.empty() && inside(path, data); };

  // Writable as for an unconfined run.
  if (is_dir("/tmp")) bind("--bind", "/tmp");
  const std::string home = value_of(environment, "HOME");
  // A home of "/" is skipped, since binding it writable would undo the read-only root.
  if (!home.empty() && home[0] == '/' && settled(home) != "/" && is_dir(home)) bind("--bind", settled(home));
  if (!work.empty() && work != "/" && !in_data(work)) bind("--bind", work);
  std::vector<fs::path> writable;
  for (const auto& path : confinement.writable) writable.push_back(settled(path));
  for (const auto& path : writable) {
    // Paths inside the data folder wait until after the tmpfs, which would otherwise cover them.
    if (!in_data(path)) bind("--bind", path);
  }

  // Velmar's data: an empty folder but for what this run needs.
  if (!data.empty() && data != "/" && is_dir(data)) {
    args.insert(args.end(), {"--tmpfs", data.string()});
    if (!work.empty() && in_data(work)) bind("--bind", work);
    for (const auto& path : writable) {
      if (in_data(path)) bind("--bind", path);
    }
    // Bound after the writable paths, so a read-only entry within a writable folder stays
    // read-only.
    for (const auto& path : confinement.read_only) bind("--ro-bind", settled(path));
    // The remount comes last because the binds need mount points created in the tmpfs. It does not
    // reach into those binds, so writable ones stay writable.
    args.insert(args.end(), {"--remount-ro", data.string()});
  }

  // The session bus and the keyring's own sockets.
  std::vector<fs::path> sockets = bus_socket_paths(value_of(environment, kBusVariable));
  const std::string runtime = value_of(environment, "XDG_RUNTIME_DIR");
  if (!runtime.empty() && runtime[0] == '/') {
    sockets.push_back(fs::path(runtime) / "bus");
    if (is_dir(fs::path(runtime) / "keyring")) {
      args.insert(args.end(), {"--tmpfs", settled(fs::path(runtime) / "keyring").string()});
    }
  }
  // Blanks a file outside the data folder (inside it, it is hidden already).
  auto blank = [&](const fs::path& file) {
    std::error_code ec;
    auto status = fs::status(file, ec);
    const fs::path path = settled(file);
    // Directories are skipped because /dev/null can only be mounted over a non-directory.
    if (ec || !fs::exists(status) || fs::is_directory(status) || in_data(path)) return;
    args.insert(args.end(), {"--ro-bind", "/dev/null", path.string()});
  };
  for (const auto& socket : sockets) blank(socket);
  // A data key file kept outside the data folder (Velmar's own setting).
  if (const char* key = std::getenv(std::string(platform::kDataKeyFileVariable).c_str()); key && key[0] == '/') {
    blank(key);
  }
  args.insert(args.end(), {"--unsetenv", kBusVariable});
  args.push_back("--");
  return args;
}

bool confine_run(platform::ProcessSpec& spec, const RunConfinement& confinement) {
  const auto& sandbox = run_sandbox_program();
  // The spec is still unchanged here, so on false the caller holds an unconfined command.
  if (!sandbox) return false;
  // An inherited environment is copied first, so the bus variable can be erased from it.
  if (!spec.environment) spec.environment = platform::current_environment();
  std::vector<std::string> args = run_sandbox_args(confinement, *spec.environment);
  spec.environment->erase(kBusVariable);
  if (spec.working_directory) {
    // Inserted before the closing "--"; behind it, bubblewrap would take the option for the
    // command.
    args.insert(args.end() - 1, {"--chdir", settled(*spec.working_directory).string()});
  }
  // The original program and arguments must be copied before the spec is overwritten below.
  args.push_back(spec.program);
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  spec.program = sandbox->string();
  spec.args = std::move(args);
  return true;
}

}  // namespace velmar::engine
