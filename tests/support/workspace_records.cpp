/*
 * Gives fixtures short helpers that take the workspace lock, do one store operation and release
 * the lock on return, so two calls in a row are not atomic. Lock and read failures are thrown as
 * std::runtime_error with the store's message, while a failed write is reported through a gtest
 * assertion. The event log is separate from the store: it collects events under its own mutex, and
 * a filter picks one run's progress payloads out of a copy.
 */
#include "support/workspace_records.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "store/conversations.h"
#include "store/entities.h"

namespace velmar::testing {

// The guard is moved out to the caller, who holds the workspace for as long as the guard lives.
store::WorkspaceGuard WorkspaceRecords::lock() {
  auto guard = store::lock_workspace(records_store());
  if (!guard) throw std::runtime_error(guard.error().message);
  return std::move(*guard);
}

void WorkspaceRecords::write(std::string_view kind, const Json& record) {
  auto guard = lock();
  auto written = store::write_entity(guard.store(), kind, record);
  ASSERT_TRUE(written) << written.error().message;
}

// Keeps two outcomes apart: a store error throws, an absent record gives nullopt.
std::optional<WorkspaceRecords::Json> WorkspaceRecords::read(std::string_view kind, std::string_view id) {
  auto guard = lock();
  auto record = store::read_entity(guard.store(), kind, id);
  if (!record) throw std::runtime_error(record.error().message);
  return *record;
}

std::vector<WorkspaceRecords::Json> WorkspaceRecords::list(std::string_view kind) {
  auto guard = lock();
  auto records = store::list_entities(guard.store(), kind);
  if (!records) throw std::runtime_error(records.error().message);
  return *records;
}

WorkspaceRecords::Json WorkspaceRecords::task(std::string_view id) { return read("tasks", id).value_or(Json()); }

// An object without a status gives "", but an unknown id throws, because value() on the null that
// task() returns is a type error.
std::string WorkspaceRecords::status_of(std::string_view id) { return task(id).value("status", ""); }

WorkspaceRecords::Json WorkspaceRecords::messages(const std::string& chat) {
  auto guard = lock();
  auto view = store::load_conversation_messages(guard.store(), chat);
  if (!view) throw std::runtime_error(view.error().message);
  return (*view)["messages"];
}

std::string WorkspaceRecords::new_chat(const std::string& account_id, const std::string& agent_id,
                                      const std::string& project_id) {
  auto guard = lock();
  auto id = store::create_native_chat(guard.store(), account_id, agent_id, project_id);
  if (!id) throw std::runtime_error(id.error().message);
  return *id;
}

// The given fields win over the defaults: add_agent("lost", {{"name", "Lost"}}) stores the name
// "Lost", not "Agent lost".
void WorkspaceRecords::add_agent(const std::string& id, Json fields) {
  Json agent = {{"id", id}, {"name", "Agent " + id}};
  agent.update(fields);
  write("agents", agent);
}

// An event of this run without a status still adds "", so the result has one entry for each of its
// events.
std::vector<std::string> WorkspaceRecords::event_statuses(const std::string& id) {
  std::vector<std::string> out;
  for (const Json& event : list("task_events")) {
    if (event.value("taskId", "") == id) out.push_back(event.value("status", ""));
  }
  return out;
}

void EventLog::record(const std::string& name, const nlohmann::json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({{"name", name}, {"payload", payload}});
}

// Returns a copy made under the mutex, so a test can walk it while other threads go on recording.
std::vector<nlohmann::json> EventLog::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<nlohmann::json> progress_payloads(const std::vector<nlohmann::json>& events, const std::string& id) {
  std::vector<nlohmann::json> out;
  for (const nlohmann::json& event : events) {
    // The name is compared first, so value() is called only on progress payloads, which must be
    // objects; payloads of other events may have any shape.
    if (event["name"] == "halyx:task-progress" && event["payload"].value("id", "") == id) out.push_back(event["payload"]);
  }
  return out;
}

}  // namespace velmar::testing
