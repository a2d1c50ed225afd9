#include "workfolders/work_programs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/json_limits.h"
#include "base/text.h"
#include "base/threads.h"
#include "platform/process.h"
#include "platform/program_policy.h"
#include "store/workspace_store.h"

namespace velmar::workfolders {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr size_t kMaxArguments = 256;
constexpr size_t kMaxArgumentBytes = 65'536;
constexpr int kDefaultTimeout = 120;
constexpr size_t kSnapshotFiles = 2000;
constexpr uintmax_t kSnapshotFileBytes = 4u << 20;
constexpr size_t kRevertedNamed = 10;
// The system folders a confined program sees, read-only.
constexpr std::string_view kSystemFolders[] = {"/usr", "/etc", "/opt"};
constexpr std::string_view kSystemLinks[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};
constexpr std::string_view kSystemPath = "/usr/local/bin:/usr/bin:/bin";
constexpr std::string_view kProtectedPaths[] = {".git/hooks", ".git/config", ".claude", ".vscode", ".cursor",
                                                 ".agents",    ".codex",      ".gemini", ".mcp.json"};
// Processes (threads included) one call may have at once.
constexpr int kPidsLimit = 256;

bool is_real_dir(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

std::optional<fs::path> find_bwrap() {
  // A fixed search: the server's own PATH must not choose the confinement.
  return platform::find_program("bwrap", "/usr/bin:/bin:/usr/local/bin");
}

// ---- pids limit -----------------------------------------------------------

// The unified hierarchy's magic number, as statfs reports it.
constexpr long kCgroup2Magic = 0x63677270;
constexpr std::string_view kCgroupMount = "/sys/fs/cgroup";
// What the program's first process prints when it cannot join its cgroup.
constexpr std::string_view kCgroupEntryFailed = "Cannot enter the process cgroup of the program";

bool lists_word(const fs::path& file, std::string_view word) {
  std::ifstream in(file);
  std::string each;
  while (in >> each) {
    if (each == word) return true;
  }
  return false;
}

bool plain_relative(const fs::path& path) {
  for (const fs::path& part : path) {
    if (part == "..") return false;
  }
  return true;
}

// A pids cgroup for one call: in the pids hierarchy, under the server's own,
// where that is mounted apart; else in the unified one, under the nearest
// cgroup from the server's upwards that hands the pids controller down and
// lets us make a child (a systemd user's delegated slice, or root's). The
// program's first process moves itself in before it starts the sandbox, so
// it and all it forks are counted from the first fork, while the server and
// its other threads stay where they are.
class PidsCgroup {
 public:
  PidsCgroup() {
    std::ifstream self("/proc/self/cgroup");
    std::string line, pids, unified;
    while (std::getline(self, line)) {
      if (auto at = line.find(":pids:"); at != std::string::npos) pids = line.substr(at + 6);
      if (line.starts_with("0::")) unified = line.substr(3);
    }
    if (!pids.empty()) {
      const fs::path home = fs::path(kCgroupMount) / "pids" / fs::path(pids).relative_path();
      if (plain_relative(fs::path(pids)) && is_real_dir(home)) (void)make_under(home);
      return;
    }
    struct statfs mount {};
    if (unified.empty() || ::statfs(std::string(kCgroupMount).c_str(), &mount) != 0 ||
        static_cast<long>(mount.f_type) != kCgroup2Magic || !plain_relative(fs::path(unified)))
      return;
    const fs::path top(kCgroupMount);
    const fs::path below = fs::path(unified).relative_path();
    const fs::path own = below.empty() ? top : top / below;
    if (!is_real_dir(own)) return;
    for (fs::path at = own;; at = at.parent_path()) {
      // Its children get pids.max; and the kernel lets only the root both
      // hold processes and hand controllers down, so one made here is a leaf
      // that can take the program.
      if (lists_word(at / "cgroup.subtree_control", "pids") && make_under(at)) {
        // Moving a process needs write access where the two cgroups meet.
        if (::geteuid() == 0 || (::access((at / "cgroup.procs").c_str(), W_OK) == 0 &&
                                 ::access((group_ / "cgroup.procs").c_str(), W_OK) == 0))
          return;
        drop();
      }
      if (at == top || !at.has_relative_path()) return;
    }
  }
  ~PidsCgroup() { drop(); }
  PidsCgroup(const PidsCgroup&) = delete;
  PidsCgroup& operator=(const PidsCgroup&) = delete;

  bool ready() const { return !group_.empty(); }

  // The spec started through a shell that first writes its own process id
  // into the cgroup, then becomes the program; where the cgroup cannot be
  // entered it prints kCgroupEntryFailed and ends with 125.
  void contain(platform::ProcessSpec& spec) const {
    if (group_.empty()) return;
    std::vector<std::string> args = {
        "-c",
        fmt::format("{{ echo $$ > \"$0\"; }} 2>/dev/null || {{ echo '{}' >&2; exit 125; }}; exec \"$@\"",
                    kCgroupEntryFailed),
        (group_ / "cgroup.procs").string(), spec.program};
    args.insert(args.end(), spec.args.begin(), spec.args.end());
    spec.program = "/bin/sh";
    spec.args = std::move(args);
  }

 private:
  static bool write(const fs::path& file, const std::string& text) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
  }
  bool make_under(const fs::path& parent) {
    const fs::path group = parent / ("velmar-program-" + store::new_uuid());
    std::error_code ec;
    if (!fs::create_directory(group, ec) || ec) return false;
    group_ = group;
    if (!write(group_ / "pids.max", std::to_string(kPidsLimit))) drop();
    return ready();
  }
  void drop() {
    if (group_.empty()) return;
    // Whatever is left in it ends first, where the kernel offers that.
    (void)write(group_ / "cgroup.kill", "1");
    // The members are gone once the child was reaped; a late exit may lag.
    for (int i = 0; i < 100 && ::rmdir(group_.c_str()) != 0 && errno == EBUSY; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    group_.clear();
  }
  fs::path group_;
};

// A user other than root is bounded inside the sandbox too: the program
// starts under prlimit, which sets RLIMIT_NPROC after bubblewrap made the
// sandbox's own user namespace. There the kernel counts only the tasks of
// that namespace, so the user's other processes leave the program its whole
// share, and a program cannot raise the hard limit back. Set outside, the
// same limit would count every task of the user on the machine. Root is
// exempt from the limit wherever it is set.
std::optional<fs::path> find_process_limiter() {
  if (::geteuid() == 0) return std::nullopt;
  // Searched only in system folders the sandbox sees read-only.
  return platform::find_program("prlimit", "/usr/bin:/bin");
}

// The limit, never above a hard limit the user already has (which the
// program could not be given).
rlim_t process_limit() {
  rlimit current{};
  const rlim_t wanted = kPidsLimit;
  if (::getrlimit(RLIMIT_NPROC, &current) != 0 || current.rlim_max == RLIM_INFINITY) return wanted;
  return std::min(wanted, current.rlim_max);
}

// ---- the call's private temporary folder ----------------------------------

class ProgramTempFolder {
 public:
  ~ProgramTempFolder() { release(); }
  Result<void> create(const ProgramPolicy& policy) {
    const fs::path parent = policy.root / std::string(platform::kProgramTempFolder);
    std::error_code ec;
    const std::string id = store::new_uuid();
    const fs::path folder = parent / id;
    if (!fs::create_directory(folder, ec) || ec) return fail("Cannot prepare program temporary files");
    parent_ = parent;
    folder_ = folder;
    std::ofstream marker(folder / std::string(platform::kTempOwnerMarker), std::ios::binary | std::ios::trunc);
    marker << utf8_lossy(policy.home.string());
    marker.close();
    if (!marker) return fail("Cannot mark program temporary files");
    return {};
  }
  const fs::path& folder() const { return folder_; }
  void release() {
    if (folder_.empty()) return;
    std::error_code ec;
    fs::remove_all(folder_, ec);
    fs::remove(parent_, ec);  // only when empty
    folder_.clear();
  }

 private:
  fs::path parent_, folder_;
};

// ---- the sandbox command --------------------------------------------------

bool under(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

std::vector<std::string> sandbox_arguments(const ProgramPolicy& policy, const ApprovedProgram& program,
                                           const std::vector<std::string>& args,
                                           const std::optional<fs::path>& limiter) {
  std::vector<std::string> a = {"--unshare-all", "--die-with-parent", "--new-session", "--cap-drop", "ALL"};
  for (std::string_view folder : kSystemFolders) {
    if (is_real_dir(fs::path(folder))) a.insert(a.end(), {"--ro-bind", std::string(folder), std::string(folder)});
  }
  for (std::string_view link : kSystemLinks) {
    std::error_code ec;
    const fs::path path(link);
    const auto type = fs::symlink_status(path, ec).type();
    if (type == fs::file_type::symlink) {
      a.insert(a.end(), {"--symlink", fs::read_symlink(path, ec).string(), std::string(link)});
    } else if (type == fs::file_type::directory) {
      a.insert(a.end(), {"--ro-bind", std::string(link), std::string(link)});
    }
  }
  a.insert(a.end(), {"--dev", "/dev", "--proc", "/proc", "--tmpfs", "/tmp", "--tmpfs", "/var/tmp"});
  // The approved programs' own folders, read-only, when the system ones do not hold them.
  std::set<fs::path> bound;
  for (const fs::path& folder : program_search_folders(policy)) {
    bool system = false;
    for (std::string_view s : kSystemFolders) system = system || under(folder, fs::path(s));
    if (!system && bound.insert(folder).second) a.insert(a.end(), {"--ro-bind-try", folder.string(), folder.string()});
  }
  a.insert(a.end(), {"--bind", policy.home.string(), policy.home.string()});
  // What marks and holds the policy stays out of the program's reach.
  std::vector<fs::path> fixed = {policy.home / std::string(platform::kPolicyOwnerMarker),
                                 policy.home / std::string(platform::kPolicyLockFile)};
  if (policy.source) fixed.push_back(*policy.source);
  a.insert(a.end(), {"--bind", policy.root.string(), policy.root.string()});
  for (std::string_view name : kProtectedPaths) fixed.push_back(policy.root / std::string(name));
  for (const fs::path& path : fixed) {
    std::error_code ec;
    const auto type = fs::symlink_status(path, ec).type();
    if (type != fs::file_type::regular && type != fs::file_type::directory) continue;
    if (!under(path, policy.home) && !under(path, policy.root)) continue;
    a.insert(a.end(), {"--ro-bind", path.string(), path.string()});
  }
  a.insert(a.end(), {"--chdir", policy.root.string(), "--"});
  if (limiter) a.insert(a.end(), {limiter->string(), fmt::format("--nproc={}", process_limit()), "--"});
  a.push_back(program.exe);
  a.insert(a.end(), program.prefix.begin(), program.prefix.end());
  a.insert(a.end(), args.begin(), args.end());
  return a;
}

Result<platform::Environment> sandbox_environment(const ProgramPolicy& policy, const fs::path& temp) {
  platform::Environment env;
  const std::string home = policy.home.string();
  env["HOME"] = home;
  env["CODEX_HOME"] = home;
  env["TMPDIR"] = env["TEMP"] = env["TMP"] = temp.string();
  env["NODE_OPTIONS"] = "--preserve-symlinks --preserve-symlinks-main";
  env["LANG"] = "C.UTF-8";
  std::string path;
  for (const fs::path& folder : program_search_folders(policy)) {
    if (folder.string().find(':') != std::string::npos) return fail("Invalid program path");
    path += folder.string() + ":";
  }
  env["PATH"] = path + std::string(kSystemPath);
  return env;
}

struct ReaderSlot {
  std::optional<Result<CapturedOutput>> result;
  std::thread thread;
};

bool start_reader(ReaderSlot& slot, int fd) {
  auto thread = start_thread("reading an approved program's output",
                             [&slot, fd] { slot.result = read_capped_program_output(fd); });
  if (!thread) {
    ::close(fd);
    return false;
  }
  slot.thread = std::move(*thread);
  return true;
}

bool child_ended(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT: the child stays a zombie, so its group id cannot be reused
  // before the group is killed below.
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == pid;
}

}  // namespace

Result<CapturedOutput> read_capped_program_output(int fd) {
  CapturedOutput out;
  std::string kept;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return fail(std::error_code(err, std::generic_category()).message());
    }
    if (n == 0) break;
    const size_t room = kProgramOutputLimit - kept.size();
    const size_t take = std::min(room, static_cast<size_t>(n));
    kept.append(chunk, take);
    if (take < static_cast<size_t>(n)) out.truncated = true;
  }
  ::close(fd);
  out.text = utf8_lossy(kept);
  return out;
}

