/*
 * Copies picked files and folders into a conversation's attachment folder, all or nothing.
 * store_message_attachments first builds everything in a private batch folder under staging:
 * folders go through collect_folder_files, ZIP archives through unpack_zip_archive, other files
 * through copy_regular_file. Only when every item is complete does it take the process-wide lock
 * and rename them into the conversation's folder under free names. A failure on the way removes
 * the batch through RemoveOnExit and takes back what was already moved.
 */
#include "files/attachments.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "base/digest.h"
#include "base/text.h"
#include "files/cp437.h"

namespace velmar::files {
namespace {

constexpr std::string_view kCannotStore = "Cannot store attachments";
constexpr std::string_view kPasswordMessage = "This ZIP file cannot be unpacked (is it password protected?)";

// One lock for all conversations: two calls never pick the same free name.
std::mutex attachment_store_mutex;


// Uses lstat so that a link whose target is gone still counts as taken; stat would call that name
// free.
bool exists_no_follow(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// The extension after the last dot, unless that dot is the first character.
std::pair<std::string, std::string> split_stem(std::string_view name) {
  // The dot stays with the extension, so stem and extension joined give the name again: "a.tar.gz"
  // splits into "a.tar" and ".gz", and ".profile" keeps everything in the stem.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

// Removes our own folder when the call ends; never follows links inside.
struct RemoveOnExit {
  // An empty path means nothing is removed: callers start with it empty until they own a folder,
  // or clear it to keep the result.
  fs::path path;
  ~RemoveOnExit() {
    if (!path.empty()) {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  }
};

// Owns one descriptor and closes it on every return path; not copyable, since two owners would
// close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // For written files: close can report a write error that write itself did not. The member is
  // reset first, so the destructor does not close the number again, when it may already belong to
  // another open file.
  bool close_checked() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// write may take fewer bytes than asked, so the loop advances by what was accepted. An interrupted
// call is repeated; a result of 0 counts as failure, which keeps the loop from spinning.
bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t w = ::write(fd, data, size);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

// Copies one regular file; the source is never a link, the target is new.
bool copy_regular_file(const fs::path& from, const fs::path& to) {
  // O_NONBLOCK keeps the open from hanging on a pipe without a writer. The type is then checked
  // with fstat on the open descriptor, not on the path, so a file swapped after an earlier check
  // is still caught.
  Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) return false;
  struct stat st{};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // O_EXCL makes an existing target an error instead of overwriting it. A copy that fails halfway
  // leaves a partial file, which goes away with the caller's batch folder.
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (out.get() < 0) return false;
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(in.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    if (!write_all(out.get(), buffer, static_cast<size_t>(got))) return false;
  }
  return out.close_checked();
}

// Succeeds when the folder already exists, so callers can ask for the same parent again for each
// file.
bool make_folders(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  return !ec && fs::is_directory(path, ec);
}

// The safe relative form of a ZIP entry name, or empty when it has none
// (absolute, a drive letter, or climbing out with "..").
std::string safe_entry_name(const std::string& raw) {
  // A name that is not valid UTF-8 is taken as CP437, the traditional ZIP encoding, so the result
  // is built from decoded text.
  std::string name = is_valid_utf8(raw) ? raw : decode_cp437(raw);
  if (name.empty() || name.front() == '/' || name.front() == '\\') return "";
  std::string out;
  size_t start = 0;
  bool first = true;
  // Both slash kinds separate parts. "a/./b//c.txt" becomes "a/b/c.txt", while "a/../b" is refused
  // whole, even though it would stay inside. A trailing slash yields an empty last part, which is
  // dropped.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    start = end + 1;
    if (first && part.size() == 2 && part[1] == ':') return "";
    first = false;
    if (part == "..") return "";
    if (part.empty() || part == ".") continue;
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// Owns one libarchive reader and frees it on every return path.
struct ArchiveHandle {
  archive* a = archive_read_new();
  ~ArchiveHandle() { archive_read_free(a); }
};

Result<void> open_zip(ArchiveHandle& handle, const fs::path& path) {
  // Only the ZIP format is enabled, so another archive type renamed to .zip fails to open.
  archive_read_support_format_zip_seekable(handle.a);
  if (archive_read_open_filename(handle.a, path.c_str(), 1 << 16) != ARCHIVE_OK) {
    return fail("This ZIP file cannot be opened");
  }
  return {};
}

// The UTF-8 form can be null when the stored name does not convert; the raw bytes are then
// returned for safe_entry_name to decode.
std::string entry_name(archive_entry* entry) {
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
  if (const char* raw = archive_entry_pathname(entry)) return raw;
  return "";
}

}  // namespace

nlohmann::json to_json(const AttachmentEntry& entry) {
  return {{"name", entry.name}, {"path", entry.path}, {"kind", entry.kind}};
}

bool is_safe_conversation_id(std::string_view id) {
  if (id.empty() || id.size() > 255 || id == "." || id == "..") return false;
  // The explicit length 3 is needed to include the NUL in the set; a plain C string would end
  // before it.
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Result<fs::path> conversation_attachments_dir(const fs::path& workspace_root, std::string_view conversation_id) {
  if (!is_safe_conversation_id(conversation_id)) return fail("Invalid conversation");
  return workspace_root / "attachments" / "conversations" / std::string(conversation_id);
}

Result<fs::path> imported_files_dir(const fs::path& workspace_root, std::string_view conversation_id) {
  if (!is_safe_conversation_id(conversation_id)) return fail("Invalid conversation");
  return workspace_root / "attachments" / "imported" / std::string(conversation_id);
}

// The answer holds only at the moment of the check, since nothing is created here. Callers must
// create the target in a way that fails if it exists, or work in a folder of their own.
fs::path free_attachment_path(const fs::path& folder, std::string_view name) {
  fs::path candidate = folder / std::string(name);
  if (!exists_no_follow(candidate)) return candidate;
  auto [stem, extension] = split_stem(name);
  // The numbered names are built from text that must be valid UTF-8, so a stem that is not becomes
  // "file" and such an extension is dropped.
  if (stem.empty() || !is_valid_utf8(stem)) stem = "file";
  if (!is_valid_utf8(extension)) extension.clear();
  for (unsigned long n = 2;; ++n) {
    candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
    if (!exists_no_follow(candidate)) return candidate;
  }
}

Result<FolderFiles> collect_folder_files(const fs::path& folder) {
  static constexpr std::string_view kSkipped[] = {".git",  ".venv",  "dist",   "venv",        "build",
                                                  ".next", "target", ".cache", "__pycache__", "node_modules"};
  FolderFiles result;
  // An explicit stack replaces recursion, so deep trees do not use up the call stack. Each item
  // pairs the real path with the "/"-joined path relative to the picked folder. The files of one
  // folder are listed before those of its subfolders, and the subfolder found last is walked
  // first.
  std::vector<std::pair<fs::path, std::string>> stack{{folder, ""}};
  while (!stack.empty()) {
    auto [dir_path, prefix] = std::move(stack.back());
    stack.pop_back();
    DIR* dir = ::opendir(dir_path.c_str());
    if (!dir) return fail("Cannot read the folder");
    std::vector<std::pair<fs::path, std::string>> found;
    for (;;) {
      // readdir returns null both at the end and on an error; only errno, cleared beforehand,
      // tells them apart.
      errno = 0;
      dirent* ent = ::readdir(dir);
      if (!ent) {
        if (errno != 0) {
          ::closedir(dir);
          return fail("Cannot read the folder");
        }
        break;
      }
      std::string name = ent->d_name;
      if (name == "." || name == "..") continue;
      fs::path full = dir_path / name;
      std::string relative = prefix.empty() ? name : prefix + "/" + name;
      struct stat st{};
      if (::lstat(full.c_str(), &st) != 0) {
        ::closedir(dir);
        return fail("Cannot read the folder");
      }
      if (S_ISDIR(st.st_mode)) {
        std::string shown = utf8_lossy(name);
        bool skip = false;
        // Applies at every depth below the picked folder, but not to that folder itself: picking
        // "dist" directly does walk it.
        for (auto s : kSkipped) skip = skip || shown == s;
        if (skip) {
          ++result.skipped;
        } else {
          stack.emplace_back(full, relative);
        }
      } else if (S_ISREG(st.st_mode)) {
        auto size = static_cast<std::uint64_t>(st.st_size);
        // An oversized file inside a folder is left out and counted, whereas one picked directly
        // makes the whole call fail.
        if (size > kMaxAttachedFileBytes) {
          ++result.skipped;
          continue;
        }
        result.bytes += size;
        result.files.push_back(relative);
        // Checked after adding, so 5000 files pass and the 5001st fails.
        if (result.files.size() > kMaxFolderFiles) {
          ::closedir(dir);
          return fail("A folder can have at most 5000 files; attach a smaller folder or a ZIP");
        }
        if (result.bytes > kMaxFolderBytes) {
          ::closedir(dir);
          return fail("A folder can hold at most 1 GB; attach a smaller folder or a ZIP");
        }
      } else if (S_ISLNK(st.st_mode)) {
        // Links are counted as skipped; pipes, sockets and devices are passed over without being
        // counted.
        ++result.skipped;
      }
    }
    ::closedir(dir);
  }
  return result;
}

Result<fs::path> unpack_zip_archive(const fs::path& archive_path, const fs::path& into, std::string_view folder_name,
                                    std::uint64_t budget) {
  fs::path destination = free_attachment_path(into, folder_name);
  {
    // Opened only to give an unreadable file its own message before libarchive reports a general
    // failure.
    Fd probe(::open(archive_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (probe.get() < 0) return fail("Cannot read the ZIP file");
  }
  {
    // The first pass reads headers only, so an archive with too many entries fails before any
    // folder is made. Folders and entries whose names are later dropped count too. Unpacking needs
    // a second reader because this one has moved to the end.
    ArchiveHandle counting;
    VELMAR_TRY_VOID(open_zip(counting, archive_path));
    std::size_t entries = 0;
    archive_entry* entry = nullptr;
    for (;;) {
      int r = archive_read_next_header(counting.a, &entry);
      if (r == ARCHIVE_EOF) break;
      // libarchive's codes fall as they get worse: a warning still delivers a usable entry,
      // anything below it does not.
      if (r < ARCHIVE_WARN) return fail("This ZIP file cannot be opened");
      if (++entries > kMaxZipEntries) return fail("A ZIP file can have at most 5000 files");
    }
  }
  ArchiveHandle reading;
  VELMAR_TRY_VOID(open_zip(reading, archive_path));
  if (!make_folders(destination)) return fail("Cannot unpack the ZIP file");
  // Armed right after the folder is made; each failing return below deletes what was unpacked so
  // far.
  RemoveOnExit cleanup{destination};

  std::uint64_t remaining = budget;
  std::vector<char> buffer(1 << 16);
  archive_entry* entry = nullptr;
  for (;;) {
    int r = archive_read_next_header(reading.a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(std::string(kPasswordMessage));
    std::string raw = entry_name(entry);
    std::string safe = safe_entry_name(raw);
    if (safe.empty()) continue;
    fs::path target = destination / safe;
    // The raw name is tested because safe_entry_name drops the trailing slash that marks a folder.
    // It cannot be empty here, since an empty raw name gives an empty result and was skipped
    // above.
    if (raw.back() == '/' || raw.back() == '\\' || archive_entry_filetype(entry) == AE_IFDIR) {
      if (!make_folders(target)) return fail("Cannot unpack the ZIP file");
      continue;
    }
    if (archive_entry_is_encrypted(entry)) return fail(std::string(kPasswordMessage));
    if (!make_folders(target.parent_path())) return fail("Cannot unpack the ZIP file");
    // An entry that is not a folder is written as a regular file, so unpacking creates no links.
    // With O_TRUNC, a later entry of the same name replaces the earlier one, though both use up
    // budget.
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0) return fail("Cannot unpack the ZIP file");
    // At most one byte more than the budget is ever written.
    std::uint64_t copied = 0;
    for (;;) {
      // The extra byte tells "exactly full" from "too large" without trusting the sizes in the
      // headers. With 10 bytes remaining, up to 11 are read: a 10-byte entry passes and leaves 0,
      // an 11-byte one fails below. At 0 remaining, empty entries still pass.
      std::uint64_t allowed = remaining + 1 - copied;
      size_t want = static_cast<size_t>(std::min<std::uint64_t>(buffer.size(), allowed));
      if (want == 0) break;
      la_ssize_t got = archive_read_data(reading.a, buffer.data(), want);
      if (got < 0) return fail(std::string(kPasswordMessage));
      if (got == 0) break;
      if (!write_all(out.get(), buffer.data(), static_cast<size_t>(got))) return fail(std::string(kPasswordMessage));
      copied += static_cast<std::uint64_t>(got);
    }
    if (!out.close_checked()) return fail(std::string(kPasswordMessage));
    if (copied > remaining) return fail("A ZIP file can unpack to at most 1 GB");
    remaining -= copied;
  }
  // Disarms the cleanup; from here the folder belongs to the caller.
  cleanup.path.clear();
  return destination;
}

Result<std::vector<AttachmentEntry>> store_message_attachments(const fs::path& workspace_root,
                                                               std::string_view conversation_id,
                                                               const std::vector<fs::path>& paths) {
  if (paths.size() > kMaxAttachedItems) return fail("Attach at most 20 files");
  VELMAR_TRY(conversation, conversation_attachments_dir(workspace_root, conversation_id));
  fs::path staging = workspace_root / "attachments" / "staging";
  if (!make_folders(*conversation) || !make_folders(staging)) return fail(std::string(kCannotStore));
  // Stays empty until mkdir has succeeded, so the guard never deletes a folder that another call
  // made.
  RemoveOnExit batch_guard;
  for (int attempt = 0; attempt < 1000 && batch_guard.path.empty(); ++attempt) {
    fs::path candidate = staging / ("batch-" + random_letters(6));
    // mkdir both tests and claims the name in one step. A taken name leads to another random one;
    // a different error would not go away by retrying, so it ends the loop.
    if (::mkdir(candidate.c_str(), 0777) == 0) {
      batch_guard.path = candidate;
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (batch_guard.path.empty()) return fail(std::string(kCannotStore));
  const fs::path& batch = batch_guard.path;

  std::vector<AttachmentEntry> entries;
  for (const auto& picked : paths) {
    std::error_code ec;
    // Resolves links in the picked path, because copy_regular_file refuses a link as last
    // component. The stored name is therefore that of the link's target.
    fs::path real = fs::canonical(picked, ec);
    if (ec) return fail("An attached file no longer exists");
    struct stat st{};
    if (::stat(real.c_str(), &st) != 0) return fail("Cannot read an attached file");
    std::string name = real.filename().string();
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) {
      return fail("Cannot read an attached file name");
    }
    const std::string cannot_copy = "Cannot copy " + name;
    if (S_ISDIR(st.st_mode)) {
      VELMAR_TRY(listing, collect_folder_files(real));
      fs::path destination = free_attachment_path(batch, name);
      for (const auto& relative : listing->files) {
        fs::path target = destination / relative;
        if (!make_folders(target.parent_path())) return fail(cannot_copy);
        if (!copy_regular_file(real / relative, target)) return fail(cannot_copy);
      }
      // Needed for a folder without copied files, for which the loop above creates nothing.
      if (!make_folders(destination)) return fail(cannot_copy);
      entries.push_back({name, destination.string(), "folder"});
      continue;
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMaxAttachedFileBytes) return fail(name + " is larger than 200 MB");
    // Only regular files are copied: a pipe or device would block or never end.
    if (!S_ISREG(st.st_mode)) return fail("Cannot read an attached file");
    auto [stem, extension] = split_stem(name);
    // The extension includes its dot, hence length 4; ".zip", ".ZIP" and ".Zip" all match.
    bool zip = extension.size() == 4 && (extension[1] == 'z' || extension[1] == 'Z') &&
               (extension[2] == 'i' || extension[2] == 'I') && (extension[3] == 'p' || extension[3] == 'P');
    if (zip) {
      std::string folder_name = is_valid_utf8(stem) ? stem : "archive";
      VELMAR_TRY(unpacked, unpack_zip_archive(real, batch, folder_name));
      entries.push_back({name, unpacked->string(), "file"});
      continue;
    }
    fs::path destination = free_attachment_path(batch, name);
    if (!copy_regular_file(real, destination)) return fail(cannot_copy);
    entries.push_back({name, destination.string(), "file"});
  }

  // Taken only now, so slow copying and unpacking do not hold up other conversations.
  std::lock_guard<std::mutex> lock(attachment_store_mutex);
  std::vector<fs::path> moved;
  // Undoes the moves already made; items not yet moved are still in the batch and go with its
  // guard.
  auto take_back = [&] {
    for (const auto& m : moved) {
      std::error_code ec;
      fs::remove_all(m, ec);
    }
  };
  for (auto& entry : entries) {
    fs::path staged = entry.path;
    if (entry.path.empty()) {
      take_back();
      return fail(std::string(kCannotStore));
    }
    fs::path target;
    bool renamed = false;
    for (int attempt = 0; attempt < 100 && !renamed; ++attempt) {
      // Names were made distinct in the batch, but must be again here. Two picks named "a.txt" are
      // staged as "a.txt" and "a (2).txt"; if the conversation already has "a.txt", they end up as
      // "a (2).txt" and "a (2) (2).txt".
      target = free_attachment_path(*conversation, staged.filename().string());
      // Never replace something that appeared under the free name meanwhile.
      int r = ::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
      // A filesystem that does not support RENAME_NOREPLACE answers EINVAL; with the plain rename,
      // the lock and the check just before keep names apart within this process.
      if (r != 0 && errno == EINVAL) r = ::rename(staged.c_str(), target.c_str());
      if (r == 0) {
        renamed = true;
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (!renamed) {
      take_back();
      return fail(std::string(kCannotStore));
    }
    moved.push_back(target);
    entry.path = target.string();
  }
  return entries;
}

}  // namespace velmar::files
