/*
 * Turns a project name and a path chosen by an agent into a real path inside that project, and
 * opens files there by descriptor. A path goes from resolve_project_path through
 * resolve_project_root, which finds the project's real folder, to resolve_inside_root, which
 * checks it both before and after links are resolved. Opening is a separate step that starts again
 * at the real root and follows no link, so it needs the resolved path, not the one the agent
 * wrote. The name tests look only at the text of path components and never touch the disk.
 */
#include "tools/project_paths.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/text.h"

namespace velmar::tools {

namespace fs = std::filesystem;

// The self-test matters: without it, moving an object into itself would close its descriptor and
// then keep the closed number.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Dropping empty parts makes "/a/b/" and "/a/b" give the same list: "/", "a", "b".
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    const std::string& s = part.native();
    if (s.empty()) continue;  // trailing separator
    out.push_back(s);
  }
  return out;
}

bool is_normal_component(const std::string& s) { return !s.empty() && s != "." && s != ".." && s != "/"; }

}  // namespace

// Whole names are compared, so "/a/bc" does not lie under "/a/b" although the text begins alike. A
// ".." is compared as an ordinary name, so the answer tells the real location only for canonical
// paths.
bool lies_under(const fs::path& path, const fs::path& base) {
  auto p = components(path);
  auto b = components(base);
  if (b.size() > p.size()) return false;
  for (size_t i = 0; i < b.size(); ++i) {
    if (p[i] != b[i]) return false;
  }
  return true;
}

// Equal paths give an empty result, which open_beneath takes as the folder itself.
fs::path relative_below(const fs::path& path, const fs::path& base) {
  auto p = components(path);
  size_t skip = components(base).size();
  fs::path out;
  for (size_t i = skip; i < p.size(); ++i) out /= p[i];
  return out;
}

std::optional<fs::path> canonicalize(const fs::path& path) {
  // realpath reads a C string, so a NUL would cut the path short and some other path would be
  // resolved.
  if (path.native().find('\0') != std::string::npos) return std::nullopt;
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return fs::path(buffer);
}

// Compares a plain form of the name, with trailing dots and spaces dropped and ASCII letters
// lowered: "ID_RSA. " becomes "id_rsa" and is protected. A colon anywhere is enough, and the
// ".env" prefix also covers names such as ".env.local".
bool is_protected_component(std::string_view raw) {
  std::string name = utf8_lossy(raw);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (name.find(':') != std::string::npos) return true;
  if (name.starts_with(".env")) return true;
  static constexpr std::array<std::string_view, 18> kExact = {
      ".git",     ".ssh",    ".aws",      ".azure",    ".codex",     ".gnupg",      ".npmrc",
      ".netrc",   "id_rsa",  "id_dsa",    ".claude",   ".gemini",    ".pypirc",     "id_ecdsa",
      "auth.json", "id_ed25519", "credentials", "credentials.json"};
  for (auto e : kExact) {
    if (name == e) return true;
  }
  // A name that is nothing but the extension, such as ".key", counts too.
  for (std::string_view ext : {".pem", ".key", ".pfx", ".p12"}) {
    if (name.size() >= 4 && name.ends_with(ext)) return true;
  }
  return false;
}

// One protected component is enough, so a file in ".ssh" is caught through its folder whatever its
// own name is.
bool is_protected_file_name(const fs::path& path) {
  for (const auto& part : path) {
    const std::string& s = part.native();
    if (!is_normal_component(s)) continue;
    if (is_protected_component(s)) return true;
  }
  return false;
}

// Unlike the protected names, these match exactly and with case: "build" is skipped, "Build" is
// not.
bool is_skipped_entry_name(std::string_view name) {
  if (!is_valid_utf8(name)) return false;
  static constexpr std::array<std::string_view, 10> kSkipped = {
      "dist", "venv", "build", ".next", ".venv", "target", "__pycache__", "node_modules", ".velmar-source",
      ".velmar-protect"};
  for (auto s : kSkipped) {
    if (name == s) return true;
  }
  return false;
}

