/*
 * Turns each JSON event printed by an agent program into changes to the in-memory task, the run's
 * StreamState and live progress events. handle_stream_event passes an event through a fixed chain
 * of steps, and a step that fails ends the chain before the later ones. Text, logs and activity
 * stay in memory until a plan change or a due usage count stores the whole task;
 * flush_stream_usage stores usage still pending at the end. Marks in StreamState, such as stale
 * output or tool use since the last text, are set by one event and consumed by a later one. The
 * functions that write to the store take the workspace lock themselves.
 */
#include "runs/stream_events.h"

#include <cmath>

#include "base/json_limits.h"
#include "accounts/agent_command.h"
#include "prompts/stream_events.h"
#include "prompts/text_util.h"
#include "requests/task_record.h"
#include "requests/task_records.h"
#include "store/entities.h"
#include "store/workspace_lock.h"

namespace velmar::engine {
namespace {

namespace text = prompts::text;

const Json* member(const Json& object, std::string_view key) { return text::member(object, key); }

std::string string_member(const Json& object, std::string_view key) { return text::member_text(object, key); }

const Json* nested(const Json& object, std::string_view a, std::string_view b) {
  const Json* first = member(object, a);
  return first == nullptr ? nullptr : member(*first, b);
}

// Content that is not an array, such as a plain string, gives null, so callers can loop over the
// result without another type check.
const Json* content_items(const Json& event) {
  const Json* content = nested(event, "message", "content");
  return (content != nullptr && content->is_array()) ? content : nullptr;
}

// One message can hold several tool calls, so a single event may raise the budget count by more
// than one.
uint64_t count_browser_tool_calls(const Json& event) {
  uint64_t count = 0;
  if (const Json* items = content_items(event)) {
    for (const Json& item : *items) {
      if (string_member(item, "type") == "tool_use" && string_member(item, "name").starts_with(kBrowserToolPrefix)) ++count;
    }
  }
  return count;
}

bool first_browser_use(std::string_view method, std::string_view type, const Json& event) {
  if (method == "claude-code") {
    if (const Json* items = content_items(event)) {
      for (const Json& item : *items) {
        std::string name = string_member(item, "name");
        if (string_member(item, "type") == "tool_use" && name.size() > 20 && name.starts_with(kBrowserToolPrefix)) return true;
      }
    }
    return false;
  }
  // Codex names the server in a field of its own, so it is compared whole instead of by tool
  // prefix. Reacting to item.started opens the pane as the call begins.
  if (method == "codex" && type == "item.started") {
    const Json* item = member(event, "item");
    return item != nullptr && string_member(*item, "type") == "mcp_tool_call" && string_member(*item, "server") == "velmar_browser";
  }
  return false;
}

// Returns the original JSON value rather than the converted double, so an integer stays an
// integer. Infinity and NaN have no JSON form and become null.
Json finite_or_null(const Json* value) {
  if (value == nullptr || !value->is_number()) return nullptr;
  double number = value->get<double>();
  return std::isfinite(number) ? *value : Json(nullptr);
}

// Long text is dropped, not cut: 59 characters pass, 60 give null.
Json short_text_or_null(const Json* value) {
  if (value == nullptr || !value->is_string()) return nullptr;
  return text::char_count(value->get_ref<const std::string&>()) < 60 ? *value : Json(nullptr);
}

// Arguments may come as an object or as JSON text inside a string. Text that does not parse is
// handed back unchanged instead of raising an error.
Json parse_arguments(const Json& arguments) {
  if (!arguments.is_string()) return arguments;
  Json parsed = parse_outside_json(arguments.get_ref<const std::string&>());
  return parsed.is_discarded() ? arguments : parsed;
}

// Plan changes of this event, or none.
std::optional<Json> plan_of_event(std::string_view method, std::string_view type, const Json& event, const Json& task) {
  Json current = Json::array();
  if (std::optional<Json> plan = requests::TaskRecord::from_json(task).plan; plan && plan->is_array()) current = std::move(*plan);
  if (method == "codex") {
    const Json* item = member(event, "item");
    if (item == nullptr || !item->is_object()) return std::nullopt;
    std::string item_type = string_member(*item, "type");
    if (item_type == "todo_list") return collect_todo_steps(item->value("items", Json::array()));
    if (item_type == "mcp_tool_call" && string_member(*item, "tool") == "show_steps" &&
        string_member(*item, "server") == "velmar_agents") {
      Json steps = steps_from_show_steps(parse_arguments(item->value("arguments", Json())));
      if (!steps.empty()) return steps;
    }
    return std::nullopt;
  }
  if (method != "claude-code" || type != "assistant") return std::nullopt;
  const Json* items = content_items(event);
  if (items == nullptr) return std::nullopt;
  bool changed = false;
  for (const Json& item : *items) {
    if (string_member(item, "type") != "tool_use") continue;
    std::string name = string_member(item, "name");
    Json input = item.value("input", Json::object());
    // A malformed input becomes an empty object, so the lookups below find no fields.
    if (!input.is_object()) input = Json::object();
    if (name == "mcp__velmar_agents__show_steps") {
      Json steps = steps_from_show_steps(input);
      if (!steps.empty()) {
        current = std::move(steps);
        changed = true;
      }
    } else if (name == "TaskCreate") {
      current.push_back(push_step_item(string_member(input, "subject"), "pending"));
      changed = true;
    } else if (name == "TaskUpdate") {
      const Json* id = member(input, "taskId");
      const Json* status = member(input, "status");
      std::optional<long long> n;
      if (id != nullptr && id->is_number_integer()) n = id->get<long long>();
      if (id != nullptr && id->is_string()) {
        const std::string& s = id->get_ref<const std::string&>();
        // At most 17 digits are accepted, which always fit a long long, so std::stoll cannot throw
        // here.
        if (!s.empty() && s.size() < 18 && s.find_first_not_of("0123456789") == std::string::npos) n = std::stoll(s);
      }
      // Task ids are taken as 1-based positions in the plan: with three steps, id "3" changes
      // current[2], while 0 or 4 is ignored. The bounds check must come before the index, which is
      // not checked itself.
      if (n && *n >= 1 && static_cast<size_t>(*n) <= current.size() && status != nullptr && status->is_string()) {
        current[static_cast<size_t>(*n - 1)]["status"] = *status;
        changed = true;
      }
    } else if (name == "TodoWrite") {
      Json steps = Json::array();
      if (const Json* todos = member(input, "todos"); todos != nullptr && todos->is_array()) {
        for (const Json& todo : *todos) {
          const Json* status = member(todo, "status");
          Json step = push_step_item(string_member(todo, "content"), "pending");
          if (status != nullptr && status->is_string()) step["status"] = *status;
          steps.push_back(std::move(step));
        }
      }
      current = std::move(steps);
      changed = true;
    }
  }
  // Separates "nothing touched the plan" from "the plan is now empty"; without it, every assistant
  // message would cause a task write.
  if (!changed) return std::nullopt;
  return current;
}

}  // namespace

// Builds one step and returns it; adding it to a list is left to the caller. The text becomes a
// single line of limited length.
Json push_step_item(std::string_view text_in, std::string_view status) {
  return {{"text", text::shorten_to_one_line(text_in, kPlanTextChars)}, {"status", std::string(status)}};
}

// The source items are read for a completed flag alone, so the first unfinished one is shown as
// the current step. Flags true, false, false give completed, in_progress, pending.
Json collect_todo_steps(const Json& items) {
  Json steps = Json::array();
  if (!items.is_array()) return steps;
  bool first_open = true;
  for (const Json& item : items) {
    std::string status;
    if (text::member_true(item, "completed")) {
      status = "completed";
    } else {
      status = first_open ? "in_progress" : "pending";
      first_open = false;
    }
    steps.push_back(push_step_item(string_member(item, "text"), status));
  }
  return steps;
}

Json steps_from_show_steps(const Json& arguments) {
  Json steps = Json::array();
  const Json* list = member(arguments, "steps");
  if (list == nullptr || !list->is_array()) return steps;
  size_t seen = 0;
  for (const Json& entry : *list) {
    // The limit counts entries looked at, before blank ones are skipped: 30 entries with two
    // blanks give 28 steps, and a 31st is not read.
    if (seen++ >= kShowStepsLimit) break;
    std::string entry_text = entry.is_string() ? entry.get<std::string>() : string_member(entry, "text");
    if (text::is_blank(entry_text)) continue;
    std::string status = string_member(entry, "status");
    // Plain string entries and unknown status words end up as pending, so the result holds just
    // the three known statuses.
    if (status != "in_progress" && status != "completed") status = "pending";
    steps.push_back(push_step_item(entry_text, status));
  }
  return steps;
}

// Missing, negative and fractional values add nothing. The second branch is needed because a
// non-negative number built from a signed C++ integer is not stored as unsigned by the JSON
// library.
uint64_t sum_number_fields(const Json& object, std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) return 0;
  uint64_t sum = 0;
  for (std::string_view key : keys) {
    const Json* value = member(object, key);
    if (value != nullptr && value->is_number_unsigned()) sum += value->get<uint64_t>();
    else if (value != nullptr && value->is_number_integer() && value->get<long long>() >= 0) sum += value->get<uint64_t>();
  }
  return sum;
}

