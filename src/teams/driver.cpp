/*
 * Drives a team run forward each time one of its stage tasks ends. finish_team_stage takes the
 * workspace lock, loads the run and lets advance_team_run work on a copy inside a savepoint; the
 * task's teamStage then selects planning_stage, worker_stage or review_stage, which either create
 * the next stage task or complete the run. The run's JSON carries the state between tasks: order
 * and step choose the worker, workerIndex names the current one, workerOutputs gathers the results
 * and round marks a hand-back. An error from any of these steps undoes the store changes and
 * leaves the run blocked. The outcome goes to the chat before the lock is released, and queued
 * tasks start after that.
 */
#include "teams/driver.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "base/utf8.h"
#include "prompts/notification_text.h"
#include "requests/output_markers.h"
#include "requests/task_queue.h"
#include "requests/user_setup.h"
#include "store/conversations.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_lock.h"
#include "teams/briefs.h"
#include "teams/scope.h"
#include "teams/stage_tasks.h"
#include "teams/team_json.h"

namespace velmar::teams {
namespace {

// The sequence here is also the sequence in which plan_tool_groups returns a lead's choices; a
// name that is not listed is dropped.
constexpr std::array<std::string_view, 5> kGroups = {"files", "web", "browser", "marketing", "attachments"};
constexpr uint64_t kDefaultOutputBytes = 8000;

bool has_plugins(const Json& item) {
  const Json* p = member(item, "plugins");
  return p && p->is_array() && !p->empty();
}

// Returns a pointer into the run itself, so what the caller adds is kept with the run and not only
// in a copy. Review options are created on demand, while a worker without a stored options object
// gives null.
Json* options_for(Json& run, const Json& task) {
  if (text_is(task, "teamStage", kWorker)) {
    const Json* list = member(run, "assignmentOptions");
    const uint64_t index = whole_or(run, "workerIndex", 0);
    if (!list || !list->is_array() || index >= list->size() || !(*list)[index].is_object()) return nullptr;
    return &run["assignmentOptions"][index];
  }
  if (!run.contains("reviewOptions") || !run["reviewOptions"].is_object()) run["reviewOptions"] = Json::object();
  return &run["reviewOptions"];
}

void add_tool_groups(Json* options, std::initializer_list<std::string_view> names) {
  // Null means the worker has no options entry; the extra run still goes ahead, just without added
  // groups.
  if (!options) return;
  Json& tools = (*options)["tools"];
  // A missing, null or boolean value becomes a list here, since names can only be appended to an
  // array.
  if (!tools.is_array()) tools = Json::array();
  for (std::string_view n : names)
    if (std::find(tools.begin(), tools.end(), Json(n)) == tools.end()) tools.push_back(n);
}

// Adds the paths of one task to lists that grow over several calls. Paths already present are
// skipped and the caps apply to the whole list, so earlier tasks win once 80 files or 20 pictures
// are reached.
void collect_worker_paths(Json& files, Json& pictures, const Json& task) {
  auto gather = [](Json& into, const Json* from, size_t limit) {
    if (!from || !from->is_array()) return;
    for (const Json& item : *from) {
      if (into.size() >= limit) break;
      const Json& path = member_or_null(item, "path");
      if (std::find(into.begin(), into.end(), path) == into.end()) into.push_back(path);
    }
  };
  gather(files, member(task, "changes"), kMaxFiles);
  gather(pictures, member(task, "generatedImages"), kMaxPictures);
}

bool non_empty_list(const Json& task, std::string_view key) {
  const Json* v = member(task, key);
  return v && v->is_array() && !v->empty();
}

// Reads the records in taskIds order. Ids that are not strings and records that cannot be read are
// left out, so one lost task does not stop the run.
Result<std::vector<Json>> run_tasks(store::WorkspaceStore& store, const Json& run) {
  std::vector<Json> tasks;
  if (const Json* ids = member(run, "taskIds"); ids && ids->is_array())
    for (const Json& id : *ids) {
      if (!id.is_string()) continue;
      auto t = store::read_entity(store, store::EntityKind::tasks, id.get<std::string>());
      if (t && *t) tasks.push_back(std::move(**t));
    }
  return tasks;
}

// An empty id matches nobody, which keeps a task without an agentId from being paired with a
// worker that has none either.
const Json* find_worker(const Json& workers, std::string_view agent_id) {
  if (!workers.is_array()) return nullptr;
  for (const Json& w : workers)
    if (member_agent_id(w) == agent_id && !agent_id.empty()) return &w;
  return nullptr;
}

// Drops the created task and passes on only success or failure, which is what the stage functions
// return.
Result<void> stage_task(const DriverContext& context, store::WorkspaceStore& store, Json& run, const Json& member,
                        std::string_view stage, std::string_view prompt) {
  VELMAR_TRY(task, create_team_stage_task(context.neighbours, store, run, member, stage, prompt));
  return {};
}

// Records one worker's result, then starts the next step or, after the last one, the lead's
// review. A failed worker does not stop the run: its partial output and error are recorded and the
// order continues.
Result<void> worker_stage(const DriverContext& context, store::WorkspaceStore& store, Json& run, const Json& task,
                          const Json& scope, bool failed) {
  const Json& workers = member_or_null(scope, "workers");
  const std::string agent_id = text(task, "agentId");
  const Json* worker = find_worker(workers, agent_id);
  // Markers are stripped before the cut, so they do not use up the worker's output limit.
  const std::string answer = requests::strip_output_markers(text(task, failed ? "partialOutput" : "output"));
  auto [kept, truncated] = keep_worker_output(answer, member_or_null(scope, "maxWorkerOutputBytes"));
  Json files = Json::array(), pictures = Json::array();
  // The same worker can have several tasks through extra runs or a hand-back, and its file list
  // covers all of them. The current task is excluded by id here because it is added last.
  VELMAR_TRY(earlier, run_tasks(store, run));
  for (const Json& t : *earlier)
    if (text(t, "agentId") == agent_id && text_is(t, "teamStage", kWorker) && text(t, "id") != text(task, "id"))
      collect_worker_paths(files, pictures, t);
  collect_worker_paths(files, pictures, task);
  Json result = {{"agentId", member_or_null(task, "agentId")},
                 {"name", worker ? member_or_null(member_or_null(*worker, "agent"), "name") : Json(nullptr)},
                 {"model", member_or_null(task, "model")},
                 {"taskId", member_or_null(task, "id")},
                 {"output", kept},
                 {"truncated", truncated},
                 {"failed", failed},
                 {"files", files},
                 {"pictures", pictures}};
  if (failed) result["error"] = first_chars(text(task, "error"), kMaxErrorChars);
  if (const Json* checks = member(task, "checks"); checks && checks->is_object())
    result["check"] = {{"command", member_or_null(*checks, "command")},
                       {"passed", member_or_null(*checks, "ok")},
                       {"output", last_chars(text(*checks, "output"), kMaxCheckOutputChars)}};
  // Keeps one entry per agentId. A successful rerun after a hand-back replaces the first result,
  // while a failed rerun leaves the earlier output in place and only sets failed and error on it.
  if (is_list(run, "workerOutputs")) {
    Json& outputs = run["workerOutputs"];
    auto same = std::find_if(outputs.begin(), outputs.end(),
                             [&](const Json& o) { return member_or_null(o, "agentId") == result["agentId"]; });
    if (same == outputs.end()) {
      outputs.push_back(std::move(result));
    } else if (failed) {
      (*same)["failed"] = true;
      (*same)["error"] = result["error"];
    } else {
      *same = std::move(result);
    }
  }
  // The new step must be stored before start_worker_step, which reads it from the run. With two
  // workers in order, the first end gives step 1 and starts the second (2 > 1); the second end
  // gives step 2 and goes on to the review.
  const uint64_t step = whole_or(run, "step", 0) + 1;
  run["step"] = step;
  if (const Json* order = member(run, "order"); order && order->is_array() && order->size() > step)
    return start_worker_step(context, store, run);
  // True when any worker task of the run changed files, including those of an earlier round, not
  // just the task that ended now.
  bool changed = non_empty_list(task, "changes");
  for (const Json& t : *earlier) changed = changed || (text_is(t, "teamStage", kWorker) && non_empty_list(t, "changes"));
  run["filesChanged"] = changed;
  // round stays null until a hand-back sets it, so this tells the lead's first review from the one
  // after returned work.
  const bool first_review = member_or_null(run, "round").is_null();
  return stage_task(context, store, run, member_or_null(scope, "lead"), kReview,
                    review_brief(run, changed, first_review));
}

// Either hands work back to the workers the lead named or completes the run with the lead's text.
// Setting round to 1 limits this to one hand-back, as the next review skips the whole branch.
Result<void> review_stage(const DriverContext& context, store::WorkspaceStore& store, Json& run, const Json& task,
                          const Json& scope) {
  const std::string output = text(task, "output");
  const Json& workers = member_or_null(scope, "workers");
  // A lead working alone also ends in this stage but has given no work to workers, so its output
  // is taken as the final answer.
  if (member_or_null(run, "round").is_null() && !json_true(run, "alone")) {
    auto named = parse_hand_back(output, workers);
    if (!named.empty()) {
      run["round"] = 1;
      Json returns = Json::object();
      for (const auto& [index, note] : named) returns[member_agent_id(workers[index])] = note;
      // Notes are keyed by agent id, unlike order, which holds worker indexes.
      run["returns"] = returns;
      std::vector<uint64_t> previous;
      bool numbers = false;
      if (const Json* order = member(run, "order"); order && order->is_array() && !order->empty()) {
        // A single entry that is not a whole number turns the sorting off, and the workers then
        // run in the order the lead named them.
        numbers = std::all_of(order->begin(), order->end(), [](const Json& v) { return json_whole(&v).has_value(); });
        if (numbers)
          for (const Json& v : *order) previous.push_back(*json_whole(&v));
      }
      std::vector<uint64_t> next;
      for (const auto& entry : named) next.push_back(entry.first);
      if (numbers) {
        // Ranks a worker by its position in the first round. With previous [2, 0, 1] and returned
        // workers 1 and 2, the ranks are 2 and 0, so the new order is [2, 1]. A worker that was
        // not in the first round ranks last, and the stable sort keeps such workers in their named
        // order.
        auto key = [&](uint64_t index) {
          auto at = std::find(previous.begin(), previous.end(), index);
          return static_cast<size_t>(at - previous.begin());
        };
        std::stable_sort(next.begin(), next.end(), [&](uint64_t a, uint64_t b) { return key(a) < key(b); });
      }
      // The second round reuses the step machinery with a shorter order. workerOutputs is not
      // cleared, so workers that are not called again keep their first result.
      run["order"] = next;
      run["step"] = 0;
      return start_worker_step(context, store, run);
    }
  }
  // The returns block is meant for the driver, so it is removed before the text can reach the
  // chat.
  std::string final_text = requests::strip_output_markers(strip_returns_block(output));
  if (const Json* outputs = member(run, "workerOutputs"); outputs && outputs->is_array() &&
      std::any_of(outputs->begin(), outputs->end(), [](const Json& o) { return json_true(o, "truncated"); }))
    final_text += "\n\n" + prompts::notification_text(prompts::read_ui_language(store), "team-partial");
  return complete_team_run(store, run, final_text);
}

// Turns the lead's plan into the next stage: an immediate answer, a solo task for the lead, or the
// first worker. An unusable plan is sent back once with the problem named; a second one fails the
// stage and so blocks the run.
Result<void> planning_stage(const DriverContext& context, store::WorkspaceStore& store, Json& run, const Json& task,
                            const Json& scope) {
  const std::string output = text(task, "output");
  const Json& workers = member_or_null(scope, "workers");
  std::string problem;
  // Prose before the first brace is tolerated; reading starts at the brace.
  const size_t brace = output.find('{');
  if (brace == std::string::npos) {
    problem = "Lead did not return assignment JSON";
  } else {
    const Json plan = read_leading_json(output, brace);
    if (plan.is_discarded()) {
      problem = "Lead did not return valid assignment JSON. No workers started.";
    } else if (auto checked = validate_lead_plan(workers, plan); !checked) {
      problem = checked.error().message;
    } else if (checked->solo) {
      // This flag outlives the stage: review_stage reads it to skip the hand-back and
      // post_team_outcome to leave out the teamCheck metadata.
      run["alone"] = true;
      const std::string answer(trim_unicode(text(plan, "answer")));
      // A lead that already answered in its plan ends the run here, with no further task.
      if (!answer.empty()) return complete_team_run(store, run, answer);
      // The solo work runs as a review stage task, so its tools and plugins go into reviewOptions.
      run["reviewOptions"] = {{"tools", plan_tool_groups(plan)}, {"plugins", plan_plugins(plan)}};
      return stage_task(context, store, run, member_or_null(scope, "lead"), kReview, solo_lead_brief(scope));
    } else {
      // assignments and assignmentOptions follow the worker positions in the scope, and order
      // holds those same positions. Changing one without the others would give a worker another
      // one's task or tools.
      run["assignments"] = checked->tasks;
      run["assignmentOptions"] = assignment_options(plan, workers);
      const Json& review = member_or_null(plan, "review");
      run["reviewOptions"] = {{"tools", plan_tool_groups(review)}, {"plugins", plan_plugins(review)}};
      run["order"] = checked->order;
      run["step"] = 0;
      return start_worker_step(context, store, run);
    }
  }
  // The flag is stored in the run, so it survives until the retried planning task ends.
  if (json_true(run, "planningRetried")) return fail(problem);
  run["planningRetried"] = true;
  return stage_task(context, store, run, member_or_null(scope, "lead"), kPlanning,
                    planning_retry_brief(scope, context.plugins, problem));
}

// The task's own error comes first, then the run's, then a general text. A recognised failure
// reads as the class with the raw error in brackets; when the class is only the catch-all text,
// the raw error stands alone.
std::string stop_reason(std::string_view language, const Json& run, const Json& task) {
  if (const std::string* error = json_string(task, "error")) {
    const std::string cls = prompts::classify_failure_text(language, *error);
    const std::string other = prompts::notification_text(language, "fail-other");
    const std::string trimmed(trim_unicode(*error));
    return cls != other ? fmt::format("{} ({})", cls, trimmed) : trimmed;
  }
  if (const std::string* error = json_string(run, "error")) return *error;
  return prompts::notification_text(language, "step-failed");
}

}  // namespace

Json default_tool_groups() { return Json::array({"files", "web", "attachments"}); }

// Accepts a boolean, a list or nothing. A list is filtered to known names, so ["web", "x",
// "files"] gives ["files", "web"]. Chosen plugins turn false, an empty list or a missing value
// into the default groups; without plugins, false and an empty list give no groups, while a
// missing value gives null to show that the lead made no choice.
Json plan_tool_groups(const Json& item) {
  const Json* tools = member(item, "tools");
  const bool plugins = has_plugins(item);
  if (tools && tools->is_boolean()) return tools->get<bool>() || plugins ? default_tool_groups() : Json::array();
  if (tools && tools->is_array()) {
    if (tools->empty()) return plugins ? default_tool_groups() : Json::array();
    Json out = Json::array();
    for (std::string_view g : kGroups)
      if (std::find(tools->begin(), tools->end(), Json(g)) != tools->end()) out.push_back(g);
    return out;
  }
  return plugins ? default_tool_groups() : Json(nullptr);
}

// Keeps the first ten names that are not blank after trimming. Duplicates are kept and count
// towards the ten.
Json plan_plugins(const Json& item) {
  Json out = Json::array();
  if (const Json* list = member(item, "plugins"); list && list->is_array())
    for (const Json& p : *list) {
      if (!p.is_string()) continue;
      std::string name(trim_unicode(p.get<std::string>()));
      if (!name.empty() && out.size() < 10) out.push_back(name);
    }
  return out;
}

// Builds one entry per scope worker, in scope order, so that workerIndex can address it directly.
// A worker the plan does not mention still gets an entry, with null tools, no plugins and after
// set to true.
Json assignment_options(const Json& plan, const Json& workers) {
  Json out = Json::array();
  const Json* items = member(plan, "assignments");
  if (!workers.is_array()) return out;
  for (const Json& w : workers) {
    Json item = Json::object();
    if (items && items->is_array())
      for (const Json& i : *items)
        if (i.is_object() && member_or_null(i, "agentId") == member_or_null(member_or_null(w, "agent"), "id")) {
          item = i;
          break;
        }
    const Json* after = member(item, "after");
    out.push_back({{"tools", plan_tool_groups(item)},
                   {"plugins", plan_plugins(item)},
                   {"after", after && after->is_boolean() ? after->get<bool>() : true}});
  }
  return out;
}

// Checks the plan and translates agent ids into worker positions. For workers A, B, C and
// assignments for C then A, order becomes [2, 0] and tasks holds A's text, an empty string and C's
// text; B is not run.
Result<LeadPlan> validate_lead_plan(const Json& workers, const Json& plan) {
  LeadPlan result;
  // Decided first, so a plan marked alone needs no assignments and any it has are not checked.
  if (json_true(plan, "alone")) {
    result.solo = true;
    return result;
  }
  const Json* items = member(plan, "assignments");
  if (!items || !items->is_array() || items->empty()) return fail("The lead assigned no work");
  const size_t count = workers.is_array() ? workers.size() : 0;
  result.tasks.assign(count, "");
  for (const Json& item : *items) {
    std::optional<size_t> found;
    for (size_t i = 0; i < count && !found; ++i) {
      const Json& id = member_or_null(member_or_null(workers[i], "agent"), "id");
      // The string check matters because two missing ids would otherwise compare equal as null.
      if (id.is_string() && id == member_or_null(item, "agentId")) found = i;
    }
    if (!found || std::find(result.order.begin(), result.order.end(), *found) != result.order.end())
      return fail("Unexpected or duplicate worker in lead plan");
    // Length is counted in characters, not bytes, and exactly kMaxTaskChars is still accepted. The
    // message spells the limit out, so both must change together.
    const std::string* task = json_string(item, "task");
    if (!task || is_blank(*task) || char_count(*task) > kMaxTaskChars)
      return fail("Worker assignment must contain 1\u201312000 characters");
    result.tasks[*found] = *task;
    result.order.push_back(*found);
  }
  return result;
}

// Applies a character limit first and a byte limit second. The scope may set the byte limit, but
// not above kMaxWorkerOutputBytes; without a whole number there, 8000 applies.
std::pair<std::string, bool> keep_worker_output(std::string_view text, const Json& max_bytes) {
  uint64_t limit = kDefaultOutputBytes;
  if (auto given = json_whole(&max_bytes)) limit = std::min<uint64_t>(*given, kMaxWorkerOutputBytes);
  std::string kept = first_chars(text, kMaxWorkerOutputChars);
  if (kept.size() > limit) {
    // Moves the cut back over UTF-8 continuation bytes so that no character is split. For "abc€"
    // (6 bytes) and a limit of 4, byte 4 lies inside the euro sign, the cut moves to 3 and "abc"
    // remains.
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80) --cut;
    kept.resize(cut);
  }
  // Compares with the untouched input, so a cut by either limit counts.
  const bool truncated = kept.size() < text.size();
  return {std::move(kept), truncated};
}