// The name must equal an entry of the scope byte for byte before it reaches the file system. Base
// and project are both made canonical, because a base that is itself reached through a link would
// otherwise not match the real paths of its projects.
Result<fs::path> resolve_project_root(const ProjectToolScope& scope, const std::string& name) {
  bool found = false;
  for (const auto& allowed : scope.allowed_project_names) {
    if (allowed == name) {
      found = true;
      break;
    }
  }
  if (!found) return fail(fmt::format("{} is not one of the folders the user opened to agents", name));
  if (!is_single_name(name)) return fail("A project is named by its own folder name");
  auto canonical = canonicalize(scope.base_folder / name);
  auto base = canonicalize(scope.base_folder);
  if (!canonical || !base) return fail("Project folder is unavailable");
  // The folder itself, not what a link in the base leads to elsewhere.
  if (*canonical == *base || !lies_under(*canonical, *base)) return fail("Project folder is unavailable");
  // The whole real path is tested, the base folder's own components included, so a base below a
  // folder such as ".aws" makes all its projects unavailable.
  if (is_protected_file_name(fs::path(name)) || is_protected_file_name(*canonical)) {
    return fail("Credential and configuration folders are not source folders");
  }
  return *canonical;
}

Result<fs::path> resolve_project_path(const ProjectToolScope& scope, const std::string& name,
                                      const std::string& relative) {
  auto root = resolve_project_root(scope, name);
  if (!root) return root;
  if (relative.find('\0') != std::string::npos) return fail("Use a path inside the project");
  // Leading slashes and backslashes are dropped, so "/src/a.c" means "src/a.c" in the project.
  // Left in place, a leading "/" would make `rest` absolute, and `*root / rest` would discard the
  // root.
  size_t start = 0;
  while (start < relative.size() && (relative[start] == '/' || relative[start] == '\\')) ++start;
  fs::path rest(relative.substr(start));
  for (const auto& part : rest) {
    const std::string& s = part.native();
    if (s.empty() || s == ".") continue;
    // A ".." is refused even where it would stay inside, as in "a/../b".
    if (s == ".." || s == "/") return fail("Use a path inside the project");
  }
  return resolve_inside_root(*root, *root / rest);
}

