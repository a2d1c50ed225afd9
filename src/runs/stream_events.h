#pragma once
// The JSON events an official agent program prints while it runs (Claude
// Code stream-json, Codex exec JSON, Gemini CLI stream JSON), turned into
// task fields (partialOutput, finalOutput, activity, plan, logs, usage) and
// live "halyx:task-progress" events.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "accounts/token_usage.h"
#include "runs/run_context.h"

namespace velmar::engine {

inline constexpr size_t kMaxActivityEntries = 300;
inline constexpr size_t kMaxLogEntries = 200;
inline constexpr size_t kPlanTextChars = 160;
inline constexpr size_t kShowStepsLimit = 30;
inline constexpr size_t kBrowserCallBudget = 34;
inline constexpr std::string_view kBrowserToolPrefix = "mcp__velmar_browser__";

// The per-run state the stream steps keep besides the task record.
struct StreamState {
  std::string method;  // "claude-code", "codex", "gemini-cli"
  Json account = Json::object();
  std::string output;  // the accumulated answer
  bool tool_used_since_text = false;
  std::optional<uint64_t> context_tokens;
  bool browser_attached = false;
  uint64_t browser_tool_calls = 0;
  bool browser_used = false;
  bool browser_stopped = false;
  std::optional<std::string> thread_id;
  std::optional<std::string> session_id;  // Claude Code's, as its stream reports it
  std::string last_cli_error;
  // Codex reports a lost connection as "Reconnecting…" error events and
  // retries on its own; a run that only reconnects ends after this long
  // with the program's own message.
  std::chrono::milliseconds reconnect_limit{std::chrono::seconds(180)};
  std::optional<std::chrono::steady_clock::time_point> reconnecting_since;
  accounts::UsageAccumulator usage;
  Json codex_turn_usage = nullptr;
  // Codex session totals after the latest turn, and the stored totals of a
  // resumed session (taken off each turn's counts).
  Json codex_totals = nullptr;
  std::optional<Json> codex_baseline;
  // Usage writes are coalesced: the task is written at most once per
  // interval for usage alone (plan changes and the end are always written).
  std::chrono::milliseconds usage_write_interval{1000};
  std::optional<std::chrono::steady_clock::time_point> last_usage_write;
  bool usage_write_pending = false;
  // `partialOutput` is copied into the task only when the task is written
  // (or the stream ends), not on every piece of text.
  bool partial_output_stale = false;
};

// Brings the task's `partialOutput` up to the streamed output.
void sync_partial_output(Json& task, StreamState& state);

// Runs the event steps in order; a failure ends the run with its text.
Result<void> handle_stream_event(const RunContext& context, Json& task, StreamState& state, const Json& event);

// Writes a pending coalesced usage change (called when the stream ends).
Result<void> flush_stream_usage(const RunContext& context, Json& task, StreamState& state);

// Step items {text, status}.
Json push_step_item(std::string_view text, std::string_view status);
Json collect_todo_steps(const Json& items);
Json steps_from_show_steps(const Json& arguments);
uint64_t sum_number_fields(const Json& object, std::initializer_list<std::string_view> keys);

// The task written during a run. A status that someone else stored in the
// meantime ("cancelled", "cancelling") is kept: a run never moves a task
// back to "running".
Result<void> write_running_task(const RunContext& context, const Json& task);

// settings "account-limit:<accountId>".
Result<void> save_account_limit_notice(const RunContext& context, const Json& account, const Json& info);
// settings "browser-used:<conversationId>".
Result<void> record_browser_used(const RunContext& context, std::string_view conversation_id);

}  // namespace velmar::engine
