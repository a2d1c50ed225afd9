/*
 * Runs a window program on its own X display and measures the memory of the processes behind it.
 * The display and session bus come up first, because their names go into the environment built for
 * each launched program. The driver process is started with that environment and told over HTTP to
 * open the window, which therefore runs as its descendant. Shutdown and memory figures both rest
 * on this: they take one root pid and find the rest through parent links in /proc. A separate step
 * fills a workspace with predictable conversations for the window to load.
 */
#include "window_under_xvfb.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "store/conversations.h"
#include "store/entities.h"
#include "store/workspace_store.h"
#include "support/webdriver_http.h"

namespace velmar::bench {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The pointers refer into the given strings, so the vector must outlive the result and stay
// unchanged. execve needs the closing null pointer to find the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Signal 0 delivers nothing and only tests whether the pid can be signalled.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0 && process_name(pid) != ""; }

}  // namespace

// Both pids are tested for being positive because kill reads zero and negative values as process
// groups, zero being the caller's own.
XvfbDisplay::~XvfbDisplay() {
  // The bus ends the accessibility bus it started.
  if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
  if (pid_ > 0) end_process(pid_, 2000ms);
}

// Returns true only when both a display number and a bus address were read. If Xvfb cannot be
// executed, its end of the pipe closes, the read meets end of file and the number stays empty.
bool XvfbDisplay::start(const std::string& screen) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], 3);
    // Output goes to /dev/null, while descriptor 3 stays open across exec because -displayfd names
    // it. Leading its own process group lets end_process signal the negative pid.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setpgid(0, 0);
    ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // Xvfb writes the display number once it accepts clients.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Waiting in slices of 200 ms lets the loop look at the deadline again even when nothing
    // arrives.
    if (::poll(&p, 1, 200) <= 0) continue;
    char c;
    const ssize_t n = ::read(fds[0], &c, 1);
    // The number ends at the newline: "99" followed by a newline gives the name ":99".
    if (n <= 0 || c == '\n') break;
    number.push_back(c);
  }
  ::close(fds[0]);
  if (number.empty()) return false;
  name_ = ":" + number;
  // With --fork the daemon moves to the background, so pclose returns while the bus keeps running.
  // Its address is on the first line and its pid on the second.
  if (FILE* bus = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r")) {
    char line[512];
    if (std::fgets(line, sizeof line, bus)) bus_ = std::string(line, std::strcspn(line, "\n"));
    if (std::fgets(line, sizeof line, bus)) bus_pid_ = std::atoi(line);
    ::pclose(bus);
  }
  return !bus_.empty();
}

XvfbDisplay& bench_display() {
  static XvfbDisplay display;
  // The initialiser runs once, however often the function is called. The display is declared
  // before it, so its destructor also runs when a failed start leaves through std::exit.
  static const bool started = [] {
    if (!display.start()) {
      std::fputs("Xvfb did not start\n", stderr);
      std::exit(1);
    }
    return true;
  }();
  (void)started;
  return display;
}

// The environment is built from nothing, so only the variables listed here and those in extra
// reach the program. The display must already be started, as its name and bus address are copied
// now.
Environment WindowHome::environment(const XvfbDisplay& display, const Environment& extra) const {
  Environment env;
  for (const char* name : {"PATH", "LANG", "LC_ALL", "TZ", "USER", "LOGNAME"})
    if (const char* value = std::getenv(name)) env[name] = value;
  env["HOME"] = root.string();
  env["XDG_DATA_HOME"] = (root / "data").string();
  env["XDG_CACHE_HOME"] = (root / "cache").string();
  env["XDG_CONFIG_HOME"] = (root / "config").string();
  env["XDG_RUNTIME_DIR"] = (root / "runtime").string();
  env["VELMAR_DATA_KEY_FILE"] = data_key().string();
  env["DISPLAY"] = display.name();
  env["DBUS_SESSION_BUS_ADDRESS"] = display.bus_address();
  env["SHELL"] = "/bin/sh";
  env["NO_AT_BRIDGE"] = "1";
  // WebKit's sandbox cannot run as root (the benchmark machine's user).
  if (::geteuid() == 0) env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
  // Applied last, so a caller's value replaces one set above.
  for (const auto& [name, value] : extra) env[name] = value;
  // The runtime directory must belong to its user alone. The chmod sets 0700 whatever the umask or
  // an earlier mode.
  fs::create_directories(root / "runtime");
  ::chmod((root / "runtime").c_str(), 0700);
  return env;
}

