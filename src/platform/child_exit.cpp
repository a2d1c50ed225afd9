#include "platform/child_exit.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

namespace velmar::platform {

bool child_has_exited(pid_t pid) {
  siginfo_t info{};
  info.si_pid = 0;
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

bool drain_until_exited(ChildProcess& child, std::chrono::milliseconds limit, const std::function<bool()>& stop) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::vector<char> chunk(65536);
  bool output_open = child.stdout_fd() >= 0;
  while (!child_has_exited(child.pid()) && std::chrono::steady_clock::now() < until) {
    if (stop && stop()) break;
    // A short wait for output, never a blocking read: the pipe may stay open
    // after the program stopped writing.
    pollfd p{child.stdout_fd(), POLLIN, 0};
    if (output_open && ::poll(&p, 1, 10) > 0) {
      const ssize_t got = ::read(child.stdout_fd(), chunk.data(), chunk.size());
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) output_open = false;
    } else if (!output_open) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return child_has_exited(child.pid());
}

}  // namespace velmar::platform
