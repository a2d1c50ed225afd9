/*
 * Deletes a memory, account, agent or project record and clears the references that other records
 * hold to it. delete_workspace_record is the entry point: it checks the kind, that the record
 * exists and, except for memory, that no pending task uses it. For those three kinds the
 * references and the row then change in one transaction, so a failure leaves neither half done.
 * Records are edited by opening the payload, letting a callback change it and writing back only
 * what the callback reports as changed. Files on disk are removed after the commit, because a
 * rollback could not restore them.
 */
#include "store/record_deletion.h"

#include "base/text.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/data_key.h"
#include "store/entities.h"
#include "store/search_index.h"
#include "store/sqlite.h"

namespace velmar::store {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A missing member or one that is not a string never matches, so callers can pass records of any
// shape.
bool text_equals(const json& object, std::string_view key, std::string_view text) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == text;
}

// A DELETE that matches no row still succeeds. remove_account_references relies on this, since an
// account need not have a record in each settings family.
Result<void> run_with_id(WorkspaceStore& store, std::string_view sql, std::string_view id) {
  auto statement = store.prepare(sql);
  if (!statement || !statement->bind_text(1, id) || !statement->run()) return store_failure();
  return {};
}

// Every (key, sealed payload) of a two-column SELECT, read whole before the
// first write so no result set stays open under the updates.
Result<std::vector<std::pair<std::string, std::string>>> read_rows(WorkspaceStore& store, std::string_view sql) {
  auto statement = store.prepare(sql);
  if (!statement) return store_failure();
  std::vector<std::pair<std::string, std::string>> rows;
  VELMAR_TRY_VOID(
      statement->for_each_row([&] { rows.emplace_back(statement->column_text(0), statement->column_blob(1)); }));
  return rows;
}

// Opens each payload and, where `change` edits it, seals and stores it with
// `update` (?1 the key, ?2 the sealed bytes). Untouched rows keep their bytes.
template <typename F>
Result<void> rewrite_rows(WorkspaceStore& store, std::string_view select, std::string_view update, F&& change) {
  VELMAR_TRY(rows, read_rows(store, select));
  for (auto& [key, payload] : *rows) {
    // A payload that cannot be opened stops the whole run with an error. Rows already rewritten
    // are undone only if the caller holds a transaction.
    VELMAR_TRY(document, open_json_value(payload));
    if (!document->is_object() || !change(*document)) continue;
    VELMAR_TRY(sealed, seal_json_value(*document));
    auto statement = store.prepare(update);
    if (!statement || !statement->bind_text(1, key) || !statement->bind_blob(2, *sealed) || !statement->run())
      return store_failure();
  }
  return {};
}

// Replaces the array member by the array without the strings equal to id;
// false (and no change) when no element matched.
bool drop_text(json& record, std::string_view key, std::string_view id) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_array()) return false;
  json kept = json::array();
  bool hit = false;
  // The elements are moved out of the array, so it has to be assigned back even when nothing
  // matched; kept then holds the same elements in the same order. Repeats all go: ["a","b","a"]
  // without "a" becomes ["b"].
  for (json& entry : *it) {
    if (entry.is_string() && entry.get_ref<const std::string&>() == id) hit = true;
    else kept.push_back(std::move(entry));
  }
  *it = std::move(kept);
  return hit;
}

// Lists the kind and writes back each record that `change` edited.
template <typename F>
Result<void> rewrite_entities(WorkspaceStore& store, std::string_view kind, F&& change) {
  VELMAR_TRY(records, list_entities(store, kind));
  for (json& record : *records) {
    if (!record.is_object()) continue;
    // The callback edits a copy, which is written only when it answers true. A callback that
    // changes a record but answers false loses its edit.
    json edited = record;
    if (!change(edited)) continue;
    if (auto written = write_entity(store, kind, edited); !written) return written;
  }
  return {};
}

