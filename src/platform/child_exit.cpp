#include "platform/child_exit.h"

#include <sys/wait.h>

#include <cerrno>
#include <thread>

namespace velmar::platform {

bool child_has_exited(pid_t pid) {
  siginfo_t info{};
  info.si_pid = 0;
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

bool drain_until_exited(ChildProcess& child, std::chrono::milliseconds limit, const std::function<bool()>& stop) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // Short waits for output, never a blocking read: the pipe may stay open
  // after the program stopped writing.
  PipeLoop loop;
  loop.on_output = [](std::string_view) { return true; };
  loop.on_turn = [&] { return !child_has_exited(child.pid()); };
  loop.stop_requested = stop;
  loop.deadline = until;
  loop.tick = std::chrono::milliseconds(10);
  loop.ends_with_output = true;
  ChildPipes(child).run(loop);
  // The output may end before the program does.
  while (!child_has_exited(child.pid()) && std::chrono::steady_clock::now() < until && !(stop && stop()))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return child_has_exited(child.pid());
}

}  // namespace velmar::platform