// Creates the task for the worker at the current step. Both the step and the worker index found
// there are checked against their lists, because they come from stored JSON.
Result<void> start_worker_step(const DriverContext& context, store::WorkspaceStore& store, Json& run) {
  const Json& scope = member_or_null(run, "snapshot");
  const uint64_t step = whole_or(run, "step", 0);
  const Json* order = member(run, "order");
  const Json* workers = member(scope, "workers");
  const std::optional<uint64_t> at =
      order && order->is_array() && step < order->size() ? json_whole(&(*order)[step]) : std::nullopt;
  if (!at || !workers || !workers->is_array() || *at >= workers->size()) return fail("Invalid team order");
  const uint64_t index = *at;
  // Must be stored before the task is created: when that task ends, options_for and the extra run
  // in advance_team_run use it to find the worker again.
  run["workerIndex"] = index;
  // A copy, so the member handed on does not refer into the run, which stage_task receives as
  // changeable.
  const Json worker = (*workers)[index];
  const StageTools tools = stage_tool_groups(run, kWorker, worker);
  const std::string brief = worker_brief(run, scope, worker, index, tools.groups.empty());
  return stage_task(context, store, run, worker, kWorker, brief);
}

// Once the status is no longer running, finish_team_stage ignores any later task end for this run.
Result<void> complete_team_run(store::WorkspaceStore& store, Json& run, std::string_view final_text) {
  run["status"] = "completed";
  run["finalOutput"] = std::string(final_text);
  run["finishedAt"] = store::unix_now_secs();
  return store::write_entity(store, store::EntityKind::settings, run);
}

