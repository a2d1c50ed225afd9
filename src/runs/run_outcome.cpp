/*
 * Carries out what follows from a finished run. One entry point works on a store that is already
 * open: it writes a digest to the shared memory, updates the schedule, and notes the project's
 * source folder. The other takes the finished task as it stands, locks the workspace itself where
 * needed, starts the run the answer asks for and sends the end notice. The quiet mark set by the
 * first decides whether the second notifies, so the effects must be applied before the follow-ups
 * run. The source folder comes from a file the agent can write, so it passes a chain of checks
 * before it is stored.
 */
#include "runs/run_outcome.h"

#include "followups/after_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "files/working_folders/common_folder.h"

#include "organiser/shared_memory.h"
#include "prompts/language.h"
#include "prompts/notification_text.h"
#include "prompts/text_util.h"
#include "requests/decisions.h"
#include "requests/output_markers.h"
#include "requests/run_intake.h"
#include "requests/task_queue.h"
#include "requests/task_record.h"
#include "requests/task_records.h"
#include "requests/user_setup.h"
#include "runs/run_notices.h"
#include "store/conversations.h"
#include "store/entities.h"
#include "store/workspace_lock.h"

namespace velmar::engine {
namespace {

namespace text = prompts::text;

constexpr size_t kDigestsKept = 500;

using requests::or_null;
using requests::TaskRecord;

bool completed(const TaskRecord& task) { return task.status == requests::task_status::kCompleted; }

// The velmarNote flag marks the message as a note and not an answer of the agent. A failed append
// is dropped, as the note has no further effect on the run.
void add_conversation_note(store::WorkspaceStore& store, const TaskRecord& task, const std::string& note) {
  (void)store::append_chat_message(store, task.conversation_id.value_or(""), "assistant", note,
                                   {{"taskId", task.id}, {"velmarNote", true}});
}

// A short digest of a completed answer in the shared memory, so later runs
// know what was already asked and answered; only the newest 500 of a
// project are kept, so the memory does not grow without bound.
void write_run_digest(store::WorkspaceStore& store, const Json& stored) {
  // Works from the stored JSON and gives up silently at any failed step, so a missing digest does
  // not affect the run's outcome. Unfinished runs, blank answers, refusals and the memory summary
  // runs themselves leave no digest, as they would teach later runs nothing.
  const TaskRecord task = TaskRecord::from_json(stored);
  const std::string& id = task.id;
  const std::string output = task.output.value_or("");
  if (!completed(task) || id.empty() || text::is_blank(output) || task.memory_summary || organiser::looks_like_refusal(output))
    return;
  std::optional<Json> agent;
  if (const std::string agent_id = task.agent_id.value_or(""); !agent_id.empty()) {
    auto read = store::read_entity(store, store::EntityKind::agents, agent_id);
    if (!read) return;
    agent = *read;
  }
  // An agent that is not found, or has no name, is written as Velmar. With the name Scout, the
  // role analyst and no model the digest begins "Scout, analyst (default model) on ".
  std::string name = agent ? text::member_text(*agent, "name") : "";
  if (name.empty()) name = "Velmar";
  const std::string role = agent ? text::member_text(*agent, "role") : "";
  const std::string model = task.model.value_or("default model");
  const std::string digest = name + (role.empty() ? "" : ", " + role) + " (" + model + ") on " +
                             organiser::format_record_time_utc(stored) + ": asked: " +
                             organiser::compact_text_with_ellipsis(requests::request_prompt_text(stored), 400) +
                             " | answered: " + organiser::compact_text_with_ellipsis(output, 1200);
  const std::string project = task.project_id.value_or("");
  // The id is derived from the task's, so the same task gives the same digest id each time. A task
  // without a project gets the scope "shared" and an empty projectId, which the pruning below
  // compares as a group of its own.
  Json record = {{"id", "auto-" + id},
                 {"text", digest},
                 {"generated", true},
                 {"kind", "run-digest"},
                 {"scope", project.empty() ? "shared" : "project"},
                 {"projectId", project},
                 {"sources", Json::array({"task:" + id})},
                 {"conversationId", or_null(task.conversation_id)},
                 {"agentId", or_null(task.agent_id)},
                 {"accountId", or_null(task.account_id)},
                 {"model", or_null(task.model)},
                 {"createdAt", unix_now_secs()}};
  if (!store::write_entity(store, store::EntityKind::memory, record)) return;
  auto all = store::list_entities(store, store::EntityKind::memory);
  if (!all) return;
  // Both the kind and the generated flag must match, so notes of other kinds are not counted and
  // not deleted.
  std::vector<std::string> digests;
  for (const Json& item : *all) {
    if (text::member_text(item, "kind") == "run-digest" && text::member_true(item, "generated") &&
        text::member_text(item, "projectId") == project)
      digests.push_back(text::member_text(item, "id"));
  }
  // Deletes from the front, so which digests stay rests on the order list_entities gives: with
  // 503, the ones at 0, 1 and 2 go. The first condition must come before the subtraction, which is
  // unsigned and would wrap to a huge number with fewer than 500.
  for (size_t i = 0; digests.size() > kDigestsKept && i < digests.size() - kDigestsKept; ++i) {
    if (!store::delete_memory_note(store, digests[i])) return;
  }
}


// The schedule remembers its last result for its list; a watch whose run
// found nothing new is marked quiet, so it does not notify the user.
void record_schedule_result(store::WorkspaceStore& store, Json& stored_task) {
  // Changes the caller's task as well as the store: the steps after this one and the end notice
  // read the quiet mark from that same JSON.
  TaskRecord task = TaskRecord::from_json(stored_task);
  if (!completed(task) || !task.schedule_id) return;
  auto stored = store::read_entity(store, store::EntityKind::settings, *task.schedule_id);
  if (!stored || !*stored || !(*stored)->is_object()) return;
  Json schedule = **stored;
  // Only a schedule marked as a watch can be quiet; an ordinary schedule that gives the same
  // answer is still reported.
  const bool quiet = text::member_true(schedule, "watch") && is_nothing_new_answer(task.output.value_or(""));
  task.quiet = quiet;
  task.write_to(stored_task);
  // The task goes first. If it cannot be written, the schedule keeps its earlier result and does
  // not point to a task whose stored mark differs.
  if (!store::write_entity(store, store::EntityKind::tasks, stored_task)) return;
  schedule["lastTaskId"] = task.id;
  schedule["lastResult"] = quiet ? "quiet" : "reported";
  schedule["lastFinishedAt"] = unix_now_secs();
  (void)store::write_entity(store, store::EntityKind::settings, schedule);
}

// The folder a project's sources were copied from, as the agent noted it.
// The note is agent-writable, so only a folder the user could have chosen
// is kept; anything else is ignored with the reason in the log.
void record_source_folder(const RunContext& context, store::WorkspaceStore& store, const TaskRecord& task) {
  const std::optional<std::string>& folder = task.working_folder_canonical;
  if (!folder) return;
  auto noted = read_source_note(*folder, context.root());
  if (!noted) {
    std::fprintf(stderr, "Velmar: the work folder's source note was ignored: %s\n", noted.error().message.c_str());
    return;
  }
  // No note at all is the usual case and is passed over without a log line, unlike a refused one.
  if (!*noted) return;
  const std::string source = (*noted)->string();
  auto project = store::read_entity(store, store::EntityKind::projects, task.project_id.value_or(""));
  if (!project || !*project) return;
  Json record = **project;
  // Spares a write of the project when the note names the folder already recorded.
  if (json_member_or_null(record, "sourceFolder") == Json(source)) return;
  record["sourceFolder"] = source;
  (void)store::write_entity(store, store::EntityKind::projects, record);
}

// The language of a note put into the conversation: first what the task's text shows, then what
// the request carries, then English. Desktop notices use the interface language instead.
std::string language_of(const Json& task) {
  if (auto detected = prompts::detect_text_language(task)) return *detected;
  if (auto conversation = prompts::request_language(task)) return *conversation;
  return "en";
}


// The follow-up run the answer's last lines ask for.
void start_follow_up(const RunContext& context, const Json& stored) {
  // Builds a second task from the finished one, with the same conversation, account, agent and
  // model, stores it and starts it. Stages of a team run are left out, and so is an answer that
  // makes no request.
  const TaskRecord task = TaskRecord::from_json(stored);
  if (task.team_stage) return;
  auto wanted = requests::detect_output_request(stored);
  if (!wanted) return;
  std::string prompt = task.prompt;
  if (wanted->kind == "continue") {
    // Stops a chain of continuations that no longer gets anywhere: when the answer repeats the
    // report its own prompt carried, the user gets a note and no further run starts.
    if (requests::repeats_previous_report(prompt, task.output.value_or(""))) {
      auto guard = store::lock_workspace(context.services->store);
      if (!guard) return;
      (void)store::append_chat_message(guard->store(), task.conversation_id.value_or(""), "assistant",
                                       prompts::notification_text(language_of(stored), "continue-stuck"),
                                       {{"taskId", task.id},
                                        {"model", or_null(task.model)},
                                        {"velmarNote", true},
                                        {"continued", true}});
      return;
    }
    // A continuation gets a new prompt made from the old one and the answer. The other kinds run
    // the original prompt again, this time with the browser or plugin they asked for.
    auto next = requests::build_next_run_prompt(prompt, task.output.value_or(""));
    if (!next) return;
    prompt = *next;
  }
  const auto report = [&](const std::string& message) {
    if (auto guard = store::lock_workspace(context.services->store))
      add_conversation_note(guard->store(), task,
                            "Nástroje pro tento úkol se nepodařilo zapnout: " + message + ". Napište prosím zprávu znovu.");
  };
  requests::RequestArgs args;
  args.conversation_id = task.conversation_id.value_or("");
  args.account_id = task.account_id.value_or("");
  args.agent_id = task.agent_id.value_or("");
  args.model = task.model.value_or("");
  args.prompt = prompt;
  args.include_context = true;
  // The follow-up takes history along only if the finished run did, which shows in a recorded
  // number of passages.
  args.include_history = task.history_passages && task.history_passages->is_number();
  auto prepared = requests::prepare_request_locked(*context.services, args);
  if (!prepared) return report(prepared.error().message);
  Json next = std::move(*prepared);
  {
    auto guard = store::lock_workspace(context.services->store);
    if (!guard) return report(guard.error().message);
    store::WorkspaceStore& ws = guard->store();
    // The prepared task is still only in memory here. Effort, tools and language are set on it
    // before the one write below, so the stored record is complete when the run starts.
    if (auto set = requests::set_task_effort(ws, next, task.effort); !set)
      return report(set.error().message);
    if (wanted->kind == "browser") next["needsBrowser"] = true;
    if (wanted->kind == "plugin") {
      if (auto on = requests::switch_tools_on_for_task(context.services->neighbours, ws, next, {wanted->detail}); !on)
        return report(on.error().message);
    }
    if (wanted->kind == "continue") {
      next["continued"] = true;
      next["chatPrompt"] = requests::request_prompt_text(next);
    } else {
      next["switchedForTask"] = true;
    }
    // The language is taken from the finished task, or from its request, and not from the new
    // prompt, which for a continuation also holds generated text.
    if (auto set = requests::set_language_text(context.services->neighbours, ws, next,
                                               task.language_text ? *task.language_text : requests::request_prompt_text(stored));
        !set)
      return report(set.error().message);
    if (auto written = store::write_entity(ws, store::EntityKind::tasks, next); !written) return report(written.error().message);
  }
  if (auto started = requests::start_without_approval(context.services, next); !started) report(started.error().message);
}

// A notice when a run ends while the window is in the background.
void notify_run_end(const RunContext& context, const Json& stored) {
  const TaskRecord task = TaskRecord::from_json(stored);
  const std::string& status = task.status;
  // A run that ended in another state, such as one the user stopped, gives no notice. An unset
  // quiet mark is not equal to true and so does not silence it.
  if (task.memory_summary || task.quiet == true || (status != "completed" && status != "failed")) return;
  std::string title, body;
  {
    auto guard = store::lock_workspace(context.services->store);
    if (!guard) return;
    store::WorkspaceStore& ws = guard->store();
    std::string name = "Velmar";
    if (const std::string agent_id = task.agent_id.value_or(""); !agent_id.empty()) {
      if (auto agent = store::read_entity(ws, store::EntityKind::agents, agent_id); agent && *agent) {
        if (!text::member_text(**agent, "name").empty()) name = text::member_text(**agent, "name");
      }
    }
    // Stays empty when the schedule has been deleted or has no name; the title then falls back to
    // the agent's.
    std::string schedule;
    if (task.schedule_id) {
      if (auto record = store::read_entity(ws, store::EntityKind::settings, *task.schedule_id); record && *record)
        schedule = text::member_text(**record, "name");
    }
    const std::string language = prompts::read_ui_language(ws);
    // The order matters: a review keeps its own title even if it failed or came from a schedule,
    // and the schedule's title is for completed runs only, so a failed scheduled run is announced
    // under the agent's name.
    if (task.review_of) title = prompts::notification_text(language, "review", {name});
    else if (status == "completed" && !schedule.empty()) title = prompts::notification_text(language, "plan-done", {schedule});
    else title = prompts::notification_text(language, status == "completed" ? "done" : "failed", {name});
    if (status == "completed") {
      const std::string final_part = requests::text_of(task.final_output);
      // A final part under 80 characters is often just a closing phrase and says too little alone,
      // so the whole output is used instead.
      body = text::char_count(final_part) >= 80 ? final_part : task.output.value_or("");
    } else {
      body = prompts::classify_failure_text(language, requests::text_of(task.error));
    }
  }
  // Markdown marks out, one line, cut at a word within 180 characters.
  std::string clean;
  // A bracket's target is dropped with its parentheses, so "See [the plan](plan.md) *now*" becomes
  // "See the plan now". Parentheses that do not directly follow a closing square bracket stay, and
  // so does a target that is never closed.
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '*' || c == '#' || c == '`' || c == '[' || c == ']') continue;
    if (c == '(' && i > 0 && body[i - 1] == ']') {
      const size_t close = body.find(')', i);
      if (close != std::string::npos) {
        i = close;
        continue;
      }
    }
    clean.push_back(c);
  }
  clean = text::shorten_to_one_line(clean, 180);
  // Reached when the body is empty or held nothing but marks; the request then tells the user
  // which run ended.
  if (text::is_blank(clean)) clean = text::shorten_to_one_line(requests::request_prompt_text(stored), 80);
  send_run_notification(context, title, clean, {{"conversationId", or_null(task.conversation_id)}, {"agentId", or_null(task.agent_id)}});
}

}  // namespace

