#include "tools/project_copy.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/text.h"
#include "tools/project_tools.h"

namespace velmar::tools {

namespace fs = std::filesystem;
using nlohmann::json;

std::string staged_file_name() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6] = {};
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  std::string name = ".tmp";
  for (unsigned char b : bytes) name += kAlphabet[b % 62];
  return name;
}

Result<fs::path> prepare_copy_directory(const fs::path& destination, const std::string& relative_file) {
  fs::path current = destination;
  fs::path parent = fs::path(relative_file).parent_path();
  for (const auto& part : parent) {
    const std::string& s = part.native();
    if (s.empty() || s == "." || s == ".." || s == "/") return fail("Invalid copy destination");
    fs::path next = current / s;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT) return fail("Cannot inspect the copy directory");
      if (::mkdir(next.c_str(), 0777) != 0 && errno != EEXIST) return fail("Cannot create the copy directory");
    }
    auto canonical = canonicalize(next);
    if (!canonical) return fail("The copy directory is unavailable");
    struct stat cs {};
    if (::stat(canonical->c_str(), &cs) != 0 || !S_ISDIR(cs.st_mode) || !lies_under(*canonical, destination)) {
      return fail("The copy directory resolves outside the work folder");
    }
    current = *canonical;
  }
  return current;
}

Result<void> check_source_note(const fs::path& destination, const fs::path& note, const fs::path& project) {
  auto canonical = canonicalize(note);
  if (!canonical) return fail("The source note is unavailable");
  struct stat st {};
  if (!lies_under(*canonical, destination) || ::stat(canonical->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail("The existing source note leads outside the work folder");
  }
  // One descriptor for the identity check and the read.
  UniqueFd fd(::open(canonical->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd) return fail("Source file is unavailable");
  struct stat fst {};
  if (::fstat(fd.get(), &fst) != 0) return fail("Cannot verify the source file identity");
  if (!S_ISREG(fst.st_mode)) return fail("The existing source note leads outside the work folder");
  if (fst.st_nlink > 1) return fail("Hard-linked files are not available through source tools");
  auto content = read_text_fd_limited(fd.get(), 65'536);
  if (!content) return std::unexpected(content.error());
  if (*content != utf8_lossy(project.native())) {
    return fail("The work folder already contains a different source note; existing files were kept");
  }
  return {};
}

Result<PublishOutcome> publish_without_overwrite(const fs::path& staged, const fs::path& final_path) {
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) == 0) {
    return PublishOutcome::published;
  }
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // File systems without the flag: a hard link never replaces either.
    if (::link(staged.c_str(), final_path.c_str()) == 0) {
      ::unlink(staged.c_str());
      return PublishOutcome::published;
    }
    err = errno;
  }
  ::unlink(staged.c_str());
  if (err == EEXIST) return PublishOutcome::already_existed;
  return fail("Cannot publish the copied file; existing files were kept");
}

namespace {

// Creates a new owner-only file next to where it will be published.
Result<std::pair<UniqueFd, fs::path>> create_staged(const fs::path& folder) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path path = folder / staged_file_name();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return std::pair<UniqueFd, fs::path>(UniqueFd(fd), path);
    if (errno != EEXIST) break;
  }
  return fail("stage");
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool copy_fd(int from, int to) {
  char chunk[1 << 16];
  for (;;) {
    ssize_t n = ::read(from, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!write_all(to, chunk, static_cast<size_t>(n))) return false;
  }
}

std::string subfolder_name(const fs::path& project) {
  std::string name = utf8_lossy(project.filename().native());
  if (name.empty()) name = "project";
  std::string out;
  int32_t i = 0;
  const int32_t length = static_cast<int32_t>(name.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c == '-' || c == '_' || c == '.' || (c >= 0 && u_isalnum(c))) {
      out.append(name, static_cast<size_t>(start), static_cast<size_t>(i - start));
    } else {
      out += '-';
    }
  }
  while (!out.empty() && out.front() == '.') out.erase(out.begin());
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

bool exists_no_follow(const fs::path& path, int& error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  error = errno;
  return false;
}

}  // namespace

