/*
 * Runs the provider for a task and, when that fails, decides from the failure text and the task's
 * record whether and how to run it again. Two one-time repairs come first, a fresh session and
 * then a change to Sonnet; after them a loop handles overload, expired sign-in and usage limits
 * until a run succeeds, the failure is of another kind, a stop is requested or no other account
 * can be chosen. The task Json is the shared state: a step reads it into a TaskRecord, changes
 * that and writes it back before the next run. The workspace lock is held for short store steps,
 * not during a provider run or a wait.
 */
#include "runs/run_retries.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "accounts/account_identity.h"
#include "accounts/cli_sessions.h"
#include "prompts/continuation.h"
#include "prompts/fallback.h"
#include "prompts/text_util.h"
#include "requests/task_record.h"
#include "store/entities.h"
#include "store/workspace_lock.h"

namespace velmar::engine {
namespace {

namespace text = prompts::text;

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

// A null flag counts as not stopped, so a run without one can still wait and retry.
bool stopped(const requests::StopFlag& stop) { return stop && stop->stop_requested(); }

// A missing or non-array list counts as 0, so a task that has logged nothing yet can still serve
// as the starting count.
size_t activity_count(const Json& task) {
  const Json* activity = text::member(task, requests::task_member::kActivity);
  return activity != nullptr && activity->is_array() ? activity->size() : 0;
}

// Best effort: without the lock, or when the write fails, the retry goes on with the task in
// memory. It takes the workspace lock itself, so callers release theirs first.
void store_task(const RunContext& context, const Json& task) {
  auto guard = store::lock_workspace(context.services->store);
  if (guard) (void)store::write_entity(guard->store(), store::EntityKind::tasks, task);
}

// The event carries just the new entry, in a list of one, not the whole activity of the task.
void send_note(const RunContext& context, const Json& task, const Json& entry) {
  context.emit(kTaskProgressEvent, {{"id", requests::TaskRecord::from_json(task).id}, {"activity", Json::array({entry})}});
}

std::string provider_of(std::string_view method) {
  if (method == "codex") return "openai";
  if (method == "gemini-cli") return "google";
  return "anthropic";
}

// An account whose sign-in expired shows as disconnected, with what to do.
void mark_sign_in_expired(const RunContext& context, const Json& task) {
  // One hold of the lock covers both reads and both writes, so the account cannot change under the
  // lock between the status check and the new status.
  auto guard = store::lock_workspace(context.services->store);
  if (!guard) return;
  store::WorkspaceStore& ws = guard->store();
  const std::string account_id = requests::TaskRecord::from_json(task).account_id.value_or("");
  if (account_id.empty()) return;
  auto account = store::read_entity(ws, store::EntityKind::accounts, account_id);
  // An account that is no longer "connected" is left alone, so a second failed run on it does not
  // overwrite the time of the first expiry.
  if (!account || !*account || text::member_text(**account, "status") != "connected") return;
  const std::string observation_id = "account-observation:" + account_id;
  auto stored = store::read_entity(ws, store::EntityKind::settings, observation_id);
  if (!stored) return;
  const std::string binding = accounts::account_binding_digest(**account);
  Json observation = {{"plan", nullptr}, {"limits", nullptr}, {"models", nullptr}, {"status", "unavailable"}};
  // The stored observation is reused only if its binding equals the digest of the account as it is
  // now. Otherwise its plan, limits and models belong to an earlier binding, and the blank
  // observation above takes its place.
  if (*stored && (*stored)->is_object() && json_member_or_null(**stored, "binding") == Json(binding)) observation = **stored;
  observation["id"] = observation_id;
  observation["kind"] = "account-observation";
  observation["accountId"] = account_id;
  observation["binding"] = binding;
  observation["configuration"] = {{"method", json_member_or_null(**account, "method")},
                                  {"profile", json_member_or_null(**account, "profile")},
                                  {"executable", json_member_or_null(**account, "executable")}};
  observation["authStatus"] = "expired";
  observation["signInExpiredAt"] = unix_now_secs();
  // The observation goes first: if it cannot be written, the account keeps its status, so it does
  // not turn disconnected without a recorded expiry.
  if (!store::write_entity(ws, store::EntityKind::settings, observation)) return;
  Json record = **account;
  record["status"] = "disconnected";
  record["diagnostics"] = "Sign-in expired: renew the sign-in, then check the connection.";
  (void)store::write_entity(ws, store::EntityKind::accounts, record);
}

// Waits until `duration` passed or the stop flag is set.
void wait_or_stop(std::chrono::milliseconds duration, const requests::StopFlag& stop) {
  // The steady clock keeps the length of the wait independent of changes to the system time.
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until && !stopped(stop)) {
    // Sleeps in slices of at most 50 ms, so a stop is noticed soon. The last slice is the time
    // left in whole milliseconds plus one: 12.4 ms left gives 13 ms, and less than 1 ms left still
    // sleeps instead of spinning.
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
        std::chrono::milliseconds(50),
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()) +
            std::chrono::milliseconds(1)));
  }
}

