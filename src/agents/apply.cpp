/*
 * Applies the requests an agent left in its log during one run, once that run is over, and then
 * reports back. apply_agent_requests reads the log from the run's tools folder, fills a Step that
 * the helpers share, and passes each request to the helper for its kind. The helpers take the
 * workspace lock themselves and release it before notifications or deliveries go out, so no caller
 * may hold it for them. They add their results to the task record in memory, which is written once
 * after the loop. Last come the notification to the user, the answer to an asking agent and the
 * removal of the folder.
 */
#include "agents/apply.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agents/asking.h"
#include "agents/request_lines.h"
#include "base/text.h"
#include "files/attachments.h"
#include "organiser/agent_plans.h"
#include "organiser/organiser_text.h"
#include "organiser/todos.h"
#include "prompts/notification_text.h"
#include "requests/run_intake.h"
#include "schedules/proposals.h"
#include "schedules/records.h"
#include "schedules/watch_pages.h"
#include "store/conversations.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_lock.h"
#include "tools/agent_tools_folder.h"
#include "tools/learned_skills.h"
#include "tools/project_paths.h"

namespace velmar::agents {

namespace fs = std::filesystem;
using organiser::first_chars_of;
using organiser::lower_text;
using organiser::member_of;
using organiser::string_of;
using organiser::trim_text;
using prompts::NotificationKey;

namespace {

// Compared word for word with the delivery error in apply_ask to pick the note about an
// unconnected account. If the two texts differ, the general failure note is shown instead.
constexpr std::string_view kNotConnected = "Check and connect this account before sending";

// Reads a number that JSON holds as an integer: 5 gives 5, while 5.0, "5" and null give nothing.
std::optional<int64_t> whole(const Json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(v.get<uint64_t>());
  return std::nullopt;
}
// The age used when the oldest record must make room. A record with a missing or negative time
// counts as 0, so it goes before those with a real time.
int64_t at_key(const Json& record) {
  auto at = whole(member_of(record, "at"));
  return at && *at >= 0 ? *at : 0;
}

// Returns an empty text when the log cannot be opened, which callers treat the same as a run
// without requests.
std::string read_log(const fs::path& folder) {
  // O_NOFOLLOW refuses a log that is itself a symbolic link, so the agent's folder cannot point
  // this read at another file.
  const int fd = ::open((folder / std::string(tools::kRequestLog)).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[65536];
  while (text.size() < kMaxRequestLogBytes) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read error ends the loop like the end of the file does; what was read so far is still
    // used.
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // The last read can go past the limit by up to one buffer less a byte, so the surplus is cut
  // here.
  if (text.size() > kMaxRequestLogBytes) text.resize(kMaxRequestLogBytes);
  // A log that is not UTF-8 as a whole is not Velmar's: nothing in it counts.
  return is_valid_utf8(text) ? text : std::string();
}

// Adds a value to a list in the task record. A missing key, or one that holds something other than
// an array, starts as a new empty list; with `once`, a value equal to one already listed is not
// added again.
void append_to(Json& task, const char* key, const Json& value, bool once = false) {
  if (!task[key].is_array()) task[key] = Json::array();
  if (once && std::find(task[key].begin(), task[key].end(), value) != task[key].end()) return;
  task[key].push_back(value);
}

// What one run's requests share while they are applied.
struct Step {
  // References to the caller's objects: changes to `task` show in the caller's record at once, and
  // a Step must not outlive the call.
  const AgentServices& services;
  Json& task;
  std::string language;
  std::string agent_name = "Agent";
  // One more than the depth of this run. Both questions to other agents and answers to the asker
  // carry it, so a chain of agents writing to each other keeps counting up.
  int64_t next_depth = 1;
  fs::path folder;
  // Set by helpers that put something in the task's lists; it tells apply_agent_requests that the
  // record has to be written.
  bool summary_set = false;

  store::WorkspaceStoreHandle store() const { return services.requests->store; }
  void note(NotificationKey key, const std::vector<std::string>& slots) {
    add_conversation_note(services, task, prompts::notification_text(language, key, slots));
  }
  Json target() const { return {{"agentId", member_of(task, "agentId")}, {"conversationId", member_of(task, "conversationId")}}; }
};

// The allowed folder that holds the canonical file, when one does.
std::optional<fs::path> canonical_root_containing(const fs::path& file, const std::string& root) {
  // An empty root means the task has no such folder; it must not be canonicalized as if it were a
  // path.
  if (root.empty()) return std::nullopt;
  auto canonical = tools::canonicalize(root);
  // Both paths are canonical when compared, so links and ".." in either one cannot make a file
  // seem to lie inside the root.
  if (!canonical || !tools::lies_under(file, *canonical)) return std::nullopt;
  return canonical;
}

// Goes by the name alone, ignoring case: ".env.local" and "Server.KEY" match, "key.txt" does not.
bool is_credential_name(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The shortest name that can match has four characters, such as ".env".
  if (name.size() < 4) return false;
  return name.starts_with(".env") || name.ends_with(".pem") || name.ends_with(".key") || name.ends_with(".pfx") ||
         name.ends_with(".p12");
}

// The checked file, copied from the one descriptor that was checked into a
// private hand-over folder, so nothing swapped in afterwards is sent.
Result<fs::path> hand_over_file(Step& step, const std::string& given) {
  auto canonical = tools::canonicalize(given);
  if (!canonical) return fail("File " + given + " not found");
  if (is_credential_name(canonical->filename().native())) return fail("Credentials cannot be sent between agents");
  std::optional<fs::path> root;
  // The first folder that contains the file wins: the sandbox, then the working folder, and the
  // conversation's attachments when neither holds it. The path below that root is what the next
  // checks use.
  for (const std::string& candidate : {string_of(step.task, "sandbox"), string_of(step.task, "workingFolderCanonical")}) {
    if ((root = canonical_root_containing(*canonical, candidate))) break;
  }
  if (!root) {
    auto attachments = files::conversation_attachments_dir(step.services.requests->root, string_of(step.task, "conversationId"));
    if (attachments) root = canonical_root_containing(*canonical, attachments->string());
  }
  if (!root) return fail(given + " is outside the agent's work folder");
  // The earlier check saw just the last part of the path; this one gets the whole path below the
  // root.
  if (tools::is_protected_file_name(tools::relative_below(*canonical, *root))) {
    return fail("Credentials cannot be sent between agents");
  }
  auto opened = tools::open_source_file(*root, *canonical);
  if (!opened) return fail("This file cannot be sent between agents");
  // Each file gets a folder of its own, so the copy can keep its name even when two requests send
  // files named alike.
  const fs::path staging = step.folder / ("handover-" + store::new_uuid());
  // The tools folder normally exists already, so EEXIST is no failure here. The staging folder
  // below is new and must not exist yet.
  if (::mkdir(step.folder.c_str(), 0700) != 0 && errno != EEXIST) return fail("This file cannot be sent between agents");
  if (::mkdir(staging.c_str(), 0700) != 0) return fail("This file cannot be sent between agents");
  const fs::path copy = staging / canonical->filename();
  // O_EXCL insists on creating the file, and mode 0600 keeps the copy readable by its owner alone.
  const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return fail("This file cannot be sent between agents");
  bool ok = true;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(opened->fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    // A failed read or write leaves a partial copy, which must not be handed over; the flag lets
    // the descriptor be closed before the failure is returned.
    if (n < 0 || !tools::write_all(out, std::string_view(buffer, static_cast<size_t>(n)))) {
      ok = false;
      break;
    }
  }
  // close stands first so that it runs even when the copy has already failed. Its own error counts
  // too, since a late write error can show up there.
  ok = ::close(out) == 0 && ok;
  if (!ok) return fail("This file cannot be sent between agents");
  return copy;
}

// Finds the agent by id when the request has one, and by name otherwise. A given id is decisive:
// when it is unknown, the name is not tried. The lock ends with this function, before the delivery
// starts.
Result<std::string> find_target(Step& step, const Json& request) {
  VELMAR_TRY(guard, store::lock_workspace(step.store()));
  const std::string id = string_of(request, "agentId");
  if (!id.empty()) {
    VELMAR_TRY(agent, store::read_entity(guard->store(), store::EntityKind::agents, id));
    if (!*agent) return fail("The agent no longer exists");
    return id;
  }
  VELMAR_TRY(agents, store::list_entities(guard->store(), store::EntityKind::agents));
  const std::string wanted = string_of(request, "agent");
  const Json* found = nullptr;
  size_t matches = 0;
  for (const Json& agent : *agents) {
    const std::string name = string_of(agent, "name");
    // The byte lengths must be equal, which also keeps the index into `wanted` in range. Names are
    // then compared byte by byte without case, so "Anna" matches "ANNA" but not "Anna ".
    if (!member_of(agent, "name").is_string() || name.size() != wanted.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(name[i])) == std::tolower(static_cast<unsigned char>(wanted[i]));
    }
    if (same) found = &agent, ++matches;
  }
  if (matches == 0) return fail("The agent no longer exists");
  // With two agents of one name any pick would be a guess, so the request is refused and the agent
  // is told to use the id.
  if (matches > 1) return fail("Several agents have this name; select the agent again using its id");
  if (!member_of(*found, "id").is_string()) return fail("The agent has no identity");
  return string_of(*found, "id");
}

// Delivers a question to another agent. The inner function gives the target, file and delivery
// steps one common exit, so a failure in any of them becomes a note in the conversation and the
// remaining requests still run.
void apply_ask(Step& step, const Json& request) {
  const std::string shown = string_of(request, "agent");
  auto outcome = [&]() -> Result<Json> {
    VELMAR_TRY(target, find_target(step, request));
    std::vector<fs::path> files;
    std::string file_line;
    if (const Json& file = member_of(request, "file"); file.is_string()) {
      VELMAR_TRY(copy, hand_over_file(step, file.get<std::string>()));
      files.push_back(*copy);
      const std::string name = copy->filename().native();
      // JSON text has to be UTF-8, so a name that is not is left out of the message; the file
      // itself is still sent.
      if (is_valid_utf8(name)) file_line = "\n\n" + prompts::notification_text(step.language, NotificationKey::agent_file, {name});
    }
    Delivery d;
    d.target_agent_id = *target;
    d.text = prompts::notification_text(step.language, NotificationKey::agent_writes, {step.agent_name}) + "\n\n" +
             string_of(request, "message") + file_line;
    d.language_text = member_of(step.task, "languageText").is_string() ? string_of(step.task, "languageText")
                                                                        : requests::request_prompt_text(step.task);
    d.depth = step.next_depth;
    // Says where the answer has to go: answer_asker reads agentId and conversationId under these
    // same names from a task's askedBy.
    d.asked_by = {{"agentId", member_of(step.task, "agentId")},
                  {"agentName", step.agent_name},
                  {"conversationId", member_of(step.task, "conversationId")},
                  {"runId", string_of(step.task, "id")}};
    d.files = std::move(files);
    return deliver_agent_request(step.services, d);
  }();
  if (outcome) return;
  const std::string& message = outcome.error().message;
  step.note(message == kNotConnected ? NotificationKey::ask_not_connected : NotificationKey::ask_failed, {shown, message});
}

// Stores a proposed change to a project card. Anything unusable, and any store failure, drops the
// request without a note.
void apply_card(Step& step, const Json& request) {
  auto guard = store::lock_workspace(step.store());
  if (!guard) return;
  store::WorkspaceStore& store = guard->store();
  const std::string section = string_of(request, "section");
  if (section != "about" && section != "decisions" && section != "now" && section != "brand") return;
  const std::string text = first_chars_of(trim_text(string_of(request, "text")), 1500);
  if (text.empty()) return;
  const std::string project = string_of(step.task, "projectId");
  auto settings = store::list_entities(store, store::EntityKind::settings);
  if (!settings) return;
  // Pointers into `settings`, valid as long as that list is left unchanged; deleting from the
  // store below does not touch it.
  std::vector<const Json*> kept;
  for (const Json& record : *settings) {
    if (string_of(record, "kind") == "project-card-proposal" && member_of(record, "projectId").is_string() &&
        string_of(record, "projectId") == project) {
      kept.push_back(&record);
    }
  }
  Json id;
  for (const Json* record : kept) {
    // The same text for the same section is not stored twice; the task refers to the existing
    // proposal instead.
    if (string_of(*record, "section") == section && string_of(*record, "text") == text) id = member_of(*record, "id");
  }
  if (id.is_null()) {
    if (kept.size() >= kMaxCardProposalsPerProject) {
      // Removing one record makes room for one, so a project at the limit stays at it. When the
      // removal fails, nothing is added.
      const Json* oldest = *std::min_element(kept.begin(), kept.end(), [](const Json* a, const Json* b) { return at_key(*a) < at_key(*b); });
      if (!store::delete_setting(store, string_of(*oldest, "id"))) return;
    }
    const std::string new_id = "project-card-proposal:" + store::new_uuid();
    const Json proposal = {{"agentId", member_of(step.task, "agentId")},  {"agentName", step.agent_name},
                           {"at", store::unix_now_secs()},                {"conversationId", member_of(step.task, "conversationId")},
                           {"id", new_id},                                {"kind", "project-card-proposal"},
                           {"projectId", project},                        {"replace", member_of(request, "replace").is_boolean() && request["replace"].get<bool>()},
                           {"runId", member_of(step.task, "id")},         {"section", section},
                           {"text", text}};
    if (!store::write_entity(store, store::EntityKind::settings, proposal)) return;
    id = new_id;
  }
  append_to(step.task, "cardProposals", id);
  step.summary_set = true;
}

// Saves something the agent wants remembered. Unlike a card, a store failure here is returned and
// ends the whole application of requests.
Result<void> apply_note(Step& step, const Json& request, Json& saved_notes) {
  VELMAR_TRY(guard, store::lock_workspace(step.store()));
  store::WorkspaceStore& store = guard->store();
  const std::string whole_text = string_of(request, "text");
  // The stored note is cut to 500 characters, and duplicates are judged on the cut text: two notes
  // that differ only after that point count as one.
  const std::string text = first_chars_of(whole_text, 500);
  const std::string project = string_of(step.task, "projectId");
  VELMAR_TRY(memory, store::list_entities(store, store::EntityKind::memory));
  std::vector<const Json*> kept;
  bool stored = false;
  for (const Json& item : *memory) {
    // Notes from other sources or other projects are passed over, so they neither count towards
    // the limit nor get removed to make room.
    if (string_of(item, "source") != "agent" || string_of(item, "projectId") != project) continue;
    kept.push_back(&item);
    stored = stored || string_of(item, "text") == text;
  }
  if (!stored) {
    if (kept.size() >= kMaxAgentNotesPerProject) {
      const Json* oldest = *std::min_element(kept.begin(), kept.end(), [](const Json* a, const Json* b) { return at_key(*a) < at_key(*b); });
      if (auto deleted = store::delete_memory_note(store, string_of(*oldest, "id")); !deleted) return deleted;
    }
    const Json item = {{"agentId", member_of(step.task, "agentId")}, {"at", store::unix_now_secs()},
                       {"generated", true},                          {"id", store::new_uuid()},
                       {"projectId", project},                       {"scope", project.empty() ? "shared" : "project"},
                       {"source", "agent"},                          {"sources", Json::array({member_of(step.task, "conversationId")})},
                       {"text", text}};
    if (auto written = store::write_entity(store, store::EntityKind::memory, item); !written) return written;
  }
  // The run's own list gets the full text, also when the note was already in memory.
  saved_notes.push_back(whole_text);
  return {};
}

void apply_plan(Step& step, const Json& request) {
  const std::string title = string_of(request, "title");
  auto saved = [&]() -> Result<Json> {
    VELMAR_TRY(guard, store::lock_workspace(step.store()));
    // The lock is held just for the save and is gone when the note about a failure is written.
    return organiser::save_agent_plan(guard->store(), string_of(step.task, "agentId"), title, string_of(request, "text"), "agent");
  }();
  if (!saved) {
    step.note(NotificationKey::plan_not_saved, {title, saved.error().message});
    return;
  }
  append_to(step.task, "plansUpdated", member_of(*saved, "title"));
  step.summary_set = true;
}

// Creates a to-do item, or changes one when the request has an id. A refused value or a failed
// save becomes one note with the reason, and nothing is added to the task's list.
void apply_todo(Step& step, const Json& request) {
  const std::string agent_id = string_of(step.task, "agentId");
  auto saved = [&]() -> Result<Json> {
    VELMAR_TRY(guard, store::lock_workspace(step.store()));
    store::WorkspaceStore& store = guard->store();
    auto organisation = store::read_conversation_organization(store, string_of(step.task, "conversationId"));
    // A conversation whose organization cannot be read counts as one without a project; the item
    // can still be saved.
    const std::string project = organisation ? string_of(*organisation, "projectId") : std::string();
    Json change = Json::object();
    // Only fields given as strings are copied, so a field the agent left out, or sent in another
    // type, does not appear in the change.
    for (const char* key : {"title", "note", "due", "status", "result"}) {
      if (member_of(request, key).is_string()) change[key] = request[key];
    }
    if (member_of(request, "owner").is_string()) {
      // Only the listed choices: any other text once made the agent the owner.
      const std::string owner = string_of(request, "owner");
      if (owner != "me" && owner != "user" && owner != "anyone") return fail("The owner is me, user or anyone");
      // "user" stays "user", "anyone" becomes the empty owner, and "me" becomes the agent's own
      // id.
      change["owner"] = owner == "user" ? "user" : owner == "anyone" ? "" : agent_id;
    }
    if (member_of(change, "status").is_string()) {
      const std::string status = string_of(change, "status");
      if (status != "open" && status != "doing" && status != "done") return fail("The status is open, doing or done");
    }
    if (const std::string id = string_of(request, "id"); !id.empty()) {
      VELMAR_TRY(projects, organiser::read_agent_project_ids(store, agent_id));
      VELMAR_TRY(items, organiser::read_todo_items(store));
      auto item = std::find_if(items->begin(), items->end(), [&](const Json& i) { return string_of(i, "id") == id; });
      if (item == items->end()) return fail("No such task");
      // Checked before the change is saved, so an agent cannot edit an item it is not allowed to
      // see just by knowing the id.
      if (!organiser::todo_is_visible_to_agent(*item, agent_id, *projects)) return fail("This task belongs to someone else");
      // Starting an item without naming an owner takes it over: {id, status: "doing"} makes this
      // agent the owner, while "done" leaves the owner out of the change.
      if (string_of(change, "status") == "doing" && !change.contains("owner")) change["owner"] = agent_id;
      change["id"] = id;
    } else {
      if (!change.contains("owner")) change["owner"] = agent_id;
      change["projectId"] = project;
    }
    return organiser::save_todo_item(store, change, agent_id);
  }();
  if (!saved) {
    step.note(NotificationKey::task_not_saved, {saved.error().message});
    return;
  }
  // Listed once by title, so an item first set to "doing" and then to "done" in the same run
  // appears a single time.
  append_to(step.task, "todosUpdated", member_of(*saved, "title"), true);
  step.summary_set = true;
}

Result<void> apply_skill(Step& step, const Json& request) {
  const std::string name = first_chars_of(string_of(request, "name"), 80);
  {
    // The block ends the lock before the notification is sent. The proposal is stored as pending,
    // and the task record is not changed.
    VELMAR_TRY(guard, store::lock_workspace(step.store()));
    const Json proposal = {{"agentId", member_of(step.task, "agentId")}, {"agentName", step.agent_name},
                           {"at", store::unix_now_secs()},
                           {"description", first_chars_of(string_of(request, "description"), 300)},
                           {"id", std::string(tools::kSkillProposalPrefix) + store::new_uuid()},
                           {"instructions", first_chars_of(string_of(request, "instructions"), 6000)},
                           {"name", name},
                           {"status", "pending"}};
    if (auto written = store::write_entity(guard->store(), store::EntityKind::settings, proposal); !written) return written;
  }
  send_run_notification(step.services, prompts::notification_text(step.language, NotificationKey::proposes_skill, {step.agent_name}),
                        name, step.target());
  return {};
}

// Turns a request into a pending schedule proposal. It takes the whole log line, because the
// fields of this kind sit one level down under "request".
void apply_schedule(Step& step, const Json& line) {
  const Json& request = member_of(line, "request");
  auto outcome = [&]() -> Result<Json> {
    VELMAR_TRY(guard, store::lock_workspace(step.store()));
    store::WorkspaceStore& store = guard->store();
    const std::string agent_id = string_of(step.task, "agentId");
    VELMAR_TRY(agent, store::read_entity(store, store::EntityKind::agents, agent_id));
    if (!*agent) return fail("The agent no longer exists");
    const std::string own_account = string_of(**agent, "accountId");
    const bool watch = string_of(request, "kind") == "watch";
    const uint64_t now = store::unix_now_secs();
    Json proposal = {{"id", "schedule-proposal:" + store::new_uuid()},
                     {"kind", "schedule-proposal"},
                     {"status", "pending"},
                     {"agentId", agent_id},
                     {"accountId", !own_account.empty() && own_account != "auto" ? Json("") : member_of(step.task, "accountId")},
                     {"conversationId", member_of(step.task, "conversationId")},
                     {"taskId", member_of(step.task, "id")},
                     {"name", member_of(request, "name")},
                     {"prompt", member_of(request, "task")},
                     {"watch", watch},
                     {"time", member_of(request, "time")},
                     {"days", member_of(request, "days")},
                     {"at", now}};
    if (auto end = whole(member_of(request, "endAt")); end && *end >= 0) proposal["endAt"] = *end;
    if (watch) {
      proposal["until"] = member_of(request, "until");
      proposal["everyMinutes"] = member_of(request, "everyMinutes");
      Json pages = {{"watchUrls", member_of(request, "urls")}};
      // Normalizing comes first, so the check and the stored proposal both work on the same form
      // of the addresses.
      schedules::normalize_watch_urls(pages);
      VELMAR_TRY_VOID(schedules::parse_watch_urls(pages));
      proposal["watchUrls"] = member_of(pages, "watchUrls");
    } else {
      proposal["moreTimes"] = member_of(request, "moreTimes");
    }
    // The proposal is turned into the schedule it would become and checked as such, so one that
    // could not be scheduled is refused now and never stored.
    Json schedule = schedules::schedule_from_proposal(proposal);
    schedules::normalize_watch_urls(schedule);
    VELMAR_TRY_VOID(schedules::validate_schedule(store, schedule, now));
    // With a clock reading of 0 no age can be worked out, so old proposals are left alone.
    if (now > 0) {
      if (auto settings = store::list_entities(store, store::EntityKind::settings)) {
        for (const Json& record : *settings) {
          auto at = whole(member_of(record, "at"));
          // A proposal without a usable time counts as expired. The negative test must come before
          // the cast to unsigned. With a lifetime of 100, one made at 1000 is still kept at 1100
          // and removed at 1101. A failed removal does not stop the new proposal.
          if (schedules::is_schedule_proposal_record(record) && (!at || *at < 0 || static_cast<uint64_t>(*at) + kScheduleProposalLifetime < now)) {
            (void)store::delete_setting(store, string_of(record, "id"));
          }
        }
      }
    }
    VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::settings, proposal));
    return proposal;
  }();
  if (!outcome) {
    step.note(NotificationKey::schedule_not_proposed, {string_of(request, "name"), outcome.error().message});
    return;
  }
  append_to(step.task, "scheduleProposals", member_of(*outcome, "id"));
  step.summary_set = true;
}