// Returns the child's pid without waiting for exec to succeed; a program that cannot be run shows
// up as exit status 127. A failed fork returns -1.
pid_t start_program(const std::string& program, const std::vector<std::string>& args, const Environment& env,
                    const fs::path& log) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp;
  for (const auto& [name, value] : env) envp.push_back(name + "=" + value);
  // Both arrays are finished before the fork, so the child has nothing to allocate before execve.
  auto argv_c = c_strings(argv);
  auto envp_c = c_strings(envp);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Append mode keeps earlier output when several programs share one log.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::setpgid(0, 0);
    ::execve(program.c_str(), argv_c.data(), envp_c.data());
    ::_exit(127);
  }
  return pid;
}

// Gives an empty string once the process has gone, which alive relies on. Linux keeps 15
// characters here, so "WebKitWebProcess" reads as "WebKitWebProces".
std::string process_name(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Reads the parent of each process once, then walks down from the root, which is always the first
// entry. Processes that end during the scan are skipped.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // The name in parentheses may itself hold spaces or parentheses, so the last one marks its
    // end. From "42 (a) b) S 7" the rest is "S 7": state S, parent 7.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t parent;
    if (rest >> state >> parent) children[parent].push_back(std::stoi(name));
  }
  std::vector<pid_t> tree{root};
  // The list grows while it is walked, hence the index. If 10 has children 11 and 12, and 11 has
  // 13, the result is 10, 11, 12, 13.
  for (size_t i = 0; i < tree.size(); ++i)
    for (pid_t child : children[tree[i]]) tree.push_back(child);
  return tree;
}

// The pid must be a child of this process, since waitpid collects it.
void end_process(pid_t pid, std::chrono::milliseconds grace) {
  // Taken before the signal: once the parent dies its children get another parent and can no
  // longer be found from this pid.
  const auto tree = process_tree(pid);
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  int status = 0;
  // Zero means still running. The pid or an error ends the loop.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    // SIGKILL cannot be caught, so the blocking waitpid that follows it returns.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  // The web and network processes end when their window has gone.
  for (pid_t other : tree) {
    if (other == pid) continue;
    // Each descendant gets a grace period of its own, so the whole call can last longer than
    // grace.
    const auto until = std::chrono::steady_clock::now() + grace;
    while (alive(other) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    if (alive(other)) ::kill(other, SIGKILL);
  }
}

namespace {

// Sums the named fields in kB, adding processes of the same name into one entry. With 120 kB clean
// and 30 kB dirty the entry is 150. A rollup that cannot be opened adds nothing.
std::map<std::string, long> rollup_by_process(pid_t root, std::initializer_list<std::string_view> fields) {
  std::map<std::string, long> out;
  for (pid_t pid : process_tree(root)) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line))
      for (std::string_view field : fields)
        if (line.starts_with(field)) out[process_name(pid)] += std::stol(line.substr(field.size()));
  }
  return out;
}

}  // namespace

// Pss divides a shared page among the processes mapping it, so the entries can be added up. The
// colon keeps out fields such as Pss_Anon.
std::map<std::string, long> pss_by_process(pid_t root) { return rollup_by_process(root, {"Pss:"}); }

std::map<std::string, long> private_by_process(pid_t root) {
  return rollup_by_process(root, {"Private_Clean:", "Private_Dirty:"});
}