// `root` must be a real path, since the result of realpath is compared with it. The names are
// tested as asked for and again as resolved: a link "notes" that leads to ".env" passes the first
// test and fails the second. A candidate that does not exist is an error.
Result<fs::path> resolve_inside_root(const fs::path& root, const fs::path& candidate) {
  if (!lies_under(candidate, root)) return fail("This path leads outside the project");
  if (is_protected_file_name(relative_below(candidate, root))) {
    return fail("Credential files are not available through source tools");
  }
  auto canonical = canonicalize(candidate);
  if (!canonical) return fail("Source path is unavailable");
  if (!lies_under(*canonical, root)) return fail("This path leads outside the project");
  if (is_protected_file_name(relative_below(*canonical, root))) {
    return fail("Credential files are not available through source tools");
  }
  // Limited to regular files, because a folder commonly has a link count above one without having
  // a second name.
  struct stat st {};
  if (::stat(canonical->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    VELMAR_TRY(identity, check_source_file_identity(root, *canonical));
  }
  return *canonical;
}

Result<void> check_source_file_identity(const fs::path& root, const fs::path& canonical) {
  auto folder = open_real_folder(root);
  if (!folder) return fail("Source file is unavailable");
  // O_PATH is enough for fstat and does not open the contents, so the file need not be readable
  // here.
  UniqueFd fd(open_beneath(folder->get(), relative_below(canonical, root).native(), O_PATH));
  if (!fd) return fail("Source file is unavailable");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail("Cannot verify the source file identity");
  // A second hard link may be a name outside the project or a protected one, and the path cannot
  // show that.
  if (st.st_nlink > 1) return fail("Hard-linked files are not available through source tools");
  return {};
}

bool is_single_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

namespace {

// Kernels without openat2 (or where a filter refuses it): the same walk one
// name at a time, each opened without following a link.
int open_one_by_one(int folder, const std::string& relative, int flags, mode_t mode) {
  std::vector<std::string> names;
  for (const auto& part : fs::path(relative)) {
    const std::string& s = part.native();
    if (s.empty() || s == ".") continue;
    if (s == ".." || s == "/") {
      // The same errno that openat2 sets when a path would leave the folder, so callers see one
      // behaviour on both routes.
      errno = EXDEV;
      return -1;
    }
    names.push_back(s);
  }
  if (names.empty()) return ::openat(folder, ".", flags | O_CLOEXEC, mode);
  // `current` owns the folder that `at` refers to. Each parent is closed only when the next folder
  // has been opened from it; `folder` stays the caller's and is never closed here.
  UniqueFd current;
  int at = folder;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    UniqueFd next(::openat(at, names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return -1;
    current = std::move(next);
    at = current.get();
  }
  return ::openat(at, names.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

}  // namespace

int open_beneath(int folder, const std::string& relative, int flags, mode_t mode) {
  if (relative.find('\0') != std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  const std::string path = relative.empty() ? std::string(".") : relative;
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // openat2 rejects a nonzero mode when nothing is to be created.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  // Just these two errors lead to the fallback. Others, such as ELOOP or EXDEV, are the kernel's
  // refusal of this path and are final.
  if (errno != ENOSYS && errno != EPERM) return -1;
  return open_one_by_one(folder, path, flags, mode);
}

Result<UniqueFd> open_real_folder(const fs::path& real) {
  if (!real.is_absolute()) return fail("Folder is unavailable");
  // A real path holds no link, so it opens from "/" with none followed: a
  // component swapped for a link meanwhile is refused.
  UniqueFd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!top) return fail("Folder is unavailable");
  // relative_path drops the leading "/", which RESOLVE_BENEATH would refuse. For "/" itself the
  // rest is empty and opens the top folder again.
  UniqueFd fd(open_beneath(top.get(), real.relative_path().native(), O_PATH | O_DIRECTORY));
  if (!fd) return fail("Folder is unavailable");
  return fd;
}

Result<OpenedFile> open_regular_beneath(int folder, const std::string& relative) {
  OpenedFile file;
  // Non-blocking so that a swapped-in pipe cannot stall the server; reads of a
  // regular file are unaffected.
  file.fd = UniqueFd(open_beneath(folder, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!file.fd) return fail("File not found");
  // Taken from the descriptor, so it describes the file that will be read even if the name is
  // given to another file meanwhile.
  if (::fstat(file.fd.get(), &file.status) != 0) return fail("Cannot inspect the file");
  if (!S_ISREG(file.status.st_mode)) return fail("File not found");
  if (file.status.st_nlink > 1) return fail("Hard-linked files are not available through source tools");
  return file;
}

Result<OpenedFile> open_source_file(const fs::path& root, const fs::path& canonical) {
  if (!lies_under(canonical, root)) return fail("This path leads outside the project");
  auto folder = open_real_folder(root);
  if (!folder) return fail("File not found");
  OpenedFile file;
  file.fd = UniqueFd(open_beneath(folder->get(), relative_below(canonical, root).native(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!file.fd) return fail("File not found");
  if (::fstat(file.fd.get(), &file.status) != 0) return fail("Cannot inspect the file");
  if (S_ISREG(file.status.st_mode) && file.status.st_nlink > 1) {
    return fail("Hard-linked files are not available through source tools");
  }
  return file;
}

ProjectToolScope parse_project_tool_scope(const std::string& base_bytes, const std::string& allowed_names,
                                          const std::string& target) {
  ProjectToolScope scope;
  scope.base_folder = std::filesystem::path(base_bytes);
  size_t start = 0;
  // For "a||b" the pieces are [0,1), the empty [2,2), which is dropped, and [3,4). The last piece
  // sets `start` to 5, past the size of 4, which ends the loop; an empty string yields no names.
  while (start <= allowed_names.size()) {
    size_t end = allowed_names.find('|', start);
    if (end == std::string::npos) end = allowed_names.size();
    if (end > start) scope.allowed_project_names.push_back(allowed_names.substr(start, end - start));
    start = end + 1;
  }
  if (!target.empty() && target != "-") scope.target_work_folder = std::filesystem::path(target);
  return scope;
}

}  // namespace velmar::tools
