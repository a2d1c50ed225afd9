/*
 * Hands files, folders and web addresses to the desktop's own programs without waiting for them.
 * Each opener is spawned through a small shell wrapper that silences its streams, and a detached
 * thread then waits for it so that no zombie remains. Success therefore means that the program was
 * started, not that it showed anything. Showing a file asks the file manager over D-Bus first and
 * falls back to opening the parent folder. The configured programs are shared state behind a mutex
 * and are handed out as copies.
 */
#include "platform/system_open.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "base/text.h"
#include "base/threads.h"
#include "base/utf8.h"
#include "platform/process.h"

namespace velmar::platform {
namespace fs = std::filesystem;

namespace {

// Guards g_programs; readers take a copy under it, so the lock is never held while a program is
// being started.
std::mutex g_programs_mutex;
SystemOpenPrograms g_programs;

// The opener's own streams go to the null device: a browser it starts would
// otherwise inherit pipes that nobody reads.
ProcessSpec quiet_spec(const fs::path& program, std::vector<std::string> args) {
  ProcessSpec spec;
  spec.program = "/bin/sh";
  // The program becomes $0 and the arguments "$@", both quoted, so spaces or an "&" in an address
  // are not parsed by the shell. With exec the program replaces the shell and keeps its process
  // id, so waiting for the child waits for the program itself.
  spec.args = {"-c", "exec \"$0\" \"$@\" </dev/null >/dev/null 2>&1", program.string()};
  for (auto& a : args) spec.args.push_back(std::move(a));
  spec.ends_with_velmar = false;  // what it opens is the user's, not Velmar's
  return spec;
}

// The directory test is needed because X_OK also succeeds on a folder that may be searched.
bool startable(const fs::path& program) { return ::access(program.c_str(), X_OK) == 0 && !fs::is_directory(program); }

// The opener may keep running as the application it opens (some desktops
// run the browser in the foreground), so it is reaped, never killed.
void reap_in_background(ChildProcess child) {
  // The thread's function shares ownership, which keeps the child object alive until its wait
  // returns.
  auto shared = std::make_shared<ChildProcess>(std::move(child));
  // Without a thread the child is still reaped: its destructor waits here.
  (void)start_detached_thread("reaping an opened program", [shared] { shared->wait(); });
}

Result<void> start_detached(const fs::path& program, std::vector<std::string> args) {
  // Checked up front because what gets spawned is /bin/sh: it starts even when the program is
  // missing, and its later exec failure would go unseen.
  if (!startable(program)) return fail(fmt::format("Cannot start {}", program.string()));
  VELMAR_TRY(child, spawn_process(quiet_spec(program, std::move(args))));
  child->close_stdin();
  reap_in_background(std::move(*child));
  return {};
}

}  // namespace

void set_system_open_programs(SystemOpenPrograms programs) {
  std::lock_guard lock(g_programs_mutex);
  g_programs = std::move(programs);
}

SystemOpenPrograms system_open_programs() {
  std::lock_guard lock(g_programs_mutex);
  return g_programs;
}

std::string file_uri(const fs::path& absolute) {
  std::string out = "file://";
  for (unsigned char c : absolute.native()) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

Result<void> open_terminal_in(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fail("The folder does not exist");
  std::vector<fs::path> candidates;
  // A configured terminal is the sole candidate, with no fallback to the others. Otherwise the
  // user's TERMINAL comes first, ahead of the built-in names.
  if (auto fixed = system_open_programs().terminal) {
    candidates.push_back(*fixed);
  } else {
    if (const char* chosen = std::getenv("TERMINAL"); chosen != nullptr && *chosen != '\0') {
      if (auto found = find_program_on_path(chosen)) candidates.push_back(*found);
    }
    for (const char* name : {"x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal", "mate-terminal",
                             "lxterminal", "kitty", "alacritty", "xterm"}) {
      if (auto found = find_program_on_path(name)) candidates.push_back(*found);
    }
  }
  for (const auto& program : candidates) {
    if (!startable(program)) continue;
    ProcessSpec spec = quiet_spec(program, {});
    spec.working_directory = folder;
    auto child = spawn_process(spec);
    // Moves on to the next candidate only when the spawn itself fails; a terminal that starts and
    // then exits with an error still counts as opened.
    if (!child) continue;
    child->close_stdin();
    reap_in_background(std::move(*child));
    return {};
  }
  return fail("No terminal emulator was found");
}

Result<void> open_in_system(const std::string& target) {
  return start_detached(system_open_programs().opener, {target});
}

Result<void> reveal_in_finder(const fs::path& path) {
  const auto programs = system_open_programs();
  std::error_code ec;
  fs::path absolute = path.is_absolute() ? path : fs::absolute(path, ec);
  if (ec) return fail("Cannot resolve the path to show");
  // A path without a parent stands for itself, so the fallback has something to open.
  fs::path parent = absolute.has_parent_path() ? absolute.parent_path() : absolute;
  if (!startable(programs.gdbus)) return open_in_system(parent.string());

  ProcessSpec spec;
  spec.program = programs.gdbus.string();
  // The address is percent-encoded, so it cannot break out of the quoted list.
  spec.args = {"call",        "--session", "--timeout", "5", "--dest", "org.freedesktop.FileManager1",
               "--object-path", "/org/freedesktop/FileManager1", "--method",
               "org.freedesktop.FileManager1.ShowItems", "['" + file_uri(absolute) + "']", ""};
  // Longer than the 5 seconds given to gdbus, so gdbus normally reports its own timeout before it
  // is killed from here.
  spec.timeout = std::chrono::seconds(8);
  spec.kill_grace = std::chrono::milliseconds(200);
  // Runs on its own thread so a slow file manager does not hold up the caller. The returned result
  // tells only whether that thread started; a failed call leads to the parent folder being opened
  // instead.
  return start_detached_thread("showing a file", [spec = std::move(spec), parent]() {
    auto out = run_process(spec);
    if (!out || !out->succeeded()) (void)open_in_system(parent.string());
  });
}

bool is_openable_web_address(std::string_view address) {
  std::string_view rest;
  if (address.starts_with("https://")) rest = address.substr(8);
  else if (address.starts_with("http://")) rest = address.substr(7);
  else return false;
  size_t host_end = rest.find_first_of("/?#");
  if ((host_end == std::string_view::npos ? rest.size() : host_end) == 0) return false;
  if (address.size() > 2048) return false;
  // Bytes that are no UTF-8 (an overlong line break, say) never reach the opener.
  if (!is_valid_utf8(address)) return false;
  for (size_t i = 0; i < address.size();) {
    // Moves i past the character it decodes, which is why the loop header has no increment.
    char32_t c = next_utf8_char(address, i);
    if (is_unicode_space(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
    // The range test must come before the cast: U+0122 cut down to one byte is 0x22, the double
    // quote, and would be refused by mistake.
    if (c < 0x80 && std::string_view("\"<>`^{}|\\").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

Result<void> open_web_address(const std::string& address) {
  if (!is_openable_web_address(address)) return fail("Only web addresses (http or https) open from here");
  // The opener's own error is replaced by one text that fits what the user asked for.
  if (!open_in_system(address)) return fail("Cannot open the browser");
  return {};
}

std::optional<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset, so callers never get an empty path.
  if (!home || !*home) return std::nullopt;
  return fs::path(home);
}

}  // namespace velmar::platform