Result<void> write_running_task(const RunContext& context, const Json& task) {
  // The lock covers both the read and the write below; otherwise a cancellation stored between
  // them would be overwritten.
  VELMAR_TRY(guard, store::lock_workspace(context.services->store));
  const requests::TaskRecord own = requests::TaskRecord::from_json(task);
  VELMAR_TRY(stored, store::read_entity(guard->store(), "tasks", own.id));
  if (*stored && (**stored).is_object()) {
    const std::string stored_status = requests::TaskRecord::from_json(**stored).status;
    const std::string& own_status = own.status;
    // A finished status is kept as well as the two cancel ones. If this run holds "running" and
    // the store holds "cancelled", the new output and usage are saved under "cancelled".
    if (stored_status != own_status && (stored_status == requests::task_status::kCancelled ||
                                        stored_status == requests::task_status::kCancelling ||
                                        requests::is_final_status(stored_status))) {
      // The status is changed in a copy, so the caller's task keeps its own status and the next
      // write makes this comparison again.
      Json copy = task;
      copy["status"] = (**stored)["status"];
      return store::write_entity(guard->store(), "tasks", copy);
    }
  }
  return store::write_entity(guard->store(), "tasks", task);
}

Result<void> save_account_limit_notice(const RunContext& context, const Json& account, const Json& info) {
  std::string account_id = string_member(account, "id");
  // The id depends on the account alone, so all notices for one account share one record.
  Json record = {{"id", "account-limit:" + account_id},
                 {"kind", "account-limit"},
                 {"accountId", account_id},
                 {"status", short_text_or_null(member(info, "status"))},
                 {"type", short_text_or_null(member(info, "rateLimitType"))},
                 {"resetsAt", finite_or_null(member(info, "resetsAt"))},
                 {"utilization", finite_or_null(member(info, "utilization"))},
                 {"at", unix_now_secs()},
                 {"configuration",
                  {{"method", account.value("method", Json())},
                   {"profile", account.value("profile", Json())},
                   {"executable", account.value("executable", Json())}}}};
  // Taken after the record is built, so the workspace is locked just for the write.
  VELMAR_TRY(guard, store::lock_workspace(context.services->store));
  return store::write_entity(guard->store(), "settings", record);
}

