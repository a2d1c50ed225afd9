/*
 * Copies a project's files into an agent's work folder without replacing what is already there,
 * and leaves a note there naming the source. Each file is written under a temporary name in its
 * destination folder, then published under its real name by a step that refuses to overwrite.
 * Destination folders are created and entered one path component at a time from open descriptors,
 * and the final steps work relative to those. A work folder whose note names another project
 * diverts the copy into a subfolder. The note is written after the files, so a copy that fails
 * midway leaves no new note.
 */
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

namespace {
// Holds the project's path as lossy UTF-8, with no line feed; check_source_note compares the whole
// content.
constexpr const char* kSourceNote = ".velmar-source";
}  // namespace

// Gives ".tmp" plus six letters or digits. If getrandom fails, the bytes not yet filled stay zero
// and each becomes 'a', so uniqueness rests on O_EXCL in create_staged, not on this name.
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

// Creates the folders above relative_file and returns a descriptor of the innermost; the last
// component is never created. "src/a/x.cpp" makes "src" and "src/a", while "x.cpp" has no parent,
// so the loop is skipped and the destination itself is returned.
Result<UniqueFd> prepare_copy_directory(int destination, const std::string& relative_file) {
  // Opening "." yields a descriptor of our own, so the caller's stays open when `current` is
  // replaced.
  UniqueFd current(::openat(destination, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current) return fail("The work folder is unavailable");
  for (const auto& part : fs::path(relative_file).parent_path()) {
    const std::string& s = part.native();
    if (!is_single_name(s)) return fail("Invalid copy destination");
    // EEXIST is also reported for a plain file or a link of that name; the O_DIRECTORY open below
    // sorts those out.
    if (::mkdirat(current.get(), s.c_str(), 0777) != 0 && errno != EEXIST) {
      return fail("Cannot create the copy directory");
    }
    // Entered through no link: a folder swapped for one is refused here,
    // and everything below is created from this descriptor.
    UniqueFd next(open_beneath(current.get(), s, O_PATH | O_DIRECTORY));
    if (!next) return fail("The copy directory resolves outside the work folder");
    current = std::move(next);
  }
  return current;
}

// Succeeds only if the folder's note is a regular file with a single link whose content names this
// project. The wording "different source note" is matched by copy_project_tool to choose a
// subfolder, so the two must change together.
Result<void> check_source_note(int folder, const fs::path& project) {
  // O_NONBLOCK keeps a FIFO of this name from blocking the open; the type is then checked on the
  // descriptor itself.
  UniqueFd fd(open_beneath(folder, kSourceNote, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    if (errno == ENOENT) return fail("The source note is unavailable");
    return fail("The existing source note leads outside the work folder");
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail("Cannot verify the source file identity");
  if (!S_ISREG(st.st_mode)) return fail("The existing source note leads outside the work folder");
  if (st.st_nlink > 1) return fail("Hard-linked files are not available through source tools");
  VELMAR_TRY(content, read_text_fd_limited(fd.get(), 65'536));
  if (*content != utf8_lossy(project.native())) {
    return fail("The work folder already contains a different source note; existing files were kept");
  }
  return {};
}

// Gives the staged file its final name, or removes it: an existing final_name is an outcome, not
// an error. The staged name is unlinked on every path except a successful rename, which has
// already consumed it.
Result<PublishOutcome> publish_without_overwrite(int folder, const std::string& staged, const std::string& final_name) {
  if (::renameat2(folder, staged.c_str(), folder, final_name.c_str(), RENAME_NOREPLACE) == 0) {
    return PublishOutcome::published;
  }
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // File systems without the flag: a hard link never replaces either.
    if (::linkat(folder, staged.c_str(), folder, final_name.c_str(), 0) == 0) {
      ::unlinkat(folder, staged.c_str(), 0);
      return PublishOutcome::published;
    }
    err = errno;
  }
  ::unlinkat(folder, staged.c_str(), 0);
  if (err == EEXIST) return PublishOutcome::already_existed;
  return fail("Cannot publish the copied file; existing files were kept");
}

namespace {

// Creates a new owner-only file in the folder it will be published in.
Result<std::pair<UniqueFd, std::string>> create_staged(int folder) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = staged_file_name();
    int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return std::pair<UniqueFd, std::string>(UniqueFd(fd), name);
    // Only a name collision is worth another try; other errors would recur with a new name.
    if (errno != EEXIST) break;
  }
  return fail("stage");
}

// write may take fewer bytes than offered, so the loop advances by what was accepted.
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

// Turns the project's folder name into one for the work folder: each code point other than a
// letter, digit, '-', '_' or '.' becomes one '-', then dots at both ends are dropped. "Bücher
// (alt)" gives "Bücher--alt-", and "..." gives an empty string, which the caller must handle.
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

// A link counts as existing even when its target is missing. `error` is set only when the result
// is false, and callers must tell ENOENT from a failed lookup.
bool exists_no_follow(int folder, const std::string& name, int& error) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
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
  VELMAR_TRY(source, resolve_project_root(scope, project));
  const fs::path& P = *source;

  auto work = canonicalize(*scope.target_work_folder);
  if (!work) return fail("The work folder is unavailable");
  auto base = canonicalize(scope.base_folder);
  if (!base) return fail("Source folders are unavailable");
  struct stat wst {};
  // Neither folder may lie under the other, otherwise the copy would write among the sources or
  // the sources would sit within the copy's target.
  if (::stat(work->c_str(), &wst) != 0 || !S_ISDIR(wst.st_mode) || lies_under(*work, *base) ||
      lies_under(*base, *work)) {
    return fail("Copy into a separate work folder, outside the source folders");
  }

  auto work_fd = open_real_folder(*work);
  if (!work_fd) return fail("The work folder is unavailable");
  auto source_fd = open_real_folder(P);
  if (!source_fd) return fail("Project folder is unavailable");

  // Every name in the work folder is reached from these descriptors, never
  // by a path that could be swapped for a link on the way.
  UniqueFd D(::fcntl(work_fd->get(), F_DUPFD_CLOEXEC, 0));
  if (!D) return fail("The work folder is unavailable");
  fs::path shown = *work;
  int err = 0;
  if (exists_no_follow(work_fd->get(), kSourceNote, err)) {
    auto note = check_source_note(work_fd->get(), P);
    // Only a note for another project leads to a subfolder. Other failures are not returned here;
    // the check of D below meets them again and reports them.
    if (!note && note.error().message.find("different source note") != std::string::npos) {
      std::string name = subfolder_name(P);
      if (name.empty()) {
        return fail("The work folder already contains a different source note; existing files were kept");
      }
      // "/file" is a placeholder: only the part before it is created.
      VELMAR_TRY(folder, prepare_copy_directory(work_fd->get(), name + "/file"));
      D = std::move(*folder);
      shown = *work / name;
    }
  }

  bool write_note = false;
  if (!exists_no_follow(D.get(), kSourceNote, err)) {
    if (err != ENOENT) return fail("Cannot inspect the existing source note");
    write_note = true;
  } else {
    // After a switch to the subfolder this checks that folder's own note; a mismatch there ends
    // the copy, with no second fallback.
    VELMAR_TRY(note, check_source_note(D.get(), P));
  }

  size_t copied = 0, kept = 0;
  for (const auto& entry : walk_project_files(P, P, 500'000)) {
    const std::string& rel = entry.relative_path;
    VELMAR_TRY(folder, prepare_copy_directory(D.get(), rel));
    const std::string file_name = fs::path(rel).filename().native();
    if (!is_single_name(file_name)) return fail("Invalid source file name");
    // Existing files are skipped before the source is opened, which also lets a repeated call
    // carry on after an interrupted one.
    if (exists_no_follow(folder->get(), file_name, err)) {
      ++kept;
      continue;
    }
    if (err != ENOENT) return fail(fmt::format("Cannot inspect {}", utf8_lossy(rel)));
    VELMAR_TRY(resolved, resolve_inside_root(P, P / rel));
    auto input = open_regular_beneath(source_fd->get(), relative_below(*resolved, P).native());
    if (!input) return fail("Cannot open the source file");
    auto staged = create_staged(folder->get());
    if (!staged) return fail("Cannot stage the copied file");
    // close is checked because some file systems report write errors only then. release() hands
    // the descriptor over first, so UniqueFd does not close it twice.
    if (!copy_fd(input->fd.get(), staged->first.get()) || ::close(staged->first.release()) != 0) {
      ::unlinkat(folder->get(), staged->second.c_str(), 0);
      return fail(fmt::format("Cannot copy {}", utf8_lossy(rel)));
    }
    VELMAR_TRY(outcome, publish_without_overwrite(folder->get(), staged->second, file_name));
    if (*outcome == PublishOutcome::published) {
      ++copied;
    } else {
      // The name appeared after the check above; that file is kept and counted like the others.
      ++kept;
    }
  }

  if (write_note) {
    auto staged = create_staged(D.get());
    if (!staged) return fail("Cannot stage the source note");
    std::string content = utf8_lossy(P.native());
    if (!write_all(staged->first.get(), content.data(), content.size()) || ::close(staged->first.release()) != 0) {
      ::unlinkat(D.get(), staged->second.c_str(), 0);
      return fail("Cannot note the source");
    }
    VELMAR_TRY(outcome, publish_without_overwrite(D.get(), staged->second, kSourceNote));
    if (*outcome == PublishOutcome::already_existed) {
      // Another note was put there during the copy; it is accepted only if it names the same
      // project.
      VELMAR_TRY(note, check_source_note(D.get(), P));
    }
  }

  return fmt::format(
      "Copied {} files from {} into your work folder {} ({} already there were kept). Dependency and build folders "
      "were not copied; install or build them there if needed. The original stays unchanged.",
      copied, project, utf8_lossy(shown.native()), kept);
}

}  // namespace velmar::tools
