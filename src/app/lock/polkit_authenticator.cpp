#include "app/lock/polkit_authenticator.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "app/lock/app_lock.h"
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
    // polkit takes a dialog text only from the policy file (details from an
    // ordinary caller are refused), so each reason has an action of its own.
    const std::string_view action = reason == kSwitchOnReason ? kSwitchOnAction : kUnlockAction;
    auto out = run(action, {"--allow-user-interaction"}, wait);
    if (!out) return CheckResult::failed;
    if (out->timed_out) return CheckResult::refused;
    if (out->succeeded()) return CheckResult::confirmed;
    if (out->exit_code == 2) return CheckResult::no_agent;
    if (out->exit_code == 1 || out->exit_code == 3) return CheckResult::refused;
    return CheckResult::failed;
  }

 private:
  Result<platform::ProcessOutput> run(std::string_view action, std::vector<std::string> extra, std::chrono::seconds wait) {
    platform::ProcessSpec spec;
    spec.program = program_;
    spec.args = {"--action-id", std::string(action), "--process", own_subject()};
    spec.args.insert(spec.args.end(), extra.begin(), extra.end());
    spec.timeout = wait;
    spec.output_limit = 64u << 10;
    return platform::run_process(spec);
  }

  std::string program_;
};

}  // namespace

std::shared_ptr<Authenticator> polkit_authenticator(std::string pkcheck) {
  return std::make_shared<PolkitAuthenticator>(std::move(pkcheck));
}

}  // namespace velmar::app::lock
