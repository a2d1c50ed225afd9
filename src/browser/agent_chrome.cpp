/*
 * Starts one Chromium-type browser per agent and keeps it reachable through a DevTools pipe that
 * later runs share. A launch checks its input, takes the launch lock, and either passes the page
 * to the running browser or creates the profile, the FIFOs and a new process. Only a browser that
 * has answered on its pipe enters the `started` map, and status, hand-over and stop all look it up
 * there. A separate set of functions reads the DevToolsActivePort file of a browser that listens
 * on a port and checks that the port really answers for that browser.
 */
#include "browser/agent_chrome.h"

#include <chrono>
#include <cstdlib>
#include <curl/curl.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "base/json_limits.h"
#include "browser/addresses.h"
#include "browser/browser_tool.h"
#include "browser/devtools_pipe.h"
#include "platform/process.h"

namespace velmar::browser {
namespace {

// Holds twice: while the answer is downloaded, and again for a body given directly to
// devtools_answer_matches.
constexpr size_t kVersionBodyLimit = 65'536;

// The browsers this process started, by agent, with the DevTools pipe that
// only this process holds. They end with Velmar, never at a run's end.
struct Started {
  std::unique_ptr<platform::ChildProcess> child;
  std::shared_ptr<DevToolsPipe> pipe;
  // Both must hold: a process that still runs but whose pipe has closed can no longer be
  // controlled, so it counts as ended.
  bool alive() const { return !child->try_wait() && devtools_pipe_open(*pipe); }
};
// Guards the map and is held only for short lookups and changes. A launch takes launch_mutex first
// and this one inside it; running_pipe locks it by itself, so never call that with this lock held.
std::mutex started_mutex;
std::map<std::string, Started, std::less<>> started;
// One start at a time, so two runs of an agent share one browser.
std::mutex launch_mutex;

constexpr auto kStartWait = std::chrono::seconds(10);

struct CurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Returning fewer bytes than were given makes curl fail the transfer, so an oversized answer turns
// into false in version_answers.
size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t bytes = size * count;
  if (body->size() + bytes > kVersionBodyLimit) return 0;  // too large: abort
  body->append(data, bytes);
  return bytes;
}

std::string url_part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || raw == nullptr) return {};
  std::string text(raw);
  curl_free(raw);
  return text;
}

// Goes by curl's result code, since the empty text of url_part cannot tell an absent part from an
// empty one.
bool has_part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  CURLUcode code = curl_url_get(url, which, &raw, 0);
  if (raw != nullptr) curl_free(raw);
  return code == CURLUE_OK;
}

// Whether `ws://127.0.0.1:<port><path>` is exactly what the endpoint names.
bool endpoint_matches(const std::string& ws, uint16_t port, const std::string& path) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, ws.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  if (url_part(url.get(), CURLUPART_SCHEME) != "ws") return false;
  const std::string host = url_part(url.get(), CURLUPART_HOST);
  if (host != "127.0.0.1" && host != "localhost") return false;
  // No default port is requested from curl, so an address without a port gives empty text and
  // matches no number.
  if (url_part(url.get(), CURLUPART_PORT) != std::to_string(port)) return false;
  if (url_part(url.get(), CURLUPART_PATH) != path) return false;
  return !has_part(url.get(), CURLUPART_USER) && !has_part(url.get(), CURLUPART_PASSWORD) &&
         !has_part(url.get(), CURLUPART_QUERY) && !has_part(url.get(), CURLUPART_FRAGMENT);
}

