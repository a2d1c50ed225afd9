#pragma once
#include <cstdint>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback.h"

namespace velmar::testing {

// A fresh folder under the build tree, removed when the object ends.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "velmar-test");
  // A fresh folder under /tmp instead, with `mode`: for what another user
  // (a system service that drops to its own) must reach, which a build
  // tree inside a private folder would hide. Its name holds no blank.
  struct UnderTmp {
    std::filesystem::perms mode;
  };
  TempDir(const std::string& prefix, UnderTmp place);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::filesystem::path velmar_binary();
std::filesystem::path fixtures_dir();
std::filesystem::path build_dir();
std::filesystem::path source_dir();

// The head of /proc/<pid>/stat, or nothing once the process is gone.
struct ProcessStat {
  char state = 0;
  int parent = 0;
  int group = 0;
};
std::optional<ProcessStat> process_stat(int pid);

// True while the process exists and is not a zombie awaiting its reaper.
bool process_running(int pid);

// Lines of a bash script that stands in for a program whose answer never
// comes: it leaves a child in its process group, writes that child's id to
// `pid_file` once the child is there, and waits.
std::string hanging_script_lines(const std::filesystem::path& pid_file);
// True once the process is gone (within `limit`): a killed process that is
// not our child ends a moment after the signal, when the kernel gets to it.
bool process_ends(int pid, std::chrono::milliseconds limit = std::chrono::seconds(10));
// The id written to `pid_file` once it appears, or 0 after `limit`.
int wait_for_pid_file(const std::filesystem::path& pid_file,
                      std::chrono::milliseconds limit = std::chrono::seconds(60));

// The live Chromium processes started with this profile folder, without
// their helper processes, in ascending order.
std::vector<int> browser_processes(const std::filesystem::path& profile);

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

// The promotion sign-in's callback port in tests: a loopback port picked
// once per test process and kept bound (not listening) by it, so that no
// other test of this run or of another run on the same machine, nor any
// outgoing connection, can hold it when the sign-in listens.
int test_oauth_callback_port();
std::string test_oauth_callback_port_text();

}  // namespace velmar::testing