// Changes run and store without undoing anything on failure; the caller has to supply a copy of
// the run and an open savepoint. Only a worker may fail and still move the run on, while a failed
// planning or review task is an error.
Result<void> advance_team_run(const DriverContext& context, store::WorkspaceStore& store, Json& run,
                              const Json& task) {
  const std::string status = text(task, "status");
  const std::string stage = text(task, "teamStage");
  const bool complete = status == "completed";
  const bool failed_worker = status == "failed" && stage == kWorker;
  if (!complete && !failed_worker) return fail("A team stage did not complete");
  const Json scope = member_or_null(run, "snapshot");
  if (!is_list(scope, "workers")) return fail("Invalid team workers");

  // An agent may ask in its output for another run with more tools or a continuation. The budget
  // of six is shared by the whole run, not given to each worker, and once it is spent the output
  // is handled as the stage's result.
  if (complete && (stage == kWorker || stage == kReview) && whole_or(run, "extraRuns", 0) < kMaxExtraRuns) {
    if (auto wanted = requests::detect_output_request(task)) {
      std::optional<std::string> prompt = text(task, "prompt");
      Json* options = options_for(run, task);
      if (wanted->kind == "tools") {
        add_tool_groups(options, {"files", "web", "attachments"});
      } else if (wanted->kind == "browser") {
        add_tool_groups(options, {"files", "browser"});
      } else if (wanted->kind == "continue") {
        // A report that repeats the previous one gets no continuation, which ends a loop without
        // progress before the budget does.
        prompt = requests::repeats_previous_report(*prompt, text(task, "output"))
                     ? std::nullopt
                     : requests::build_next_run_prompt(*prompt, text(task, "output"));
        if (prompt) add_tool_groups(options, {"browser"});
      } else {
        prompt.reset();
      }
      if (prompt) {
        // The extra run repeats the same stage for the same member and leaves step alone, so
        // nothing is recorded in workerOutputs until a task ends without leading to another extra
        // run.
        run["extraRuns"] = whole_or(run, "extraRuns", 0) + 1;
        Json member_json = nullptr;
        if (stage == kWorker) {
          const uint64_t index = whole_or(run, "workerIndex", 0);
          if (index < scope["workers"].size()) member_json = scope["workers"][index];
        } else {
          member_json = member_or_null(scope, "lead");
        }
        return stage_task(context, store, run, member_json, stage, *prompt);
      }
    }
  }
  if (stage == kWorker) return worker_stage(context, store, run, task, scope, failed_worker);
  if (stage == kReview) return review_stage(context, store, run, task, scope);
  if (stage == kPlanning) return planning_stage(context, store, run, task, scope);
  return fail("Unknown team stage");
}