// Makes titles comparable: " Launch " and "launch" count as the same plan.
std::string plan_title_key(const Json& value) { return lower_text(trim_text(string_of(value, "title"))); }

// Sends the outcome of this run to the agent that asked for it: the output when it completed,
// otherwise the reason it gave no answer.
void answer_asker(Step& step) {
  const Json& asked_by = member_of(step.task, "askedBy");
  const bool completed = string_of(step.task, "status") == "completed";
  std::string answer;
  if (completed) {
    answer = prompts::notification_text(step.language, NotificationKey::agent_answered, {step.agent_name}) + "\n\n" +
             string_of(step.task, "output");
  } else {
    std::string reason = string_of(step.task, "error");
    // Without an error text the asker still gets a general reason in the interface language.
    if (!member_of(step.task, "error").is_string()) reason = prompts::notification_text(step.language, NotificationKey::run_failed);
    answer = prompts::notification_text(step.language, NotificationKey::agent_no_answer, {step.agent_name, reason});
  }
  Delivery d;
  d.target_agent_id = string_of(asked_by, "agentId");
  d.conversation_id = string_of(asked_by, "conversationId");
  d.text = answer;
  d.language_text = requests::request_language_text(step.task);
  d.depth = step.next_depth;
  d.answer_of = member_of(step.task, "id");
  auto delivered = deliver_agent_request(step.services, d);
  if (delivered) return;
  // When the delivery fails, the answer is put into the asker's conversation as a note with the
  // reason. This small record stands in for the task because the task itself names the answering
  // agent's conversation.
  const Json note_task = {{"conversationId", member_of(asked_by, "conversationId")},
                          {"id", member_of(step.task, "id")},
                          {"model", member_of(step.task, "model")}};
  add_conversation_note(step.services, note_task,
                        answer + "\n\n(" + undelivered_reason_text(step.language, delivered.error().message) + ")");
}

}  // namespace