namespace {

// "libwebkit2gtk-4.1.so.0.19.5" -> "libwebkit2gtk-4.1".
std::string library_name(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  if (const auto so = name.find(".so"); so != std::string::npos) name.resize(so);
  return name;
}

// The first match wins, so narrow prefixes come before wide ones: the window's own memfd before
// other memfds, /dev/shm before the rest of /dev. "/memfd:velmar-ui.so (deleted)" is cut from
// character 7 to the space at 19, giving "velmar-ui.so".
MappingUse classify(const std::string& process, const std::string& path, const std::string& program) {
  if (path.empty()) return {process, "heap", "anonymous"};
  if (path == "[heap]") return {process, "heap", "[heap]"};
  if (path == "[stack]") return {process, "stack", "[stack]"};
  if (path.starts_with("[")) return {process, "kernel", path};
  // The window's own modules, which the executable carries and opens from memory.
  if (path.starts_with("/memfd:velmar-")) return {process, "program", path.substr(7, path.find_first_of(" (") - 7)};
  if (path.starts_with("/memfd:") || path.starts_with("/dev/shm") || path.starts_with("/SYSV"))
    return {process, "shared", path.substr(0, path.find_first_of(" (")) };
  if (path.starts_with("/dev/dri") || path.starts_with("/dev/")) return {process, "gpu", path};
  if (path == program) return {process, "program", fs::path(path).filename().string()};
  // Tested before the deleted suffix, so a library replaced on disk while mapped still counts as a
  // library.
  if (path.find(".so") != std::string::npos) return {process, "library", library_name(path)};
  if (path.ends_with(" (deleted)")) return {process, "shared", "deleted file"};
  return {process, "file", path};
}

}  // namespace

// Each header line in smaps sets the current mapping, and the Pss line below it is added to that
// key. Mappings that classify alike share one sum.
std::map<MappingUse, long> pss_by_mapping(pid_t root) {
  std::map<MappingUse, long> out;
  const std::string root_name = process_name(root);
  for (pid_t pid : process_tree(root)) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::string process = process_name(pid);
    // A child of the window's own program is a forked copy of it (the
    // process guard), named apart from the window.
    if (pid != root && process == root_name) process += " (forked copy)";
    std::error_code error;
    // On an error the path is empty and matches no mapping, because classify has already dealt
    // with empty paths.
    const std::string program = fs::read_symlink(base + "/exe", error).string();
    std::ifstream in(base + "/smaps");
    std::string line;
    MappingUse current;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      // A mapping's header starts with its address range ("7f..-7f.. r-xp ...");
      // its fields are "Name:   value kB".
      const auto colon = line.find(':');
      const auto space = line.find(' ');
      // A header also has a colon, in its device number such as 08:01, but a space comes earlier.
      // In "Pss:   12 kB" the colon comes first.
      if (colon == std::string::npos || space < colon) {
        std::istringstream header(line);
        std::string range, perms, offset, device, inode, path;
        header >> range >> perms >> offset >> device >> inode;
        // Takes the rest of the line, so spaces and a " (deleted)" suffix survive. Anonymous
        // mappings leave the path empty.
        std::getline(header >> std::ws, path);
        current = classify(process, path, program);
        continue;
      }
      if (line.starts_with("Pss:")) out[current] += std::stol(line.substr(4));
    }
  }
  return out;
}

long total_kib(const std::map<std::string, long>& by_process) {
  long total = 0;
  for (const auto& [name, kib] : by_process) total += kib;
  return total;
}

// The text depends only on the two numbers, so it can be worked out again for comparison. Index 0
// and even indexes are the user's, odd ones the assistant's.
WorkspaceMessage workspace_message(int chat, int index) {
  if (index == 0) return {"user", "Conversation number " + std::to_string(chat)};
  return {index % 2 == 1 ? "assistant" : "user",
          "Message " + std::to_string(index) + " of conversation " + std::to_string(chat) +
              ": a paragraph of ordinary length, with a few sentences in it, as an answer has. It says what was "
              "asked, what was found and what is left, so that the timeline has lines to lay out and wrap."};
}

void make_workspace(const WindowHome& home, int count, int messages) {
  const fs::path file = home.workspace() / "workspace.sqlite3";
  // An existing workspace is kept as it is, even if it was made with other counts.
  if (fs::exists(file)) return;
  fs::create_directories(home.workspace());
  ::setenv("VELMAR_DATA_KEY_FILE", home.data_key().c_str(), 1);
  // The key path set just before is the one WindowHome::environment gives to the window.
  auto store = store::open_workspace_store(file);
  if (!store) {
    std::fprintf(stderr, "cannot create the workspace: %s\n", store.error().message.c_str());
    std::exit(1);
  }
  if (count == 0) return;
  // The conversations below are created under this account id.
  if (!store::write_entity(*store, "accounts", {{"id", "bench"}, {"provider", "openai"}, {"alias", "Bench"}}))
    std::exit(1);
  (void)store->exec("BEGIN IMMEDIATE");
  // The loop runs between one BEGIN and one COMMIT: 100 conversations of 50 messages make 5000
  // appends before the commit.
  for (int i = 0; i < count; ++i) {
    auto id = store::create_native_chat(*store, "bench", "", "");
    if (!id) {
      std::fprintf(stderr, "cannot add a conversation: %s\n", id.error().message.c_str());
      std::exit(1);
    }
    for (int m = 0; m < messages; ++m) {
      const auto message = workspace_message(i, m);
      (void)store::append_chat_message(*store, *id, message.role, message.text, json::object());
    }
  }
  (void)store->exec("COMMIT");
}

