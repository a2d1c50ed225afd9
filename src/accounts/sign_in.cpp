/*
 * Signs an account in through its agent program's own command line, in one of two ways.
 * login_account writes a shell script and opens it in a terminal window. login_action runs the
 * program as a child instead: start spawns it, two reader threads look for the address and the
 * device code in its output, and a supervisor thread waits for its end or kills it. The status,
 * code, open and cancel actions meet those threads in a shared SignInFlow. The account's gate from
 * key_locks is held by the supervisor until the child has ended.
 */
#include "accounts/sign_in.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "base/threads.h"
#include "platform/process.h"
#include "platform/system_open.h"
#include "accounts/account_records.h"
#include "accounts/agent_command.h"
#include "accounts/discovery.h"
#include "accounts/text_utils.h"
#include "accounts/url.h"
#include "store/entities.h"
#include "store/workspace_lock.h"

namespace velmar::accounts {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kBusy = "This account is busy; wait for its current check or sign-in to finish";
constexpr size_t kTailBytes = 8192;
// Kept in atomics so they can change while sign-ins run; the supervisor reads them again on each
// turn.
std::atomic<std::int64_t> g_whole_ms{std::chrono::milliseconds(1200s).count()};
std::atomic<std::int64_t> g_after_code_ms{std::chrono::milliseconds(90s).count()};

Result<json> read_account_record(const AccountServices& services, std::string_view id) {
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  VELMAR_TRY(record, store::read_entity(guard->store(), store::EntityKind::accounts, id));
  if (!*record || !(*record)->is_object()) return fail("Account not found");
  return std::move(**record);
}

bool is_default_profile(const json& account) { return text_field(account, "profile") == "default"; }

bool on_path(const std::string& name, fs::path& found) {
  auto program = platform::find_program_on_path(name, "");
  if (program) found = *program;
  return program.has_value();
}

}  // namespace

SignInDeadlines sign_in_deadlines() {
  return {std::chrono::milliseconds(g_whole_ms.load()), std::chrono::milliseconds(g_after_code_ms.load())};
}

void set_sign_in_deadlines(const SignInDeadlines& deadlines) {
  g_whole_ms = deadlines.whole.count();
  g_after_code_ms = deadlines.after_code.count();
}

// Inside single quotes the shell takes every character as it is except the quote itself, which is
// written by closing, escaping and reopening: a'b becomes 'a'\''b'. Invalid UTF-8 is replaced
// first.
std::string shell_single_quote(std::string_view text) {
  std::string out = "'";
  const std::string valid = utf8_lossy(std::string(text));
  for (char c : valid) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += "'";
  return out;
}

Result<TerminalProgram> find_terminal_program() {
  static const std::pair<const char*, const char*> kTerminals[] = {
      {"x-terminal-emulator", "-e"}, {"gnome-terminal", "--"}, {"konsole", "-e"}, {"xfce4-terminal", "-x"},
      {"xterm", "-e"}};
  for (const auto& [name, option] : kTerminals) {
    fs::path found;
    if (on_path(name, found)) return TerminalProgram{found, option};
  }
  return fail("No terminal program was found. Install one of: xterm, gnome-terminal, konsole or xfce4-terminal.");
}

// command_text and the variable names go into the script as they are, so the caller must quote
// what needs it; only export values are quoted here. With open false the script is written but no
// terminal is started.
Result<fs::path> write_cli_sign_in_script(const fs::path& root, std::string_view account_id,
                                          const std::string& command_text,
                                          const std::vector<std::pair<std::string, std::string>>& exports,
                                          const std::vector<std::string>& unset_names, bool open) {
  const fs::path folder = root / "sign-in";
  std::error_code ec;
  fs::create_directories(root, ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail("Cannot prepare the sign-in");
  // Account ids are letters, digits, "-" and "_" only, so the whole id is a
  // safe file name and two accounts never share a script.
  if (!is_plain_id(account_id, SIZE_MAX)) return fail("Invalid account id");
  const fs::path script = folder / ("sign-in-" + std::string(account_id) + ".sh");
  std::string text = "#!/bin/sh\n";
  for (const auto& name : unset_names) text += "unset " + name + "\n";
  for (const auto& [name, value] : exports) text += "export " + name + "=" + shell_single_quote(value) + "\n";
  text += command_text;
  text += "\necho\necho 'Return to Velmar and press Check connection. You can close this window.'\n";
  // Written under a fresh name with 0700 from the start, then moved over
  // the earlier script, so no other reader ever sees a half-written one.
  const fs::path temp = folder / (".sign-in-" + std::string(account_id) + "." + std::to_string(::getpid()));
  ::unlink(temp.c_str());
  // The unlink above clears a leftover of an earlier process with this pid; O_EXCL then refuses a
  // file that appeared since.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) return fail("Cannot prepare the sign-in");
  // A short write counts as failure. fchmod puts back any bits that the umask took from 0700. Each
  // step runs even after a failed one, so the descriptor is closed in every case.
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  written = ::fchmod(fd, 0700) == 0 && written;
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temp.c_str(), script.c_str()) != 0) {
    ::unlink(temp.c_str());
    return fail("Cannot prepare the sign-in");
  }
  if (!open) return script;
  VELMAR_TRY(terminal, find_terminal_program());
  // setsid -f leaves the terminal in a session of its own, so it outlives
  // this short child and never shares our process group.
  platform::ProcessSpec spec;
  spec.program = "/usr/bin/setsid";
  spec.args = {"-f", terminal->program.string(), terminal->run_option, script.string()};
  // The limit covers setsid alone, which forks and returns; success does not tell how the terminal
  // or the sign-in fared.
  spec.timeout = 10s;
  auto started = platform::run_process(spec);
  if (!started || !started->succeeded()) return fail("Cannot open official CLI sign-in");
  return script;
}