void record_protected_tree(const fs::path& path, ProtectedSnapshot& snapshot) {
  if (snapshot.size() >= kSnapshotFiles) return;
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec) return;
  if (status.type() == fs::file_type::directory) {
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) record_protected_tree(entry, snapshot);
    return;
  }
  const uintmax_t size = fs::file_size(path, ec);
  if (!ec && size > kSnapshotFileBytes) {
    // Too large to keep, but never unseen: a new one is removed on undo.
    snapshot.emplace(path, std::nullopt);
    return;
  }
  // Reading follows a link; what cannot be read (a link to a folder too) is skipped.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::string contents;
  char chunk[65'536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || contents.size() + static_cast<size_t>(n) > kSnapshotFileBytes) {
      ::close(fd);
      if (n > 0) snapshot.emplace(path, std::nullopt);
      return;
    }
    if (n == 0) break;
    contents.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  snapshot.emplace(path, std::move(contents));
}

ProtectedSnapshot snapshot_protected_paths(const fs::path& root) {
  ProtectedSnapshot snapshot;
  for (std::string_view name : kProtectedPaths) record_protected_tree(root / std::string(name), snapshot);
  return snapshot;
}

namespace {

// Replaces links between the root and the path by real folders, so that a
// restored file always lands inside the work folder.
void make_real_parents(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  fs::path at = root;
  const fs::path relative = path.lexically_relative(root);
  for (auto it = relative.begin(); it != relative.end(); ++it) {
    if (std::next(it) == relative.end()) break;
    at /= *it;
    const auto type = fs::symlink_status(at, ec).type();
    if (type == fs::file_type::directory) continue;
    if (type != fs::file_type::not_found) fs::remove(at, ec);
    fs::create_directory(at, ec);
  }
}

void restore_file(const fs::path& root, const fs::path& path, const std::string& contents) {
  make_real_parents(root, path);
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() != fs::file_type::regular) fs::remove_all(path, ec);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace

std::vector<std::string> undo_protected_path_changes(const fs::path& root, const ProtectedSnapshot& before) {
  const ProtectedSnapshot after = snapshot_protected_paths(root);
  std::vector<std::string> changed;
  auto relative = [&](const fs::path& path) { return utf8_lossy(path.lexically_relative(root).string()); };
  for (const auto& [path, contents] : after) {
    auto old = before.find(path);
    if (old != before.end() && old->second == contents) continue;
    changed.push_back(relative(path));
    if (old != before.end() && old->second) {
      restore_file(root, path, *old->second);
    } else if (old == before.end()) {
      std::error_code ec;
      fs::remove(path, ec);
    }
  }
  for (const auto& [path, contents] : before) {
    if (after.contains(path)) continue;
    changed.push_back(relative(path));
    if (contents) restore_file(root, path, *contents);
  }
  return changed;
}

std::vector<fs::path> program_search_folders(const ProgramPolicy& policy) {
  std::vector<fs::path> folders;
  for (const auto& [name, program] : policy.programs) {
    const fs::path exe(program.exe);
    if (exe.has_parent_path() && exe.parent_path() != exe) folders.push_back(exe.parent_path());
  }
  return folders;
}

std::optional<std::string> sandbox_unavailable_reason() {
  static std::once_flag once;
  static std::optional<std::string> reason;
  std::call_once(once, [] {
    auto bwrap = find_bwrap();
    if (!bwrap) {
      reason = "Isolated folder program execution needs bubblewrap (bwrap), which is not installed";
      return;
    }
    platform::ProcessSpec probe{.program = bwrap->string(),
                                .args = {"--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "--", "/bin/true"},
                                .environment = platform::Environment{},
                                .timeout = std::chrono::seconds(10)};
    auto ran = platform::run_process(probe);
    if (!ran || !ran->succeeded()) {
      reason = "Isolated folder program execution is unavailable: this system refuses the sandbox's namespaces";
    }
  });
  return reason;
}

bool program_pids_limit_available() {
  PidsCgroup probe;
  return probe.ready();
}

json work_program_status_report(const fs::path&) {
  auto reason = sandbox_unavailable_reason();
  return json{{"available", !reason.has_value()}, {"error", reason.value_or("")}};
}

Result<fs::path> resolve_approved_program(std::string_view program) {
  const std::string text(program);
  if (text.empty() || text.find('\0') != std::string::npos) return fail("Choose a program");
  std::optional<fs::path> found;
  if (text.find('/') != std::string::npos) {
    found = fs::path(text);
  } else {
    found = platform::find_program_on_path(text, std::string(kSystemPath));
  }
  if (!found) return fail("Program not found");
  auto canonical = platform::canonical_program_path(*found);
  if (!canonical) return fail("Program not found");
  std::error_code ec;
  if (!fs::is_regular_file(*canonical, ec) || ::access(canonical->c_str(), X_OK) != 0) {
    return fail("This file is not a program");
  }
  return *canonical;
}

Result<PreparedProgramPolicy> prepare_program_policy(const fs::path& data, const fs::path& work_folder,
                                                     const std::map<std::string, ApprovedProgram>& programs) {
  VELMAR_TRY(root, platform::canonical_program_path(work_folder));
  json listed = json::object();
  for (const auto& [name, program] : programs) {
    VELMAR_TRY(exe, platform::canonical_program_path(program.exe));
    listed[name] = json{{"exe", exe->string()}, {"prefix", program.prefix}};
  }
  std::error_code ec;
  const fs::path folder = data / "work-programs" / store::new_uuid();
  fs::create_directories(folder, ec);
  if (ec) return fail("Cannot prepare the program policy");
  auto lifetime = platform::hold_program_policy(folder);
  if (!lifetime) {
    fs::remove_all(folder, ec);
    return std::unexpected(lifetime.error());
  }
  // Its retirement removes what a call that never ended left in the work folder.
  if (!platform::write_policy_work_root(lifetime->folder(), *root)) {
    return fail("Cannot prepare the program policy");  // the lifetime retires the folder
  }
  const fs::path file = lifetime->folder() / "policy.json";
  const std::string text =
      json{{"root", root->string()}, {"home", lifetime->folder().string()}, {"codex", ""}, {"programs", listed}}.dump();
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) ::close(fd);
  if (!written) return fail("Cannot prepare the program policy");  // the lifetime retires the folder
  return PreparedProgramPolicy{file, std::move(*lifetime)};
}

namespace {

// One call as the agent asked for it, checked before anything runs.
struct ProgramCall {
  std::string program;
  std::vector<std::string> args;
  int timeout = kDefaultTimeout;
};

Result<ProgramCall> read_program_call(const json& arguments) {
  auto member = [&](const char* key) -> const json* {
    if (!arguments.is_object()) return nullptr;
    auto it = arguments.find(key);
    return it == arguments.end() ? nullptr : &*it;
  };
  ProgramCall call;
  const json* program_name = member("program");
  if (!program_name || !program_name->is_string()) return fail("Choose an approved program");
  const json* args_value = member("args");
  if (!args_value || !args_value->is_array()) return fail("Program arguments must be an array");
  if (args_value->size() > kMaxArguments) return fail("Too many program arguments");
  size_t total = 0;
  for (const json& item : *args_value) {
    if (!item.is_string() || item.get_ref<const std::string&>().find('\0') != std::string::npos) {
      return fail("Invalid program argument");
    }
    total += item.get_ref<const std::string&>().size();
    call.args.push_back(item.get<std::string>());
  }
  if (total > kMaxArgumentBytes) return fail("Program arguments are too long");
  if (const json* t = member("timeoutSeconds")) {
    if (!t->is_number_integer() || t->get<long long>() < 1 || t->get<long long>() > 300) {
      return fail("Timeout must be between 1 and 300 seconds");
    }
    call.timeout = static_cast<int>(t->get<long long>());
  }
  call.program = program_name->get<std::string>();
  return call;
}

// The private temporary directory lives inside the work folder, never through a link out of it.
Result<void> prepare_program_temp_parent(const ProgramPolicy& policy, const fs::path& root) {
  std::error_code ec;
  const fs::path temp_parent = policy.root / std::string(platform::kProgramTempFolder);
  fs::create_directory(temp_parent, ec);
  if (ec) return fail("Cannot prepare the program's private temporary directory");
  auto real_temp = platform::canonical_program_path(temp_parent);
  if (!real_temp || !under(*real_temp, root)) return fail("Program temporary directory is outside its work folder");
  return {};
}

// The program starts inside its own pids cgroup where one can be made; the
// cgroup stays with the caller until the program has ended.
Result<platform::ChildProcess> spawn_contained(platform::ProcessSpec spec, const PidsCgroup& pids) {
  pids.contain(spec);
  auto spawned = platform::spawn_process(spec);
  if (!spawned) return fail("Cannot start native program sandbox; execution refused");
  platform::ChildProcess child = std::move(*spawned);
  if (child.pid() <= 0) {
    child.terminate_group(std::chrono::milliseconds(0));
    return fail("Cannot contain CLI process; execution refused");
  }
  return child;
}

struct ProgramOutcome {
  int status = 0;
  bool timed_out = false;
  bool cancelled = false;
  CapturedOutput out, err;
};

// Reads both pipes while the program runs, up to its time limit or a stop.
Result<ProgramOutcome> collect_program_run(platform::ChildProcess& owned, int timeout, const std::stop_token& stop) {
  owned.close_stdin();
  const int out_fd = owned.stdout_fd() < 0 ? -1 : ::dup(owned.stdout_fd());
  const int err_fd = owned.stderr_fd() < 0 ? -1 : ::dup(owned.stderr_fd());
  if (out_fd < 0 || err_fd < 0) {
    if (out_fd >= 0) ::close(out_fd);
    if (err_fd >= 0) ::close(err_fd);
    owned.terminate_group(std::chrono::milliseconds(0));
    return fail(out_fd < 0 ? "Sandbox output unavailable" : "Sandbox errors unavailable");
  }
  ReaderSlot out_reader, err_reader;
  const bool out_started = start_reader(out_reader, out_fd);
  const bool err_started = out_started ? start_reader(err_reader, err_fd) : (::close(err_fd), false);
  if (!out_started || !err_started) {
    ::kill(-owned.pid(), SIGKILL);
    ::kill(owned.pid(), SIGKILL);
    owned.wait();
    if (out_reader.thread.joinable()) out_reader.thread.join();
    return fail(out_started ? "Cannot collect program errors" : "Cannot collect program output");
  }

  ProgramOutcome outcome;
  const auto start = std::chrono::steady_clock::now();
  while (!child_ended(owned.pid())) {
    if (stop.stop_requested()) {
      outcome.cancelled = true;
      break;
    }
    if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(timeout)) {
      outcome.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // Whatever the program left behind in its group goes with it.
  ::kill(-owned.pid(), SIGKILL);
  ::kill(owned.pid(), SIGKILL);
  outcome.status = owned.wait();
  out_reader.thread.join();
  err_reader.thread.join();
  if (!out_reader.result) return fail("Cannot collect program output");
  if (!err_reader.result) return fail("Cannot collect program errors");
  if (!*out_reader.result) return fail("Cannot read program output");
  if (!*err_reader.result) return fail("Cannot read program errors");
  outcome.out = std::move(**out_reader.result);
  outcome.err = std::move(**err_reader.result);
  return outcome;
}

json program_result(const ProgramOutcome& outcome, const std::vector<std::string>& reverted) {
  json result = {{"exitCode", nullptr},
                 {"network", false},
                 {"sandbox", "bubblewrap"},
                 {"stderr", outcome.err.text},
                 {"stdout", outcome.out.text},
                 {"timedOut", outcome.timed_out},
                 {"truncated", outcome.out.truncated || outcome.err.truncated}};
  if (!outcome.timed_out && WIFEXITED(outcome.status)) result["exitCode"] = WEXITSTATUS(outcome.status);
  if (!reverted.empty()) {
    std::string named;
    for (size_t i = 0; i < reverted.size() && i < kRevertedNamed; ++i) {
      if (i) named += ", ";
      named += reverted[i];
    }
    result["reverted"] = "Changes to files that run by themselves were undone: " + named;
  }
  return result;
}

}  // namespace

Result<json> execute_approved_program(const ProgramPolicy& policy, const json& arguments, std::stop_token stop) {
  VELMAR_TRY(call, read_program_call(arguments));
  auto program = policy.programs.find(call->program);
  if (program == policy.programs.end()) return fail("This program was not approved for this run");

  const ProtectedSnapshot before = snapshot_protected_paths(policy.root);
  VELMAR_TRY(root, platform::canonical_program_path(policy.root));
  if (*root != policy.root) return fail("A sandbox path changed; start a new run");
  VELMAR_TRY(exe, platform::canonical_program_path(program->second.exe));
  if (*exe != fs::path(program->second.exe)) return fail("A sandbox path changed; start a new run");

  // Never unconfined: without a working sandbox the call is refused.
  if (auto reason = sandbox_unavailable_reason()) return fail(*reason + "; execution refused");
  auto bwrap = find_bwrap();
  if (!bwrap) return fail("Cannot start native program sandbox; execution refused");
  VELMAR_TRY_VOID(prepare_program_temp_parent(policy, *root));

  ProgramTempFolder temp;
  VELMAR_TRY_VOID(temp.create(policy));
  VELMAR_TRY(env, sandbox_environment(policy, temp.folder()));

  PidsCgroup pids;
  const std::optional<fs::path> limiter = find_process_limiter();
  if (!limiter && ::geteuid() != 0 && !pids.ready()) {
    return fail("Cannot limit the program's processes (prlimit is missing); execution refused");
  }
  platform::ProcessSpec spec{.program = bwrap->string(),
                             .args = sandbox_arguments(policy, program->second, call->args, limiter),
                             .environment = std::move(*env),
                             .working_directory = policy.root,
                             .timeout = std::chrono::seconds(call->timeout)};
  VELMAR_TRY(child, spawn_contained(std::move(spec), pids));
  VELMAR_TRY(outcome, collect_program_run(*child, call->timeout, stop));
  if (pids.ready() && WIFEXITED(outcome->status) && WEXITSTATUS(outcome->status) == 125 &&
      outcome->err.text == std::string(kCgroupEntryFailed) + "\n")
    return fail("Cannot contain CLI process; execution refused");
  const std::vector<std::string> reverted = undo_protected_path_changes(policy.root, before);
  if (outcome->cancelled) return fail("The call was cancelled");
  return program_result(*outcome, reverted);
}

}  // namespace velmar::workfolders
