/*
 * Fetches update documents and packages over libcurl, checks signatures, swaps the program file
 * and starts the new one. Downloads are held in memory up to a limit, and redirects are followed
 * by hand so that each target can be compared with the starting origin. Replacement writes a
 * temporary file in the program's folder, verifies what was read back, keeps the old program under
 * its previous name and then renames. A restart that fails uses that previous copy to undo the
 * replacement, so install has to come before restart.
 */
#include "app/update/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/process.h"

namespace velmar::app::update {
namespace {

namespace fs = std::filesystem;

// Two addresses have the same origin only when all three texts are equal.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

// Lets libcurl split the address. The default port is filled in from the scheme, so an https
// address without a port equals the same one with :443. Anything that cannot be split gives no
// origin.
std::optional<Origin> origin_of(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(handle.get(), which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
    // The text belongs to libcurl's allocator, so it is copied and then released with curl_free.
    std::string text(value);
    curl_free(value);
    return text;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{*scheme, *host, *port};
}

// Compares text only and resolves no names. The IPv6 form carries brackets because libcurl returns
// the host that way.
bool loopback_host(const std::string& host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

struct Sink {
  std::string body;
  size_t limit = 0;
  bool too_large = false;
};

// Returning fewer bytes than were offered makes libcurl end the transfer. With a limit of 10 and 8
// bytes stored, 2 more fit but 3 are refused; the flag records that size was the cause.
size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * count;
  if (sink->body.size() + bytes > sink->limit) {
    sink->too_large = true;
    return 0;
  }
  sink->body.append(data, bytes);
  return bytes;
}

// A write may take only part of the data, so the rest is offered again until nothing is left. An
// interrupted call is repeated.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Gives nothing when the file cannot be opened, is a symbolic link, fails while being read or
// exceeds the limit. A file of exactly the limit is accepted.
std::optional<std::string> read_whole(const fs::path& path, size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The negative case is tested first, so the cast to an unsigned size never sees -1.
    if (n < 0 || content.size() + static_cast<size_t>(n) > limit) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

// A rename is durable only once the folder itself is flushed. This is best effort: a failure is
// not reported, as the rename has already taken effect.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string errno_text() { return std::strerror(errno); }

// The callback's true means go on, but libcurl expects 0 for that, so the answer is turned round.
// Negative counts are raised to 0 before the unsigned cast.
int report_progress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  const auto& progress = *static_cast<const DownloadProgress*>(user);
  return progress(static_cast<size_t>(std::max<curl_off_t>(received, 0)), static_cast<size_t>(std::max<curl_off_t>(total, 0)))
             ? 0
             : 1;
}

}  // namespace

Result<std::string> fetch_url(const std::string& first_url, size_t max_bytes, long timeout_seconds,
                              const DownloadProgress& progress) {
  // Global set-up runs once, on the first call, and its result is kept: if it failed, later calls
  // fail as well.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return fail("the network library could not start");
  std::string url = first_url;
  auto start = origin_of(url);
  if (!start) return fail("the address " + url + " is not a valid URL");
  const bool loopback = start->scheme == "http" && loopback_host(start->host);
  if (start->scheme != "https" && !loopback) return fail("the address " + url + " is not an https address");

  // Hop 0 is the first address, so the limit of 5 redirects allows six requests. Each hop gets a
  // new handle and sink, which keeps a redirect's own body out of the result.
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy) return fail("the network library could not start");
    Sink sink;
    sink.limit = max_bytes;
    char error_text[CURL_ERROR_SIZE] = {0};
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Automatic following is off, as libcurl would otherwise go to the new address before its
    // origin could be compared.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT, timeout_seconds);
    // Keeps libcurl from using signals for timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Velmar updater");
    // Refuses at once when the server announces too large a size; the limit in the sink covers
    // answers that announce none.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
    // An empty proxy text overrides proxy settings from the environment, so loopback requests go
    // straight to this machine.
    if (loopback) curl_easy_setopt(e, CURLOPT_PROXY, "");
    if (progress) {
      curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &report_progress);
      curl_easy_setopt(e, CURLOPT_XFERINFODATA, &progress);
    }
    const CURLcode code = curl_easy_perform(e);
    if (code == CURLE_ABORTED_BY_CALLBACK) return fail(std::string(kDownloadStopped));
    // An overflow caught by the sink reaches us as a plain write error, so its flag must be looked
    // at before the general failure below.
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      return fail("the download is larger than " + std::to_string(max_bytes >> 20) + " MiB");
    }
    if (code == CURLE_PARTIAL_FILE) return fail("the download from " + url + " was cut short");
    if (code != CURLE_OK) {
      return fail("the server at " + url + " could not be reached (" +
                  (error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code))) + ")");
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) {
      char* location = nullptr;
      curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
      if (location == nullptr) return fail("the server at " + url + " redirected nowhere");
      // The text belongs to the handle, which is destroyed at the end of this pass, so it is
      // copied.
      std::string next(location);
      auto target = origin_of(next);
      // Compared with the first address rather than the last hop. Even a change from http to https
      // on the same host counts as another origin.
      if (!target || !(*target == *start)) {
        return fail("the server redirected to another host (" + (target ? target->host : next) + ")");
      }
      url = std::move(next);
      continue;
    }
    if (status != 200) return fail("the server at " + url + " answered HTTP " + std::to_string(status));
    return std::move(sink.body);
  }
  return fail("the server redirected too many times");
}

