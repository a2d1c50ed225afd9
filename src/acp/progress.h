#pragma once
// The progress of an ACP run as the window sees it: text chunks, activity
// lines and the plan as "halyx:task-progress" events, the browser pane
// opened on the first browser tool, the task's stored activity list kept
// current (at most one save every two seconds, at most 300 entries), and
// the token usage of the finished prompt.
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "requests/services.h"

namespace velmar::acp {

using Json = nlohmann::json;

inline constexpr size_t kMaxKeptActivity = 300;

class AcpProgressSink {
 public:
  // `earlier_activity` is the task's list when the run started; `source` is
  // the agent's name in the usage record ("<source> over ACP").
  AcpProgressSink(requests::ServicesHandle services, std::string task_id, std::string agent_id, Json earlier_activity,
                  std::string source);

  void text_delta(const std::string& text);
  void activity(Json entry);
  void plan(Json plan);
  void finished(const Json& result);
  // The mode and model the session set (for the run card).
  void session_choice(const Json& mode, const Json& model);
  // A permission request now waits for the window (its id), or no longer (empty).
  void tool_request(const std::string& request_id);

  // The run's own activity entries (the task's earlier ones not included).
  const Json& activity_list() const { return activity_; }
  const Json& latest_plan() const { return plan_; }
  const Json& usage() const { return usage_; }
  const Json& mode() const { return mode_; }
  const Json& model() const { return model_; }

 private:
  void emit(const Json& payload) const;
  void save_activity();

  requests::ServicesHandle services_;
  std::string task_id_;
  std::string agent_id_;
  Json earlier_;
  std::string source_;
  Json activity_ = Json::array();
  Json plan_ = nullptr;
  Json usage_ = nullptr;
  Json mode_ = nullptr;
  Json model_ = nullptr;
  bool browser_opened_ = false;
  // Starts in the past, so the first entry is saved at once.
  std::chrono::steady_clock::time_point last_save_ = std::chrono::steady_clock::now() - std::chrono::seconds(10);
};

// The token usage record of a session/prompt answer's `usage`, or null.
Json acp_usage_record(const Json& usage, const std::string& source);

}  // namespace velmar::acp
