#pragma once
// What the fixtures of the request, run-engine and application tests share:
// reading and writing workspace records through the store's lock (as the
// command bodies reach them), and recording the events sent to the window.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/workspace_lock.h"

namespace velmar::testing {

// A fixture derives from this and names its workspace in records_store().
class WorkspaceRecords {
 public:
  using Json = nlohmann::json;
  virtual ~WorkspaceRecords() = default;

 protected:
  virtual store::WorkspaceStoreHandle records_store() const = 0;

  // Throws when the lock cannot be taken (the test then fails).
  store::WorkspaceGuard lock();
  void write(std::string_view kind, const Json& record);
  std::optional<Json> read(std::string_view kind, std::string_view id);
  std::vector<Json> list(std::string_view kind);
  Json task(std::string_view id);  // null when there is none
  std::string status_of(std::string_view id);
  // The chat's stored messages.
  Json messages(const std::string& chat);
  std::string new_chat(const std::string& account_id, const std::string& agent_id = "",
                       const std::string& project_id = "");
  // An agent named "Agent <id>", with the fields given on top.
  void add_agent(const std::string& id, Json fields = Json::object());
  // The statuses of the run's task events, in stored order.
  std::vector<std::string> event_statuses(const std::string& id);
};

// Events as {"name", "payload"}, in the order they came; safe across threads.
class EventLog {
 public:
  void record(const std::string& name, const nlohmann::json& payload);
  std::vector<nlohmann::json> events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> events_;
};

// The payloads of the run's "halyx:task-progress" events among `events`.
std::vector<nlohmann::json> progress_payloads(const std::vector<nlohmann::json>& events, const std::string& id);

}  // namespace velmar::testing
