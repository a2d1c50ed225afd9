/*
 * Unpacks a release archive into a staging folder, records SHA-256 digests of its .exe and .dll
 * files in receipt.json, and moves the folder into place. unpack_media_engine counts the entries,
 * extracts them and writes the receipt, then hands over to place_media_engine, which verifies the
 * staging folder before it touches the current installation. find_media_engine runs the same
 * verification again and turns to the system's ffmpeg when it fails. The state these steps share
 * is on disk: a receipt.json decides which release folder is in use. The status looks only at
 * which files are present, while the report also verifies.
 */
#include "media/engine_install.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <system_error>

#include "base/digest.h"
#include "base/json_limits.h"
#include "base/json_members.h"
#include "localtools/local_tools.h"

namespace velmar::media {
namespace fs = std::filesystem;
using Json = nlohmann::json;
namespace {

// Extraction and hashing each hold one buffer of this size, however large the file is.
constexpr size_t kChunk = 65'536;

// Looks at the path itself without following a final symbolic link, so a link to a regular file
// gives false, as does a missing path.
bool is_regular(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(path, error));
}

// A relative path of plain names: no root, ".", "..", empty part or drive
// prefix; "/" and "\" both separate. A trailing separator is allowed.
bool is_safe_relative(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  // A NUL byte would end the path early in a system call, so the name opened would differ from the
  // name checked here.
  if (name.find('\0') != std::string_view::npos) return false;
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  if (name.empty()) return false;
  size_t start = 0;
  // The loop runs once per part. "bin/a.b" (7 characters) gives 0 to 3, then 4 to 7, and start = 8
  // ends it.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || part.find(':') != std::string_view::npos) return false;
    start = end + 1;
  }
  return true;
}

// Expects a name that passed is_safe_relative. On Linux a backslash is an ordinary file name
// character, so "bin\x.dll" would otherwise become one oddly named file instead of x.dll in bin.
// Unpacking and verification both convert here, so a recorded name leads back to the same file.
fs::path relative_of(std::string_view name) {
  std::string text(name);
  for (char& c : text)
    if (c == '\\') c = '/';
  while (!text.empty() && text.back() == '/') text.pop_back();
  return fs::path(text);
}

// Compares whole components rather than text, so "/a/bc" is not inside "/a/b". The folder itself
// does not count as inside. Links are not resolved here, so callers pass canonical paths.
bool inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
    if (p == path.end() || *p != *f) return false;
  return p != path.end();
}

// Decides which unpacked files get a digest in the receipt. Other files are extracted without an
// entry.
bool has_engine_extension(const fs::path& path) {
  const std::string extension = path.extension().string();
  return extension == ".exe" || extension == ".dll";
}

// Owns the libarchive handle for one pass over the archive. Copying is disabled because two
// destructors would free the same handle.
struct Reader {
  archive* handle = archive_read_new();
  ~Reader() { archive_read_free(handle); }
  Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
};

Result<void> open_archive(Reader& reader, const fs::path& archive_path) {
  // Zip is the only format enabled, so an archive of another kind is refused.
  archive_read_support_format_zip_seekable(reader.handle);
  if (archive_read_open_filename(reader.handle, archive_path.c_str(), kChunk) != ARCHIVE_OK)
    return fail("Media archive invalid");
  return {};
}

// The number of entries, counted without writing anything (stops past the limit).
Result<size_t> count_entries(const fs::path& archive_path) {
  // Counting uses its own reader because headers are read forward only; the extraction pass opens
  // the archive again.
  Reader reader;
  VELMAR_TRY_VOID(open_archive(reader, archive_path));
  size_t count = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    const int read = archive_read_next_header(reader.handle, &entry);
    if (read == ARCHIVE_EOF) break;
    // ARCHIVE_WARN still delivers a usable entry. A failure on the very first header is reported
    // as an invalid archive, a later one as a read error.
    if (read != ARCHIVE_OK && read != ARCHIVE_WARN) return fail(count == 0 ? "Media archive invalid" : "Cannot read media archive");
    if (++count > kMaxArchiveEntries) return fail("Media archive has too many entries");
  }
  return count;
}

// Copies at most declared + 1 bytes: a header that understates its entry
// stops here rather than after the data has filled the disk.
Result<uint64_t> copy_entry(archive* handle, int fd, uint64_t declared) {
  std::string buffer(kChunk, '\0');
  uint64_t copied = 0;
  while (copied <= declared) {
    // The extra byte exposes an entry longer than declared. With declared = 100,000 the first
    // request is 65,536 bytes and the second 34,465; an honest entry yields 34,464 there, and the
    // next request, for 1 byte, returns 0.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, declared + 1 - copied));
    const la_ssize_t got = archive_read_data(handle, buffer.data(), want);
    if (got == 0) break;
    if (got < 0) return fail("Media archive is truncated");
    for (la_ssize_t written = 0; written < got;) {
      // write may take fewer bytes than asked, so the loop goes on from what was already written.
      const ssize_t n = ::write(fd, buffer.data() + written, static_cast<size_t>(got - written));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail("Cannot unpack media file");
      written += n;
    }
    copied += static_cast<uint64_t>(got);
  }
  return copied;
}