// The field names the reference to follow, such as accountId or projectId. A task whose status is
// missing or not a string does not count as pending, so it does not block the deletion.
Result<bool> has_pending_task(WorkspaceStore& store, std::string_view field, std::string_view id) {
  VELMAR_TRY(tasks, list_entities(store, "tasks"));
  for (const json& task : *tasks) {
    if (!text_equals(task, field, id)) continue;
    auto status = task.find("status");
    if (status != task.end() && status->is_string() && is_pending_task_status(status->get_ref<const std::string&>()))
      return true;
  }
  return false;
}

bool plain_profile_id(std::string_view id) { return is_plain_id(id, SIZE_MAX); }

// Writes to several tables and opens no transaction itself; delete_account wraps the call in one.
Result<void> remove_account_references(WorkspaceStore& store, std::string_view id) {
  if (auto done = rewrite_entities(store, "agents",
                                   [&](json& agent) {
                                     bool changed = false;
                                     if (text_equals(agent, "accountId", id)) {
                                       // The model is cleared together with the account, so no
                                       // agent keeps a model without an account to run it on.
                                       agent["accountId"] = "";
                                       agent["model"] = "";
                                       changed = true;
                                     }
                                     // Checked whatever the main account was, since one agent can
                                     // name the account in both places. Either match is enough to
                                     // have the record written.
                                     auto fallbacks = agent.find("fallbackAccounts");
                                     if (fallbacks != agent.end() && fallbacks->is_array() && !fallbacks->empty() &&
                                         drop_text(agent, "fallbackAccounts", id))
                                       changed = true;
                                     return changed;
                                   });
      !done)
    return done;
  if (auto done = rewrite_entities(store, "settings",
                                   [&](json& record) {
                                     // Only schedules lose their reference; settings of other
                                     // kinds pass unchanged even if they carry the same accountId.
                                     // The schedule itself stays, without an account or model.
                                     if (!text_equals(record, "kind", "schedule") || !text_equals(record, "accountId", id))
                                       return false;
                                     record["accountId"] = "";
                                     record["model"] = "";
                                     return true;
                                   });
      !done)
    return done;
  // These settings ids are a family prefix followed by the account id: account "a1" has
  // "api-key:a1", "account-observation:a1" and "account-limit:a1".
  for (std::string_view family : {"api-key:", "account-observation:", "account-limit:"}) {
    if (auto deleted = run_with_id(store, "DELETE FROM settings WHERE id=?1", std::string(family) + std::string(id));
        !deleted)
      return deleted;
  }
  return run_with_id(store, "DELETE FROM accounts WHERE id=?1", id);
}

// The isolated sign-in folder <root>/profiles/<id>; a missing one is removed.
Result<void> remove_account_profile(WorkspaceStore& store, std::string_view id) {
  if (!store.path.has_parent_path()) return fail("Cannot locate the isolated account profile");
  std::error_code ec;
  // Deletes the folder and everything below it, with the account id as the last part of the path.
  // The error_code form reports a failure instead of throwing.
  fs::remove_all(store.root() / "profiles" / std::string(id), ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return fail("Could not remove the isolated sign-in; close its CLI and retry");
  return {};
}

Result<void> delete_account(WorkspaceStore& store, const json& account, std::string_view id) {
  VELMAR_TRY(pending, has_pending_task(store, "accountId", id));
  if (*pending) return fail(std::string(kAccountPendingTasks));
  // Any profile other than the string "default", a missing one included, counts as the account's
  // own folder and is removed with it.
  const bool own_profile = !text_equals(account, "profile", "default");
  // Checked before anything changes: the id becomes a folder name.
  if (own_profile && !plain_profile_id(id)) return fail("Cannot remove an account with an invalid profile identifier");
  if (auto done = with_transaction(store, [&] { return remove_account_references(store, id); }); !done) return done;
  // After COMMIT: a failed commit must not leave the account without its
  // sign-in, and a folder left behind is only disk space.
  if (own_profile) return remove_account_profile(store, id);
  return {};
}

}  // namespace

