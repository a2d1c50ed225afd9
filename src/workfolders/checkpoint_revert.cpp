// Reverting a folder to a restore point, and work copies of a restore point
// applied to the folder behind a safety restore point.
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "workfolders/checkpoint.h"
#include "workfolders/checkpoint_internal.h"
#include "workfolders/folder_guard.h"

namespace velmar::workfolders {
namespace {

// Compares the index, not the files on disk, with the restore point appended as the last argument,
// so the folder has to be staged before this runs. Without rename detection a moved file comes out
// as one D and one A, which gives both of its paths an entry.
const std::vector<std::string> kNameStatus = {"diff", "--cached", "--name-status", "--no-renames"};

// A status reads from the restore point towards the index: A is a path the restore point lacks, D
// one that only the restore point has.
Result<std::vector<Change>> name_status(const fs::path& data, const fs::path& folder, const fs::path& work_tree,
                                        const std::optional<fs::path>& index, std::string_view id,
                                        const std::vector<std::string>& exclusions) {
  auto args = kNameStatus;
  args.emplace_back(id);
  VELMAR_TRY(output, run_restore_git(data, folder, work_tree, index, args));
  return list_restore_point_changes(*output, exclusions);
}

// A missing path, a dangling link and a folder all give false. A link to a regular file gives
// true, and a caller that then unlinks the path removes the link, not the file behind it.
bool is_regular_following_links(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Compares whole components of the normalized text without touching the disk, so "/w/copy2" is not
// inside "/w/copy". With base "/w/copy", the joined path "/w/copy/../x" becomes "/w/x", differs at
// "copy" and is refused.
bool starts_with_base(const fs::path& joined, const fs::path& base) {
  auto j = joined.lexically_normal();
  auto b = base.lexically_normal();
  auto [bi, ji] = std::mismatch(b.begin(), b.end(), j.begin(), j.end());
  // A trailing empty component of the base ("dir/") matches anything.
  return bi == b.end() || (std::next(bi) == b.end() && bi->empty());
}

// Replaces `target` with the content and mode of `source` through a
// temporary file beside it, so a failure never leaves a half-written file
// and a link at `target` is replaced, not written through.
bool copy_replacing(const fs::path& source, const fs::path& target) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st{};
  // Asking the open descriptor ties the type and mode to the very file being read, even if the
  // path is replaced meanwhile.
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  // The temporary file has to be in the target's own folder: rename replaces a file in one step
  // only within one filesystem.
  fs::path temp = target.parent_path() / (".velmar-apply-" + detail::random_suffix());
  int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    // A write may take fewer bytes than asked: after 40000 of 65536, the next one starts at offset
    // 40000 with 25536 left.
    for (ssize_t done = 0; done < got;) {
      ssize_t w = ::write(out, buffer + done, static_cast<size_t>(got - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  ::close(in);
  // The umask may have cleared bits at creation: with 022, a source mode of 0775 gives 0755 until
  // this sets it again.
  if (::fchmod(out, st.st_mode & 07777) != 0) ok = false;
  // Close can report a delayed write error, so its result has to be known before the rename puts
  // the file in place.
  if (::close(out) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace

Result<std::size_t> revert_folder_to_restore_point(const fs::path& data, const fs::path& folder,
                                                   std::string_view id) {
  VELMAR_TRY(checked, check_restore_point(data, folder, id));
  // Held to the end, so the index compared here is still the one reset last. The staging call
  // takes the same lock again, which works because it is recursive.
  auto storage_lock = detail::lock_storage(data, folder);
  VELMAR_TRY(staged, stage_folder_in_restore_index(data, folder, folder, std::nullopt));
  VELMAR_TRY(exclusions, detail::comparison_exclusions(data, folder, id, *staged));
  VELMAR_TRY(changes, name_status(data, folder, folder, std::nullopt, id, *exclusions));
  // All paths are checked before the first change, so one bad path leaves the folder untouched.
  for (const auto& change : *changes) {
    if (!path_stays_inside_folder(folder, change.path)) return fail("A restore path points outside the folder");
  }

  detail::StorageTemp temp(restore_point_dir(data, folder));
  if (temp.path().empty()) return fail("Cannot prepare restore index");
  fs::path index = temp.path() / "index";
  // A second index filled from the restore point alone is the source of the files written back;
  // the storage's own index keeps the staged folder until the reset at the end.
  VELMAR_TRY(read, run_restore_git(data, folder, folder, index, {"read-tree", std::string(id)}));

  // Consecutive restores go to git in groups; order with deletions is kept.
  std::vector<std::string> pending;
  auto flush = [&]() -> Result<void> {
    if (pending.empty()) return {};
    GitCall call;
    call.args = {"checkout-index", "--force", "--"};
    call.args.insert(call.args.end(), pending.begin(), pending.end());
    pending.clear();
    VELMAR_TRY(out, run_restore_git(data, folder, folder, index, call));
    return {};
  };
  for (const auto& change : *changes) {
    // The restore point does not have this path, so reverting means removing it. A target that is
    // already gone, or is no regular file, is passed over but still counted in the result.
    if (change.status == "A") {
      VELMAR_TRY(flushed, flush());
      fs::path target = folder / change.path;
      if (is_regular_following_links(target) && ::unlink(target.c_str()) != 0) {
        return fail("Cannot remove a file created by the run");
      }
    } else {
      pending.push_back(change.path);
      // Bounds the paths on one command line: 130 restores with no removal between them run as 64,
      // 64 and 2.
      if (pending.size() >= 64) {
        VELMAR_TRY(flushed, flush());
      }
    }
  }
  VELMAR_TRY(flushed, flush());
  // Without -u this changes only the index, which now matches the restore point as the files
  // already do.
  VELMAR_TRY(reset, run_restore_git(data, folder, folder, std::nullopt, {"read-tree", "--reset", std::string(id)}));
  return changes->size();
}

Result<void> create_work_copy(const fs::path& data, const fs::path& folder, std::string_view id,
                              const fs::path& work_copy) {
  if (!is_restore_point_id(id)) return fail("Invalid restore point");
  std::error_code ec;
  fs::create_directories(work_copy, ec);
  if (ec || !fs::is_directory(work_copy, ec)) return fail("Cannot create the work copy");
  auto storage_lock = detail::lock_storage(data, folder);
  // With -u git also writes the files into the work copy. The work copy has an index of its own,
  // so the storage's index is not disturbed.
  VELMAR_TRY(read, run_restore_git(data, folder, work_copy, work_copy_index_path(work_copy),
                                   {"read-tree", "--reset", "-u", std::string(id)}));
  return {};
}

Result<AppliedWorkCopy> apply_work_copy_with_safety_point(const fs::path& data, const fs::path& folder,
                                                          std::string_view id, const fs::path& work_copy) {
  auto storage_lock = detail::lock_storage(data, folder);
  VELMAR_TRY(run, diff_work_copy_against_restore_point(data, folder, id, work_copy));
  const auto& changes = run->changes;
  for (const auto& change : changes) {
    if (!is_plain_relative_path(change.path)) return fail("A changed path points outside the folder");
  }
  for (const auto& change : changes) {
    // A deleted path has no source in the work copy, so only its place in the folder is checked.
    bool inside = path_stays_inside_folder(folder, change.path) &&
                  (change.status == "D" || path_stays_inside_folder(work_copy, change.path));
    if (!inside) return fail(change.path + " is a link or leads outside the folder; nothing was applied");
  }

  VELMAR_TRY(staged, stage_folder_in_restore_index(data, folder, folder, std::nullopt));
  // What changed in the folder itself since the restore point, with no exclusions, to be held
  // against the changes of the work copy.
  VELMAR_TRY(own, name_status(data, folder, folder, std::nullopt, id, {}));
  std::vector<std::string> conflicts;
  // True only strictly below: "src/a/b" is under "src/a", but "src/ab" is not, because the
  // character after the prefix must be a slash. Both directions are tested below, since a file on
  // one side may be a folder on the other.
  auto under = [](const std::string& a, const std::string& b) {
    return a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/';
  };
  for (const auto& change : changes) {
    bool clash = std::any_of(own->begin(), own->end(), [&](const Change& mine) {
      return mine.path == change.path || under(mine.path, change.path) || under(change.path, mine.path);
    });
    if (clash) conflicts.push_back(change.path);
  }
  if (!conflicts.empty()) {
    std::string names;
    for (size_t i = 0; i < conflicts.size() && i < 8; ++i) {
      if (i) names += ", ";
      names += conflicts[i];
    }
    return fail("These files changed in the folder too since the run started: " + names +
                ". Review them, then discard the run or run it again.");
  }

  // Taken after the conflict check and before the first write, so it holds the folder as it was,
  // and an apply refused for conflicts creates none.
  VELMAR_TRY(safety, create_restore_point(data, folder, "Before applying a Velmar work copy"));

  AppliedWorkCopy result;
  result.safety_point = *safety;
  for (const auto& change : changes) {
    fs::path source = work_copy / change.path;
    fs::path target = folder / change.path;
    if (!starts_with_base(source, work_copy) || !starts_with_base(target, folder)) {
      return fail("A changed path points outside the folder");
    }
    // Protected paths are skipped without an error and are not counted as applied.
    if (is_protected_top_level_path(change.path)) continue;
    if (change.status == "D") {
      if (is_regular_following_links(target) && ::unlink(target.c_str()) != 0) {
        return fail("Cannot remove " + change.path);
      }
    } else {
      std::error_code ec;
      fs::create_directories(target.parent_path(), ec);
      if (ec) return fail("Cannot create the folder for " + change.path);
      // Opening the source first separates an unreadable work copy from a failed write, which
      // copy_replacing would both report as false.
      std::ifstream probe(source, std::ios::binary);
      if (!probe || !is_regular_following_links(source)) return fail("Cannot read " + change.path + " in the work copy");
      probe.close();
      if (!copy_replacing(source, target)) return fail("Cannot write " + change.path);
    }
    ++result.applied;
  }
  return result;
}

void remove_restore_index(const fs::path& work_copy) {
  std::error_code ec;
  fs::remove_all(work_copy, ec);  // removes a link itself, never its target
  fs::remove(work_copy_index_path(work_copy), ec);
}

}  // namespace velmar::workfolders