// Until the rename near the end, the installed name still leads to the old program, so a failure
// before it leaves that program in place. The failure paths after the temporary file is created
// remove it again.
Result<void> replace_program(const fs::path& installed, std::string_view package,
                             const std::function<Result<void>(std::string_view)>& verify) {
  if (installed.empty() || !installed.has_parent_path()) return fail("the installed program is unknown");
  struct stat current {};
  if (::stat(installed.c_str(), &current) != 0) return fail("the installed program cannot be read: " + errno_text());
  const fs::path folder = installed.parent_path();
  // It has to be in the same folder, since a rename cannot cross file systems. For a program
  // "velmar" and process 4321 the name is ".velmar.update-4321".
  fs::path beside = folder / ("." + installed.filename().string() + ".update-" + std::to_string(::getpid()));
  ::unlink(beside.c_str());
  // O_EXCL insists on a file created here, which is why a leftover of the same name is unlinked
  // first.
  const int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) return fail("the folder " + folder.string() + " is not writable: " + errno_text());
  // Takes over the old permission bits and adds full owner access: 0644 becomes 0744, and 0755
  // stays. The flush puts the content on disk before the rename can make it the installed program.
  const bool written = write_all(fd, package) && ::fchmod(fd, (current.st_mode & 0777) | 0700) == 0 && ::fsync(fd) == 0;
  // Kept out of the chain above so that the descriptor is closed even when writing failed.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(beside.c_str());
    return fail("the new program could not be written: " + errno_text());
  }
  auto on_disk = read_whole(beside, package.size());
  if (!on_disk || *on_disk != package) {
    ::unlink(beside.c_str());
    return fail("the new program on disk differs from the download");
  }
  // The check gets the bytes read back from disk, not the copy in memory.
  if (auto checked = verify(*on_disk); !checked) {
    ::unlink(beside.c_str());
    return checked;
  }
  const fs::path previous = gtk::previous_program_path(installed);
  ::unlink(previous.c_str());
  // A hard link keeps the old file reachable under the previous name without copying it; the
  // rename below then changes only the installed name. Where linking fails, a real copy is made.
  if (::link(installed.c_str(), previous.c_str()) != 0) {
    std::error_code ec;
    if (!fs::copy_file(installed, previous, fs::copy_options::overwrite_existing, ec)) {
      ::unlink(beside.c_str());
      return fail("the running program could not be kept as a copy: " + ec.message());
    }
  }
  if (::rename(beside.c_str(), installed.c_str()) != 0) {
    // Saved first, because the unlinks may change errno.
    const std::string why = errno_text();
    ::unlink(beside.c_str());
    ::unlink(previous.c_str());
    return fail("the new program could not take the old one's place: " + why);
  }
  sync_folder(folder);
  return {};
}

// The rename uses up the previous copy, so a second call has nothing to put back and fails.
Result<void> restore_previous_program(const fs::path& installed) {
  const fs::path previous = gtk::previous_program_path(installed);
  if (::rename(previous.c_str(), installed.c_str()) != 0) return fail("the previous program could not be put back");
  sync_folder(installed.parent_path());
  return {};
}

// Only a failed fetch moves on to the next endpoint. The first document that arrives decides, even
// if reading it gives an error. When none arrives, the last failure is the one reported.
Result<CheckOutcome> Updater::check() const {
  std::string reason = "no update address is configured";
  for (const std::string& endpoint : settings_.endpoints) {
    auto body = fetch_url(endpoint, kMaxInformationBytes, 60);
    if (!body) {
      reason = body.error().message;
      continue;
    }
    return read_update_information(*body, current_, target_);
  }
  return fail(reason);
}

// The transfer may take up to 1800 seconds, half an hour. The bytes come back unverified, so the
// caller has to check them.
Result<std::string> Updater::download(const UpdateDescription& update, const DownloadProgress& progress) const {
  return fetch_url(update.url, kMaxPackageBytes, 1800, progress);
}

Result<void> Updater::verify(const UpdateDescription& update, std::string_view package) const {
  return verify_signature(key_, update.signature, package);
}

// Verifies before anything is written and, through the callback, once more on the written file, so
// it does not depend on an earlier check by the caller.
Result<void> Updater::install(const UpdateDescription& update, std::string_view package) const {
  if (auto checked = verify(update, package); !checked) return checked;
  return replace_program(settings_.installed_program, package,
                         [&](std::string_view on_disk) { return verify(update, on_disk); });
}

Result<void> Updater::restart() const {
  const fs::path& program = settings_.installed_program;
  std::vector<std::string> args = settings_.restart_arguments;
  // By convention a program's first argument is its own name, so the path stands in when no
  // arguments were saved.
  if (args.empty()) args.push_back(program.string());
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must stay alive and unchanged until execv;
  // execv also needs the closing null pointer.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The new program would never reap what this one started.
  platform::end_children_before_exec();
  // Replacing the process discards buffered output, so it is written out first.
  std::fflush(nullptr);
  ::execv(program.c_str(), argv.data());
  // Reached only when execv failed. The reason is saved before the restore below can overwrite
  // errno; the child processes have already been ended by then.
  const std::string why = errno_text();
  (void)restore_previous_program(program);
  return fail("the new program could not be started: " + why);
}

// Settings, key and running version are all checked here, so a bad configuration is reported
// before any request is made.
Result<Updater> make_updater(const gtk::UpdaterSettings& settings, std::string_view current_version,
                             std::string target) {
  if (!settings.error.empty()) return fail(settings.error);
  if (settings.endpoints.empty()) return fail("no update address is configured");
  VELMAR_TRY(key, parse_public_key(settings.public_key));
  auto current = gtk::parse_semantic_version(current_version);
  if (!current) return fail("the running version is not a semantic version");
  return Updater(settings, *key, *current, std::move(target));
}

}  // namespace velmar::app::update
