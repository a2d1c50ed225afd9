/*
 * Gives tests temporary folders, paths fixed at build time, a view of processes through /proc,
 * whole-file reads and writes, and one reserved port. The process checks build on each other:
 * process_stat() parses the state, process_running() judges it, and process_ends() and
 * browser_processes() ask that. The script from hanging_script_lines() writes the file that
 * wait_for_pid_file() waits for.
 */
#include "support/test_support.h"

#include "support/loopback.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <sstream>
#include <stdexcept>

namespace velmar::testing {

TempDir::TempDir(const std::string& prefix) {
  std::random_device rd;
  auto base = std::filesystem::path(VELMAR_BUILD_DIR) / "test-tmp";
  std::filesystem::create_directories(base);
  for (;;) {
    auto candidate = base / (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    // False means the name already exists, so another number is drawn; other errors throw.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      break;
    }
  }
}

TempDir::TempDir(const std::string& prefix, UnderTmp place) {
  std::string name = "/tmp/" + prefix + "-XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot make a folder under /tmp");
  path_ = name;
  // mkdtemp() makes the folder for its owner alone, so the wanted mode is set afterwards, where
  // the umask does not cut it down.
  std::filesystem::permissions(path_, place.mode);
}

TempDir::~TempDir() {
  // With an error code a failed removal is ignored; an exception leaving a destructor would end
  // the test process.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path velmar_binary() { return VELMAR_BINARY; }
std::filesystem::path fixtures_dir() { return VELMAR_FIXTURES_DIR; }
std::filesystem::path build_dir() { return VELMAR_BUILD_DIR; }
std::filesystem::path source_dir() { return VELMAR_SOURCE_DIR; }

std::optional<ProcessStat> process_stat(int pid) {
  // A process may end between a listing of /proc and the read (ESRCH): a
  // plain read() lets the caller simply skip it.
  std::string stat(512, '\0');
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const ssize_t got = ::read(fd, stat.data(), stat.size());
  ::close(fd);
  if (got <= 0) return std::nullopt;
  stat.resize(static_cast<size_t>(got));
  // pid (comm) state ppid pgrp ...; comm may hold blanks, so read after ")".
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcessStat out;
  // For "42 (a) b) S 1 42" the last ")" is the one before " S 1 42", which gives state S, parent 1
  // and group 42. Searching from the front would stop inside the name.
  if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &out.state, &out.parent, &out.group) != 3) return std::nullopt;
  return out;
}

bool process_running(int pid) {
  const auto stat = process_stat(pid);
  return stat && stat->state != 'Z' && stat->state != 'X';
}

std::string hanging_script_lines(const std::filesystem::path& pid_file) {
  const std::string file = pid_file.string();
  // The id is written to a second file and then renamed, so a reader that sees pid_file finds the
  // whole number in it. The path stands in single quotes and must hold none itself.
  return "sleep 3600 &\necho $! > '" + file + ".tmp'\nmv '" + file + ".tmp' '" + file + "'\nwait\n";
}

bool process_ends(int pid, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (process_running(pid) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Asked once more, so a process that ended during the last sleep counts as gone.
  return !process_running(pid);
}

int wait_for_pid_file(const std::filesystem::path& pid_file, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(pid_file) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string text = std::filesystem::exists(pid_file) ? read_file(pid_file) : std::string();
  // stoi() stops at the newline, so "1234\n" gives 1234. The digit check comes first because
  // stoi() throws on text without a number.
  return text.empty() || !std::isdigit(static_cast<unsigned char>(text.front())) ? 0 : std::stoi(text);
}

std::vector<int> browser_processes(const std::filesystem::path& profile) {
  std::vector<int> found;
  // Arguments in cmdline end with a NUL. Searching for it too keeps the profile "/a/p" from
  // matching a browser started with "/a/p2".
  const std::string profile_arg = "--user-data-dir=" + profile.string() + '\0';
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = read_file(entry.path() / "cmdline");
    if (cmdline.find(profile_arg) == std::string::npos || cmdline.find("--type=") != std::string::npos) continue;
    if (process_running(std::stoi(name))) found.push_back(std::stoi(name));
  }
  std::sort(found.begin(), found.end());
  return found;
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A file that cannot be opened gives an empty string, so browser_processes() passes over a process
// that is already gone.
std::string read_file(const std::filesystem::path& path) {
  // Through rdbuf(): a read that fails midway (a /proc file of a process that
  // has just ended) gives what was read, where a stream iterator throws.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int test_oauth_callback_port() {
  // Reserved until the process ends, so it is still free whenever a
  // sign-in of the test listens on it.
  static const ReservedLoopbackPort reserved;
  // The reservation is tried once, on the first call; if it failed, later calls throw as well.
  if (reserved.port() == 0) throw std::runtime_error("cannot reserve a loopback port");
  return reserved.port();
}

std::string test_oauth_callback_port_text() { return std::to_string(test_oauth_callback_port()); }

}  // namespace velmar::testing