// Returns one {path, sha256} object for each .exe or .dll. Every entry passes the name and link
// checks before anything is created for it, and a failure leaves partial files for the caller to
// remove.
Result<Json> unpack_entries(const fs::path& archive_path, const fs::path& staging) {
  Reader reader;
  VELMAR_TRY_VOID(open_archive(reader, archive_path));
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  uint64_t total = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    const int read = archive_read_next_header(reader.handle, &entry);
    if (read == ARCHIVE_EOF) break;
    if (read != ARCHIVE_OK && read != ARCHIVE_WARN) return fail("Cannot read media archive");
    const char* raw = archive_entry_pathname(entry);
    if (raw == nullptr) return fail("Cannot read media archive");
    const std::string name = raw;
    if (!is_safe_relative(name)) return fail("Unsafe media archive path");
    // With a link in the staging folder, a later entry could be written through it to a place
    // outside, even though its name looks relative.
    if (archive_entry_filetype(entry) == AE_IFLNK || archive_entry_hardlink(entry) != nullptr ||
        archive_entry_symlink(entry) != nullptr)
      return fail("Media archive must not contain links");
    const fs::path relative = relative_of(name);
    const fs::path target = staging / relative;
    std::error_code error;
    // Directories are handled before the size checks, since they carry no data and need no
    // declared size.
    if (name.back() == '/' || name.back() == '\\' || archive_entry_filetype(entry) == AE_IFDIR) {
      fs::create_directories(target, error);
      if (error || !fs::is_directory(fs::symlink_status(target))) return fail("Cannot create media directory");
      continue;
    }
    // Both the limits and the bound in copy_entry rest on the declared size, so an entry without
    // one is refused.
    if (!archive_entry_size_is_set(entry)) return fail("Media archive exceeds its extraction limit");
    // A negative size becomes 0 before the cast, which would otherwise turn it into a huge
    // unsigned number.
    const auto declared = static_cast<uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
    // Declared sizes are added up before the file is opened. Three entries of the largest size
    // make 503,316,480 bytes and pass; a fourth makes 671,088,640 and exceeds the total limit.
    total += declared;
    if (declared > kMaxEntryBytes || total > kMaxArchiveBytes)
      return fail("Media archive exceeds its extraction limit");
    if (!relative.has_parent_path() && relative.filename().empty()) return fail("Invalid archive path");
    fs::create_directories(target.parent_path(), error);
    if (error) return fail("Cannot create media directory");
    // O_EXCL makes a second entry with the same name fail instead of overwriting the first.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail("Cannot unpack media file");
    auto copied = copy_entry(reader.handle, fd, declared);
    // Closed before any result is examined, so no return leaks the descriptor. A failing close
    // counts as a failed write.
    const bool closed = ::close(fd) == 0;
    if (!copied) return std::unexpected(copied.error());
    if (!closed) return fail("Cannot unpack media file");
    // Catches both directions: too little data, and the one byte past the declared size that
    // copy_entry lets through.
    if (*copied != declared) return fail("Media archive is truncated");
    if (has_engine_extension(relative)) {
      // The digest is taken from the file on disk after closing, so it covers what was really
      // stored.
      VELMAR_TRY(digest, hash_media_engine_file(target));
      files.push_back({{"path", name}, {"sha256", *digest}});
    }
  }
  return Json(files);
}

}  // namespace

const MediaEngineRelease& builtin_media_engine_release() {
  static const MediaEngineRelease release{{}, {}, std::string(kEngineProjectPage)};
  return release;
}

const std::array<std::string_view, 5>& isolation_runtime_files() {
  static const std::array<std::string_view, 5> files = {
      "codex-x86_64-pc-windows-msvc.exe", "codex-command-runner.exe", "codex-windows-sandbox-setup.exe",
      "codex-resources/codex-command-runner.exe", "codex-resources/codex-windows-sandbox-setup.exe"};
  return files;
}

// Only the presence of a receipt is tested, not its content. With no receipt in either folder the
// current release's path is returned, which need not exist.
fs::path media_engine_dir(const fs::path& root) {
  const fs::path owned = root / kEngineFolder;
  if (is_regular(owned / kCurrentRelease / "receipt.json")) return owned / kCurrentRelease;
  if (is_regular(owned / kPreviousRelease / "receipt.json")) return owned / kPreviousRelease;
  return owned / kCurrentRelease;
}