Result<std::string> copy_project_tool(const ProjectToolScope& scope, const json& arguments) {
  if (!scope.target_work_folder) {
    return fail("Copying needs an agent in a work mode (Works in folder, Asks first or Full auto)");
  }
  const json* project_arg = nullptr;
  if (arguments.is_object()) {
    auto it = arguments.find("project");
    if (it != arguments.end() && it->is_string()) project_arg = &*it;
  }
  if (!project_arg) return fail("Name the project");
  const std::string project = project_arg->get<std::string>();
  auto source = resolve_project_root(scope, project);
  if (!source) return std::unexpected(source.error());
  const fs::path& P = *source;

  auto work = canonicalize(*scope.target_work_folder);
  if (!work) return fail("The work folder is unavailable");
  auto base = canonicalize(scope.base_folder);
  if (!base) return fail("Source folders are unavailable");
  struct stat wst {};
  if (::stat(work->c_str(), &wst) != 0 || !S_ISDIR(wst.st_mode) || lies_under(*work, *base) ||
      lies_under(*base, *work)) {
    return fail("Copy into a separate work folder, outside the source folders");
  }

  fs::path D = *work;
  int err = 0;
  if (exists_no_follow(*work / ".velmar-source", err)) {
    auto note = check_source_note(*work, *work / ".velmar-source", P);
    if (!note && note.error().message.find("different source note") != std::string::npos) {
      std::string name = subfolder_name(P);
      if (name.empty()) {
        return fail("The work folder already contains a different source note; existing files were kept");
      }
      auto folder = prepare_copy_directory(*work, name + "/file");
      if (!folder) return std::unexpected(folder.error());
      auto canonical = canonicalize(*folder);
      if (!canonical) return fail("The work folder is unavailable");
      D = *canonical;
    }
  }

  bool write_note = false;
  fs::path note_path = D / ".velmar-source";
  if (!exists_no_follow(note_path, err)) {
    if (err != ENOENT) return fail("Cannot inspect the existing source note");
    write_note = true;
  } else {
    auto note = check_source_note(D, note_path, P);
    if (!note) return std::unexpected(note.error());
  }

  size_t copied = 0, kept = 0;
  for (const auto& entry : walk_project_files(P, P, 500'000)) {
    const std::string& rel = entry.relative_path;
    auto folder = prepare_copy_directory(D, rel);
    if (!folder) return std::unexpected(folder.error());
    fs::path file_name = fs::path(rel).filename();
    if (file_name.empty()) return fail("Invalid source file name");
    fs::path final_path = *folder / file_name;
    if (exists_no_follow(final_path, err)) {
      ++kept;
      continue;
    }
    if (err != ENOENT) return fail(fmt::format("Cannot inspect {}", utf8_lossy(rel)));
    auto resolved = resolve_inside_root(P, P / rel);
    if (!resolved) return std::unexpected(resolved.error());
    auto input = open_source_file(P, *resolved);
    if (!input || !S_ISREG(input->status.st_mode)) return fail("Cannot open the source file");
    auto staged = create_staged(*folder);
    if (!staged) return fail("Cannot stage the copied file");
    if (!copy_fd(input->fd.get(), staged->first.get()) || ::close(staged->first.release()) != 0) {
      ::unlink(staged->second.c_str());
      return fail(fmt::format("Cannot copy {}", utf8_lossy(rel)));
    }
    auto outcome = publish_without_overwrite(staged->second, final_path);
    if (!outcome) return std::unexpected(outcome.error());
    if (*outcome == PublishOutcome::published) {
      ++copied;
    } else {
      ++kept;
    }
  }

  if (write_note) {
    auto staged = create_staged(D);
    if (!staged) return fail("Cannot stage the source note");
    std::string content = utf8_lossy(P.native());
    if (!write_all(staged->first.get(), content.data(), content.size()) || ::close(staged->first.release()) != 0) {
      ::unlink(staged->second.c_str());
      return fail("Cannot note the source");
    }
    auto outcome = publish_without_overwrite(staged->second, note_path);
    if (!outcome) return std::unexpected(outcome.error());
    if (*outcome == PublishOutcome::already_existed) {
      auto note = check_source_note(D, note_path, P);
      if (!note) return std::unexpected(note.error());
    }
  }

  return fmt::format(
      "Copied {} files from {} into your work folder {} ({} already there were kept). Dependency and build folders "
      "were not copied; install or build them there if needed. The original stays unchanged.",
      copied, project, utf8_lossy(D.native()), kept);
}

}  // namespace velmar::tools