// Joins the recorded worker outputs under their names. Blank outputs are skipped, and no value is
// returned when nothing remains, so the caller adds no empty section.
std::optional<std::string> unchecked_results_digest(const Json& run) {
  std::vector<std::string> blocks;
  if (const Json* outputs = member(run, "workerOutputs"); outputs && outputs->is_array())
    for (const Json& o : *outputs) {
      const std::string output(trim_unicode(text(o, "output")));
      if (output.empty()) continue;
      const std::string name = json_string(o, "name") ? text(o, "name") : std::string("?");
      blocks.push_back(fmt::format("**{}**\n\n{}", name, output));
    }
  if (blocks.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(blocks, "\n\n"));
}

// Writes one assistant message for a blocked or completed run. Other states post nothing, nor does
// a run without an origin conversation.
Result<void> post_team_outcome(store::WorkspaceStore& store, const Json& run, const Json& task) {
  const std::string* origin = json_string(run, "originConversation");
  if (!origin) return {};
  const std::string status = text(run, "status");
  std::string message;
  if (status == "blocked") {
    const std::string language = prompts::read_ui_language(store);
    message = prompts::notification_text(language, "team-stopped", {stop_reason(language, run, task)});
    // When the lead's review itself failed, the workers' results have no final answer to appear
    // in, so they are attached and labelled as unchecked.
    if (text_is(task, "teamStage", kReview) && text_is(task, "status", "failed"))
      if (auto digest = unchecked_results_digest(run))
        message += fmt::format("\n\n{}\n\n{}", prompts::notification_text(language, "team-unchecked"), *digest);
  } else if (status == "completed") {
    message = text(run, "finalOutput");
  } else {
    return {};
  }
  Json metadata = {{"accountId", member_or_null(task, "accountId")},
                   {"model", member_or_null(task, "model")},
                   {"taskId", member_or_null(task, "id")},
                   {"teamRunId", member_or_null(run, "id")}};
  // Only a completed run with workers carries a note of who checked how many results; a solo lead
  // has checked nobody else's work.
  if (status == "completed" && !json_true(run, "alone")) {
    const Json& lead = member_or_null(member_or_null(run, "snapshot"), "lead");
    const Json* outputs = member(run, "workerOutputs");
    metadata["teamCheck"] = {{"by", member_or_null(member_or_null(lead, "agent"), "name")},
                             {"files", text_is(lead, "permission", "work")},
                             {"results", outputs && outputs->is_array() ? outputs->size() : 0}};
  }
  VELMAR_TRY(appended, store::append_chat_message(store, *origin, "assistant", message, metadata));
  return {};
}