Result<void> record_browser_used(const RunContext& context, std::string_view conversation_id) {
  Json record = {{"id", "browser-used:" + std::string(conversation_id)}, {"kind", "browser-used"}, {"at", unix_now_secs()}};
  VELMAR_TRY(guard, store::lock_workspace(context.services->store));
  return store::write_entity(guard->store(), "settings", record);
}

void sync_partial_output(Json& task, StreamState& state) {
  // The flag spares a conversion of the whole record when no text has arrived. Call this before
  // storing the task, or the stored partial output lags behind the stream.
  if (!state.partial_output_stale) return;
  requests::TaskRecord record = requests::TaskRecord::from_json(task);
  record.partial_output = state.output;
  record.write_to(task);
  state.partial_output_stale = false;
}

Result<void> flush_stream_usage(const RunContext& context, Json& task, StreamState& state) {
  // Runs even with no usage pending. In that case the caller's task holds the latest text, but
  // this function stores nothing.
  sync_partial_output(task, state);
  if (!state.usage_write_pending) return {};
  // Cleared before the write, so a failed write is reported once and not repeated by another
  // flush.
  state.usage_write_pending = false;
  state.last_usage_write = std::chrono::steady_clock::now();
  return write_running_task(context, task);
}

namespace {

// The agent browser's call budget and, on its first use, the pane opened next to the chat.
Result<void> watch_browser_use(const RunContext& context, const Json& task, StreamState& state, std::string_view type,
                               const Json& event) {
  if (!state.browser_attached) return {};
  if (state.method == "claude-code") {
    state.browser_tool_calls += count_browser_tool_calls(event);
    // The budget is inclusive: call 34 passes and call 35 fails. Two calls in one message after 33
    // earlier ones also fail, as the sum is 35.
    if (state.browser_tool_calls > kBrowserCallBudget) {
      // Kept in the state so that the caller can tell this stop from other failures without
      // reading the error text.
      state.browser_stopped = true;
      return fail("The agent browser call limit was reached");
    }
  }
  if (!state.browser_used && first_browser_use(state.method, type, event)) {
    // Set before the record is written, and the write's result is ignored: a store failure neither
    // ends the run nor makes the pane open again on the next call.
    state.browser_used = true;
    const requests::TaskRecord record = requests::TaskRecord::from_json(task);
    (void)record_browser_used(context, record.conversation_id.value_or(""));
    context.emit(kBrowserPaneEvent, {{"agentId", requests::or_null(record.agent_id)}});
  }
  return {};
}

// Account limit notices, the Codex thread and the Claude Code session (kept
// for a later resume).
void note_session_facts(const RunContext& context, StreamState& state, std::string_view type, const Json& event) {
  const std::string& method = state.method;
  // A failure to save the notice is ignored, since it should not end a run that is otherwise
  // working.
  if (method == "claude-code" && type == "rate_limit_event") {
    (void)save_account_limit_notice(context, state.account, event.value("rate_limit_info", Json::object()));
  }
  if (method == "codex" && type == "thread.started") {
    if (const Json* thread = member(event, "thread_id"); thread != nullptr && thread->is_string()) {
      state.thread_id = thread->get<std::string>();
    }
  }
  // Both event types may carry the id, and a later one overwrites the earlier, so the last
  // reported session is kept.
  if (method == "claude-code" && (type == "system" || type == "result")) {
    if (const Json* session = member(event, "session_id"); session != nullptr && session->is_string()) {
      state.session_id = session->get<std::string>();
    }
  }
}

// Codex errors: the latest is kept to explain a failed run, and a run that
// only reconnects for too long ends.
Result<void> note_codex_errors(StreamState& state, std::string_view type, const Json& event) {
  if (state.method != "codex") return {};
  if (type != "error" && type != "turn.failed") {
    // Starting a thread or turn does not clear the timer, so a run that starts and then just
    // reconnects still reaches its limit.
    if (type != "thread.started" && type != "turn.started") state.reconnecting_since.reset();  // anything else is progress
    return {};
  }
  std::string message = string_member(event, "message");
  // The text may sit at the top level or inside an "error" object; the nested one is read when the
  // first is empty.
  if (message.empty()) {
    if (const Json* error = member(event, "error")) message = string_member(*error, "message");
  }
  std::string summary = accounts::summarize_process_error(message);
  // An empty summary leaves the previous error in place, so a later event without text does not
  // erase the explanation.
  if (!summary.empty()) state.last_cli_error = summary;
  if (type == "error" && text::ascii_lower(message).find("reconnecting") != std::string::npos) {
    const auto now = std::chrono::steady_clock::now();
    if (!state.reconnecting_since) state.reconnecting_since = now;
    // Checked when a reconnect event arrives, not by a timer. With the default 180 seconds, events
    // at 0 and 100 seconds let the run go on, and one at 185 ends it if no progress came between.
    if (now - *state.reconnecting_since >= state.reconnect_limit)
      return fail(summary.empty() ? std::string("The agent program could not reach its service") : summary);
  }
  return {};
}

void log_event(Json& task, std::string_view type, const Json& event) {
  // Indexing creates the member as null when it is absent, and the next line turns that into an
  // array.
  Json& logs = task[requests::task_member::kLogs];
  if (!logs.is_array()) logs = Json::array();
  // Once full, the log keeps its earliest entries and drops new ones.
  if (logs.size() >= kMaxLogEntries) return;
  std::string entry(type);
  if (const Json* item = member(event, "item")) {
    if (const Json* item_type = member(*item, "type"); item_type != nullptr && item_type->is_string()) {
      // Gives entries such as "item.completed:agent_message"; the event's content is not logged.
      entry += ":" + item_type->get<std::string>();
    }
  }
  logs.push_back(std::move(entry));
}

// A piece of the answer: a whole message, or text that follows tool use,
// starts a paragraph of its own.
struct AnswerPiece {
  std::string text;
  bool whole_message = false;
  bool after_tool = false;
};

std::optional<AnswerPiece> answer_piece_of(StreamState& state, std::string_view type, const Json& event) {
  const std::string& method = state.method;
  if (method == "gemini-cli") {
    if (type == "message" && string_member(event, "role") == "assistant") {
      if (const Json* content = member(event, "content"); content != nullptr && content->is_string()) {
        return AnswerPiece{content->get<std::string>(), false, state.tool_used_since_text};
      }
    } else if (type == "tool_use") {
      // Remembered across events, because the text that needs the paragraph break arrives in a
      // later one.
      state.tool_used_since_text = true;
    }
  } else if (method == "codex" && type == "item.completed") {
    if (const Json* item = member(event, "item"); item != nullptr && string_member(*item, "type") == "agent_message") {
      if (const Json* t = member(*item, "text"); t != nullptr && t->is_string()) return AnswerPiece{t->get<std::string>(), true};
    }
  } else if (method == "claude-code" && type == "result") {
    if (const Json* r = member(event, "result"); r != nullptr && r->is_string()) return AnswerPiece{r->get<std::string>(), true};
  }
  return std::nullopt;
}

void add_answer_text(const RunContext& context, const Json& id, StreamState& state, std::string_view type,
                     const Json& event) {
  auto piece = answer_piece_of(state, type, event);
  if (!piece) return;
  std::string delta;
  // Gemini pieces "A" and "B" join as "AB", but as two paragraphs if a tool ran between them. The
  // first text gets no leading blank lines.
  if (!state.output.empty() && (piece->whole_message || piece->after_tool)) delta = "\n\n" + piece->text;
  else delta = piece->text;
  if (piece->after_tool) state.tool_used_since_text = false;
  state.output += delta;
  state.partial_output_stale = true;
  // The delta includes the paragraph break, so a listener that appends deltas rebuilds exactly the
  // text in state.output.
  context.emit(kTaskProgressEvent, {{"id", id}, {"delta", delta}});
}

// The program's last message as it stands, which becomes the task's answer.
std::optional<std::string> final_text_of(std::string_view method, std::string_view type, const Json& event) {
  if (method == "codex" && type == "item.completed") {
    if (const Json* item = member(event, "item"); item != nullptr && string_member(*item, "type") == "agent_message") {
      return string_member(*item, "text");
    }
  } else if (method == "claude-code" && type == "assistant") {
    if (const Json* items = content_items(event)) {
      std::string joined;
      bool any = false;
      for (const Json& item : *items) {
        if (string_member(item, "type") != "text") continue;
        if (any) joined += "\n\n";
        joined += string_member(item, "text");
        any = true;
      }
      // A message made up of tool calls alone yields none, so the answer found earlier stays.
      if (any) return joined;
    }
  }
  return std::nullopt;
}

void add_activity(const RunContext& context, Json& task, const Json& id, std::string_view method, const Json& event) {
  auto entries = prompts::describe_stream_event(method, event);
  if (entries.empty()) return;
  Json& activity = task[requests::task_member::kActivity];
  if (!activity.is_array()) activity = Json::array();
  Json sent = Json::array();
  for (const auto& entry : entries) {
    if (entry.kind == "failed") {
      requests::TaskRecord record = requests::TaskRecord::from_json(task);
      const Json& counted = requests::or_null(record.failed_steps);
      // A missing or unusable count is treated as zero, so the first failure stores 1. Failures
      // are counted even when the activity list is full.
      record.failed_steps = (counted.is_number_unsigned() ? counted.get<uint64_t>() : 0) + 1;
      record.write_to(task);
    }
    Json value = entry.to_json();
    // The cap applies to the stored list; the live event below still carries every entry.
    if (activity.size() < kMaxActivityEntries) activity.push_back(value);
    sent.push_back(std::move(value));
  }
  context.emit(kTaskProgressEvent, {{"id", id}, {"activity", std::move(sent)}});
}

Result<void> write_plan_change(const RunContext& context, Json& task, const Json& id, StreamState& state,
                               std::string_view type, const Json& event) {
  auto plan = plan_of_event(state.method, type, event, task);
  if (!plan) return {};
  requests::TaskRecord record = requests::TaskRecord::from_json(task);
  record.plan = *plan;
  record.write_to(task);
  // Cleared so that flush_stream_usage does not write the same counts again.
  state.usage_write_pending = false;  // this write carries the usage too
  sync_partial_output(task, state);
  // Stored before it is announced, so listeners do not hear of a plan whose write failed.
  if (auto written = write_running_task(context, task); !written) return written;
  context.emit(kTaskProgressEvent, {{"id", id}, {"plan", *plan}});
  return {};
}

void note_context_size(StreamState& state, std::string_view type, const Json& event) {
  if (state.method == "claude-code" && type == "assistant") {
    if (const Json* usage = nested(event, "message", "usage")) {
      // Cached input is reported apart from input_tokens, so the parts are added: 12 + 40000 + 500
      // gives 40512. The result replaces the previous size, and a zero sum leaves it alone.
      uint64_t size = sum_number_fields(*usage, {"input_tokens", "cache_read_input_tokens", "cache_creation_input_tokens"});
      if (size != 0) state.context_tokens = size;
    }
  } else if (state.method == "codex" && type == "turn.completed") {
    if (const Json* usage = member(event, "usage"); usage != nullptr && usage->is_object()) {
      state.codex_turn_usage = *usage;
      if (const Json* input = member(*usage, "input_tokens"); input != nullptr && input->is_number_unsigned()) {
        state.context_tokens = input->get<uint64_t>();
      }
    }
  }
}

// Codex counts its whole session: the run keeps the totals and, in a
// resumed session, takes the earlier runs' counts off first. Usage alone is
// written at most once per interval.
Result<void> count_usage(const RunContext& context, Json& task, StreamState& state, std::string_view type,
                         const Json& event) {
  const std::string& method = state.method;
  const Json* counted = &event;
  // Declared outside the branch because `counted` may point to it until the usage has been added.
  Json without_baseline;
  if (method == "codex" && type == "turn.completed") {
    // Taken from the event before the baseline comes off, so it stays a session total. With a
    // baseline of 1000 and a reported 1500, the total is 1500 and this run counts 500.
    state.codex_totals = accounts::codex_usage_totals(event);
    if (state.codex_baseline) {
      without_baseline = accounts::subtract_codex_baseline(event, *state.codex_baseline);
      counted = &without_baseline;
    }
  }
  if (!accounts::accumulate_stream_usage(state.usage, method, *counted)) return {};
  requests::TaskRecord record = requests::TaskRecord::from_json(task);
  // The task gets the new counts before the interval check, so whichever write comes next carries
  // them.
  if (auto snapshot = accounts::finish_usage_snapshot(state.usage, method)) {
    record.usage = accounts::to_json(*snapshot);
    record.write_to(task);
  }
  auto now = std::chrono::steady_clock::now();
  // With a 1000 ms interval and a write at 0, counts at 400 ms are marked pending and counts at
  // 1100 ms are written together with them. The first count of a run is written at once.
  if (state.last_usage_write && now - *state.last_usage_write < state.usage_write_interval) {
    state.usage_write_pending = true;
    return {};
  }
  state.last_usage_write = now;
  state.usage_write_pending = false;
  sync_partial_output(task, state);
  VELMAR_TRY_VOID(write_running_task(context, task));
  // The window shows the counts as they grow without reading the record.
  context.emit(kTaskProgressEvent, {{"id", record.id}, {"usage", requests::or_null(record.usage)}});
  return {};
}

Result<void> check_result_and_size(const RunContext& context, const StreamState& state, std::string_view type,
                                   const Json& event) {
  const std::string& method = state.method;
  if (method == "gemini-cli" && type == "result" && string_member(event, "status") == "error") {
    std::string summary;
    if (const Json* error = member(event, "error")) summary = accounts::summarize_process_error(string_member(*error, "message"));
    return fail("Gemini reported an unsuccessful result" + (summary.empty() ? std::string() : ": " + summary) + ".");
  }
  if (method == "claude-code" && type == "result" && text::member_true(event, "is_error")) {
    std::string summary = accounts::summarize_process_error(string_member(event, "result"));
    return fail("Claude reported an unsuccessful result" + (summary.empty() ? std::string() : ": " + summary) +
                ". Any reported token measurements were retained.");
  }
  // Measured in bytes after the new text was added and sent out; an output exactly at the limit
  // passes.
  if (state.output.size() > context.options.limits.response_limit) return fail("Provider response exceeded limit");
  return {};
}

}  // namespace