// "9222\r" gives 9222 and "+80" gives 80. Zero is accepted here; read_devtools_active_port later
// treats it as not alive.
std::optional<uint16_t> parse_port(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  size_t at = 0;
  if (!line.empty() && line[0] == '+') at = 1;
  // At most five digits keep the value at or below 99999, so the sum below cannot overflow before
  // the range check.
  if (at >= line.size() || line.size() - at > 5) return std::nullopt;
  unsigned value = 0;
  for (; at < line.size(); ++at) {
    if (line[at] < '0' || line[at] > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(line[at] - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

bool version_answers(uint16_t port, const std::string& path) {
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return false;
  std::string body;
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/json/version";
  curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
  // This and the next option keep proxy settings from the environment out of it: the request must
  // reach this computer directly.
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 500L);
  // Keeps libcurl from using signals for its timeouts, which a program with several threads needs.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  if (curl_easy_perform(curl.get()) != CURLE_OK) return false;
  // curl also reports success for answers such as 404 or an unfollowed redirect, so the status is
  // checked separately.
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  return status == 200 && devtools_answer_matches(body, port, path);
}

// Debian's chromium refuses to start as root without this; only then.
bool needs_no_sandbox() { return ::geteuid() == 0; }

// Tests run the browser without a display.
bool headless() {
  const char* value = std::getenv("VELMAR_AGENT_BROWSER_HEADLESS");
  return value != nullptr && std::string_view(value) == "1";
}

// The browser's standard streams go nowhere: nothing reads them, and a full
// pipe would stop the browser. The program and its arguments stay separate
// words (`exec "$0" "$@"`); nothing is parsed by the shell.
platform::ProcessSpec browser_spec(const fs::path& exe, std::vector<std::string> args) {
  platform::ProcessSpec spec;
  spec.program = "/bin/sh";
  // The first word after the script becomes $0, the program, and the rest become "$@". Because of
  // exec the browser replaces the shell, so waiting for or ending this child concerns the browser
  // itself.
  spec.args = {"-c", "exec \"$0\" \"$@\" </dev/null >/dev/null 2>&1", exe.string()};
  // Both switches go in front, which leaves a page address as the last argument.
  if (needs_no_sandbox()) args.insert(args.begin(), "--no-sandbox");
  if (headless()) args.insert(args.begin(), "--headless=new");
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  // A year, so in practice the process timeout does not end a browser that stays open.
  spec.timeout = std::chrono::hours(24 * 365);
  return spec;
}

// Changes only the two download settings and keeps the other preferences; a missing or unreadable
// file starts from an empty object. It reports no failure, so a launch goes on without these
// settings. It must run before the browser starts on this profile, as a running browser keeps its
// own copy and writes it back.
void write_download_preferences(const fs::path& profile, const fs::path& downloads) {
  std::error_code ec;
  fs::create_directories(profile / "Default", ec);
  fs::create_directories(downloads, ec);
  if (!fs::is_directory(profile / "Default", ec) || !fs::is_directory(downloads, ec)) return;
  const fs::path file = profile / "Default" / "Preferences";
  Json prefs = Json::object();
  {
    // The inner block closes the file for reading before it is truncated and written below.
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      Json parsed = parse_outside_json(text.str());
      if (parsed.is_object()) prefs = std::move(parsed);
    }
  }
  // A "download" entry of another type, such as a string, is replaced, because setting a key
  // inside it would throw.
  if (!prefs["download"].is_object()) prefs["download"] = Json::object();
  prefs["download"]["default_directory"] = downloads.string();
  prefs["download"]["prompt_for_download"] = false;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  // The replace handler substitutes invalid UTF-8, which a folder name may contain; the default
  // handler would throw.
  out << prefs.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// The first name found wins, so chromium is preferred when several browsers are installed.
std::optional<fs::path> find_chrome_executable() {
  for (const char* name : {"chromium", "google-chrome", "google-chrome-stable", "brave-browser", "microsoft-edge"}) {
    if (auto found = platform::find_program_on_path(name, "")) return found;
  }
  return std::nullopt;
}

// Expects the port on the first line and the browser's path on the second, as in
// "9222\n/devtools/browser/ab12". Without a valid port there is no result; with a bad or missing
// second line the port is returned alone, and the caller then cannot confirm the browser.
std::optional<DevToolsFile> parse_devtools_active_port(std::string_view text) {
  const size_t end = text.find('\n');
  auto port = parse_port(std::string(text.substr(0, end)));
  if (!port) return std::nullopt;
  DevToolsFile file{*port, std::nullopt};
  if (end == std::string_view::npos) return file;
  std::string_view second = text.substr(end + 1);
  second = second.substr(0, second.find('\n'));
  if (!second.empty() && second.back() == '\r') second.remove_suffix(1);
  // 18 is the length of "/devtools/browser/" itself.
  if (second.size() < 18 || second.size() > 200 || !second.starts_with("/devtools/browser/")) return file;
  for (char c : second) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') return file;
  }
  file.path = std::string(second);
  return file;
}

// The port and path from the file must both appear in the answer's own WebSocket address. This
// catches an old file whose port now belongs to another program or to another browser.
bool devtools_answer_matches(std::string_view body, uint16_t port, const std::string& path) {
  if (body.size() > kVersionBodyLimit) return false;
  const Json doc = parse_outside_json(body);
  if (!doc.is_object()) return false;
  auto it = doc.find("webSocketDebuggerUrl");
  if (it == doc.end() || !it->is_string()) return false;
  return endpoint_matches(it->get<std::string>(), port, path);
}

DevToolsPort read_devtools_active_port(const fs::path& profile) {
  std::ifstream in(profile / "DevToolsActivePort", std::ios::binary);
  if (!in) return {};
  // 512 bytes hold the longest accepted content: five digits, a line end and a path of 200. The
  // text is then cut to what was really read.
  std::string text(512, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  auto file = parse_devtools_active_port(text);
  if (!file) return {};
  DevToolsPort out{false, file->port};
  // The request is made only with a path and a nonzero port. The port is returned even when
  // nothing answers, with `alive` false.
  out.alive = file->path && file->port != 0 && version_answers(file->port, *file->path);
  return out;
}

namespace {

// The pipe's two ends are named FIFOs in a private folder of the workspace,
// opened by the shell as the browser's descriptors 3 and 4 and removed once
// the browser answers. This process opens its ends read-write, so neither
// side's open waits for the other.
struct Fifos {
  fs::path folder;
  int to_browser = -1;
  int from_browser = -1;
  ~Fifos() {
    // A descriptor of -1 is not owned: either it was never opened or it was passed on to the pipe.
    if (to_browser >= 0) ::close(to_browser);
    if (from_browser >= 0) ::close(from_browser);
    remove();
  }
  // Once the browser holds its ends, this process keeps only its own side
  // of each, so that it sees the browser close (an end of input) and the
  // browser sees it go.
  bool keep_one_side() {
    // The new ends must be opened while the read-write ones are still held: a non-blocking open
    // for writing fails on a FIFO without a reader. If either open fails, the old descriptors stay
    // in place for the destructor.
    int writer = ::open((folder / "in").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    int reader = ::open((folder / "out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0 || reader < 0) {
      if (writer >= 0) ::close(writer);
      if (reader >= 0) ::close(reader);
      return false;
    }
    ::close(std::exchange(to_browser, writer));
    ::close(std::exchange(from_browser, reader));
    return true;
  }
  // Clearing the folder makes a second call do nothing, so the destructor may follow an explicit
  // removal. Descriptors already open keep working without the names.
  void remove() {
    if (folder.empty()) return;
    std::error_code ec;
    fs::remove_all(folder, ec);
    folder.clear();
  }
};

Result<void> make_fifos(const fs::path& base, Fifos& fifos) {
  // mkdtemp replaces the X's in place and makes a folder only this user can enter. The `browser`
  // folder must already exist, which is why the profile is created first.
  std::string pattern = (base / "browser" / ".pipe-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail("Cannot create the agent's browser profile");
  // Set before the FIFOs are made, so that the destructor also clears up after a failure below.
  fifos.folder = pattern;
  if (::mkfifo((fifos.folder / "in").c_str(), 0600) != 0 || ::mkfifo((fifos.folder / "out").c_str(), 0600) != 0) {
    return fail("Cannot start Chrome");
  }
  // Close-on-exec keeps these descriptors out of the child, which should hold only the ends that
  // the shell opens for it.
  fifos.to_browser = ::open((fifos.folder / "in").c_str(), O_RDWR | O_CLOEXEC);
  fifos.from_browser = ::open((fifos.folder / "out").c_str(), O_RDWR | O_CLOEXEC);
  if (fifos.to_browser < 0 || fifos.from_browser < 0) return fail("Cannot start Chrome");
  return {};
}

// The shared pointer keeps the pipe valid after the lock is released, even if the entry is removed
// meanwhile. A browser that has ended gives null, though its entry stays until the next start or
// stop.
std::shared_ptr<DevToolsPipe> running_pipe(std::string_view agent_id) {
  std::lock_guard lock(started_mutex);
  auto it = started.find(agent_id);
  if (it == started.end() || !it->second.alive()) return nullptr;
  return it->second.pipe;
}

}  // namespace

Result<void> launch_agent_chrome(const fs::path& base, std::string_view agent_id,
                                 const std::optional<std::string>& address, const std::optional<fs::path>& downloads) {
  auto exe = find_chrome_executable();
  if (!exe) return fail(std::string(kNoBrowser));
  VELMAR_TRY(profile, agent_profile_folder(base, agent_id));
  // The address is checked before anything is created or started, so a bad one leaves no folder
  // and no process behind.
  std::optional<std::string> page;
  if (address) {
    VELMAR_TRY(checked, check_web_address(*address));
    page = std::move(*checked);
  }
  VELMAR_TRY_VOID(check_profile_not_linked(*profile));
  const std::string profile_arg = "--user-data-dir=" + profile->string();

  // Held for the whole start, including the wait of up to ten seconds, so a second caller finds
  // the finished entry. Lookups use the other mutex and are not held up.
  std::lock_guard launching(launch_mutex);
  if (running_pipe(agent_id)) {
    if (page) {
      // The running browser takes the page from a second start with its profile.
      auto handed = platform::spawn_process(browser_spec(*exe, {profile_arg, *page}));
      if (!handed) return fail("Cannot open the page");
      handed->wait();
    }
    // With a browser already running, `downloads` has no effect; without a page there is nothing
    // to do.
    return {};
  }
  VELMAR_TRY_VOID(create_profile_folder(*profile));
  if (downloads) write_download_preferences(*profile, *downloads);
  std::error_code ec;
  fs::remove(*profile / "DevToolsActivePort", ec);  // left by a browser with a port

  Fifos fifos;
  VELMAR_TRY_VOID(make_fifos(base, fifos));
  // With the pipe switch Chromium reads commands from descriptor 3 and writes answers to 4, which
  // the redirections below provide. The cache limit is 100 MiB.
  std::vector<std::string> args = {"--remote-debugging-pipe", "--no-first-run",  "--no-default-browser-check",
                                   "--new-window",            "--disk-cache-size=104857600", profile_arg,
                                   page.value_or("about:blank")};
  platform::ProcessSpec spec = browser_spec(*exe, std::move(args));
  // args[1] is the script text after "-c", so these redirections join the exec and stay open in
  // the browser. The paths travel in environment variables, so no character in them is read as
  // shell syntax.
  spec.args[1] += " 3<\"$AGENT_BROWSER_PIPE_IN\" 4>\"$AGENT_BROWSER_PIPE_OUT\"";
  spec.environment = platform::current_environment();
  (*spec.environment)["AGENT_BROWSER_PIPE_IN"] = (fifos.folder / "in").string();
  (*spec.environment)["AGENT_BROWSER_PIPE_OUT"] = (fifos.folder / "out").string();
  auto child = platform::spawn_process(spec);
  if (!child) return fail("Cannot start Chrome");
  child->close_stdin();
  auto owned = std::make_unique<platform::ChildProcess>(std::move(*child));
  // The callback ends the wait early once the process has exited. keep_one_side runs only after an
  // answer, which proves that the browser has opened both of its ends.
  if (!devtools_pipe_answers(fifos.to_browser, fifos.from_browser, [&] { return owned->try_wait().has_value(); },
                             kStartWait) ||
      !fifos.keep_one_side()) {
    // The browser ended (its profile may be in use elsewhere) or never answered.
    owned->terminate_group(std::chrono::milliseconds(2000));
    return fail("Chrome started but did not open its control port. Close the agent's Chrome window and try again.");
  }
  // The -1 left behind gives the descriptors to the pipe alone; otherwise the destructor of
  // `fifos` would close them under it.
  auto pipe = open_devtools_pipe(std::exchange(fifos.to_browser, -1), std::exchange(fifos.from_browser, -1));
  fifos.remove();
  std::lock_guard lock(started_mutex);
  started[std::string(agent_id)] = Started{std::move(owned), std::move(pipe)};  // a closed one ends here
  return {};
}

bool agent_browser_running(std::string_view agent_id) { return running_pipe(agent_id) != nullptr; }

Result<HandOver> hand_agent_browser_to_run(std::string_view agent_id) {
  auto pipe = running_pipe(agent_id);
  if (!pipe) return fail("The agent's browser is closed");
  return hand_over_devtools(*pipe);
}

void end_agent_browser_hand_over(std::string_view agent_id, uint64_t hand_over) {
  // Unlike running_pipe this does not ask whether the browser is alive, so a hand-over can also be
  // ended after the browser has closed. The pipe is used after the lock is released.
  std::shared_ptr<DevToolsPipe> pipe;
  {
    std::lock_guard lock(started_mutex);
    auto it = started.find(agent_id);
    if (it == started.end()) return;
    pipe = it->second.pipe;
  }
  end_devtools_hand_over(*pipe, hand_over);
}

bool stop_agent_browser(std::string_view agent_id) {
  // The entry leaves the map under the lock and the process is ended outside it, so other agents
  // do not wait for the termination. True means that an entry existed, even if its browser had
  // already ended.
  Started entry;
  {
    std::lock_guard lock(started_mutex);
    auto it = started.find(agent_id);
    if (it == started.end()) return false;
    entry = std::move(it->second);
    started.erase(it);
  }
  entry.child->terminate_group(std::chrono::milliseconds(2000));
  return true;
}

Result<Json> run_browser_action(const fs::path& base, std::string_view action, const Json& payload) {
  // Fields of the wrong type count as missing. An empty agent id is then refused by
  // agent_profile_folder in both actions.
  std::string agent_id;
  std::optional<std::string> url;
  if (payload.is_object()) {
    if (auto it = payload.find("agentId"); it != payload.end() && it->is_string()) agent_id = *it;
    if (auto it = payload.find("url"); it != payload.end() && it->is_string()) url = it->get<std::string>();
  }
  if (action == "status") {
    // The folder is asked for only to check the id; the status creates nothing.
    VELMAR_TRY(profile, agent_profile_folder(base, agent_id));
    return Json{{"running", agent_browser_running(agent_id)},
                {"chrome", find_chrome_executable().has_value()},
                {"tool", browser_tool_status(base / "tools")}};
  }
  if (action == "open") {
    // Without a url a new browser opens about:blank, and the download preferences stay as they
    // are.
    VELMAR_TRY_VOID(launch_agent_chrome(base, agent_id, url, std::nullopt));
    return Json{{"running", true}};
  }
  return fail("Unknown browser action");
}

}  // namespace velmar::browser