Result<json> login_account(const AccountServices& services, std::string_view id) {
  if (!services.key_locks) return fail("Account sign-in unavailable");
  // The shared pointer is declared before the lock, so the lock is released while the mutex still
  // exists. A busy gate is refused at once rather than waited for, and the gate is held just until
  // the terminal is started, not until the user is done.
  const std::shared_ptr<std::mutex> gate = services.key_locks->get(std::string(id));
  std::unique_lock gate_lock(*gate, std::try_to_lock);
  if (!gate_lock.owns_lock()) return fail(std::string(kBusy));
  VELMAR_TRY(account, read_account_record(services, id));
  const std::string method = text_field(*account, "method");
  std::vector<std::pair<std::string, std::string>> exports;
  std::vector<std::string> unset_names;
  std::string command_text;
  if (method == account_method::gemini_cli) {
    VELMAR_TRY(cli, locate_gemini_cli());
    // With an API key left in the environment, the program could use that instead of the sign-in.
    unset_names = {"GEMINI_API_KEY", "GOOGLE_API_KEY"};
    if (!is_default_profile(*account)) {
      auto folder = ensure_profile_folder(services.root, text_field(*account, "id"));
      if (!folder) return fail("Cannot create profile");
      exports.emplace_back("GEMINI_CLI_HOME", folder->string());
    }
    command_text = "echo 'Choose Login with Google, finish in the browser, then type /quit.'\n" +
                   shell_single_quote(cli->node.string()) + " " + shell_single_quote(cli->script.string());
  } else if (method == account_method::codex || method == account_method::claude_code) {
    VELMAR_TRY(executable, resolve_account_executable(*account));
    unset_names = {"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "CODEX_ACCESS_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN"};
    if (!is_default_profile(*account)) {
      auto folder = ensure_profile_folder(services.root, text_field(*account, "id"));
      if (!folder) return fail("Cannot create profile");
      exports.emplace_back(method == account_method::codex ? "CODEX_HOME" : "CLAUDE_CONFIG_DIR", folder->string());
    }
    const std::string program = shell_single_quote(executable->string());
    const bool codex = method == account_method::codex;
    // The commands stand on lines of their own, not joined with &&, so the status is shown after a
    // failed login too. For codex the first line is the quoted program path with login
    // --device-auth, and the last one is the path with login status.
    command_text = program + (codex ? " login --device-auth" : " auth login") +
                   "\necho\necho '---- Current sign-in status ----'\n" + program +
                   (codex ? " login status" : " auth status");
  } else {
    return fail("This account has no CLI sign-in");
  }
  VELMAR_TRY_VOID(write_cli_sign_in_script(services.root, id, command_text, exports, unset_names));
  return json(nullptr);
}

// ---- In-window sign-in --------------------------------------------------------

namespace {

// Held through shared_ptr by the map, the supervisor, the readers and callers, so it outlives its
// removal from the map. Where both mutexes are needed, input_mutex is taken first, as in
// submit_code; mixing the order could deadlock.
struct SignInFlow {
  std::mutex mutex;  // state, code_at, tail
  json state;
  std::optional<std::chrono::steady_clock::time_point> code_at;
  std::string tail;
  std::atomic<bool> cancel{false};
  std::atomic<bool> ended{false};
  std::mutex input_mutex;  // held while a code is written
  int input_fd = -1;       // closed by the supervisor when the child ends
};

std::mutex g_flows_mutex;
// The latest flow of each account. A finished one stays, so that status can still report how it
// ended, until a new start or a cancel removes it.
std::map<std::string, std::shared_ptr<SignInFlow>, std::less<>> g_flows;

std::shared_ptr<SignInFlow> find_flow(std::string_view id) {
  std::lock_guard lock(g_flows_mutex);
  auto it = g_flows.find(id);
  return it == g_flows.end() ? nullptr : it->second;
}

Result<json> snapshot(std::string_view id) {
  auto flow = find_flow(id);
  if (!flow) return fail("No sign-in is running for this account");
  std::lock_guard lock(flow->mutex);
  return flow->state;
}

void cancel_flow(std::string_view id) {
  std::shared_ptr<SignInFlow> flow;
  {
    std::lock_guard lock(g_flows_mutex);
    auto it = g_flows.find(id);
    if (it == g_flows.end()) return;
    flow = it->second;
    // Once removed, the flow answers no more status calls, but its supervisor still holds it and
    // sees the flag set below. Nothing here waits for the child's end.
    g_flows.erase(it);
  }
  flow->cancel = true;
}

// Reads one pipe of the child into the shared tail and looks for the
// address and the device code after every chunk.
void read_sign_in_output(const std::shared_ptr<SignInFlow>& flow, int fd) {
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The wait is limited to 200 ms because a process started by the child can hold the pipe open
    // after the child is gone. The reader then gets no end of file and relies on ended.
    const int ready = ::poll(&p, 1, 200);
    if (ready == 0) {
      if (flow->ended) return;
      continue;
    }
    if (ready < 0 && errno == EINTR) continue;
    const ssize_t n = ready < 0 ? -1 : ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    std::optional<std::string> opened;
    {
      std::lock_guard lock(flow->mutex);
      flow->tail += utf8_lossy(std::string(buffer, static_cast<size_t>(n)));
      if (flow->tail.size() > kTailBytes) {
        // Drops the oldest bytes: with 10,000 held the cut is 1,808, moved on past continuation
        // bytes so that the tail starts at a whole character.
        size_t cut = flow->tail.size() - kTailBytes;
        while (cut < flow->tail.size() && (static_cast<unsigned char>(flow->tail[cut]) & 0xC0) == 0x80) ++cut;
        flow->tail.erase(0, cut);
      }
      const std::string text = strip_terminal_escapes(flow->tail);
      // The first address wins. Check and store share one hold of the lock, so the two readers
      // together open the browser for one address only.
      if (!flow->state["url"].is_string()) {
        if (auto address = find_sign_in_address(text)) {
          flow->state["url"] = *address;
          if (flow->state["status"] == "starting") flow->state["status"] = "waiting";
          opened = *address;
        }
      }
      if (!flow->state["code"].is_string() && flow->state["method"] == "codex")
        if (auto code = find_device_code(text)) flow->state["code"] = *code;
    }
    // The browser is opened outside the lock, so status calls and the other reader need not wait
    // for it.
    if (opened) {
      if (auto shown = platform::open_web_address(*opened); !shown) {
        std::lock_guard lock(flow->mutex);
        flow->state["browserError"] = shown.error().message;
      }
    }
  }
}

// Must run on the thread that locked permit, since it is unlocked here. The child is owned by this
// call, so the descriptors the readers borrowed stay open until they have been joined.
void supervise_sign_in(std::shared_ptr<SignInFlow> flow, std::shared_ptr<std::mutex> gate,
                       std::unique_lock<std::mutex> permit, platform::ChildProcess child) {
  auto out = start_thread("the sign-in output reader", [flow, fd = child.stdout_fd()] { read_sign_in_output(flow, fd); });
  Result<std::thread> err = std::unexpected(Error{});
  if (out)
    err = start_thread("the sign-in error reader", [flow, fd = child.stderr_fd()] { read_sign_in_output(flow, fd); });
  if (!out || !err) {
    // Without its readers the sign-in cannot show its address: end it now.
    ::kill(-child.pid(), SIGKILL);
    ::kill(child.pid(), SIGKILL);
    (void)child.wait();
    // Set before the join, as the reader could otherwise wait for an end of file that does not
    // come.
    flow->ended = true;
    if (out) out->join();
    {
      std::lock_guard lock(flow->mutex);
      flow->state["status"] = "failed";
      flow->state["error"] = (out ? err.error() : out.error()).message;
    }
    {
      std::lock_guard input(flow->input_mutex);
      flow->input_fd = -1;
    }
    permit.unlock();
    return;
  }
  const auto started = std::chrono::steady_clock::now();
  bool killed = false, timed_out = false;
  std::optional<int> status;
  for (;;) {
    // Asked before the limits, so a child that ended by itself keeps its own result even if a
    // cancel arrives at the same moment.
    status = child.try_wait();
    if (status) break;
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> code_at;
    {
      std::lock_guard lock(flow->mutex);
      code_at = flow->code_at;
    }
    const SignInDeadlines limits = sign_in_deadlines();
    // Both limits run side by side and the earlier one wins. With the defaults, a code sent after
    // 300 s ends the wait at 390 s, and one sent after 1,150 s ends it at 1,200 s.
    timed_out = now - started >= limits.whole || (code_at && now - *code_at >= limits.after_code);
    if (flow->cancel || timed_out) {
      ::kill(-child.pid(), SIGKILL);
      ::kill(child.pid(), SIGKILL);
      status = child.wait();
      killed = true;
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  ::kill(-child.pid(), SIGKILL);
  // Lets each reader stop at its first quiet poll. Joining both before the tail is read puts the
  // last output they received into the failure text.
  flow->ended = true;
  out->join();
  err->join();
  {
    std::lock_guard lock(flow->mutex);
    const std::string text = strip_terminal_escapes(flow->tail);
    if (!killed && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) {
      flow->state["status"] = "done";
    } else if (!killed) {
      flow->state["status"] = "failed";
      flow->state["error"] = sign_in_failure_text(text);
    } else if (timed_out && !flow->cancel) {
      flow->state["status"] = "failed";
      flow->state["error"] =
          "Sign-in timed out. Start again and paste the final authorization code, not the email verification code.";
    } else {
      flow->state["status"] = "cancelled";
    }
  }
  {
    std::lock_guard input(flow->input_mutex);
    // Taking input_mutex waits for a code being written and then bars further ones, so nobody
    // writes to a descriptor that has been closed and perhaps reused.
    flow->input_fd = -1;  // the child's input closes with `child` below
  }
  (void)gate;
  permit.unlock();
}

Result<json> start_sign_in(const AccountServices& services, std::string_view id) {
  cancel_flow(id);
  if (!services.key_locks) return fail("Account sign-in unavailable");
  auto gate = services.key_locks->get(std::string(id));
  // A sign-in cancelled just now gives its gate back within moments.
  std::unique_lock permit(*gate, std::defer_lock);
  // Up to 40 tries, 50 ms apart, give about 2 s. The supervisor may take 100 ms to see the cancel,
  // and then has to join its readers.
  for (int tries = 0; tries < 40 && !permit.try_lock(); ++tries) std::this_thread::sleep_for(50ms);
  if (!permit.owns_lock()) return fail(std::string(kBusy));
  VELMAR_TRY(account, read_account_record(services, id));
  const std::string method = text_field(*account, "method");
  if (method != account_method::codex && method != account_method::claude_code)
    return fail("This account signs in through its own window");
  VELMAR_TRY(command, build_agent_cli_command(services, *account));
  platform::ProcessSpec spec = command->to_process_spec(method == account_method::codex
                                                            ? std::vector<std::string>{"login", "--device-auth"}
                                                            : std::vector<std::string>{"auth", "login"});
  if (!spec.environment) spec.environment = command->environment;
  (*spec.environment)["BROWSER"] = "velmar-opens-the-sign-in-page";
  spec.working_directory = services.root;
  auto child = platform::spawn_process(spec);
  if (!child) return fail("The official sign-in could not start");
  // The supervisor signals -pid, and with a pid of 0 that would hit our own process group.
  if (child->pid() <= 0) return fail("Cannot contain CLI process; execution refused");
  auto flow = std::make_shared<SignInFlow>();
  flow->state = {{"status", "starting"}, {"method", method}, {"url", nullptr}, {"code", nullptr}, {"error", nullptr}};
  flow->input_fd = child->stdin_fd();
  {
    std::lock_guard lock(g_flows_mutex);
    // Entered before the supervisor starts, so a cancel can reach the flow from the first moment.
    g_flows[std::string(id)] = flow;
  }
  // The supervisor owns the child and the gate for the child's whole life.
  // std::mutex must be unlocked by the thread that locked it, so the permit
  // moves to a thread that locks a second time on our behalf.
  permit.unlock();
  // Carries back whether the supervisor got the gate, so this call can answer busy instead of
  // reporting a sign-in that is not running.
  std::promise<bool> took;
  auto taken = took.get_future();
  // The task must be copyable; the child and the promise are not, so they
  // travel in one shared holder.
  struct Handover {
    platform::ChildProcess child;
    std::promise<bool> took;
  };
  auto handover = std::make_shared<Handover>(Handover{std::move(*child), std::move(took)});
  auto started = start_detached_thread("the sign-in supervisor", [flow, gate, handover] {
    std::unique_lock held(*gate, std::try_to_lock);
    // Answered before the supervision starts; start_sign_in would otherwise block until the child
    // ends.
    handover->took.set_value(held.owns_lock());
    if (!held.owns_lock()) {
      flow->cancel = true;
      return;  // the child is killed with the holder
    }
    supervise_sign_in(flow, gate, std::move(held), std::move(handover->child));
  });
  if (!started) {
    cancel_flow(id);  // the child went with the task that never ran
    return std::unexpected(started.error());
  }
  if (!taken.get()) {
    cancel_flow(id);
    return fail(std::string(kBusy));
  }
  return snapshot(id);
}

Result<json> submit_code(std::string_view id, const std::optional<std::string>& code) {
  const std::string_view trimmed = trim_white_space(code ? std::string_view(*code) : std::string_view());
  bool digits = !trimmed.empty();
  for (char c : trimmed) digits = digits && c >= '0' && c <= '9';
  // Up to 12 digits and nothing else, such as 123456, get the hint about the email code; 15 digits
  // fall through to the general refusal below.
  if (digits && trimmed.size() <= 12)
    return fail(
        "This is an email verification code. Enter it on the original browser sign-in page, finish authorization, "
        "then paste the long authorization code here.");
  // Takes 20 to 600 characters from a fixed set. Line breaks are not in it, so the program
  // receives exactly one line.
  bool allowed = trimmed.size() >= 20 && trimmed.size() <= 600;
  for (char c : trimmed) allowed = allowed && (is_ascii_alnum(c) || std::string_view("#+-./=_~").find(c) != std::string_view::npos);
  if (!allowed) return fail("Paste the final authorization code from the browser, not an email code or a web address.");
  auto flow = find_flow(id);
  if (!flow) return fail("No sign-in is running for this account");
  {
    std::lock_guard lock(flow->mutex);
    // Going from waiting to checking under the lock lets one code through per flow; a second call
    // finds checking and is refused. code_at starts the shorter limit.
    if (flow->state["method"] != "claude-code" || flow->state["status"] != "waiting")
      return fail("This sign-in is not waiting for an authorization code");
    flow->code_at = std::chrono::steady_clock::now();
    flow->state["status"] = "checking";
  }
  // Held for the whole write, so the supervisor cannot let the child's input close in the middle;
  // it may have to wait about 5 s for this.
  std::lock_guard input(flow->input_mutex);
  if (flow->input_fd < 0 || flow->ended) return fail("This sign-in already ended; start it again");
  const std::string line = std::string(trimmed) + "\n";
  size_t done = 0;
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (done < line.size() && std::chrono::steady_clock::now() < until) {
    pollfd p{flow->input_fd, POLLOUT, 0};
    if (::poll(&p, 1, 100) <= 0 || !(p.revents & POLLOUT)) {
      if (p.revents & (POLLERR | POLLHUP)) break;
      continue;
    }
    const ssize_t n = ::write(flow->input_fd, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The child is not killed here. If it still runs, the supervisor ends it when a limit is
  // reached.
  if (done < line.size()) {
    std::lock_guard lock(flow->mutex);
    flow->state["status"] = "failed";
    flow->state["error"] = "The sign-in no longer accepts the code; start it again";
    return fail("The sign-in no longer accepts the code; start it again");
  }
  return snapshot(id);
}

}  // namespace

Result<json> login_action(const AccountServices& services, std::string_view action, std::string_view id,
                          const std::optional<std::string>& code) {
  if (action == "start") return start_sign_in(services, id);
  if (action == "status") return snapshot(id);
  if (action == "code") return submit_code(id, code);
  if (action == "cancel") {
    // Does nothing for an account without a flow, and the answer is cancelled all the same.
    cancel_flow(id);
    return json{{"status", "cancelled"}};
  }
  if (action == "open") {
    auto state = snapshot(id);
    if (!state) return state;
    if (!(*state)["url"].is_string()) return fail("The sign-in address is not ready yet");
    // Only an address the reader accepted is ever stored, so this opens
    // nothing else.
    VELMAR_TRY_VOID(platform::open_web_address((*state)["url"].get<std::string>()));
    return snapshot(id);
  }
  return fail("Unknown sign-in action");
}

}  // namespace velmar::accounts