// A rerun after an overload or on another account starts from the hand-over
// text: what the failed run did, then the request itself. The frozen request
// messages are kept aside and put back when the retries end.
class HandOffPrompt {
 public:
  // Holds a reference to the task, which must outlive this object, and copies the request messages
  // at once, before a run or retry can touch them.
  explicit HandOffPrompt(Json& task) : task_(task), original_(json_member_or_null(task, requests::task_member::kRequestMessages)) {}
  ~HandOffPrompt() {
    // As a destructor this covers each way out of run_with_retries, exceptions included, so the
    // hand-over text does not stay in the task that the caller goes on to save.
    if (changed_) task_[requests::task_member::kRequestMessages] = original_;
  }
  void apply() {
    const std::string handoff = requests::TaskRecord::from_json(task_).handoff.value_or("");
    if (handoff.empty() || !original_.is_array() || original_.empty()) return;
    // Starts from the kept original and not from the task's present messages, so the lead of a
    // second retry replaces the first one instead of piling up in front of it.
    Json messages = original_;
    Json& last = messages.back();
    // The lead ends in "The request:" and so fits only in front of a user message. With any other
    // ending the messages stay as they are and the rerun goes ahead without it.
    if (!last.is_object() || text::member_text(last, "role") != "user") return;
    const std::string lead = handoff + "\n\nThe request:\n";
    // Plain text gets the lead in front within the same string; a list of blocks gets it as a new
    // first text block, which leaves the other blocks untouched.
    if (last["content"].is_string()) {
      last["content"] = lead + last["content"].get<std::string>();
    } else if (last["content"].is_array()) {
      last["content"].insert(last["content"].begin(), Json{{"type", "text"}, {"text", lead}});
    } else {
      return;
    }
    task_[requests::task_member::kRequestMessages] = std::move(messages);
    changed_ = true;
  }

 private:
  Json& task_;
  Json original_;
  bool changed_ = false;
};

}  // namespace

bool is_usage_limit_text(std::string_view message) {
  // The phrases must be in lower case, because the message is lowered before the search. The array
  // size must equal the number of phrases: a spare entry would be empty, is found in any text, and
  // would turn every failure into a usage limit.
  static constexpr std::array<std::string_view, 17> kPhrases = {
      "usage limit",     "limit reached",          "hit your limit",     "rate limit",         "rate_limit",
      "too many requests", "quota exceeded",       "exceeded your current quota", "insufficient_quota", " 429",
      "(429)",           "resource_exhausted",     "resource exhausted", "credit balance is too low",
      "billing_hard_limit", "tokens per min",      "requests per min"};
  const std::string lower = text::unicode_lower(message);
  for (std::string_view phrase : kPhrases) {
    if (contains(lower, phrase)) return true;
  }
  return false;
}

bool run_made_progress(const fs::path& root, const Json& task, size_t activity_at_start) {
  // The file comparison comes last, so it is made only when the text and the activity show
  // nothing. Activity must have grown: with 3 entries at the start, 3 is no progress and 4 is.
  if (!text::is_blank(requests::text_of(requests::TaskRecord::from_json(task).partial_output))) return true;
  if (activity_count(task) > activity_at_start) return true;
  return !prompts::list_run_changed_files(root, task).empty();
}

