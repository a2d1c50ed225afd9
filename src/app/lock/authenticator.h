#pragma once
// The check that the person at the computer is the signed-in user, as the
// app lock asks it. On Linux polkit answers (polkit_authenticator.h); tests
// put a double of their own in the application's managed state.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace velmar::app::lock {

struct Availability {
  bool available = false;
  std::string reason;  // why not, when not available
};

enum class CheckResult {
  confirmed,  // the user authenticated
  refused,    // refused, dismissed or not answered in time
  no_agent,   // nobody could ask: no authentication agent in this session
  failed,     // the check itself could not run
};

class Authenticator {
 public:
  virtual ~Authenticator() = default;
  // Whether the user can be authenticated now; never asks the user.
  virtual Availability availability() = 0;
  // Asks the user; waits at most `wait`.
  virtual CheckResult authenticate(const std::string& reason, std::chrono::seconds wait) = 0;
  // The same without holding the caller's thread while the user is asked:
  // `done` gets the answer once, possibly on another thread. This default,
  // for checks that answer at once, asks in the caller's thread.
  virtual void authenticate_async(const std::string& reason, std::chrono::seconds wait,
                                  std::function<void(CheckResult)> done) {
    done(authenticate(reason, wait));
  }
};

}  // namespace velmar::app::lock
