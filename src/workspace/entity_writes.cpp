/*
 * Takes one {kind, value} request from the window, checks the value by the rules of its kind and
 * writes it as a whole record. write_entity_from_ui picks the path: agents, notes, accounts and
 * settings each have a function of their own, while projects are checked in place. The paths
 * return at the first broken rule and leave the write to their last step, so a refused record
 * changes nothing. Accounts are first merged with their stored metadata, and settings go through
 * settings_refusal, an ordered list of records that belong to other screens. No state is kept here
 * between calls; what the checks read from the store is still true at the write because the caller
 * holds the workspace lock throughout.
 */
#include "workspace/entity_writes.h"

#include "health/automatic_backups.h"

#include <array>
#include <string>
#include <string_view>

#include "base/text.h"
#include "base/tool_names.h"
#include "base/utf8.h"
#include "boards/records.h"
#include "dashboard/feeds.h"
#include "import/json_members.h"
#include "promotion/accounts.h"
#include "publishing/channels.h"
#include "store/project_card.h"
#include "teams/records.h"
#include "mail/connections.h"
#include "schedules/records.h"
#include "localtools/install_plans.h"
#include "schedules/proposals.h"
#include "workflows/records.h"
#include "organiser/shared_ideas.h"
#include "organiser/todos.h"
#include "accounts/account_records.h"
#include "requests/prepare_request.h"
#include "requests/routing.h"
#include "requests/run_intake.h"
#include "store/conversations.h"
#include "store/entities.h"
#include "tools/builtin_skills.h"