Result<ProviderAnswer> run_with_retries(const RunContext& context, Json& task, const requests::StopFlag& stop) {
  // Counted before the first run, so that entries the task brought along are not taken for
  // progress of this run.
  const size_t activity_at_start = activity_count(task);
  HandOffPrompt prompt(task);
  Result<ProviderAnswer> result = run_provider(context, task, stop);

  // The session the run resumed may be what failed: once, start afresh.
  if (!result && !is_usage_limit_text(result.error().message) &&
      requests::TaskRecord::from_json(task).resumed_session == true && !stopped(stop) &&
      !run_made_progress(context.root(), task, activity_at_start)) {
    // A usage limit is left to the loop below, since a fresh session would meet the same limit. A
    // run that made progress is not started afresh, as that could repeat work already done.
    requests::TaskRecord record = requests::TaskRecord::from_json(task);
    if (auto guard = store::lock_workspace(context.services->store)) {
      accounts::forget_cli_session(guard->store(), context.root(), record.conversation_id.value_or(""));
    }
    // These marks are set whether or not the lock above was obtained. The partial output is
    // cleared so that text of the failed run is not taken for text of the next one.
    record.resumed_session.reset();
    record.no_resume = true;
    record.resume_retry = true;
    record.partial_output = nullptr;
    record.write_to(task);
    result = run_provider(context, task, stop);
  }

  // A Claude Code model that needs usage credits on this plan: once, Sonnet.
  if (!result && !stopped(stop)) {
    // This looks at the latest result, so the failure may come from the first run or from the
    // fresh session above.
    const std::string lower = text::unicode_lower(result.error().message);
    requests::TaskRecord record = requests::TaskRecord::from_json(task);
    const Json snapshot = requests::or_null(record.account_snapshot);
    const bool credits = contains(lower, "requires usage credits") ||
                         (contains(lower, "usage credits") && contains(lower, "switch to another model"));
    // credits_retry is written into the task, so a task that already carries it is not moved to
    // Sonnet a second time.
    if (credits && text::member_text(snapshot, "method") == "claude-code" && record.credits_retry != true) {
      const Json previous = requests::or_null(record.model);
      const Json alias = json_member_or_null(snapshot, "alias");
      record.model = "sonnet";
      record.credits_retry = true;
      // A task without a model gives "The default model needs usage credits on this plan"; one
      // with a model starts the sentence with that model's name.
      const std::string model_text =
          previous.is_string() && !previous.get<std::string>().empty() ? previous.get<std::string>() : "The default model";
      Json entry = {{"kind", "switch"},
                    {"text", model_text + " needs usage credits on this plan; continuing with Sonnet"},
                    {"at", unix_now_secs()},
                    {"from", {{"alias", alias}, {"model", previous}}},
                    {"to", {{"alias", alias}, {"method", "claude-code"}, {"model", "sonnet"}}},
                    {"sameProvider", true},
                    {"reason", "credits"}};
      record.error = nullptr;
      record.partial_output = nullptr;
      record.write_to(task);
      if (!task.contains(requests::task_member::kActivity) || !task[requests::task_member::kActivity].is_array()) task[requests::task_member::kActivity] = Json::array();
      task[requests::task_member::kActivity].push_back(entry);
      store_task(context, task);
      send_note(context, task, entry);
      result = run_provider(context, task, stop);
    }
  }

  // Counted over the whole call and not reset when the account changes: once two overload reruns
  // are used up, a further overload on any account goes straight to the choice of another account.
  int overload_reruns = 0;
  for (;;) {
    if (result) return result;
    const std::string lower = text::unicode_lower(result.error().message);
    const bool overloaded = contains(lower, "overloaded") || contains(lower, " 529") || contains(lower, "(529)");
    const bool sign_in = contains(lower, "failed to authenticate") || contains(lower, "oauth session expired") ||
                         contains(lower, "could not be refreshed");
    // Done before the stop check, so a stopped run still leaves its account marked as signed out.
    if (sign_in) mark_sign_in_expired(context, task);
    if (stopped(stop)) return result;
    if (!overloaded && !sign_in && !is_usage_limit_text(lower)) return result;

    // A text may match several kinds; overload wins over sign-in, and sign-in over limit.
    // "Overloaded (429)" is thus treated as an overload and waits before the account is changed.
    const std::string trigger = overloaded ? "overloaded" : sign_in ? "sign-in" : "limit";
    const auto changed = prompts::list_run_changed_files(context.root(), task);
    requests::TaskRecord record = requests::TaskRecord::from_json(task);
    // Built while the failed run's partial output is still in the task; both branches below clear
    // it.
    record.handoff = prompts::build_continuation_prompt(task, changed, prompts::continuation_reason_of_trigger(trigger));
    record.write_to(task);

    if (overloaded && overload_reruns < 2) {
      ++overload_reruns;
      // The first rerun waits one unit and announces 20 s, the second waits two units and
      // announces 40 s. A third overload skips this branch and looks for another account.
      const auto wait = context.options.limits.overload_wait_unit * overload_reruns;
      const long long seconds = 20LL * overload_reruns;
      const Json& snapshot = requests::or_null(record.account_snapshot);
      Json entry = {{"kind", "wait"},
                    {"text", "The service is overloaded (not your limit); trying again in " + std::to_string(seconds) + " s"},
                    {"at", unix_now_secs()},
                    {"seconds", seconds},
                    {"provider", provider_of(text::member_text(snapshot, "method"))},
                    {"account", json_member_or_null(snapshot, "alias")}};
      if (text::member(task, requests::task_member::kActivity) != nullptr && task[requests::task_member::kActivity].is_array()) task[requests::task_member::kActivity].push_back(entry);
      record.error = nullptr;
      record.partial_output = nullptr;
      record.write_to(task);
      store_task(context, task);
      send_note(context, task, entry);
      wait_or_stop(wait, stop);
      // Returns the overload failure as it stands; finish() in run_task.cpp sees the set flag and
      // makes the final status "cancelled".
      if (stopped(stop)) return result;
      prompt.apply();
      result = run_provider(context, task, stop);
      continue;
    }

    std::optional<Json> entry;
    {
      // The lock is held for the choice alone. It has to be free again before store_task, which
      // takes it, and before the provider run, which may last long.
      auto guard = store::lock_workspace(context.services->store);
      if (!guard) return result;
      auto choice = prompts::choose_fallback_account(guard->store(), task, trigger);
      // An error in choosing and no account to choose both end the retries with the provider's own
      // failure. Account changes are not counted here, so this is where a chain of failing
      // accounts ends.
      if (!choice || !*choice) return result;
      entry = std::move(**choice);
    }
    // The account change rewrote the record: read it again.
    requests::TaskRecord switched = requests::TaskRecord::from_json(task);
    switched.partial_output = nullptr;
    switched.write_to(task);
    store_task(context, task);
    send_note(context, task, *entry);
    prompt.apply();
    result = run_provider(context, task, stop);
  }
}

}  // namespace velmar::engine
