/*
 * Passes an ACP run's progress to the window as events while keeping what the run must store
 * afterwards. Activity entries are sent at once, collected in memory and saved to the task from
 * time to time; plan, mode, model and usage are held for the caller to read when the session is
 * over. The stored list is always rebuilt from the entries that existed at the start plus the
 * run's own. Without services the sink still collects, but sends and saves nothing. The members
 * have no lock of their own.
 */
#include "acp/progress.h"

#include "prompts/text_util.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_lock.h"

namespace velmar::acp {

namespace {

namespace text = prompts::text;

// A count is a non-negative integer or null, so an unreported number stays apart from a real 0. A
// signed 42 is turned into an unsigned 42, the form number_or_zero accepts; -1 and 3.5 become
// null.
Json count_of(const Json& usage, const char* key) {
  const Json* value = text::member(usage, key);
  if (value == nullptr) return nullptr;
  if (value->is_number_unsigned()) return *value;
  if (value->is_number_integer() && value->get<long long>() >= 0) return value->get<unsigned long long>();
  return nullptr;
}

unsigned long long number_or_zero(const Json& value) { return value.is_number_unsigned() ? value.get<unsigned long long>() : 0; }

}  // namespace

Json acp_usage_record(const Json& usage, const std::string& source) {
  if (!usage.is_object()) return nullptr;
  const Json input = count_of(usage, "inputTokens");
  const Json output = count_of(usage, "outputTokens");
  const Json cached_read = count_of(usage, "cachedReadTokens");
  const Json total = count_of(usage, "totalTokens");
  bool included = true;
  if (number_or_zero(cached_read) != 0) {
    // The total shows whether the input count already contains the cached tokens. With input 100,
    // cached 80 and output 20, a total of 120 is below the sum of 200, so they are included; a
    // total of 200 means they are counted apart. A missing total counts as 0 and gives included.
    included = number_or_zero(total) < number_or_zero(input) + number_or_zero(cached_read) + number_or_zero(output);
  }
  return {{"inputTokens", input},
          {"outputTokens", output},
          {"cacheReadTokens", cached_read},
          {"cacheWriteTokens", count_of(usage, "cachedWriteTokens")},
          {"totalTokens", total},
          {"reasoningTokens", count_of(usage, "thoughtTokens")},
          {"cacheIncludedInInput", included},
          {"schemaVersion", 1},
          {"source", source + " over ACP"},
          {"coverage", "complete"},
          {"actualModel", nullptr},
          {"models", nullptr}};
}

AcpProgressSink::AcpProgressSink(requests::ServicesHandle services, std::string task_id, std::string agent_id,
                                 Json earlier_activity, std::string source)
    : services_(std::move(services)),
      task_id_(std::move(task_id)),
      agent_id_(std::move(agent_id)),
      earlier_(earlier_activity.is_array() ? std::move(earlier_activity) : Json::array()),
      source_(std::move(source)) {}

// Without services this does nothing, so callers need no check of their own.
void AcpProgressSink::emit(const Json& payload) const {
  if (services_) services_->emit_event("halyx:task-progress", payload);
}

void AcpProgressSink::text_delta(const std::string& delta) { emit({{"id", task_id_}, {"delta", delta}}); }

void AcpProgressSink::activity(Json entry) {
  // The flag makes this happen once per sink, however many browser entries follow.
  if (text::member_true(entry, "browser") && !browser_opened_) {
    browser_opened_ = true;
    if (services_) {
      // The guard lives only for this statement, so the lock is free again before the event goes
      // out and before save_activity locks. When the lock or the write fails, the pane is still
      // opened.
      if (auto guard = store::lock_workspace(services_->store)) {
        (void)store::write_entity(guard->store(), store::EntityKind::settings,
                                  Json{{"id", "browser-used:" + agent_id_},
                                       {"kind", "browser-used"},
                                       {"at", store::unix_now_secs()}});
      }
      services_->emit_event("halyx:browser-pane", {{"agentId", agent_id_}});
    }
  }
  // The event takes a copy, because the entry is moved into the kept list next. Entries beyond the
  // kept maximum are still sent to the window.
  emit({{"id", task_id_}, {"activity", Json::array({entry})}});
  if (activity_.size() < kMaxKeptActivity) activity_.push_back(std::move(entry));
  const auto now = std::chrono::steady_clock::now();
  if (now - last_save_ > std::chrono::seconds(1)) {
    // Set before saving, so a failed save is not tried again with the very next entry. An entry
    // that comes too soon waits in activity_ for a later save or for the end of the run.
    last_save_ = now;
    save_activity();
  }
}

void AcpProgressSink::save_activity() {
  if (!services_) return;
  auto guard = store::lock_workspace(services_->store);
  if (!guard) return;
  // Reads the stored task afresh under the same lock as the write, so fields others have changed
  // meanwhile are kept. A task that is gone is not created again.
  auto task = store::read_entity(guard->store(), store::EntityKind::tasks, task_id_);
  if (!task || !*task || !(**task).is_object()) return;
  Json record = std::move(**task);
  // Starting from earlier_ each time avoids duplicates: 2 earlier and 3 own entries store 5, and
  // one more entry later stores 6.
  Json list = earlier_;
  for (const Json& entry : activity_) list.push_back(entry);
  record["activity"] = std::move(list);
  if (!mode_.is_null()) record["acpMode"] = mode_;
  if (!model_.is_null()) record["acpModel"] = model_;
  (void)store::write_entity(guard->store(), store::EntityKind::tasks, record);
}

void AcpProgressSink::plan(Json plan) {
  // Kept before the move below empties the parameter. A new plan replaces the former one whole.
  plan_ = plan;
  emit({{"id", task_id_}, {"plan", std::move(plan)}});
}

void AcpProgressSink::finished(const Json& result) {
  // The key is tested first because operator[] on a const Json may not be used for a missing key.
  usage_ = acp_usage_record(text::member(result, "usage") ? result["usage"] : Json(nullptr), source_);
}

void AcpProgressSink::tool_request(const std::string& request_id) {
  emit({{"id", task_id_}, {"toolRequest", request_id.empty() ? Json(nullptr) : Json(request_id)}});
}

void AcpProgressSink::session_choice(const Json& mode, const Json& model) {
  // Reaches the stored task with the next activity save; the event tells the window now.
  mode_ = mode;
  model_ = model;
  emit({{"id", task_id_}, {"acpMode", mode}, {"acpModel", model}});
}

}  // namespace velmar::acp
