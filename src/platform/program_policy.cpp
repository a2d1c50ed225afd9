/*
 * Manages policy folders through three files inside them: a lock file, an owner marker and a
 * retired marker. A user holds a shared flock for as long as its PolicyLifetime lives, and letting
 * go tries to retire the folder under an exclusive flock, which succeeds only when no holder is
 * left. Retirement writes the retired marker before it deletes anything, and holding checks that
 * marker after taking its lock, so the two sides cannot both go ahead. Temporary folders in the
 * recorded work folder are cleaned before the policy folder itself goes, because the policy folder
 * holds the record of where they are.
 */
#include "platform/program_policy.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace velmar::platform {
namespace fs = std::filesystem;
namespace {

// Reads at most 65,536 bytes and ignores the rest of a longer file. An empty file gives an empty
// string; nothing is returned only when the file cannot be opened.
std::optional<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(65'536, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// False when the path does not exist, passes through a link or contains "..", since the resolved
// form then fails or differs from the text given.
bool is_own_canonical(const fs::path& path) {
  auto resolved = canonical_program_path(path);
  return resolved && *resolved == path;
}

// O_NOFOLLOW makes the open fail when the last component is a link, so a link placed under the
// marker's name never gets its target truncated. The loop carries on after short writes and
// interrupted calls.
Result<void> write_marker(const fs::path& file, std::string_view text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail(std::error_code(errno, std::generic_category()).message());
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return fail(std::error_code(err, std::generic_category()).message());
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return fail(std::error_code(errno, std::generic_category()).message());
  return {};
}

bool owner_marker_matches(const fs::path& folder) {
  auto owner = read_small_file(folder / std::string(kPolicyOwnerMarker));
  return owner && *owner == kPolicyOwnerText;
}

}  // namespace

Result<fs::path> canonical_program_path(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return fail("The program or work folder is unavailable");
  return fs::path(utf8_lossy(resolved.string()));
}

bool is_program_policy_folder_name(std::string_view name) { return name == "work-programs" || name == "media-policies"; }

bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23, and 32 digits
    // plus 4 hyphens make the 36 checked above.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

Result<void> write_policy_owner_marker(const fs::path& file) { return write_marker(file, kPolicyOwnerText); }
Result<void> write_policy_retired_marker(const fs::path& file) { return write_marker(file, "retired"); }

PolicyLifetime::PolicyLifetime(PolicyLifetime&& other) noexcept { *this = std::move(other); }

PolicyLifetime& PolicyLifetime::operator=(PolicyLifetime&& other) noexcept {
  if (this != &other) {
    release();
    folder_ = std::exchange(other.folder_, {});
    // With -1 left behind, the destructor of the moved-from object returns at once and neither
    // closes the lock nor retires the folder.
    lock_fd_ = std::exchange(other.lock_fd_, -1);
  }
  return *this;
}

// The descriptor must be closed before retirement: flock belongs to the open file, so the shared
// lock held here would refuse the exclusive one that retirement asks for through its own open.
// Calling this again does nothing, as the descriptor is then -1.
void PolicyLifetime::release() {
  if (lock_fd_ < 0) return;
  ::close(std::exchange(lock_fd_, -1));
  retire_abandoned_program_policy(folder_);
}

Result<PolicyLifetime> hold_program_policy(const fs::path& home) {
  VELMAR_TRY(folder, canonical_program_path(home));
  const std::string name = folder->filename().string();
  if (!folder->has_parent_path() || !is_program_policy_folder_name(folder->parent_path().filename().string()) ||
      !is_valid_utf8(name) || !is_uuid_text(name)) {
    return fail("Invalid owned program policy directory");
  }
  const fs::path lock_file = *folder / std::string(kPolicyLockFile);
  int lock = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  // A confined run's server sees the folder read-only: the engine made the
  // lock when it prepared the policy, and a shared lock needs no write access.
  if (lock < 0 && (errno == EROFS || errno == EACCES)) lock = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (lock < 0) return fail("Cannot protect active program policy");
  // Does not wait: a refusal means that someone holds the exclusive lock, which here is a
  // retirement under way.
  if (::flock(lock, LOCK_SH | LOCK_NB) != 0) {
    ::close(lock);
    return fail("Program policy is being retired");
  }
  std::error_code ec;
  // Checked after the lock is taken, because the marker is written under the exclusive lock and
  // cannot appear while this shared one is held. Anything but a clear "not found" refuses the
  // folder, including a dangling link or a failed lookup.
  if (fs::symlink_status(*folder / std::string(kPolicyRetiredMarker), ec).type() != fs::file_type::not_found) {
    ::close(lock);
    return fail("Program policy is being retired");
  }
  // Written only when missing or different, so a folder seen read-only passes if its marker is
  // already right.
  if (!owner_marker_matches(*folder) && !write_policy_owner_marker(*folder / std::string(kPolicyOwnerMarker))) {
    ::close(lock);
    return fail("Cannot mark owned program policy");
  }
  return PolicyLifetime(std::move(*folder), lock);
}

Result<void> write_policy_work_root(const fs::path& policy, const fs::path& work_root) {
  const std::string root = work_root.string();
  // The JSON library's dump throws on invalid UTF-8, so such a path is turned away before it gets
  // there.
  if (!is_valid_utf8(root)) return fail("Cannot record the work folder of the program policy");
  return write_marker(policy / std::string(kPolicyWorkRootFile), nlohmann::json(root).dump());
}

// True also covers having nothing to clean: no record, an unreadable one or no temporary folder.
// False is kept for a matching folder that could not be removed, which tells retirement to keep
// the policy folder.
bool clean_program_temp_folders(const fs::path& policy) {
  auto text = read_small_file(policy / std::string(kPolicyWorkRootFile));
  if (!text) return true;  // its programs never ran in a work folder
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_string()) return true;
  const fs::path work = parsed.get<std::string>();
  const fs::path temp = work / std::string(kProgramTempFolder);
  // No link anywhere on the way: each must be its own canonical form.
  if (!is_own_canonical(work) || !is_own_canonical(temp)) return true;
  std::error_code ec;
  fs::directory_iterator it(temp, ec);
  if (ec) return true;
  bool all = true;
  for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path mine = it->path();
    if (!is_uuid_text(mine.filename().string()) || !is_own_canonical(mine)) continue;
    // The work folder is the run's to write: only a folder that names this
    // policy as its owner goes.
    auto owner = read_small_file(mine / std::string(kTempOwnerMarker));
    // The marker must hold the policy path exactly as passed in, so callers pass the canonical
    // form, as retirement does.
    if (!owner || *owner != policy.string()) continue;
    std::error_code rm;
    fs::remove_all(mine, rm);
    // The loop goes on, so one stubborn folder does not keep the others from being removed.
    if (rm) all = false;
  }
  fs::remove(temp, ec);  // only when empty
  return all;
}

void retire_abandoned_program_policy(const fs::path& policy) {
  struct stat st {};
  // Has to look at the path as given, since the canonical form below has links already resolved
  // and would hide that it was one.
  if (::lstat(policy.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  auto folder = canonical_program_path(policy);
  if (!folder || !is_uuid_text(folder->filename().string())) return;
  if (!is_program_policy_folder_name(folder->parent_path().filename().string())) return;
  if (!owner_marker_matches(*folder)) return;
  // Without O_CREAT, a folder that has no lock file is left alone.
  const int lock = ::open((*folder / std::string(kPolicyLockFile)).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (lock < 0) return;
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock);
    return;
  }
  // From here on new holders are refused, even after the exclusive lock is closed; if the marker
  // cannot be written, nothing is deleted.
  if (!write_policy_retired_marker(*folder / std::string(kPolicyRetiredMarker))) {
    ::close(lock);
    return;
  }
  const bool cleaned = clean_program_temp_folders(*folder);
  ::close(lock);
  // The folder stays with its work-folder record and retired marker, so a later call can find the
  // remaining temporary folders and try again.
  if (!cleaned) return;
  std::error_code ec;
  fs::remove_all(*folder, ec);
}

}  // namespace velmar::platform