// After trimming, without surrounding full stops and quotation marks;
// ASCII letters compare without regard to case.
bool is_nothing_new_answer(std::string_view answer) {
  static constexpr std::string_view kNoNews = "NIC NOVÉHO";
  // Some of these take several bytes in UTF-8, so the loop below cuts by each mark's own length
  // and not by one character.
  static constexpr std::string_view kEdges[] = {".", "\"", "'", "\u201C", "\u201D", "\u201E", "\u2018", "\u2019", "\u00AB", "\u00BB"};
  const auto trim = [](std::string_view& s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  };
  trim(answer);
  // Marks can be nested in either order, so passes repeat until one cuts nothing. In "NIC NOVÉHO."
  // set in double quotes, the first pass takes the quotes, the second the full stop, and the third
  // ends the loop.
  for (bool cut = true; cut;) {
    cut = false;
    for (std::string_view edge : kEdges) {
      if (answer.starts_with(edge)) answer.remove_prefix(edge.size()), cut = true;
      if (answer.ends_with(edge)) answer.remove_suffix(edge.size()), cut = true;
    }
    trim(answer);
  }
  // Compares bytes, of which the phrase has 11, as É takes two. An answer that says anything
  // besides the phrase differs in length and counts as news.
  if (answer.size() != kNoNews.size()) return false;
  for (size_t i = 0; i < answer.size(); ++i) {
    const unsigned char a = static_cast<unsigned char>(answer[i]), b = static_cast<unsigned char>(kNoNews[i]);
    if (a == b) continue;
    // Bytes from 0x80 up are parts of a longer character, where changing case byte by byte has no
    // meaning, so they must match exactly.
    if (a >= 0x80 || b >= 0x80 || std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

namespace {

constexpr size_t kSourceNoteLimit = 4096;

// Folders of the system itself, never a project's sources.
constexpr std::array<std::string_view, 13> kSystemFolders = {
    "/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/proc", "/run", "/sbin", "/sys", "/usr", "/var"};

// Compares whole path components, not characters: /usr/share lies within /usr, but /usrdata does
// not. A folder is within itself. It looks at the text only, so both paths must already be free of
// links and dot-dot parts.
bool within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
    if (p == path.end() || *p != *f) return false;
  return true;
}

// The note's text: a regular file opened through no link, at most
// kSourceNoteLimit bytes.
Result<std::optional<std::string>> read_note_text(const fs::path& work_folder) {
  // The note is opened relative to this descriptor, so it comes from the folder checked here even
  // if the path is pointed elsewhere in the meantime.
  const int dir = ::open(work_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return fail("the work folder cannot be opened");
  // The agent may have put anything under this name. O_NONBLOCK keeps the open from hanging on a
  // named pipe with no writer, and O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = ::openat(dir, ".velmar-source", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // Saved before the close, which may overwrite errno.
  const int open_error = errno;
  ::close(dir);
  if (fd < 0) {
    if (open_error == ENOENT) return std::optional<std::string>();
    return fail(open_error == ELOOP ? "the note is a link" : "the note cannot be opened");
  }
  struct stat st {};
  std::string text;
  // Refusals are collected here and not returned on the spot, so that the descriptor is closed in
  // one place on every path.
  const char* refusal = nullptr;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    refusal = "the note is not a regular file";
  } else {
    // One byte more than the limit, so a note that is too long shows itself: 4096 bytes pass,
    // while the 4097th ends the loop and is refused.
    char buffer[kSourceNoteLimit + 1];
    while (text.size() <= kSourceNoteLimit) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) refusal = "the note cannot be read";
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    if (text.size() > kSourceNoteLimit) refusal = "the note is too large";
  }
  ::close(fd);
  if (refusal != nullptr) return fail(refusal);
  return std::optional<std::string>(std::move(text));
}

}  // namespace

Result<std::optional<fs::path>> read_source_note(const fs::path& work_folder, const fs::path& data_folder) {
  VELMAR_TRY(note, read_note_text(work_folder));
  // A missing note is an empty result and not an error, which lets the caller log only the notes
  // that were refused.
  if (!*note) return std::optional<fs::path>();
  const std::string_view noted = text::trim(**note);
  // The length is given because the set begins with a NUL, which would otherwise end the string at
  // once. A NUL inside the path would also cut it short in the system calls below.
  if (noted.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) return fail("the note is not one path");
  if (noted.empty() || noted.front() != '/') return fail("the note is not an absolute path");
  VELMAR_TRY(install, files::application_directory());
  // The rules of a working folder the user picks: no traversal, no
  // credential or service folders, nothing of Velmar's own.
  auto chosen = files::validate_shared_folder_choice(noted, data_folder, *install);
  if (!chosen) return fail("the noted folder could not be chosen: " + chosen.error().message);
  // Normalising keeps a trailing slash as an empty last component. It is taken off, so that
  // /home/u/src/ and /home/u/src compare equal below.
  fs::path given = fs::path(std::string(noted)).lexically_normal();
  while (!given.has_filename() && given != given.root_path()) given = given.parent_path();
  std::error_code ec;
  struct stat st {};
  // The validated path must be the one the note spells out; where the two differ, the note is
  // refused and not silently replaced by the other folder.
  if (*chosen != given) return fail("the noted path goes through a link");
  // lstat does not follow a link in the last component, so a link to a folder fails here as well.
  if (::lstat(given.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("the noted folder does not exist");
  const char* home_value = std::getenv("HOME");
  if (home_value == nullptr || home_value[0] != '/') return fail("the user's home is unknown");
  // The home is resolved because HOME may itself go through a link, while the noted path has been
  // held to its link-free form. A home of / is refused, since every path would lie within it.
  const fs::path home = fs::canonical(home_value, ec);
  if (ec || home == home.root_path()) return fail("the user's home is unknown");
  // The home itself is refused too: as a source folder it would take in everything the user has.
  if (given == home || !within(given, home)) return fail("the noted folder is outside the user's home");
  // Still needed after the home check, since an account's home can itself lie below a folder such
  // as /var.
  for (std::string_view system : kSystemFolders)
    if (within(given, fs::path(system))) return fail("the noted folder is a system folder");
  return std::optional<fs::path>(given);
}

// The schedule step comes before the run_posts hook, so the hook gets the task with its quiet mark
// already set. The source folder is read last, from a fresh view of the task that includes what
// the hook changed.
void apply_run_outcome_effects(const RunContext& context, store::WorkspaceStore& store, Json& task) {
  write_run_digest(store, task);
  record_schedule_result(store, task);
  if (context.options.run_posts) context.options.run_posts(store, task);
  record_source_folder(context, store, TaskRecord::from_json(task));
}

void run_follow_ups(const RunContext& context, const Json& task) {
  // The title of an untitled chat, the advisor's review and the summary.
  followups::run_followups(context.services, task, static_cast<uint64_t>(unix_now_secs()));
  // Only a completed answer can ask for another run; the notice below is tried for every outcome
  // and sorts out the states itself.
  if (completed(TaskRecord::from_json(task))) start_follow_up(context, task);
  notify_run_end(context, task);
}

}  // namespace velmar::engine