namespace velmar::imports {

using nlohmann::json;
using store::EntityKind;

namespace {

// The fallback stands in for null and for any other value that is not text, but not for empty
// text: a permission of "" stays "" and is refused later instead of becoming read-only.
std::string text_or(const json& value, std::string_view fallback = "") {
  return value.is_string() ? value.get<std::string>() : std::string(fallback);
}
bool has_text(const json& value) { return value.is_string() && !value.get_ref<const std::string&>().empty(); }


// Keeps two outcomes apart: a failed result means the store could not be read, while a successful
// false means it was read and has no such record.
Result<bool> exists(store::WorkspaceStore& store, EntityKind kind, std::string_view id) {
  VELMAR_TRY(found, store::read_entity(store, kind, id));
  return found->has_value();
}
// A read failure counts as missing.
bool exists_or_false(store::WorkspaceStore& store, EntityKind kind, std::string_view id) {
  auto found = exists(store, kind, id);
  return found && *found;
}

constexpr std::array<std::string_view, 4> kImagePrefixes = {
    "data:image/png;base64,", "data:image/jpeg;base64,", "data:image/webp;base64,", "data:image/gif;base64,"};
bool has_image_prefix(std::string_view text) {
  // The match is exact and case-sensitive and includes the base64 marker, so a data URL of another
  // picture type, or one not encoded as base64, does not count.
  for (auto prefix : kImagePrefixes)
    if (text.starts_with(prefix)) return true;
  return false;
}

Result<void> check_name(const json& value) {
  const json& name = member(value, "name");
  // The order of the tests matters: get_ref throws on a value that is not text, so is_string must
  // have passed before the size and blank tests look inside.
  if (!value.is_object() || !name.is_string() || name.get_ref<const std::string&>().size() > 120 ||
      is_blank(name.get_ref<const std::string&>()))
    return fail("Provide a name up to 120 characters");
  return {};
}

Result<json> write_and_answer(store::WorkspaceStore& store, EntityKind kind, const json& record) {
  VELMAR_TRY_VOID(store::write_entity(store, kind, record));
  return json(true);
}

// Checks every rule before the write at the end, and the first one broken decides the message. The
// choices that stand for a missing field, such as read-only, serve the checks only; they are not
// filled into the record that is written.
Result<json> write_agent(store::WorkspaceStore& store, const json& value) {
  const std::string own_id = text_or(member(value, "id"));
  const std::string permission = text_or(member(value, "permission"), "read-only");
  if (permission != "read-only" && permission != "work" && permission != "ask" && permission != "full")
    return fail("Permission must be read-only, work, ask or full");
  // Both parsers are called for their verdict alone: a failure ends the save with their message,
  // and what they parsed is dropped because the record is stored as sent.
  VELMAR_TRY_VOID(requests::parse_allowed_programs(member(value, "allowedCommands")));
  VELMAR_TRY_VOID(tools::parse_builtin_skill_choice(value));

  if (const json& account_id = member(value, "accountId"); account_id.is_string()) {
    // The model is compared with the account's method only when drop_auto_choice leaves an account
    // id and that record can be read. In the other cases there is no method to compare with, and
    // the check is passed over.
    if (auto kept = requests::drop_auto_choice(account_id.get<std::string>())) {
      auto account = store::read_entity(store, EntityKind::accounts, *kept);
      if (account && account->has_value()) {
        if (!requests::model_fits_method(text_or(member(**account, "method")), text_or(member(value, "model"))))
          return fail(std::string(requests::kOtherProviderModel));
      }
    }
  }
  if (!store::is_valid_effort(member(value, "effort"))) return fail("Effort must be low, medium, high, xhigh or max");
  if (const json& kit = member(value, "promotionKit"); !kit.is_null() && !kit.is_boolean())
    return fail("Marketing kit selection must be on or off");
  const std::string history = text_or(member(value, "historyAccess"), "project");
  if (history != "project" && history != "all" && history != "off")
    return fail("History access must be project, all or off");

  // The limit counts entries, so an id listed twice takes two of the three places. A store failure
  // here is returned as itself and not turned into the message about existing agents.
  if (const json& juniors = member(value, "juniors"); juniors.is_array()) {
    if (juniors.size() > 3) return fail("An agent can have at most 3 juniors");
    for (const json& junior : juniors) {
      if (!junior.is_string() || junior.get_ref<const std::string&>() == own_id)
        return fail("Juniors must be other existing agents");
      VELMAR_TRY(found, exists(store, EntityKind::agents, junior.get_ref<const std::string&>()));
      if (!*found) return fail("Juniors must be other existing agents");
    }
  }
  if (const json& command = member(value, "testCommand"); command.is_string()) {
    const auto& text = command.get_ref<const std::string&>();
    // A carriage return or a line feed anywhere refuses the command, even at the very end, since
    // it must stay a single line.
    if (text.size() > 300 || text.find_first_of("\r\n") != std::string::npos)
      return fail("The check command must be one line up to 300 characters");
  }
  if (const json& channels = member(value, "publishChannels"); channels.is_array()) {
    // The count is tested first and the loop stops at the first failure, so a list of 11 is
    // refused without a single store read. The prefix is tested before the lookup because channels
    // share the settings kind with many other records; without it the id of any settings record
    // would pass.
    bool ok = channels.size() <= 10;
    for (const json& channel : channels) {
      if (!ok) break;
      ok = channel.is_string() && channel.get_ref<const std::string&>().starts_with("publish-channel:") &&
           exists_or_false(store, EntityKind::settings, channel.get_ref<const std::string&>());
    }
    if (!ok) return fail("Publishing channels must be existing channels");
  }
  if (const json& fallbacks = member(value, "fallbackAccounts"); fallbacks.is_array()) {
    // Same pattern as the channels: five entries are refused before any account is read, and an
    // account that cannot be read counts as not existing.
    bool ok = fallbacks.size() <= 4;
    for (const json& account : fallbacks) {
      if (!ok) break;
      ok = account.is_string() && exists_or_false(store, EntityKind::accounts, account.get_ref<const std::string&>());
    }
    if (!ok) return fail("Fallback accounts must be up to 4 existing accounts");
  }
  // Empty text means that no advisor is chosen and passes, unlike an empty junior id, which is
  // looked up like any other.
  if (const json& advisor = member(value, "advisorId"); has_text(advisor)) {
    if (advisor.get_ref<const std::string&>() == own_id) return fail("The advisor must be another existing agent");
    VELMAR_TRY(found, exists(store, EntityKind::agents, advisor.get_ref<const std::string&>()));
    if (!*found) return fail("The advisor must be another existing agent");
  }
  // The names go onto agent programs' command lines: only plain tool names.
  if (const json& always = member(value, "alwaysAllow"); !always.is_null()) {
    bool ok = always.is_array() && always.size() <= 500;
    // When the value is not an array or is too long, the loop runs over an empty array instead, so
    // nothing inside it is looked at and the refusal below follows. An empty list passes.
    for (const json& name : ok ? always : json::array()) {
      ok = ok && name.is_string() && is_tool_name(name.get_ref<const std::string&>());
    }
    if (!ok) return fail("Always-allowed tools must be tool names (letters, digits, _ and single -)");
  }
  if (const json& tools = member(value, "tools"); tools.is_object()) {
    for (const auto& [key, on] : tools.items()) {
      // Switches may be left out, but each one sent must be one of these five names and hold a
      // boolean; null is refused as well.
      if ((key != "web" && key != "edit" && key != "shell" && key != "browser" && key != "delegate") || !on.is_boolean())
        return fail("Unknown tool switch");
    }
  }
  if (const json& plugins = member(value, "plugins"); !plugins.is_null()) {
    bool ok = plugins.is_array() && plugins.size() <= 100;
    if (ok) {
      for (const json& plugin : plugins) {
        // Every name needs 1 to 200 bytes. The emptiness and size tests rely on is_string before
        // them, and once ok is false the remaining names are no longer examined.
        ok = ok && plugin.is_string() && !plugin.get_ref<const std::string&>().empty() &&
             plugin.get_ref<const std::string&>().size() <= 200;
      }
    }
    if (!ok) return fail("Choose up to 100 plugins by name");
  }
  if (const json& avatar = member(value, "avatar"); avatar.is_string()) {
    const auto& text = avatar.get_ref<const std::string&>();
    // The limit applies to the encoded text, which is a third longer than the picture: 4 MiB needs
    // about 5,592,408 base64 characters and fits. Text that does not begin with "data:" is taken
    // as a catalog avatar and is not looked up here.
    if (text.size() > 6'291'456 || (text.size() >= 5 && text.starts_with("data:") && !has_image_prefix(text)))
      return fail("Use a catalog avatar or PNG/JPEG/WebP/GIF up to 4 MiB");
  }

  // Moving up to ask or full without a word about personalSetup records an explicit false. An
  // agent stored as "work" and sent as "full" gets it, and so does a new agent, whose earlier
  // permission reads as empty. One already stored as "ask" and sent as "full" is written as it
  // came, with the setting still absent.
  if ((permission == "full" || permission == "ask") && member(value, "personalSetup").is_null()) {
    VELMAR_TRY(stored, store::read_entity(store, EntityKind::agents, own_id));
    const std::string before = stored->has_value() ? text_or(member(**stored, "permission")) : "";
    if (before != "full" && before != "ask") {
      json copy = value;
      copy["personalSetup"] = false;
      return write_and_answer(store, EntityKind::agents, copy);
    }
  }
  return write_and_answer(store, EntityKind::agents, value);
}

Result<json> write_memory(store::WorkspaceStore& store, const json& value) {
  const json& text = member(value, "text");
  if (!text.is_string() || text.get_ref<const std::string&>().size() > 40'000 ||
      is_blank(text.get_ref<const std::string&>()))
    return fail("A note needs 1–40000 characters");
  // An empty or missing project id leaves the note without a project. Only a non-empty id has to
  // name a stored project.
  if (const json& project = member(value, "projectId"); has_text(project)) {
    VELMAR_TRY(found, exists(store, EntityKind::projects, project.get_ref<const std::string&>()));
    if (!*found) return fail("Choose an existing project for this note");
  }
  // Only the boolean true marks a note as generated; the text "true" does not. Such a note needs
  // at least one source, though the entries themselves are not examined.
  if (member(value, "generated") == json(true)) {
    const json& sources = member(value, "sources");
    if (!sources.is_array() || sources.empty()) return fail("Generated memory requires source references");
  }
  return write_and_answer(store, EntityKind::memory, value);
}

Result<json> write_account(store::WorkspaceStore& store, const json& value) {
  VELMAR_TRY_VOID(accounts::validate_account_record(value));
  const std::string id = text_or(member(value, "id"));
  const std::string method = text_or(member(value, "method"));
  // For these three methods the default profile can belong to one account per method. With account
  // A saved as codex/default, a second codex/default account is refused, while a
  // claude-code/default one passes. A's own record is skipped by its id, so saving A again does
  // not clash with itself.
  if (member(value, "profile") == json("default") &&
      (method == "claude-code" || method == "gemini-cli" || method == "codex")) {
    VELMAR_TRY(all, store::list_entities(store, EntityKind::accounts));
    for (const json& other : *all) {
      if (member(other, "id") != json(id) && member(other, "method") == member(value, "method") &&
          member(other, "profile") == json("default"))
        return fail(
            "The default CLI identity is already assigned to another account. Use an isolated profile for a separate "
            "login.");
    }
  }
  VELMAR_TRY(stored, store::read_entity(store, EntityKind::accounts, id));
  // The stored record is read just before the write so that the metadata comes from the store:
  // whatever the window sent in those members is replaced by the merge.
  return write_and_answer(store, EntityKind::accounts, merge_account_metadata(*stored, value));
}

// kivomail-link / kivomail-ideas: a sent token that is not a new one keeps
// the stored token.
Result<json> with_restored_token(store::WorkspaceStore& store, const json& value) {
  json record = value;
  const json& token = member(value, "token");
  // Missing, empty and "saved" all mean that the window has no new token to give. If no record is
  // stored yet the token becomes null, so the word "saved" itself is not written as a token.
  if (!token.is_string() || token.get_ref<const std::string&>().empty() || token == json("saved")) {
    VELMAR_TRY(stored, store::read_entity(store, EntityKind::settings, json_text(value, "id")));
    record["token"] = stored->has_value() ? member(**stored, "token") : json(nullptr);
  }
  return record;
}

// One row of the table below: test says whether text is compared with the start of the id, the
// whole id or the kind, and message is the refusal shown. The views point at string literals,
// which live as long as the program.
struct Refusal {
  enum class Test { id_prefix, id_exact, kind };
  Test test;
  std::string_view text;
  std::string_view message;
};

// Settings families that belong to no window form: approved skills and
// their verifications, idempotence records of role packs, agent-program
// sessions, phone pairing and relay secrets, the app lock, and the records
// runs and start-up keep for themselves.
constexpr std::string_view kManaged = "This record is managed by the application";
// Rows are tried from top to bottom and the first hit gives the message. A family that can be
// recognised by its id or by its kind needs a row for each, as skill-verified has.
constexpr Refusal kOwnedElsewhere[] = {
    {Refusal::Test::id_prefix, "skill-proposal:", "Skills are approved in the Proposals window or by a role pack"},
    {Refusal::Test::id_prefix, "skill-verified:", kManaged},
    {Refusal::Test::kind, "skill-verified", kManaged},
    {Refusal::Test::id_prefix, "role-pack-operation:", kManaged},
    {Refusal::Test::id_prefix, "cli-session:", kManaged},
    {Refusal::Test::id_exact, "mobile-access", "Use the phone access settings"},
    {Refusal::Test::id_exact, "mobile-devices", "Use the phone access settings"},
    {Refusal::Test::id_exact, "mobile-relay", "Use the phone access settings"},
    {Refusal::Test::id_exact, "app-lock", "Use the app lock setting"},
    {Refusal::Test::id_prefix, "browser-used:", kManaged},
    {Refusal::Test::id_prefix, "agent-inbox:", kManaged},
    {Refusal::Test::id_prefix, "migration:", kManaged},
    {Refusal::Test::id_exact, "local-preferences", kManaged},
    {Refusal::Test::id_exact, "seed-complete", kManaged},
    {Refusal::Test::id_exact, "placeholder-accounts-dropped", kManaged},
    {Refusal::Test::id_exact, "startup-times", kManaged},
};

// Runs the checks tied to particular ids first and the general refusal last, on the very record
// that will be written, including a restored token.
Result<json> write_settings(store::WorkspaceStore& store, const json& value) {
  const std::string id = json_text(value, "id");
  if (id.starts_with("api-key:")) return fail("Use the connection form for API keys");
  if (id == "automatic-backups") {
    // The parsed settings are dropped; parsing serves as validation, and the record is written in
    // the form it was sent.
    VELMAR_TRY_VOID(health::parse_backup_settings(value));
  }
  if (id == "routing") VELMAR_TRY_VOID(requests::check_routing_settings(store, value));
  json record = value;
  if (id == "kivomail-link" || id == "kivomail-ideas") {
    // The token has to be restored before validation. Otherwise the validators would judge the
    // word "saved" or an empty token instead of the one that will be stored.
    VELMAR_TRY(restored, with_restored_token(store, value));
    record = std::move(*restored);
    VELMAR_TRY(valid, id == "kivomail-link" ? dashboard::validate_kivomail_link_settings(record) : organiser::validate_shared_ideas_settings(record));
  }
  if (auto refused = settings_refusal(record)) return fail(*refused);
  VELMAR_TRY_VOID(store::write_entity(store, EntityKind::settings, record));
  return json(true);
}

}  // namespace

// Returns the message of the first rule that matches, so order matters when a record fits several;
// nullopt means the window may write it. Many rules look at both id and kind, so either is enough:
// a record of kind "account-limit" is refused whatever its id, and so is an id beginning
// "account-limit:" whatever its kind.
std::optional<std::string> settings_refusal(const json& r) {
  const std::string id = json_text(r, "id"), kind = json_text(r, "kind");
  auto say = [](std::string_view text) { return std::optional<std::string>(std::string(text)); };
  if (id.starts_with("api-key:")) return say("Use the connection form for API keys");
  if (kind == "environment-binding" || id.starts_with("environment-binding:"))
    return say("Use the reviewed environment workflow for skill and instruction bindings");
  if (id == "workspace-folder-onboarding" || id == "workspace-folder" || kind == "shared-workspace-folder")
    return say("Use the working-folder preview and confirmation workflow");
  if (id.starts_with("account-observation:") || kind == "account-observation")
    return say("Account observations are managed by the official metadata refresh");
  if (localtools::is_tool_install_record(r)) return say("Program installation requires its own reviewed preview and confirmation");
  if (teams::is_team_run_record(r)) return say("Team executions require their own scope preview and confirmation");
  if (kind == "account-limit" || id.starts_with("account-limit:")) return say("Account limits come from the provider");
  if (schedules::is_schedule_record(r)) return say("Use the schedule workflow");
  if (workflows::is_workflow_record(r)) return say("Use the Workflows screen");
  if (store::is_project_card_record(r)) return say("Use the project card");
  if (schedules::is_schedule_proposal_record(r)) return say("Use the confirmation card in the chat");
  if (kind == "watch-pages" || id.starts_with("watch-pages:")) return say("Watched pages are kept by the app");
  if (id.starts_with("journal:")) return say("Use the journal window");
  if (organiser::is_todo_list_record(r)) return say("Use the Tasks window");
  if (boards::is_vision_board_record(r)) return say("Use the Vision board window");
  if (id == "files-root" || id == "files-folders") return say("Use the Files window");
  if (kind == "agent-plan" || id.starts_with("agent-plan:")) return say("Use the plan window");
  if (publishing::is_publish_channel_record(r)) return say("Use the publishing workflow");
  if (promotion::is_promotion_account_record(r)) return say("Use the service authorization workflow");
  if (id.starts_with("promotion-media:")) return say("Use the media library permission setting");
  if (id == "agent-folders") return say("Use the folders for agents setting");
  if (mail::is_connection_record(r)) return say("Use the reviewed service connection workflow");
  // The table is reached only when no rule above has matched. An exact row needs the whole id:
  // "app-lock" is refused by its row, while "app-lock-2" does not match it.
  for (const Refusal& rule : kOwnedElsewhere) {
    const bool hit = rule.test == Refusal::Test::id_prefix  ? id.starts_with(rule.text)
                     : rule.test == Refusal::Test::id_exact ? id == rule.text
                                                            : kind == rule.text;
    if (hit) return say(rule.message);
  }
  return std::nullopt;
}

bool is_valid_project_icon(const json& icon) {
  // A project without an icon arrives here as null and is valid.
  if (!icon.is_string()) return true;
  const auto& text = icon.get_ref<const std::string&>();
  // Anything that is not a data URL is taken as a short icon name of at most 40 bytes; empty text
  // passes too.
  if (text.size() < 5 || !text.starts_with("data:")) return text.size() <= 40;
  // 22 is the length of "data:image/png;base64,", the shortest accepted prefix. The upper bound is
  // on the encoded text: 1,500,000 base64 characters hold roughly 1,125,000 bytes of picture.
  return text.size() >= 22 && text.size() <= 1'500'000 && has_image_prefix(text);
}

// Decides who owns each member: the 13 in kReset come from the store or from their reset values,
// never from the window, and everything else comes from what was sent. Renaming an account
// therefore keeps its status and models, while changing its endpoint sets the status to
// "not-configured" and empties the models.
json merge_account_metadata(const std::optional<json>& stored, const json& sent) {
  static constexpr std::array<std::string_view, 6> kBinding = {"method", "provider", "profile",
                                                               "executable", "endpoint", "execution"};
  static const std::array<std::pair<std::string_view, json>, 13> kReset = {{
      {"status", "not-configured"},
      {"checkScope", nullptr},
      {"lastSuccess", nullptr},
      {"diagnostics", "Configuration changed. Check connection."},
      {"capabilities", json::array()},
      {"models", json::array()},
      {"extraModels", json::array()},
      {"verifiedIdentityGroup", nullptr},
      {"verifiedIdentityBinding", nullptr},
      {"duplicateOf", nullptr},
      {"identityEmail", nullptr},
      {"identityEmailObservedAt", nullptr},
      {"identityEmailConfiguration", nullptr},
  }};
  json result = sent;
  bool same = stored.has_value();
  if (same) {
    // All six members must be equal for the metadata to stay, because it was observed for that
    // binding. A member missing on both sides reads as null twice and counts as unchanged.
    for (auto key : kBinding) same = same && member(*stored, key) == member(sent, key);
  }
  // Runs in both cases, so a status sent by the window is overwritten even when the binding is the
  // same. A new account has nothing stored and gets the reset values.
  for (const auto& [key, reset] : kReset) result[std::string(key)] = same ? member(*stored, key) : reset;
  return result;
}

Result<json> write_entity_from_ui(store::WorkspaceStore& store, const json& request) {
  const json& kind = member(request, "kind");
  if (!kind.is_string()) return fail("Missing entity type");
  const std::string& name = kind.get_ref<const std::string&>();
  // The list of kinds the window may write. The dispatch below relies on it: the last return
  // handles accounts without testing the name, so a kind added here needs its own branch.
  if (name != "agents" && name != "memory" && name != "accounts" && name != "projects" && name != "settings")
    return fail("This record is managed by the application");
  const json& value = member(request, "value");
  if (name == "agents" || name == "projects") {
    VELMAR_TRY_VOID(check_name(value));
    if (name == "agents") return write_agent(store, value);
    if (!is_valid_project_icon(member(value, "icon")))
      return fail("The project icon must be a PNG, JPEG, GIF or WebP picture up to 1 MB");
    return write_and_answer(store, EntityKind::projects, value);
  }
  if (name == "memory") return write_memory(store, value);
  if (name == "settings") return write_settings(store, value);
  return write_account(store, value);
}

}  // namespace velmar::imports