std::string velmar_program() { return VELMAR_PROGRAM; }

// An empty string tells the caller that this program was not built or is absent.
std::string bare_browser_program() {
  const std::string program = VELMAR_BARE_BROWSER;
  return fs::exists(program) ? program : std::string();
}

std::string bare_page_program() { return VELMAR_BARE_PAGE; }

std::string interface_bundle() { return VELMAR_INTERFACE_BUNDLE; }

// Empty when all the tools exist, otherwise one line such as "not installed: /usr/bin/Xvfb,
// /usr/bin/dbus-daemon".
std::string missing_window_tools() {
  std::string missing;
  for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/dbus-daemon", "/usr/bin/WebKitWebDriver"})
    if (!fs::exists(tool)) missing += (missing.empty() ? "" : ", ") + std::string(tool);
  return missing.empty() ? missing : "not installed: " + missing;
}

bool WindowDriver::start(const Environment& env, const fs::path& log) {
  return start(env, log, velmar_program(), {"--automation"});
}

// Needs a running display and bus in env, which the driver receives. After a failure driver_ still
// holds the pid, so stop is what ends the driver.
bool WindowDriver::start(const Environment& env, const fs::path& log, const std::string& program,
                         const std::vector<std::string>& args) {
  const int port = testing::free_loopback_port();
  driver_ = start_program("/usr/bin/WebKitWebDriver", {"--host=127.0.0.1", "--port=" + std::to_string(port)}, env,
                          log);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Asks until the driver answers 200 or 30 seconds pass. The session request is made either way
  // and reports the failure.
  while (std::chrono::steady_clock::now() < deadline && testing::webdriver("GET", base + "/status", nullptr, 2).status != 200)
    std::this_thread::sleep_for(100ms);
  // The driver launches this binary itself, which puts the window below driver_ in the process
  // tree.
  const json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions", {{"binary", program}, {"args", args}}}}}}}};
  auto session = testing::webdriver("POST", base + "/session", capabilities, 120);
  if (session.status != 200) {
    std::fprintf(stderr, "no WebDriver session: %s\n", session.body.dump().c_str());
    return false;
  }
  session_ = base + "/session/" + session.body["value"]["sessionId"].get<std::string>();
  return true;
}

// The session is deleted while the driver is still there to answer. Both members are then reset,
// so a second call does nothing.
void WindowDriver::stop() {
  if (!session_.empty()) testing::webdriver("DELETE", session_, nullptr, 20);
  session_.clear();
  if (driver_ > 0) end_process(driver_, 3000ms);
  driver_ = -1;
}

// The tree lists parents before children, so the window is found before any forked copy below it.
// Returns -1 when there is none.
pid_t WindowDriver::window_pid() const {
  if (driver_ <= 0) return -1;
  for (pid_t pid : process_tree(driver_))
    if (process_name(pid) == "velmar") return pid;
  return -1;
}

// A failed request gives null, the same as a script that returns null. An async script finishes by
// calling the callback WebDriver passes as its last argument.
json WindowDriver::execute(const std::string& script, bool async, long timeout_seconds) {
  auto reply = testing::webdriver("POST", session_ + (async ? "/execute/async" : "/execute/sync"),
                    {{"script", script}, {"args", json::array()}}, timeout_seconds);
  if (reply.status != 200) return nullptr;
  return reply.body["value"];
}

// The condition is a JavaScript expression placed inside Boolean(). A failed call yields null,
// which is not true, so it is tried again. The limit is checked between calls, so a slow last one
// can overrun it.
bool WindowDriver::wait_for(const std::string& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (execute("return Boolean(" + condition + ");", false, 10) == true) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

}  // namespace velmar::bench