// Problems with asks, plans, to-dos and schedules become notes and the loop goes on. An error from
// the store in a skill or note request, or while reading the language or the agent, returns at
// once, before the task is written, the asker answered or the folder removed.
Result<void> apply_agent_requests(const AgentServices& services, Json& task) {
  auto depth = whole(member_of(task, "askDepth"));
  auto folder = tools::agent_tools_folder_path(services.requests->root, string_of(task, "id"));
  // The values follow the order of the fields in Step. A task without askDepth gives a next depth
  // of 1, and an askDepth of 2 gives 3.
  Step step{services, task, {}, "Agent", depth && *depth >= 0 ? *depth + 1 : 1, folder.value_or(fs::path())};
  const bool cancelled = string_of(task, "status") == "cancelled";
  std::vector<Json> requests = folder ? parse_agent_request_lines(read_log(*folder)) : std::vector<Json>();
  {
    VELMAR_TRY(guard, store::lock_workspace(services.requests->store));
    // Read before the loop, as the notes and notifications of the helpers are worded in this
    // language.
    step.language = prompts::read_ui_language(guard->store());
  }
  {
    VELMAR_TRY(guard, store::lock_workspace(services.requests->store));
    VELMAR_TRY(agent, store::read_entity(guard->store(), store::EntityKind::agents, string_of(task, "agentId")));
    if (*agent && member_of(**agent, "name").is_string()) step.agent_name = string_of(**agent, "name");
  }
  // A cancelled run has none of its requests applied and sends no answer, but its folder is still
  // removed below.
  if (cancelled) requests.clear();

  size_t asks = 0, cards = 0, schedules = 0, todos = 0;
  Json saved_notes = Json::array();
  for (size_t i = 0; i < requests.size(); ++i) {
    const Json& request = requests[i];
    if (!request.is_object() || !member_of(request, "kind").is_string()) continue;
    const std::string kind = string_of(request, "kind");
    if (kind == "ask") {
      // Counted before the comparison: with a limit of 3, the fourth ask gets a note about the
      // limit instead of a delivery. Surplus requests of the other limited kinds are dropped
      // without one.
      if (++asks > kMaxAsksPerRun) {
        step.note(NotificationKey::ask_limit, {string_of(request, "agent"), std::to_string(kMaxAsksPerRun)});
        continue;
      }
      apply_ask(step, request);
    } else if (kind == "card") {
      if (++cards <= kMaxCardsAndSkillsPerRun) apply_card(step, request);
    } else if (kind == "skill") {
      // Cards and skills share one counter, so many cards leave less room for skills.
      if (++cards > kMaxCardsAndSkillsPerRun) continue;
      if (auto applied = apply_skill(step, request); !applied) return applied;
    } else if (kind == "note") {
      if (auto applied = apply_note(step, request, saved_notes); !applied) return applied;
    } else if (kind == "plan") {
      const std::string key = plan_title_key(request);
      // Only the last plan with a given title is saved. For "Launch", "Budget", "launch" the first
      // is skipped, since the third would replace it.
      const bool later = std::any_of(requests.begin() + static_cast<std::ptrdiff_t>(i) + 1, requests.end(), [&](const Json& other) {
        return string_of(other, "kind") == "plan" && member_of(other, "title").is_string() && plan_title_key(other) == key;
      });
      if (!later) apply_plan(step, request);
    } else if (kind == "todo") {
      if (++todos <= kMaxTodosPerRun) apply_todo(step, request);
    } else if (kind == "schedule") {
      if (++schedules <= kMaxSchedulesPerRun) apply_schedule(step, request);
    } else if (kind == "notify") {
      // A later message replaces an earlier one, so the user gets a single notification with the
      // last text.
      task["needsUser"] = member_of(request, "message");
    }
  }

  if (!saved_notes.empty()) task["savedNotes"] = saved_notes;
  const bool needs_user = member_of(task, "needsUser").is_string();
  // One write covers what all the helpers added. It comes before the notification, so the record
  // already holds the message when the user is called.
  if (needs_user || !saved_notes.empty() || step.summary_set) {
    VELMAR_TRY(guard, store::lock_workspace(services.requests->store));
    if (auto written = store::write_entity(guard->store(), store::EntityKind::tasks, task); !written) return written;
  }
  if (needs_user) {
    send_run_notification(services, prompts::notification_text(step.language, NotificationKey::needs_you, {step.agent_name}),
                          string_of(task, "needsUser"), step.target());
  }
  // A cancelled run leaves the asker without an answer from here.
  if (member_of(task, "askedBy").is_object() && !cancelled) answer_asker(step);
  if (folder) {
    std::error_code ec;
    // Takes the log and any hand-over copies still there with it, so a second call finds no
    // requests to repeat. A failed removal is ignored, as the work is already done.
    fs::remove_all(*folder, ec);
  }
  return {};
}

}  // namespace velmar::agents
