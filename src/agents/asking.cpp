/*
 * Turns a Delivery into a request of the target agent and decides whether it may start at once.
 * Under the workspace lock, deliver_agent_request checks the limits, picks the conversation and
 * prepares the task; it then adds the files or writes the origin fields to the stored record, and
 * last starts a waiting task or tells the user that it waits. The lock is given up between these
 * steps, so a later step cannot count on the stored record being unchanged.
 */
#include "agents/asking.h"

#include "base/json_members.h"
#include "base/text.h"
#include "prompts/notification_text.h"
#include "requests/attachments.h"
#include "requests/decisions.h"
#include "requests/prepare_request.h"
#include "requests/run_intake.h"
#include "store/conversations.h"
#include "store/entities.h"
#include "store/workspace_lock.h"
#include "requests/task_records.h"

namespace velmar::agents {

namespace {

// undelivered_reason_text recognises this text and the next by the fragments "exchanged enough
// messages" and "Too many agents", so new wording here needs the same change there.
constexpr std::string_view kTooDeep = "The agents have exchanged enough messages; the next step is up to the user";
constexpr std::string_view kTooMany =
    "Too many agents are already working on each other's requests; the next step is up to the user";

const Json& member(const Json& object, std::string_view key) { return json_member_or_null(object, key); }
std::string text_of(const Json& object, std::string_view key) {
  const Json& v = member(object, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// A missing or unknown permission gives 0, the lowest rank, so a target with one of the three
// named values outranks such an asker.
int permission_rank(const Json& agent) {
  const std::string p = text_of(agent, "permission");
  return p == "full" ? 3 : p == "ask" ? 2 : p == "work" ? 1 : 0;
}

bool is_active_ask(const Json& task) {
  const Json& depth = member(task, "askDepth");
  // is_number_integer is also true for unsigned values. One above the int64_t range can turn
  // negative in the first test, so the second reads it as unsigned.
  const bool asked = (depth.is_number_integer() && depth.get<int64_t>() >= 1) || (depth.is_number_unsigned() && depth.get<uint64_t>() >= 1);
  return asked && requests::is_active_status(text_of(task, "status"));
}

std::optional<Json> read_agent_record(store::WorkspaceStore& store, const std::string& id) {
  auto read = store::read_entity(store, store::EntityKind::agents, id);
  if (!read || !*read) return std::nullopt;
  return **read;
}

}  // namespace

// With a shared project only a target of higher rank needs approval; without one, a target of rank
// 1 or more does too. Two "ask" agents (2 and 2) pass freely inside a common project, but need
// approval outside it because 2 > 0.
bool ask_needs_approval(const Json& target, const Json& asker) {
  bool shared = false;
  const Json& mine = member(asker, "projects");
  const Json& theirs = member(target, "projects");
  if (mine.is_array() && theirs.is_array()) {
    for (const Json& a : mine) {
      for (const Json& b : theirs) shared = shared || a == b;
    }
  }
  const bool higher = permission_rank(target) > permission_rank(asker);
  if (shared) return higher;
  return higher || permission_rank(target) > 0;
}

std::string clip_request_text(std::string_view text) {
  if (text.size() <= kMaxAskTextBytes) return std::string(text);
  // text[cut] is the first byte left out. If a two-byte character fills bytes 14,999 and 15,000,
  // the cut moves from 15,000 to 14,999 and drops it whole. The ellipsis adds three bytes, so the
  // result can exceed kMaxAskTextBytes slightly.
  size_t cut = kMaxAskTextBytes;
  // Back to the start of a character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "\u2026";
}

std::string undelivered_reason_text(std::string_view language, std::string_view error) {
  if (error.find("exchanged enough messages") != std::string_view::npos) {
    return prompts::notification_text(language, prompts::NotificationKey::agents_enough);
  }
  if (error.find("Too many agents") != std::string_view::npos) {
    return prompts::notification_text(language, prompts::NotificationKey::agents_busy);
  }
  return prompts::classify_failure_text(language, error);
}

// Reuses the conversation named in the agent's inbox record only while its type, agent, account
// and project still match. Otherwise it creates a new chat and points the record at that one.
Result<std::string> agent_inbox_conversation(store::WorkspaceStore& store, const std::string& agent_id,
                                             const std::string& account_id, const std::string& project_id) {
  const std::string inbox_id = "agent-inbox:" + agent_id;
  VELMAR_TRY(inbox, store::read_entity(store, store::EntityKind::settings, inbox_id));
  if (*inbox && member(**inbox, "conversationId").is_string()) {
    const std::string id = text_of(**inbox, "conversationId");
    VELMAR_TRY(payload, store::read_conversation_payload(store, id));
    if (*payload && text_of(**payload, "type") == "native" && text_of(**payload, "agentId") == agent_id &&
        text_of(**payload, "accountId") == account_id) {
      VELMAR_TRY(organisation, store::read_conversation_organization(store, id));
      // text_of reads a missing project as empty, which matches the empty project_id passed for an
      // agent without projects.
      if (text_of(*organisation, "projectId") == project_id) return id;
    }
  }
  VELMAR_TRY(created, store::create_native_chat(store, account_id, agent_id, project_id));
  VELMAR_TRY(organisation, store::read_conversation_organization(store, *created));
  Json record = *organisation;
  record["title"] = prompts::notification_text(prompts::read_ui_language(store), prompts::NotificationKey::from_colleagues);
  VELMAR_TRY_VOID(store::write_conversation_organization(store, *created, record));
  (void)store::reindex_conversation_title(store, *created);
  const Json inbox_record = {{"agentId", agent_id}, {"conversationId", *created}, {"id", inbox_id}, {"kind", "agent-inbox"}};
  // Written last, so a failure in the steps above leaves the inbox record pointing where it did.
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::settings, inbox_record));
  return *created;
}

Result<Json> deliver_agent_request(const AgentServices& services, const Delivery& d) {
  // Depth 3 still passes and 4 is refused, before the store is touched.
  if (d.depth >= kMaxAskDepth) return fail(std::string(kTooDeep));
  const requests::RequestServices& rs = *services.requests;
  // Only an answer going back to a named chat starts out free of waiting. The permission check
  // under the lock can still lift the wait for the others.
  bool must_wait = !d.conversation_id || !d.asked_by.is_null();
  Json task;
  std::string conversation;
  {
    // The count, the inbox and the new request under one lock, so two
    // deliveries at the same moment cannot both pass the limit.
    VELMAR_TRY(guard, store::lock_workspace(rs.store));
    store::WorkspaceStore& store = guard->store();
    VELMAR_TRY(tasks, store::list_entities(store, store::EntityKind::tasks));
    size_t active = 0;
    for (const Json& t : *tasks) active += is_active_ask(t);
    if (active >= kMaxActiveAsks) return fail(std::string(kTooMany));
    VELMAR_TRY(target_read, store::read_entity(store, store::EntityKind::agents, d.target_agent_id));
    if (!*target_read) return fail("The agent no longer exists");
    const Json target = **target_read;
    const std::string account = text_of(target, "accountId");
    if (account.empty()) return fail("The agent has no account");
    const Json& projects = member(target, "projects");
    const std::string project = projects.is_array() && !projects.empty() && projects[0].is_string() ? projects[0].get<std::string>() : "";
    if (d.conversation_id) {
      // A failed read counts like a missing conversation: the delivery goes to the inbox instead
      // of ending with an error.
      auto payload = store::read_conversation_payload(store, *d.conversation_id);
      if (payload && *payload) conversation = *d.conversation_id;
    }
    if (conversation.empty()) {
      VELMAR_TRY(inbox, agent_inbox_conversation(store, d.target_agent_id, account, project));
      conversation = *inbox;
    }
    bool needs = false;
    if (const std::string asker_id = text_of(d.asked_by, "agentId"); !asker_id.empty()) {
      // If the asker's record cannot be read, needs stays false and the target's own permission
      // decides.
      if (auto asker = read_agent_record(store, asker_id)) needs = ask_needs_approval(target, *asker);
    }
    // The wait is lifted for a target below "full" that needs no approval. A "full" target keeps
    // it even when an equally ranked asker shares its project.
    if (text_of(target, "permission") != "full" && !needs) must_wait = false;
    requests::RequestArgs args;
    args.conversation_id = conversation;
    args.account_id = account;
    args.agent_id = d.target_agent_id;
    args.model = text_of(target, "model");
    args.prompt = clip_request_text(d.text);
    args.attachment_count = d.files.size();
    VELMAR_TRY(prepared, requests::prepare_request_in_savepoint(rs.neighbours, rs.root, store, args));
    task = std::move(*prepared);
    task["askDepth"] = d.depth;
    task["askedBy"] = d.asked_by;
    if (!d.answer_of.is_null()) task["answerOf"] = d.answer_of;
    VELMAR_TRY_VOID(requests::set_language_text(rs.neighbours, store, task, d.language_text));
  }
  if (!d.files.empty()) {
    VELMAR_TRY(prepared, requests::prepare_request_attachments(rs, task, d.files));
    task = std::move(*prepared);
  } else {
    // The lock was free since the task was prepared, so the record is read again: it may be gone,
    // and writing the older copy whole would undo changes made meanwhile. Only the fields set by
    // this delivery are carried over.
    VELMAR_TRY(guard, store::lock_workspace(rs.store));
    const Json& id = member(task, "id");
    if (!id.is_string()) return fail("Invalid linked request");
    VELMAR_TRY(stored, store::read_entity(guard->store(), store::EntityKind::tasks, id.get<std::string>()));
    if (!*stored) return fail("The linked request was removed");
    Json current = **stored;
    for (const char* key : {"askDepth", "askedBy", "languageText", "requestMessages"}) current[key] = member(task, key);
    if (!d.answer_of.is_null()) current["answerOf"] = d.answer_of;
    VELMAR_TRY_VOID(store::write_entity(guard->store(), store::EntityKind::tasks, current));
    task = std::move(current);
  }
  if (text_of(task, "status") == "waiting-approval") {
    if (!must_wait) {
      VELMAR_TRY(started, requests::start_without_approval(services.requests, task));
      task = std::move(*started);
    } else {
      std::string name = "Agent";
      std::string language;
      {
        // Without the lock the notice still goes out, with the name "Agent" and an empty language.
        // The guard ends with this block, before the notice is sent.
        auto guard = store::lock_workspace(rs.store);
        if (guard) {
          if (auto target = read_agent_record(guard->store(), d.target_agent_id); target && !text_of(*target, "name").empty()) {
            name = text_of(*target, "name");
          }
          language = prompts::read_ui_language(guard->store());
        }
      }
      send_run_notification(services, prompts::notification_text(language, prompts::NotificationKey::waits_approval, {name}),
                            prompts::notification_text(language, prompts::NotificationKey::waits_approval_body),
                            {{"agentId", d.target_agent_id}, {"conversationId", conversation}});
    }
  }
  return task;
}

}  // namespace velmar::agents
