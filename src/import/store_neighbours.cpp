/*
 * Deletes workspace records together with the references to them, exports one conversation as
 * JSON, and pages through or re-files the staged rows of an import. Payloads are stored sealed, so
 * SQL can select rows by key only; code that looks for a reference opens each payload, edits the
 * JSON and seals it again. A deletion first checks the kind, the record and, except for memory
 * notes, the pending tasks, then clears references and deletes the row inside one transaction.
 * Re-filing a staged row has its own transaction, while exporting and paging only read. The first
 * failing step ends the operation and its error goes back through Result.
 */
#include "import/store_neighbours.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "import/json_members.h"
#include "store/conversations.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/search_index.h"
#include "store/sqlite.h"

namespace velmar::imports {

namespace fs = std::filesystem;
using nlohmann::json;
using store::EntityKind;

namespace {

// The type test must come first: get_ref throws on a value that is not a string. A null, a number
// or an object therefore simply compares unequal, which lets callers pass optional fields without
// checking them.
bool text_equals(const json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// The SQL must take the id as ?1 and nothing else. The id is bound rather than spliced into the
// text, so quotes in it cannot change the statement.
Result<void> run_with_id(store::WorkspaceStore& store, std::string_view sql, std::string_view id) {
  auto statement = store.prepare(sql);
  if (!statement || !statement->bind_text(1, id) || !statement->run()) return store::store_failure();
  return {};
}

// Every (key, payload) of a two-column SELECT, read whole before any write.
Result<std::vector<std::pair<std::string, json>>> read_sealed_rows(store::WorkspaceStore& store, std::string_view sql) {
  auto statement = store.prepare(sql);
  if (!statement) return store::store_failure();
  std::vector<std::pair<std::string, json>> rows;
  while (true) {
    // A step has three outcomes: an error, false once the rows have run out, or true with a row to
    // read.
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // The view points into the current row, so the payload is opened into a JSON value of its own
    // before the next step moves on.
    auto payload = store::open_json_value(statement->column_blob_view(1));
    if (!payload) return std::unexpected(payload.error());
    rows.emplace_back(statement->column_text(0), std::move(*payload));
  }
  return rows;
}

// The SQL must take the key as ?1 and the sealed payload as ?2. Sealing comes first, so a document
// that cannot be sealed fails before any statement is prepared.
Result<void> update_sealed(store::WorkspaceStore& store, std::string_view sql, const std::string& key, const json& doc) {
  auto sealed = store::seal_json_value(doc);
  if (!sealed) return std::unexpected(sealed.error());
  auto statement = store.prepare(sql);
  if (!statement || !statement->bind_text(1, key) || !statement->bind_blob(2, *sealed) || !statement->run())
    return store::store_failure();
  return {};
}

// The array without the strings equal to id; nullopt when none matched.
std::optional<json> without_text(const json& array, std::string_view id) {
  // Nullopt tells the caller that there is nothing to write back. Removing "a" from ["a","b","a"]
  // gives ["b"], as duplicates go too; removing "c" gives nullopt, as does a value that is not an
  // array. Entries that are not strings are kept.
  if (!array.is_array()) return std::nullopt;
  json kept = json::array();
  bool hit = false;
  for (const json& entry : array) {
    if (text_equals(entry, id)) hit = true;
    else kept.push_back(entry);
  }
  return hit ? std::optional<json>(std::move(kept)) : std::nullopt;
}

// Any other status, including one that is missing or not a string, counts as not pending and does
// not block a deletion.
bool is_pending(const json& task) {
  const json& status = member(task, "status");
  return text_equals(status, "queued") || text_equals(status, "running") || text_equals(status, "waiting-approval") ||
         text_equals(status, "preparing-attachments");
}

// Works in three stages: clear the id from conversations (agent) or organization rows (project),
// clear it from the agents' records, then delete the row and its search slot. Must run inside the
// caller's transaction, since a failure midway returns with earlier updates already made.
Result<void> remove_agent_or_project(store::WorkspaceStore& store, std::string_view kind, std::string_view id) {
  const bool agent = kind == "agents";
  if (agent) {
    auto rows = read_sealed_rows(store, "SELECT id,payload FROM conversations");
    if (!rows) return std::unexpected(rows.error());
    for (auto& [key, doc] : *rows) {
      // Only rows that name the id are sealed and written again; the others stay untouched.
      if (!text_equals(member(doc, "agentId"), id)) continue;
      doc["agentId"] = nullptr;
      if (auto done = update_sealed(store, "UPDATE conversations SET payload=?2 WHERE id=?1", key, doc); !done)
        return done;
    }
  } else {
    auto rows = read_sealed_rows(store, "SELECT conversation_id,payload FROM organization");
    if (!rows) return std::unexpected(rows.error());
    for (auto& [key, doc] : *rows) {
      if (!text_equals(member(doc, "projectId"), id)) continue;
      // An organization row is detached with an empty string, whereas a conversation's agentId
      // above becomes null.
      doc["projectId"] = "";
      if (auto done = update_sealed(store, "UPDATE organization SET payload=?2 WHERE conversation_id=?1", key, doc);
          !done)
        return done;
    }
  }
  auto agents = store::list_entities(store, EntityKind::agents);
  if (!agents) return std::unexpected(agents.error());
  for (json& record : *agents) {
    if (!record.is_object()) continue;
    bool changed = false;
    if (agent) {
      // The list and the changed flag are set together, and only if the id was found, so an agent
      // with no such reference is not rewritten.
      if (auto kept = without_text(member(record, "juniors"), id)) record["juniors"] = std::move(*kept), changed = true;
      if (text_equals(member(record, "advisorId"), id)) record["advisorId"] = "", changed = true;
    } else if (auto kept = without_text(member(record, "projects"), id)) {
      record["projects"] = std::move(*kept);
      changed = true;
    }
    if (changed) {
      if (auto written = store::write_entity(store, EntityKind::agents, record); !written) return written;
    }
  }
  // A table name cannot be a bound parameter, so one of two fixed statements is chosen. The loop
  // above may have rewritten the deleted agent's own record if it named itself; this delete comes
  // after it.
  if (auto deleted = run_with_id(store, agent ? "DELETE FROM agents WHERE id=?1" : "DELETE FROM projects WHERE id=?1", id);
      !deleted)
    return deleted;
  // The slot's key is the kind, a colon and the id: agent "a1" has "agents:a1".
  return store::remove_search_slot(store, std::string(kind) + ":" + std::string(id), kind);
}

// The id becomes a directory name, so only ASCII letters, digits, '-' and '_' pass: "acc_1" does,
// "../x" and "a/b" do not. The unsigned char keeps isalnum defined for bytes above 127, and the
// 0x80 bound keeps out letters that a locale might add.
bool plain_profile_id(std::string_view id) {
  if (id.empty()) return false;
  for (unsigned char c : id)
    if (!(std::isalnum(c) && c < 0x80) && c != '-' && c != '_') return false;
  return true;
}

// Needs the account as it was read before the deletion, because its profile field is still
// consulted after the row is gone.
Result<void> remove_account(store::WorkspaceStore& store, const json& account, std::string_view id) {
  auto agents = store::list_entities(store, EntityKind::agents);
  if (!agents) return std::unexpected(agents.error());
  for (json& record : *agents) {
    if (!record.is_object()) continue;
    bool changed = false;
    // The model is cleared along with the account it was chosen for.
    if (text_equals(member(record, "accountId"), id)) record["accountId"] = "", record["model"] = "", changed = true;
    // The array test goes through member first because operator[] on a non-const object would
    // insert a null "fallbackAccounts" into a record that lacks one.
    if (member(record, "fallbackAccounts").is_array() && !record["fallbackAccounts"].empty()) {
      if (auto kept = without_text(record["fallbackAccounts"], id))
        record["fallbackAccounts"] = std::move(*kept), changed = true;
    }
    if (changed) {
      if (auto written = store::write_entity(store, EntityKind::agents, record); !written) return written;
    }
  }
  auto settings = store::list_entities(store, EntityKind::settings);
  if (!settings) return std::unexpected(settings.error());
  for (json& record : *settings) {
    // Of the settings records, only schedules that name this account are detached.
    if (!text_equals(member(record, "kind"), "schedule") || !text_equals(member(record, "accountId"), id)) continue;
    record["accountId"] = "";
    record["model"] = "";
    if (auto written = store::write_entity(store, EntityKind::settings, record); !written) return written;
  }
  // These settings rows are keyed by prefix and account id, so account "a1" loses "api-key:a1",
  // "account-observation:a1" and "account-limit:a1".
  for (std::string_view family : {"api-key:", "account-observation:", "account-limit:"}) {
    if (auto deleted = run_with_id(store, "DELETE FROM settings WHERE id=?1", std::string(family) + std::string(id));
        !deleted)
      return deleted;
  }
  if (auto deleted = run_with_id(store, "DELETE FROM accounts WHERE id=?1", id); !deleted) return deleted;
  // The directory goes last because a transaction cannot bring back deleted files. An account
  // whose profile is "default" has no directory removed here; any other value, or none, leads to
  // the removal.
  if (!text_equals(member(account, "profile"), "default")) {
    if (!plain_profile_id(id)) return fail("Cannot remove an account with an invalid profile identifier");
    if (!store.path.has_parent_path()) return fail("Cannot locate the isolated account profile");
    std::error_code ec;
    // The error_code overload reports failure instead of throwing, and a directory that is already
    // absent counts as removed.
    fs::remove_all(store.root() / "profiles" / std::string(id), ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      return fail("Could not remove the isolated sign-in; close its CLI and retry");
  }
  return {};
}

}  // namespace

Result<json> export_conversation_document(store::WorkspaceStore& store, std::string_view conversation_id) {
  auto loaded = store::load_conversation_messages(store, conversation_id);
  if (!loaded) return std::unexpected(loaded.error());
  const json& header = member(*loaded, "header");
  const json& messages = member(*loaded, "messages");
  if (!messages.is_array()) return fail("Invalid conversation messages");
  json exported = json::array();
  for (const json& m : messages) {
    exported.push_back({{"id", member(m, "sourceId")},
                        {"parent_uuid", member(m, "parentId")},
                        {"role", member(m, "role")},
                        {"text", member(m, "text")},
                        {"timestamp", member(m, "timestamp")},
                        {"source_metadata", member(m, "metadata")}});
  }
  const json& title = member(header, "title");
  // The id is the source's own when the header has one, otherwise the stored id. A title that is
  // missing, empty or not a string becomes "Untitled conversation". The whole header also goes out
  // under "source".
  json conversation = {
      {"velmarExportVersion", 1},
      {"id", member(header, "sourceId").is_null() ? member(header, "id") : member(header, "sourceId")},
      {"title", title.is_string() && !title.get_ref<const std::string&>().empty() ? title : json("Untitled conversation")},
      {"created_at", member(header, "timestamp")},
      {"current_node", member(header, "currentNode")},
      {"messages", std::move(exported)},
      {"source", header},
      {"organization", member(*loaded, "organization")},
  };
  return json{{"format", "velmar-conversations"}, {"version", 1}, {"conversations", json::array({conversation})}};
}

Result<void> set_import_destination(store::WorkspaceStore& store, std::string_view job_id,
                                    std::string_view conversation_id, const std::optional<std::string>& project_id) {
  auto job = store::read_entity(store, EntityKind::import_jobs, job_id);
  if (!job) return std::unexpected(job.error());
  // The outer result tells a failed read from a successful one that found nothing; only the latter
  // is an unknown import.
  if (!job->has_value()) return fail("Unknown import");
  if (!text_equals(member(**job, "status"), "ready")) return fail("Only a ready import can be mapped");
  // An absent project id and an empty one both mean no project, so neither is looked up, and both
  // store null below.
  if (project_id && !project_id->empty()) {
    auto project = store::read_entity(store, EntityKind::projects, *project_id);
    if (!project) return std::unexpected(project.error());
    if (!project->has_value()) return fail("Unknown destination project");
  }
  return store::with_transaction(store, [&]() -> Result<void> {
    auto statement = store.prepare("SELECT payload FROM staged WHERE job_id=?1 AND id=?2");
    if (!statement || !statement->bind_text(1, job_id) || !statement->bind_text(2, conversation_id))
      return store::store_failure();
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return fail("Choose a conversation");
    auto payload = store::open_json_value(statement->column_blob_view(0));
    if (!payload) return std::unexpected(payload.error());
    // Ends the read before the same row is updated. The blob view must not be used after this, but
    // the opened payload is an independent value.
    statement->reset();
    (*payload)["destinationProject"] = project_id && !project_id->empty() ? json(*project_id) : json(nullptr);
    auto sealed = store::seal_json_value(*payload);
    if (!sealed) return std::unexpected(sealed.error());
    auto update = store.prepare("UPDATE staged SET payload=?1 WHERE job_id=?2 AND id=?3");
    if (!update || !update->bind_blob(1, *sealed) || !update->bind_text(2, job_id) ||
        !update->bind_text(3, conversation_id) || !update->run())
      return store::store_failure();
    return {};
  });
}

Result<json> read_staged_page(store::WorkspaceStore& store, std::string_view job_id, uint32_t offset) {
  // Ordering by id gives the offset a fixed meaning between calls: offset 40 returns the 41st to
  // 60th rows. An offset past the end gives empty samples, still with the total.
  auto statement = store.prepare("SELECT payload FROM staged WHERE job_id=?1 ORDER BY id LIMIT 20 OFFSET ?2");
  if (!statement || !statement->bind_text(1, job_id) || !statement->bind_int64(2, offset)) return store::store_failure();
  json samples = json::array();
  while (true) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto payload = store::open_json_value(statement->column_blob_view(0));
    if (!payload) return std::unexpected(payload.error());
    samples.push_back(std::move(*payload));
  }
  auto count = store.prepare("SELECT COUNT(*) FROM staged WHERE job_id=?1");
  if (!count || !count->bind_text(1, job_id)) return store::store_failure();
  auto row = count->step();
  // COUNT(*) yields one row even for a job with nothing staged, so a missing row is treated as a
  // failure, not as zero.
  if (!row || !*row) return store::store_failure();
  return json{{"samples", std::move(samples)}, {"total", count->column_int64(0)}};
}

Result<void> delete_workspace_record(store::WorkspaceStore& store, std::string_view kind, std::string_view id) {
  if (kind != "memory" && kind != "accounts" && kind != "agents" && kind != "projects")
    return fail("Only agents and projects can be deleted");
  auto record = store::read_entity(store, kind, id);
  if (!record) return std::unexpected(record.error());
  if (!record->has_value()) return fail("Record not found");
  if (kind == "memory") {
    if (auto deleted = run_with_id(store, "DELETE FROM memory WHERE id=?1", id); !deleted) return deleted;
    return store::remove_search_slot(store, "memory:" + std::string(id), "memory");
  }
  auto tasks = store::list_entities(store, EntityKind::tasks);
  if (!tasks) return std::unexpected(tasks.error());
  // Tasks refer to each kind through a different field. A single pending task that names the
  // record refuses the deletion before anything is written; tasks in other states do not block it
  // and are left as they are.
  const std::string_view field = kind == "accounts" ? "accountId" : kind == "agents" ? "agentId" : "projectId";
  for (const json& task : *tasks) {
    if (text_equals(member(task, field), id) && is_pending(task))
      return fail(kind == "accounts" ? "Finish, cancel or reject this account's pending tasks first"
                                     : "Finish, cancel or reject this record's pending tasks first");
  }
  const json stored = **record;
  // Clearing the references and deleting the row share one transaction, so a failed step does not
  // leave records detached from something that still exists.
  return store::with_transaction(store, [&]() -> Result<void> {
    if (kind == "accounts") return remove_account(store, stored, id);
    return remove_agent_or_project(store, kind, id);
  });
}

}  // namespace velmar::imports
