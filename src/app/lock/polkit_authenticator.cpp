#include "app/lock/polkit_authenticator.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <fstream>
#include <iterator>
#include <sstream>

#include "app/lock/app_lock.h"
#include "health/async_runtime.h"
#include "platform/process.h"

namespace velmar::app::lock {
namespace {

// "pid,start-time,uid": polkit then checks exactly this process, not a
// later one that reused its id.
std::string own_subject() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string start;
  if (auto close = stat.rfind(')'); close != std::string::npos) {
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // Fields after the name start at 3 (state); the start time is field 22.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
      if (i == 22) start = field;
    }
  }
  std::string subject = std::to_string(::getpid());
  if (!start.empty()) subject += "," + start + "," + std::to_string(::getuid());
  return subject;
}

class PolkitAuthenticator final : public Authenticator {
 public:
  explicit PolkitAuthenticator(std::string program) : program_(std::move(program)) {}

  Availability availability() override {
    auto out = run(kUnlockAction, {}, std::chrono::seconds(10));
    if (!out) return {false, "polkit is not installed (" + program_ + " could not be started)"};
    // 0: authorized already; 2: authorized once the user authenticates.
    if (out->succeeded() || (!out->timed_out && out->exit_code == 2)) return {true, ""};
    const std::string& text = out->standard_error;
    if (out->timed_out) return {false, "polkit did not answer"};
    if (text.find("not registered") != std::string::npos || text.find("does not exist") != std::string::npos) {
      return {false, "Velmar's polkit action " + std::string(kUnlockAction) + " is not installed"};
    }
    if (text.find("Error getting authority") != std::string::npos) return {false, "polkit is not running"};
    if (out->exit_code == 1) return {false, "polkit does not let this user unlock Velmar"};
    return {false, "polkit is not running"};
  }

  CheckResult authenticate(const std::string& reason, std::chrono::seconds wait) override {
    auto out = platform::run_process(check_spec(reason, wait));
    if (!out) return CheckResult::failed;
    if (out->timed_out) return CheckResult::refused;
    return check_result(out->term_signal == 0 ? out->exit_code : -1);
  }

  // pkcheck runs while the runtime goes on: its end is seen through a
  // process descriptor, its time limit through a timer, and no thread waits
  // for either.
  void authenticate_async(const std::string& reason, std::chrono::seconds wait,
                          std::function<void(CheckResult)> done) override {
    auto child = platform::spawn_process(check_spec(reason, wait));
    if (!child) return done(CheckResult::failed);
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child->pid(), 0));
    if (pidfd < 0) return done(CheckResult::failed);
    auto strand = boost::asio::make_strand(shared_runtime().context());
    auto waiting = std::make_shared<PendingCheck>(std::move(*child), boost::asio::posix::stream_descriptor(strand, pidfd),
                                                  boost::asio::steady_timer(strand), std::move(done));
    waiting->timer.expires_after(wait);
    waiting->ended.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                              [waiting](const boost::system::error_code&) { waiting->finish(false); });
    waiting->timer.async_wait([waiting](const boost::system::error_code& error) {
      if (!error) waiting->finish(true);
    });
  }

 private:
  struct PendingCheck {
    PendingCheck(platform::ChildProcess c, boost::asio::posix::stream_descriptor e, boost::asio::steady_timer t,
                 std::function<void(CheckResult)> d)
        : child(std::move(c)), ended(std::move(e)), timer(std::move(t)), done(std::move(d)) {}
    platform::ChildProcess child;
    boost::asio::posix::stream_descriptor ended;  // readable once the child has ended
    boost::asio::steady_timer timer;
    std::function<void(CheckResult)> done;
    bool finished = false;  // both handlers run on one strand

    void finish(bool timed_out) {
      if (finished) return;
      finished = true;
      timer.cancel();
      ended.cancel();
      CheckResult result = CheckResult::refused;  // not answered in time
      if (timed_out) {
        child.terminate_group(std::chrono::milliseconds(200));
      } else {
        const int status = child.wait();  // it has ended: no wait
        result = check_result(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      }
      done(result);
    }
  };

  // pkcheck's exit status (-1 when a signal ended it) as a check's answer.
  static CheckResult check_result(int exit_code) {
    if (exit_code == 0) return CheckResult::confirmed;
    if (exit_code == 2) return CheckResult::no_agent;
    if (exit_code == 1 || exit_code == 3) return CheckResult::refused;
    return CheckResult::failed;
  }

  // polkit takes a dialog text only from the policy file (details from an
  // ordinary caller are refused), so each reason has an action of its own.
  platform::ProcessSpec check_spec(const std::string& reason, std::chrono::seconds wait) {
    const std::string_view action = reason == kSwitchOnReason ? kSwitchOnAction : kUnlockAction;
    return spec_of(action, {"--allow-user-interaction"}, wait);
  }

  platform::ProcessSpec spec_of(std::string_view action, std::vector<std::string> extra, std::chrono::seconds wait) {
    platform::ProcessSpec spec;
    spec.program = program_;
    spec.args = {"--action-id", std::string(action), "--process", own_subject()};
    spec.args.insert(spec.args.end(), extra.begin(), extra.end());
    spec.timeout = wait;
    spec.output_limit = 64u << 10;
    return spec;
  }

  Result<platform::ProcessOutput> run(std::string_view action, std::vector<std::string> extra, std::chrono::seconds wait) {
    return platform::run_process(spec_of(action, std::move(extra), wait));
  }

  std::string program_;
};

}  // namespace

std::shared_ptr<Authenticator> polkit_authenticator(std::string pkcheck) {
  return std::make_shared<PolkitAuthenticator>(std::move(pkcheck));
}

}  // namespace velmar::app::lock