// Gives the digest as hex text. The receipt stores this same text and verification compares it as
// a string, so changing the form would invalidate existing receipts.
Result<std::string> hash_media_engine_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("Media engine file unavailable");
  Sha256 digest;
  std::string buffer(kChunk, '\0');
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return fail("Cannot verify media engine");
    }
    if (got == 0) break;
    digest.add(std::string_view(buffer.data(), static_cast<size_t>(got)));
  }
  ::close(fd);
  return digest.hex();
}

Result<fs::path> verify_media_engine_install(const fs::path& folder, const MediaEngineRelease& release) {
  std::string text;
  {
    std::ifstream in(folder / "receipt.json", std::ios::binary);
    if (!in) return fail("Download the optional video engine in Promotion first");
    // A receipt is a few kilobytes; a huge one is not ours.
    text.resize(1u << 20);
    // Reading a file shorter than the 1 MiB buffer sets the fail bit, which is the normal case
    // here. Only bad() means a real read error, and gcount gives the true length.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return fail("Download the optional video engine in Promotion first");
    text.resize(static_cast<size_t>(in.gcount()));
  }
  Json receipt = parse_outside_json(text);
  if (receipt.is_discarded() || !receipt.is_object()) return fail("Media engine receipt is invalid");
  const Json* digest = json_member(receipt, "archiveSha256");
  bool accepted = false;
  // This is the digest of the archive, not of a file: it ties the receipt to a known release
  // before its file list is used.
  if (digest != nullptr && digest->is_string())
    for (const std::string& known : release.accepted_digests)
      if (!known.empty() && digest->get<std::string>() == known) accepted = true;
  if (!accepted) return fail("Media engine needs repair");
  const Json* files = json_member(receipt, "files");
  if (files == nullptr || !files->is_array()) return fail("Media engine receipt is invalid");
  std::optional<fs::path> executable;
  for (const Json& item : *files) {
    const std::string* path = json_string(item, "path");
    // The receipt is read back from disk, so its paths pass the same check as archive names. A
    // trailing separator would name a directory and is refused too.
    if (path == nullptr || !is_safe_relative(*path) || path->back() == '/' || path->back() == '\\')
      return fail("Media engine path is invalid");
    const fs::path file = folder / relative_of(*path);
    std::error_code error;
    // Links are resolved on both sides before the comparison, so a recorded name that leads out of
    // the folder through a link is refused.
    const fs::path real_file = fs::canonical(file, error);
    if (error) return fail("Media engine file is missing");
    const fs::path real_folder = fs::canonical(folder, error);
    if (error) return fail("Media engine unavailable");
    if (!inside(real_file, real_folder)) return fail("Media engine verification failed; repair its installation");
    VELMAR_TRY(hashed, hash_media_engine_file(real_file));
    const std::string* recorded = json_string(item, "sha256");
    if (recorded == nullptr || *recorded != *hashed)
      return fail("Media engine verification failed; repair its installation");
    // Reached only after the digest matched, so the returned program is a checked one. The file
    // may lie at any depth; if several match, the last wins.
    if (file.filename() == kEngineExecutable) executable = file;
  }
  if (!executable) return fail("Media engine executable is missing");
  return *executable;
}

// Hashes nothing, so it is cheap, but "installed" means only that a receipt and all the isolation
// runtime files are present.
Json media_engine_status(const fs::path& root) {
  bool runtime = true;
  for (std::string_view file : isolation_runtime_files())
    runtime = runtime && is_regular(root / "media-isolation" / "codex-sandbox-0.167.0" / file);
  return Json{{"installed", is_regular(media_engine_dir(root) / "receipt.json") && runtime},
              {"version", kCurrentRelease},
              {"downloadBytes", runtime ? kReleaseBytes : kRuntimeIncludedBytes},
              {"license", kEngineLicence},
              {"source", kEngineProjectPage},
              {"sandboxAvailable", false}};
}

