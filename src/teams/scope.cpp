/*
 * Builds the JSON scope of a team run from the stored records and answers questions about such
 * scopes. The payload is checked first, then the lead is built, then the workers, because a worker
 * without an account or model of its own borrows from the finished lead. Attachment names and
 * recent chat lines are added, and a SHA-256 digest is taken over the result; if a member may
 * change files, the work folder goes in and the digest is taken again. The remaining functions
 * read a finished scope, to list its members or to compare it with the teams already running.
 * Nothing here writes to the store.
 */
#include "teams/scope.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/text.h"
#include "base/utf8.h"
#include "files/working_folders/project_folders.h"
#include "accounts/account_identity.h"
#include "prompts/notification_text.h"
#include "requests/prepare_request.h"
#include "store/conversations.h"
#include "store/entities.h"
#include "teams/messages.h"
#include "teams/team_json.h"

namespace velmar::teams {
namespace {

// Agents of the local chat integration and its bridge: they do not run as
// agent programs, so a team cannot use them.
constexpr std::array<std::string_view, 2> kReservedAgents = {"local-chat", "local-code"};

// Counted in bytes, while the limits ending in Chars count characters. A longer model name is
// treated as if the agent had none.
constexpr size_t kMaxModelBytes = 179;
constexpr size_t kMaxChatLineChars = 1500;
// Bounds the kept chat lines together, with their speaker prefixes and file names, where the limit
// above bounds the text of a single message.
constexpr size_t kMaxChatChars = 8000;
constexpr size_t kMaxChatLines = 8;
constexpr size_t kMaxSummaryChars = 2000;

// Stored in the scope and therefore part of the digest: a change of wording here changes the
// digest of every scope built afterwards.
constexpr std::string_view kContextPolicy =
    "The objective, the selected project/shared notes and reviewed skills, the attached files and this team's "
    "outputs. Only the lead also sees the last messages of this chat.";

// Methods a member's main account may have. This list is narrower than the one for backups, which
// also takes gemini-cli.
bool is_team_method(std::string_view method) {
  return method == "codex" || method == "claude-code" || method == "acp";
}
bool is_backup_method(std::string_view method) {
  return method == "acp" || method == "codex" || method == "gemini-cli" || method == "claude-code";
}
// The permissions that count as working. Any other value, a missing one included, makes the member
// read-only.
bool runs_programs(std::string_view permission) {
  return permission == "ask" || permission == "work" || permission == "full";
}

// The ellipsis comes on top of the limit, so a cut text has n + 1 characters: 1501 characters with
// a limit of 1500 give 1500 and the ellipsis.
std::string cut_with_ellipsis(std::string_view s, size_t n) {
  if (char_count(s) <= n) return std::string(s);
  return first_chars(s, n) + "\u2026";
}

Json copy_or_null(const Json& object, std::string_view key) { return member_or_null(object, key); }

Result<std::optional<Json>> read(store::WorkspaceStore& store, std::string_view kind, std::string_view id) {
  return store::read_entity(store, kind, id);
}

// The project instructions, then the memory, business and open-task blocks
// the agent's runs get, for the team's objective.
Result<std::string> member_project_context(const requests::RequestNeighbours& neighbours,
                                           store::WorkspaceStore& store, std::string_view project_id,
                                           std::string_view objective, std::string_view agent_id) {
  // An empty project id or a project that no longer exists simply adds no instructions; only a
  // failed read ends the function.
  std::string context;
  if (!project_id.empty()) {
    VELMAR_TRY(project, read(store, "projects", project_id));
    if (*project)
      if (const std::string* instructions = json_string(**project, "instructions"))
        context += "\nProject instructions: " + *instructions;
  }
  // The list is built before the loop starts, so all three calls are made even when the first one
  // fails. The errors are then looked at in order, and the first one is returned.
  for (auto block : {neighbours.build_memory_context(store, project_id, objective, ""),
                     neighbours.build_business_context(store, objective),
                     neighbours.open_todos_for_agent(store, agent_id)}) {
    if (!block) return std::unexpected(block.error());
    context += *block;
  }
  return context;
}

// What the digest sees of an account. Fields that are not listed, such as the status, can affect
// the digest only through the binding value.
Json reduced_account(const Json& account) {
  return {{"id", copy_or_null(account, "id")},
          {"alias", copy_or_null(account, "alias")},
          {"method", copy_or_null(account, "method")},
          {"provider", copy_or_null(account, "provider")},
          {"execution", copy_or_null(account, "execution")},
          {"binding", accounts::account_binding_digest(account)}};
}

}  // namespace

// Works on the text alone and does not look at the disk. Examples: "/a/b/" gives "b", and "/"
// gives "file", because the last slash is kept by the loop and nothing follows it.
std::string attachment_display_name(std::string_view path) {
  std::string_view s = path;
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  size_t slash = s.rfind('/');
  std::string_view last = slash == std::string_view::npos ? s : s.substr(slash + 1);
  // The name ends up in the scope, which is later dumped as JSON. The JSON library throws on
  // invalid UTF-8 when it dumps, so such names are replaced here.
  if (last.empty() || last == "." || last == ".." || last == "/" || !is_valid_utf8(last)) return "file";
  return std::string(last);
}

// Builds the list of capability words for the scope, in a fixed order. As the list is part of the
// digest, another order would give another digest for the same rights.
std::vector<std::string> member_capabilities(const requests::RequestNeighbours& neighbours,
                                             store::WorkspaceStore& store, const Json& agent, const Json& account,
                                             bool browser_allowed) {
  const std::string permission = text(agent, "permission");
  // The "work" permission gives files but not the web, the browser or picture making; those need
  // "ask" or "full".
  const bool wide = permission == "ask" || permission == "full";
  const Json* tools = member(agent, "tools");
  // An agent without a tools member has nothing switched off.
  auto tool_off = [&](std::string_view key) { return tools && json_bool(*tools, key) == false; };
  std::vector<std::string> can;
  can.emplace_back(runs_programs(permission) ? "files" : "read-files");
  if (wide && !tool_off("web")) can.emplace_back("web");
  if (wide && browser_allowed && !tool_off("browser")) can.emplace_back("browser");
  // The neighbour function may be unset, so it is tested before the call; without it the member
  // has no marketing.
  if (neighbours.request_uses_marketing_kit && neighbours.request_uses_marketing_kit(store, agent))
    can.emplace_back("marketing");
  can.emplace_back("attachments");
  if (text_is(account, "method", "codex") && wide) can.emplace_back("make-pictures");
  return can;
}

// Fails with a text for the user at the first thing that is missing. The lead is built with a null
// lead and must therefore have its own account and model; a worker gets the finished lead and can
// fall back on it.
Result<Json> build_team_member(const requests::RequestNeighbours& neighbours, store::WorkspaceStore& store,
                               std::string_view agent_id, std::string_view project_id, std::string_view objective,
                               const Json* lead) {
  // Lowered only for this comparison, so that a different spelling of a reserved id is refused
  // too. The store is read with the id as given.
  const std::string lowered = ascii_lower(agent_id);
  if (std::find(kReservedAgents.begin(), kReservedAgents.end(), lowered) != kReservedAgents.end())
    return fail("This agent belongs to the local chat integration, which is outside this team workflow");
  VELMAR_TRY(agent_read, read(store, "agents", agent_id));
  if (!*agent_read) return fail("Choose an existing agent");
  const Json agent = std::move(**agent_read);
  // The refusals below name the member, so an agent record without a name is shown by its id.
  const std::string name = json_string(agent, "name") ? text(agent, "name") : std::string(agent_id);

  // An account id that leads to no record counts the same as no account: a worker then takes the
  // lead's, and a lead is refused.
  VELMAR_TRY(account_read, read(store, "accounts", text(agent, "accountId")));
  const bool own_account = account_read->has_value();
  Json account;
  if (own_account) {
    account = std::move(**account_read);
  } else if (lead) {
    account = member_or_null(*lead, "account");
  } else {
    return fail(team_message(prompts::read_ui_language(store), TeamMessage::no_account, name));
  }
  // Applies to a borrowed account as well. The method and the status are checked together, since
  // both lead to the same advice, to choose another account.
  if (!is_team_method(text(account, "method")) || !text_is(account, "status", "connected")) {
    const std::string language = prompts::read_ui_language(store);
    const std::string alias =
        json_string(account, "alias") ? text(account, "alias") : team_message(language, TeamMessage::unnamed);
    return fail(team_message(language, TeamMessage::account_not_connected, name, alias));
  }
  if (text_is(account, "execution", "project-read"))
    return fail("Teams currently use bounded text and reviewed skills only. Choose chat execution for this account.");

  // An unusable model name, blank or over 179 bytes, is passed over rather than refused when the
  // lead's can be used. The lead's model is taken only if both run on the same account, since a
  // model name chosen for one account need not exist on another.
  std::string model;
  if (const std::string* own = json_string(agent, "model"); own && own->size() <= kMaxModelBytes && !is_blank(*own)) {
    model = *own;
  } else if (lead && text(account, "id") == text(member_or_null(*lead, "account"), "id")) {
    model = text(*lead, "model");
  } else {
    return fail(team_message(prompts::read_ui_language(store), TeamMessage::no_model, name));
  }

  // These reads depend on the chosen account, so they come after the account is settled. Each
  // returns text for the prompt, bindings for the scope, or both.
  VELMAR_TRY(reviewed, neighbours.reviewed_instructions_for_run(store, account, agent_id, project_id));
  VELMAR_TRY(skills, neighbours.collect_native_skill_bindings(store, account, agent_id, project_id));
  VELMAR_TRY(project_context, member_project_context(neighbours, store, project_id, objective, agent_id));
  VELMAR_TRY(connections, neighbours.collect_connection_context(store, account, agent_id, project_id));
  const bool has_skills = skills->is_array() && !skills->empty();
  std::string context = *project_context + reviewed->text + connections->text;
  if (has_skills) context += neighbours.native_skills_prompt_section(*skills, text(account, "method"));

  // The scope splits the agent's permission in two: "work", "ask" and "full" all become the
  // permission "work", and the access value keeps them apart as "folder", "ask" and "full". A
  // read-only member also has the access "folder", so the permission has to be read first.
  const std::string permission = text(agent, "permission");
  const bool programs = runs_programs(permission);
  const std::string access = permission == "full" ? "full" : permission == "ask" ? "ask" : "folder";
  const bool browser = (access == "ask" || access == "full") &&
                       requests::supports_ask_or_full_access(text(account, "method"), access);
  std::vector<std::string> can = member_capabilities(neighbours, store, agent, account, browser);
  Json allowed = Json::array();
  if (programs) {
    VELMAR_TRY(parsed, requests::parse_allowed_programs(member_or_null(agent, "allowedCommands")));
    allowed = *parsed;
    // With folder access the listed programs are the only ones, so an empty list means the member
    // cannot run any. With "ask" or "full" the capability is given even when the list is empty.
    if (!(access == "folder" && allowed.empty())) can.emplace_back("run-programs");
  }

  // Backups follow the account: a member on its own account uses its own list, and a worker on the
  // lead's account uses the lead's.
  const Json* backup_ids = nullptr;
  Json lead_agent;
  if (own_account) {
    backup_ids = member(agent, "fallbackAccounts");
  } else if (lead) {
    lead_agent = member_or_null(*lead, "agent");
    backup_ids = member(lead_agent, "fallbackAccounts");
  }
  Json backups = Json::array();
  if (backup_ids && backup_ids->is_array()) {
    for (const Json& id : *backup_ids) {
      if (!id.is_string()) continue;
      VELMAR_TRY(backup, read(store, "accounts", id.get<std::string>()));
      // Native skills were collected for the main account, so a member that has them gets no
      // backups at all.
      if (!*backup || has_skills) continue;
      const Json& b = **backup;
      // The main account is no backup for itself, and the rule against project-read execution
      // holds for backups too.
      if (text(b, "id") == text(account, "id") || text_is(b, "execution", "project-read") ||
          !is_backup_method(text(b, "method")))
        continue;
      backups.push_back({{"id", copy_or_null(b, "id")},
                         {"alias", copy_or_null(b, "alias")},
                         {"method", copy_or_null(b, "method")},
                         {"binding", accounts::account_binding_digest(b)}});
    }
  }
  VELMAR_TRY(folder, files::project_folder_source(store, project_id));

  return Json{{"agent", agent},
              {"account", account},
              {"model", model},
              {"permission", programs ? "work" : "read-only"},
              {"access", access},
              {"can", can},
              {"allowedCommands", allowed},
              {"backups", backups},
              {"projectContext", context},
              {"environmentBindings", reviewed->bindings},
              {"connectionBindings", connections->bindings},
              {"nativeSkills", *skills},
              {"workingFolder", *folder}};
}

// Walks from the newest message back and then turns the order round, so the limits drop the oldest
// lines. No conversation, or no line worth keeping, gives null instead of an empty text.
Result<Json> team_chat_context(const requests::RequestNeighbours& neighbours, store::WorkspaceStore& store,
                               std::string_view conversation_id) {
  if (conversation_id.empty()) return Json(nullptr);
  VELMAR_TRY(payload, store::read_conversation_payload(store, conversation_id));
  if (!*payload) return Json(nullptr);
  VELMAR_TRY(turns, store::load_recent_conversation_turns(store, conversation_id));
  const Json& messages = member_or_null(*turns, "messages");
  std::vector<std::string> lines;
  size_t total = 0;
  if (messages.is_array()) {
    for (auto it = messages.rbegin(); it != messages.rend() && lines.size() < kMaxChatLines; ++it) {
      const Json& m = *it;
      const std::string role = text(m, "role");
      // Other roles and messages marked velmarNote are skipped before anything is counted, so they
      // use up none of the eight lines.
      if (role != "user" && role != "assistant") continue;
      const Json& meta = member_or_null(m, "metadata");
      if (json_true(meta, "velmarNote")) continue;
      std::string line = (role == "user" ? "User: " : "You: ") +
                         cut_with_ellipsis(trim_unicode(text(m, "text")), kMaxChatLineChars);
      std::vector<std::string> names;
      if (const Json* files = member(meta, "attachments"); files && files->is_array())
        for (const Json& f : *files)
          if (const std::string* n = json_string(f, "name")) names.push_back(*n);
      if (!names.empty()) line += " [files: " + fmt::format("{}", fmt::join(names, ", ")) + "]";
      total += char_count(line);
      // The newest line is kept whatever its length. A full user line has 6 + 1500 + 1 = 1507
      // characters: five of them make 7535, and a sixth would make 9042, so the walk stops at
      // five.
      if (total > kMaxChatChars && !lines.empty()) break;
      lines.push_back(std::move(line));
    }
  }
  std::reverse(lines.begin(), lines.end());
  if (lines.empty()) return Json(nullptr);
  if (neighbours.conversation_summary_note) {
    VELMAR_TRY(summary, neighbours.conversation_summary_note(store, conversation_id));
    if (*summary) lines.front() = "(summary of older messages) " + cut_with_ellipsis(**summary, kMaxSummaryChars);
  }
  return Json(fmt::format("{}", fmt::join(lines, "\n")));
}

// The digest is removed first, so a scope gives the same value before and after its digest is
// stored. The JSON library keeps object keys sorted, so the order in which members were added has
// no effect either.
std::string team_scope_digest(const Json& scope) {
  Json copy = scope;
  copy.erase("digest");
  if (copy.contains("lead") && copy["lead"].is_object())
    copy["lead"]["account"] = reduced_account(member_or_null(copy["lead"], "account"));
  if (copy.contains("workers") && copy["workers"].is_array())
    for (Json& w : copy["workers"])
      if (w.is_object()) w["account"] = reduced_account(member_or_null(w, "account"));
  return sha256_hex(copy.dump());
}

// Checks the cheap parts of the payload before any member is built. The returned scope is
// complete, digest included, but is not stored here.
Result<Json> build_team_scope(const requests::RequestNeighbours& neighbours, store::WorkspaceStore& store,
                              const Json& given, const std::filesystem::path& root) {
  // A payload that is no object is treated as an empty one and then fails on the missing
  // objective.
  const Json payload = given.is_object() ? given : Json::object();
  const std::string* objective = json_string(payload, "objective");
  if (!objective || is_blank(*objective) || char_count(*objective) > kMaxObjectiveChars)
    return fail("Team objective needs 1\u20138000 characters");
  const std::string project_id = text(payload, "projectId");
  if (!project_id.empty()) {
    VELMAR_TRY(project, read(store, "projects", project_id));
    if (!*project) return fail("Choose an existing project");
  }
  const std::string* lead_id = json_string(payload, "leadAgentId");
  if (!lead_id) return fail("Choose a lead agent");
  const Json* worker_ids = member(payload, "workerAgentIds");
  if (!worker_ids || !worker_ids->is_array() || worker_ids->empty() || worker_ids->size() > kMaxWorkers)
    return fail("Choose 1\u20133 workers");
  VELMAR_TRY(lead, build_team_member(neighbours, store, *lead_id, project_id, *objective, nullptr));
  Json workers = Json::array();
  // Starts with the lead, so one search refuses both a worker named twice and a lead who is also a
  // worker.
  std::vector<std::string> seen = {*lead_id};
  for (const Json& id : *worker_ids) {
    if (!id.is_string()) return fail("Invalid worker");
    const std::string worker_id = id.get<std::string>();
    if (std::find(seen.begin(), seen.end(), worker_id) != seen.end())
      return fail("Lead and workers must be distinct named agents");
    seen.push_back(worker_id);
    VELMAR_TRY(worker, build_team_member(neighbours, store, worker_id, project_id, *objective, &*lead));
    workers.push_back(std::move(*worker));
  }
  // Only display names enter the scope, not paths. Entries that are not strings are dropped before
  // the count, so the limit of 20 applies to the names that remain.
  Json names = Json::array();
  if (const Json* list = member(payload, "attachments"); list && list->is_array())
    for (const Json& path : *list)
      if (path.is_string()) names.push_back(attachment_display_name(path.get<std::string>()));
  if (names.size() > kMaxAttachments) return fail("Attach at most 20 files in one message");
  VELMAR_TRY(chat, team_chat_context(neighbours, store, text(payload, "conversationId")));

  // These values describe a team that changes no files. The run limit grows with the team: one
  // worker gives 2 * 1 + 3 = 5 runs, three workers give 9.
  Json scope = {{"objective", *objective},
                {"projectId", project_id},
                {"lead", *lead},
                {"workers", workers},
                {"maxRuns", 2 * workers.size() + 3},
                {"permission", "text-only"},
                {"maxWorkerOutputChars", kMaxWorkerOutputChars},
                {"maxWorkerOutputBytes", kMaxWorkerOutputBytes},
                {"automaticFileChanges", false},
                {"automaticRetries", false},
                {"chat", *chat},
                {"attachments", names},
                {"contextPolicy", std::string(kContextPolicy)}};
  scope["digest"] = team_scope_digest(scope);
  // One working member is enough, lead or worker. The folder is resolved only in that case, so a
  // team that only reads does not fail over a work folder.
  bool work = text_is(*lead, "permission", "work");
  for (const Json& w : workers) work = work || text_is(w, "permission", "work");
  if (work) {
    VELMAR_TRY(folder, files::resolve_project_work_folder(store, project_id, root));
    scope["permission"] = "work";
    scope["automaticFileChanges"] = true;
    scope["workFolder"] = folder->string();
    // The permission, the file-change flag and the folder were set after the first digest, so it
    // has to be taken again or it would not cover them.
    scope["digest"] = team_scope_digest(scope);
  }
  return scope;
}

// The lead comes first, then the workers in their order. A member without an agent id is left out,
// so the list can be shorter than the team.
std::vector<std::string> team_member_ids(const Json& scope) {
  std::vector<std::string> ids;
  auto add = [&](const Json& m) {
    const Json* agent = member(m, "agent");
    if (agent)
      if (const std::string* id = json_string(*agent, "id")) ids.push_back(*id);
  };
  add(member_or_null(scope, "lead"));
  if (const Json* workers = member(scope, "workers"); workers && workers->is_array())
    for (const Json& w : *workers) add(w);
  return ids;
}

// Reads the capability words set when the scope was built, not the current agent records.
bool team_uses_marketing(const Json& scope) {
  auto has = [](const Json& m) {
    const Json* can = member(m, "can");
    return can && can->is_array() && std::find(can->begin(), can->end(), Json("marketing")) != can->end();
  };
  if (has(member_or_null(scope, "lead"))) return true;
  if (const Json* workers = member(scope, "workers"); workers && workers->is_array())
    for (const Json& w : *workers)
      if (has(w)) return true;
  return false;
}

// Compares the scope with the stored snapshots of running teams and returns the text for the first
// conflict. An empty result means no conflict, while an error means the records could not be read.
Result<std::optional<std::string>> find_team_conflict(store::WorkspaceStore& store, const Json& scope) {
  VELMAR_TRY(records, store::list_entities(store, store::EntityKind::settings));
  const std::vector<std::string> mine = team_member_ids(scope);
  for (const Json& r : *records) {
    if (!text_is(r, "kind", "team-run") || !text_is(r, "status", "running")) continue;
    const Json& snapshot = member_or_null(r, "snapshot");
    // Within one record the project is checked before the members, so a team that shares both is
    // reported as working in the same project.
    if (text(snapshot, "projectId") == text(scope, "projectId"))
      return std::optional<std::string>(team_message(prompts::read_ui_language(store), TeamMessage::same_project));
    for (const std::string& id : team_member_ids(snapshot))
      if (std::find(mine.begin(), mine.end(), id) != mine.end())
        return std::optional<std::string>(
            team_message(prompts::read_ui_language(store), TeamMessage::shared_member));
  }
  return std::optional<std::string>();
}

}  // namespace velmar::teams