void finish_team_stage(const requests::ServicesHandle& services, const Json& ended) {
  const std::string run_id = text(ended, "teamRunId");
  const std::string task_id = text(ended, "id");
  if (run_id.empty() || task_id.empty() || !services) return;
  std::optional<std::string> home;
  if (const char* h = std::getenv("HOME"); h && *h) home = h;
  const DriverContext context{services->neighbours, enabled_plugins_text(requests::enabled_claude_plugins(home))};
  bool changed = false;
  {
    // The inner block limits how long the lock is held: starting queued tasks and emitting the
    // event happen after it is released.
    auto guard = store::lock_workspace(services->store);
    if (!guard) return;
    store::WorkspaceStore& store = guard->store();
    auto stored = store::read_entity(store, store::EntityKind::settings, run_id);
    if (!stored || !*stored) return;
    Json run = std::move(**stored);
    // Makes a repeated or late call harmless: once the run has moved to another active task or has
    // stopped running, the ended task no longer matches.
    if (!text_is(run, "status", "running") || !text_is(run, "activeTaskId", task_id)) return;
    // The record as written by the engine, with its changes and checks.
    Json task = ended;
    if (auto fresh = store::read_entity(store, store::EntityKind::tasks, task_id); fresh && *fresh) task = **fresh;
    if (!store::begin_savepoint(store, "team_advance")) return;
    // The copy mirrors the savepoint in memory. If advancing fails halfway, neither the store nor
    // run keeps the partial changes.
    Json advanced = run;
    auto moved = advance_team_run(context, store, advanced, task);
    if (moved) {
      // A failed release counts as a failed stage, so the run ends up blocked and not ahead of
      // what was stored.
      if (!store::release_savepoint(store, "team_advance")) {
        (void)store::rollback_savepoint(store, "team_advance");
        moved = fail("Cannot save team stage");
      } else {
        run = std::move(advanced);
      }
    } else {
      (void)store::rollback_savepoint(store, "team_advance");
    }
    // Starts from the state before the failed step and is written after the rollback, so the
    // blocked status and its reason are not undone with it.
    if (!moved) {
      run["status"] = "blocked";
      run["error"] = moved.error().message;
      run["finishedAt"] = store::unix_now_secs();
      (void)store::write_entity(store, store::EntityKind::settings, run);
    }
    (void)post_team_outcome(store, run, task);
    // Also set for a blocked run, so the event is emitted for a stop as well as for progress.
    changed = true;
  }
  if (!changed) return;
  requests::start_queued_tasks(services);
  services->emit_event(std::string(requests::kTaskProgressEvent),
                       {{"id", run_id}, {"status", std::string(kTeamUpdated)}});
}

}  // namespace velmar::teams