Result<void> handle_stream_event(const RunContext& context, Json& task, StreamState& state, const Json& event) {
  // An event without a text type goes through the steps under this name, so it still appears in
  // the log.
  std::string type = "event";
  if (const Json* t = member(event, "type"); t != nullptr && t->is_string()) type = t->get<std::string>();
  const Json id = requests::task_id_of(task);

  VELMAR_TRY_VOID(watch_browser_use(context, task, state, type, event));
  note_session_facts(context, state, type, event);
  VELMAR_TRY_VOID(note_codex_errors(state, type, event));
  log_event(task, type, event);
  // Comes before the steps that may store the task, so their write includes this event's text.
  add_answer_text(context, id, state, type, event);
  if (auto final_text = final_text_of(state.method, type, event)) {
    std::string trimmed(text::trim(*final_text));
    // Blank text does not replace an earlier answer.
    if (!trimmed.empty()) {
      requests::TaskRecord record = requests::TaskRecord::from_json(task);
      record.final_output = trimmed;
      record.write_to(task);
    }
  }
  add_activity(context, task, id, state.method, event);
  VELMAR_TRY_VOID(write_plan_change(context, task, id, state, type, event));
  note_context_size(state, type, event);
  // Must precede the result check: a result event that reports failure also carries usage, which
  // would be lost if the chain ended first.
  VELMAR_TRY_VOID(count_usage(context, task, state, type, event));
  return check_result_and_size(context, state, type, event);
}

}  // namespace velmar::engine