Result<Json> unpack_media_engine(const fs::path& archive_path, const fs::path& download_folder, const fs::path& root,
                                 const MediaEngineRelease& release) {
  const fs::path staging = download_folder / "unpack";
  // mkdir fails if the folder already exists, so the cleanup below only ever removes a folder this
  // call created. The download folder must exist beforehand.
  if (::mkdir(staging.c_str(), 0755) != 0) return fail("Cannot unpack media engine");
  // A failed unpack leaves nothing behind, so the next attempt can start.
  auto done = [&]() -> Result<Json> {
    {
      const int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return fail("Media archive missing");
      ::close(fd);
    }
    // A full counting pass first, so an archive with too many entries is refused before any file
    // is written.
    VELMAR_TRY_VOID(count_entries(archive_path));
    VELMAR_TRY(files, unpack_entries(archive_path, staging));
    nlohmann::ordered_json receipt;
    receipt["archiveSha256"] = release.current_digest;
    receipt["files"] = *files;
    receipt["source"] = release.source;
    std::string text;
    // dump throws on text that is not valid UTF-8, which an archive's entry names may contain.
    try {
      text = receipt.dump();
    } catch (const std::exception&) {
      return fail("Cannot encode media receipt");
    }
    {
      std::ofstream out(staging / "receipt.json", std::ios::binary | std::ios::trunc);
      out << text;
      // Closing flushes the buffered text, so the check after it also sees a failed final write.
      // Placement reads this file straight away.
      out.close();
      if (!out) return fail("Cannot save media receipt");
    }
    VELMAR_TRY_VOID(place_media_engine(root, staging, release));
    return media_engine_status(root);
  }();
  std::error_code ignored;
  // After success the staging folder has been renamed into place, so there is nothing left to
  // remove.
  if (!done) fs::remove_all(staging, ignored);
  return done;
}

Result<void> place_media_engine(const fs::path& root, const fs::path& staging, const MediaEngineRelease& release) {
  // Verifying first means a bad staging folder leaves the present installation untouched.
  VELMAR_TRY_VOID(verify_media_engine_install(staging, release));
  const fs::path target = media_engine_dir(root);
  std::error_code error;
  fs::create_directories(root / kEngineFolder, error);
  const fs::path owned = fs::canonical(root / kEngineFolder, error);
  if (error) return fail("Media engine directory unavailable");
  // The link itself is examined, so even a dangling link at the target counts as existing and then
  // fails the canonical check.
  const bool exists = fs::exists(fs::symlink_status(target, error));
  if (exists) {
    const fs::path real = fs::canonical(target, error);
    if (error || real.parent_path() != owned) return fail("Media installation is outside its owned directory");
  }
  // mkdtemp fills in the X characters in this string. The folder lies beside the installation, so
  // moving the old engine into it is a plain rename.
  std::string pattern = (owned / "previous-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail("Cannot prepare media repair");
  const fs::path aside_folder = pattern;
  const fs::path aside = aside_folder / "engine";
  if (exists) {
    // The old folder has to move away first, because a directory cannot be renamed onto one that
    // is not empty.
    fs::rename(target, aside, error);
    if (error) {
      fs::remove_all(aside_folder, error);
      return fail("Finish running media jobs before repairing the video engine");
    }
  }
  fs::rename(staging, target, error);
  if (!error) {
    fs::remove_all(aside_folder, error);
    return {};
  }
  // Rollback: the old installation goes back to its place. If that fails, return before the
  // removal below, because the aside folder then holds the only copy.
  if (exists) {
    fs::rename(aside, target, error);
    if (error) return fail("Media repair failed. Previous installation is preserved at " + aside_folder.string());
  }
  fs::remove_all(aside_folder, error);
  return fail("Cannot finish media installation");
}

Result<MediaEngine> find_media_engine(const fs::path& root, const MediaEngineRelease& release) {
  const fs::path folder = media_engine_dir(root);
  // Every recorded file is hashed again on each call, so a changed file is noticed before the
  // program is handed out.
  auto installed = verify_media_engine_install(folder, release);
  if (installed) return MediaEngine{*installed, "installed"};
  if (auto tool = localtools::local_tool_by_id("ffmpeg"))
    if (auto found = localtools::detect_local_tool(*tool)) return MediaEngine{*found, "system"};
  // A receipt that no longer verifies says so; without one, where to get FFmpeg.
  if (is_regular(folder / "receipt.json")) return std::unexpected(installed.error());
  return fail("Install FFmpeg from the system packages in Settings, Local tools, to make videos");
}

// "installed" and "engine" are independent: a system ffmpeg gives an engine without an
// installation, and an installation that fails verification can leave "engine" null.
Json media_engine_report(const fs::path& root) {
  Json status = media_engine_status(root);
  auto engine = find_media_engine(root);
  if (engine) {
    status["engine"] = {{"origin", engine->origin},
                        {"path", engine->program.string()},
                        {"version", localtools::program_version(engine->program, "-version").value_or("")}};
  } else {
    status["engine"] = nullptr;
    status["message"] = engine.error().message;
  }
  status["downloadOffered"] = false;
  status["downloadMessage"] = kEngineNotOffered;
  return status;
}

}  // namespace velmar::media
