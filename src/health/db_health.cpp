/*
 * Routes an action name to the stored check result, the repair copy, the recovery copy or a
 * restart, passing the results of the two copy builders back unchanged.
 */
#include "health/db_health.h"

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "health/recovery.h"
#include "health/repair_copy.h"
#include "health/startup.h"

namespace velmar::health {

Result<nlohmann::json> db_health(std::string_view action, const std::filesystem::path& root, bool workspace_running,
                                 const std::function<void()>& restart) {
  if (action == "status") {
    auto check = last_database_check();
    // Until a check result exists the answer is "checking", not an error.
    return check ? *check : nlohmann::json{{"status", "checking"}};
  }
  if (action == "repair") return build_repair_copy(root);
  if (action == "restoreLatest") return prepare_latest_recovery(root, workspace_running);
  if (action == "restart") {
    // An empty callback is accepted; the action then just answers null.
    if (restart) restart();
    return nlohmann::json(nullptr);
  }
  return fail("Unknown database action");
}

void restart_app() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  std::vector<char*> argv;
  // argv borrows the buffers of args, so args must be complete before this loop and stay unchanged
  // until execv.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Descriptors opened with O_CLOEXEC (the instance lock among them) close on exec.
  ::execv("/proc/self/exe", argv.data());
}

}  // namespace velmar::health
