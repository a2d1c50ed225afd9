#pragma once
// Answers to an ACP agent's "session/request_permission": decided from the
// run's permission level and Velmar's own tool servers, or by the user in
// the window. A user's answer reaches the waiting session through an
// in-memory desk keyed by run and request id, never through files the
// agent could write.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "acp/models.h"

namespace velmar::acp {

using Json = nlohmann::json;

// mcp__<server>__<tool> names of Velmar's own servers in the run's tool-server list.
std::vector<std::string> auto_allowed_tool_names(const Json& tool_servers, AcpPermissionLevel level);

enum class PermissionVerdict { allowed, refused, ask_user };
// What the level and the auto-allowed names say about one request. At the
// work level a change is allowed without asking only when every location it
// names lies inside the agent's folder.
PermissionVerdict judge_permission(const Json& params, AcpPermissionLevel level,
                                   const std::vector<std::string>& auto_allowed, const std::filesystem::path& folder);

// The answer's `outcome` for a decision: the first option of the preferred
// kinds (a chosen option id of the user's first, when offered and of the
// right side), else {"outcome":"cancelled"}.
Json choose_permission_outcome(const Json& options, bool allowed, const std::string& chosen_option = {});

// The user's answer to one request.
struct PermissionAnswer {
  bool allow = false;
  bool always = false;
  std::string option;  // an option id the user picked, or empty
};

// The requests waiting for the user, by run. Lives for the process.
class PermissionDesk {
 public:
  // Adds a request the window lists for the run ({id, tool, input, at,
  // options}); the id is new.
  std::string post(const std::string& run_id, Json request);
  // Waits for the user's answer; none when `stop` says so or the time ends.
  // The request is gone afterwards in every case.
  std::optional<PermissionAnswer> wait(const std::string& run_id, const std::string& request_id,
                                       std::chrono::milliseconds limit, const std::function<bool()>& stop);
  // The run's waiting requests, oldest first.
  Json pending(const std::string& run_id) const;
  // True when the request was waiting here and now has its answer.
  bool answer(const std::string& run_id, const std::string& request_id, PermissionAnswer answer);

 private:
  struct Entry {
    std::string run_id;
    Json request;
    std::optional<PermissionAnswer> answer;
  };
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Entry> entries_;  // by request id
};

PermissionDesk& permission_desk();

}  // namespace velmar::acp