// The comparison is exact, and a status outside this list, an unknown one included, does not block
// a deletion.
bool is_pending_task_status(std::string_view status) {
  // "cancelling" is a run still stopping: its records are still in use.
  return status == "queued" || status == "running" || status == "waiting-approval" ||
         status == "preparing-attachments" || status == "cancelling";
}

// Neither checks for pending tasks nor opens a transaction, so a direct caller has to do both, as
// delete_workspace_record does. Without a transaction, a failure midway would leave some
// references cleared and the record still there.
Result<void> remove_agent_or_project(WorkspaceStore& store, std::string_view kind, std::string_view id) {
  const bool agent = kind == "agents";
  if (!agent && kind != "projects") return fail(std::string(kOnlyAgentsAndProjects));
  if (agent) {
    // Conversations outlive their agent. The cleared value differs by table: agentId becomes null
    // here, while projectId in the organization rows becomes an empty string.
    if (auto done = rewrite_rows(store, "SELECT id,payload FROM conversations",
                                 "UPDATE conversations SET payload=?2 WHERE id=?1",
                                 [&](json& header) {
                                   if (!text_equals(header, "agentId", id)) return false;
                                   header["agentId"] = nullptr;
                                   return true;
                                 });
        !done)
      return done;
  } else {
    if (auto done = rewrite_rows(store, "SELECT conversation_id,payload FROM organization",
                                 "UPDATE organization SET payload=?2 WHERE conversation_id=?1",
                                 [&](json& organization) {
                                   if (!text_equals(organization, "projectId", id)) return false;
                                   organization["projectId"] = "";
                                   return true;
                                 });
        !done)
      return done;
  }
  if (auto done = rewrite_entities(store, "agents",
                                   [&](json& record) {
                                     // Agents refer to projects in one list, but to other agents
                                     // in two places, so both juniors and advisorId are checked
                                     // before answering. The agent being deleted may be rewritten
                                     // here as well; its row goes in the next step.
                                     if (!agent) return drop_text(record, "projects", id);
                                     bool changed = drop_text(record, "juniors", id);
                                     if (text_equals(record, "advisorId", id)) {
                                       record["advisorId"] = "";
                                       changed = true;
                                     }
                                     return changed;
                                   });
      !done)
    return done;
  // Two fixed statements, because SQLite can bind the id as a parameter but not the table name.
  if (auto deleted = run_with_id(store, agent ? "DELETE FROM agents WHERE id=?1" : "DELETE FROM projects WHERE id=?1", id);
      !deleted)
    return deleted;
  // The search entry is addressed as kind and id, for example "agents:a1". Its failure is returned
  // like the others, so the surrounding transaction rolls the deletion back.
  return remove_search_slot(store, std::string(kind) + ":" + std::string(id), kind);
}

Result<void> delete_workspace_record(WorkspaceStore& store, std::string_view kind, std::string_view id) {
  // Other kinds are refused before anything is read.
  if (kind != "memory" && kind != "accounts" && kind != "agents" && kind != "projects")
    return fail(std::string(kOnlyAgentsAndProjects));
  VELMAR_TRY(record, read_entity(store, kind, id));
  if (!record->has_value()) return fail("Record not found");
  // No references are cleared for a memory record and no tasks are checked; its row and its search
  // entry are all that goes.
  if (kind == "memory") {
    if (auto deleted = run_with_id(store, "DELETE FROM memory WHERE id=?1", id); !deleted) return deleted;
    return remove_search_slot(store, "memory:" + std::string(id), "memory");
  }
  if (kind == "accounts") return delete_account(store, **record, id);
  // A failed lookup is passed on as its own error, apart from the answer that tasks are pending.
  // Both return before the transaction starts, so nothing has changed by then.
  if (auto pending = has_pending_task(store, kind == "agents" ? "agentId" : "projectId", id); !pending)
    return std::unexpected(pending.error());
  else if (*pending) return fail(std::string(kRecordPendingTasks));
  return with_transaction(store, [&] { return remove_agent_or_project(store, kind, id); });
}

}  // namespace velmar::store
