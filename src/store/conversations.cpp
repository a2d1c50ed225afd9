/*
 * Stores chats as sealed JSON in SQLite and reads them back as combined documents: the header from
 * `conversations`, the user's own settings from `organization`, and the texts from `messages`.
 * Reads start with the header, add the organisation record or its defaults, then step through
 * message rows one at a time. Writes that touch several tables run in a savepoint or an immediate
 * transaction, so that rows and search index change together or not at all. The savepoint
 * functions can run inside a caller's transaction, while deleting and updating settings open their
 * own and so must be called outside one.
 */
#include "store/conversations.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/json_members.h"
#include "base/date_time.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/record_deletion.h"
#include "store/search_index.h"

namespace velmar::store {

// A summary that is no object, or has no numeric `at`, counts as 0.0 and so lands after those with
// a positive time. With times 5, missing, 9 the order becomes 9, 5, missing.
void sort_conversations_newest_first(std::vector<nlohmann::json>& summaries) {
  const auto at = [](const nlohmann::json& summary) {
    if (!summary.is_object()) return 0.0;
    auto it = summary.find("at");
    return it != summary.end() && it->is_number() ? it->get<double>() : 0.0;
  };
  std::stable_sort(summaries.begin(), summaries.end(), [&](const nlohmann::json& a, const nlohmann::json& b) {
    // A plain `>` would not give a consistent order if a NaN turned up, which std::stable_sort
    // requires. The total order places NaN too.
    return std::strong_order(at(a), at(b)) == std::strong_ordering::greater;
  });
}


using nlohmann::json;

namespace {

// Absent, of another type and empty all come back as "", so callers that must tell them apart have
// to look at the member themselves.
std::string string_member(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Opens the row's payload itself rather than through decode_entity_payload, and treats a missing
// row as an error, where read_conversation_payload returns nullopt.
Result<json> read_header_direct(WorkspaceStore& store, std::string_view conversation_id) {
  auto statement = store.prepare("SELECT payload FROM conversations WHERE id=?1");
  if (!statement || !statement->bind_text(1, conversation_id)) return store_failure();
  VELMAR_TRY(row, statement->step());
  if (!*row) return store_failure();  // a missing conversation reads as the store failure
  return open_json_value(statement->column_blob_view(0));
}

// Only the boolean true counts: 1 or "true" leaves the entry unpinned.
bool is_pinned(const json& entry) {
  if (!entry.is_object()) return false;
  auto org = entry.find("organization");
  if (org == entry.end() || !org->is_object()) return false;
  auto pinned = org->find("pinned");
  return pinned != org->end() && pinned->is_boolean() && pinned->get<bool>();
}

// The limit is in bytes of UTF-8, not characters: under a limit of 500, 250 two-byte letters fit
// and 251 do not.
bool bytes_at_most(const json& value, size_t limit) {
  return value.is_string() && value.get_ref<const std::string&>().size() <= limit;
}

// Checks the changes before a transaction is opened. One bad or unknown key refuses the whole set,
// so a partly valid request changes nothing. The caller has already ruled out values that are no
// object and empty ones.
bool valid_changes(const json& changes) {
  for (const auto& [key, value] : changes.items()) {
    if (key == "tags") {
      if (!value.is_array() || value.size() > 50) return false;
      for (const auto& tag : value)
        if (!tag.is_string()) return false;
    } else if (key == "title") {
      if (!bytes_at_most(value, 500)) return false;
    } else if (key == "pinned" || key == "archived") {
      if (!value.is_boolean()) return false;
    } else if (key == "projectId") {
      if (!value.is_string()) return false;
    } else if (key == "chatChoice") {
      // Null is a legal choice: the merge in update_conversation_organization then stores null
      // under the key instead of removing it.
      if (value.is_null()) continue;
      if (!value.is_object() || value.size() > 3) return false;
      // Each of these may be left out, but one that is present must be a string: an explicit null
      // fails bytes_at_most.
      for (const char* field : {"accountId", "model", "effort"}) {
        auto it = value.find(field);
        if (it != value.end() && !bytes_at_most(*it, 200)) return false;
      }
      // The loop above has only bounded the length; this holds the effort to the fixed set of
      // words.
      if (!is_valid_effort(json_member_or_null(value, "effort"))) return false;
    } else {
      // Refusing unknown keys matters because the merge copies each key it is given into the
      // stored record.
      return false;
    }
  }
  return true;
}

}  // namespace

// ---- Messages -----------------------------------------------------------------

double json_timestamp_secs(const json& value) {
  // A number is returned in whatever unit it was stored; list_conversation_summaries does its own
  // scaling of large values.
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    if (auto secs = parse_rfc3339_seconds(value.get_ref<const std::string&>())) return static_cast<double>(*secs);
  }
  // Unreadable text gives 0 as well, so such a conversation sorts among the oldest instead of
  // failing the whole list.
  return 0;
}

// Callers must tell three outcomes apart: an error, an empty optional once the rows run out, and a
// message. The blob view is only good until the statement steps again, so the payload is opened
// here, before returning.
Result<std::optional<json>> next_message_payload_row(Statement& statement) {
  VELMAR_TRY(row, statement.step());
  if (!*row) return std::optional<json>();
  VELMAR_TRY(message, open_json_value(statement.column_blob_view(0)));
  return std::optional<json>(std::move(*message));
}

// The row and its index entry are written under one savepoint, which nests in a caller's open
// transaction; without one, the release commits.
Result<std::string> append_chat_message(WorkspaceStore& store, std::string_view conversation_id,
                                        std::string_view role, std::string_view text, const json& metadata) {
  std::string id = new_uuid();
  json message{{"id", id},           {"sourceId", id},
               {"parentId", nullptr}, {"role", std::string(role)},
               {"text", std::string(text)}, {"timestamp", unix_now_secs()},
               {"metadata", metadata}};
  if (!store.exec("SAVEPOINT append_message")) return store_failure();
  auto body = [&]() -> Result<void> {
    VELMAR_TRY(sealed, seal_json_value(message));
    {
      // The position is worked out inside the insert itself: an empty conversation gives -1 + 1 =
      // 0, and one whose highest position is 4 gives 5. Gaps are not filled.
      auto insert = store.prepare(
          "INSERT INTO messages(id,conversation_id,position,payload) VALUES(?1,?2,(SELECT "
          "coalesce(max(position),-1)+1 FROM messages WHERE conversation_id=?2),?3)");
      if (!insert || !insert->bind_text(1, id) || !insert->bind_text(2, conversation_id) ||
          !insert->bind_blob(3, *sealed) || !insert->run())
        return store_failure();
    }
    // last_insert_rowid() must be read right after the message insert, since a later insert on
    // this connection would change it. It is evaluated as an argument, before index_message runs.
    VELMAR_TRY_VOID(index_message(store, store.connection.last_insert_rowid(), conversation_id, text));
    // Released inside the body so that a failed release also reaches the rollback below.
    if (!store.exec("RELEASE append_message")) return store_failure();
    return {};
  };
  if (auto done = body(); !done) {
    // ROLLBACK TO undoes the work but leaves the savepoint open, hence the RELEASE after it. The
    // body's own error is passed on only if this cleanup works.
    if (!store.exec("ROLLBACK TO append_message; RELEASE append_message")) return store_failure();
    return std::unexpected(done.error());
  }
  return id;
}

Result<json> read_conversation_header(WorkspaceStore& store, std::string_view conversation_id) {
  // The header goes first because it fails for an unknown conversation, while the organisation
  // read would answer with defaults.
  VELMAR_TRY(header, read_header_direct(store, conversation_id));
  VELMAR_TRY(organization, read_conversation_organization(store, conversation_id));
  return json{{"header", std::move(*header)}, {"organization", std::move(*organization)}};
}

Result<json> load_conversation_messages(WorkspaceStore& store, std::string_view conversation_id) {
  // Starting from the header view makes an unknown id an error instead of a conversation with no
  // messages.
  auto view = read_conversation_header(store, conversation_id);
  if (!view) return view;
  // The id settles the order of messages that share a position, so repeated reads agree.
  auto statement = store.prepare("SELECT payload FROM messages WHERE conversation_id=?1 ORDER BY position,id");
  if (!statement || !statement->bind_text(1, conversation_id)) return store_failure();
  json messages = json::array();
  while (true) {
    VELMAR_TRY(next, next_message_payload_row(*statement));
    if (!next->has_value()) break;
    messages.push_back(std::move(**next));
  }
  (*view)["messages"] = std::move(messages);
  return view;
}

Result<std::optional<std::string>> first_message_title(WorkspaceStore& store, std::string_view conversation_id) {
  auto statement = store.prepare("SELECT payload FROM messages WHERE conversation_id=?1 ORDER BY position,id");
  if (!statement || !statement->bind_text(1, conversation_id)) return store_failure();
  while (true) {
    VELMAR_TRY(next, next_message_payload_row(*statement));
    if (!next->has_value()) return std::optional<std::string>();
    // A payload that is no object, or has no string role, yields "" here and is passed over.
    if (string_member(**next, "role") != "user") continue;
    if (auto title = title_from_user_text(string_member(**next, "text"))) return title;
  }
}

// Picks between the short and the full read. The short one walks back from the end and stops
// early, so a long chat is not opened in full.
Result<json> load_recent_conversation_turns(WorkspaceStore& store, std::string_view conversation_id,
                                            const std::optional<json>& full_history) {
  auto view = read_conversation_header(store, conversation_id);
  if (!view) return view;
  const json& header = (*view)["header"];
  bool native = string_member(header, "type") == "native" && header.is_object() && header["type"].is_string();
  bool has_node = header.is_object() && header.contains("currentNode") && header["currentNode"].is_string();
  // Only the presence of `full_history` counts, not its content. The full read starts over and
  // fetches the header again.
  if (!native || has_node || full_history.has_value()) return load_conversation_messages(store, conversation_id);
  // Both columns run descending, the exact mirror of the full read, so reversing the result
  // restores the same order even for equal positions.
  auto statement =
      store.prepare("SELECT payload FROM messages WHERE conversation_id=?1 ORDER BY position DESC,id DESC");
  if (!statement || !statement->bind_text(1, conversation_id)) return store_failure();
  std::vector<json> kept;
  // The limit counts kept messages, not rows read: if 12 of the newest 30 rows have other roles,
  // 18 are kept and the walk goes on.
  while (kept.size() < 20) {
    VELMAR_TRY(next, next_message_payload_row(*statement));
    if (!next->has_value()) break;
    std::string role = string_member(**next, "role");
    if (role == "user" || role == "assistant") kept.push_back(std::move(**next));
  }
  std::reverse(kept.begin(), kept.end());
  (*view)["messages"] = json(std::move(kept));
  return view;
}

// An absent conversation is a normal answer here, which reindex_conversation_title relies on to do
// nothing for it.
Result<std::optional<json>> read_conversation_payload(WorkspaceStore& store, std::string_view conversation_id) {
  auto statement = store.prepare("SELECT payload FROM conversations WHERE id=?1");
  if (!statement || !statement->bind_text(1, conversation_id)) return store_failure();
  VELMAR_TRY(row, statement->step());
  if (!*row) return std::optional<json>();
  VELMAR_TRY(header, decode_entity_payload(store, "conversations", conversation_id, statement->column_blob_view(0)));
  return std::optional<json>(std::move(*header));
}

Result<bool> conversation_exists(WorkspaceStore& store, std::string_view conversation_id) {
  auto statement = store.prepare("SELECT 1 FROM conversations WHERE id=?1");
  if (!statement || !statement->bind_text(1, conversation_id)) return store_failure();
  VELMAR_TRY(row, statement->step());
  return *row;
}

Result<int64_t> count_conversation_messages(WorkspaceStore& store, std::string_view conversation_id) {
  auto statement = store.prepare("SELECT count(*) FROM messages WHERE conversation_id=?1");
  if (!statement || !statement->bind_text(1, conversation_id)) return store_failure();
  auto row = statement->step();
  // count(*) yields a row even when nothing matches, so no row at all is a failure. An unknown
  // conversation counts as 0.
  if (!row || !*row) return store_failure();
  return statement->column_int64(0);
}

Result<json> list_conversation_summaries(WorkspaceStore& store) {
  // The rows are copied out first, so the scan is over before the loop below runs a query per
  // conversation for its organisation record.
  std::vector<std::pair<std::string, std::string>> rows;
  {
    VELMAR_TRY(statement, store.prepare("SELECT id,payload FROM conversations"));
    VELMAR_TRY_VOID(statement->for_each_row([&]() -> Result<void> {
      rows.emplace_back(statement->column_text(0), statement->column_blob(1));
      return {};
    }));
  }
  json projects = json::object();
  std::vector<json> summaries;
  for (auto& [id, payload] : rows) {
    VELMAR_TRY(header, open_json_value(payload));
    // Conversations skipped here, and archived ones below, are left out of the project counts as
    // well as the recent list.
    if (header->is_object() && header->contains("teamInternal") && (*header)["teamInternal"] == true) continue;
    std::string header_title = string_member(*header, "title");
    // The prefix is 16 bytes long, so the size test lets through just those titles that could hold
    // it, and rfind from 0 looks only at the start.
    if (header_title.size() > 15 && header_title.rfind("You are the lead", 0) == 0) continue;
    VELMAR_TRY(organization, read_conversation_organization(store, id));
    if (organization->is_object() && organization->contains("archived") && (*organization)["archived"] == true)
      continue;
    double at = json_timestamp_secs(json_member_or_null(*header, "timestamp"));
    // Values this large are taken as milliseconds: 1,700,000,000,000 becomes 1,700,000,000, while
    // 1,700,000,000 is already seconds and stays.
    if (at > 100'000'000'000.0) at /= 1000.0;
    std::string title = string_member(*organization, "title");
    // The user's title wins over the header's. "Untitled" stands in only when the header's title
    // is no string; an empty string there is kept.
    if (title.empty()) {
      json header_value = json_member_or_null(*header, "title");
      title = header_value.is_string() ? header_value.get<std::string>() : std::string("Untitled");
    }
    std::string project_id = string_member(*organization, "projectId");
    // Indexing creates a null entry for a project met for the first time, which the next line
    // fills in. Conversations without a project gather under the key "".
    json& activity = projects[project_id];
    if (activity.is_null()) activity = json{{"conversations", 0u}, {"lastActivity", 0.0}, {"lastTitle", ""}};
    activity["conversations"] = activity["conversations"].get<uint64_t>() + 1;
    // With >= a conversation at time 0 still replaces the empty starting title, and of two equal
    // times the row read later wins.
    if (at >= activity["lastActivity"].get<double>()) {
      activity["lastActivity"] = at;
      activity["lastTitle"] = title;
    }
    summaries.push_back(json{{"id", id},
                             {"title", title},
                             {"projectId", project_id},
                             {"provider", json_member_or_null(*header, "provider")},
                             {"type", json_member_or_null(*header, "type")},
                             {"agentId", json_member_or_null(*header, "agentId")},
                             {"at", at}});
  }
  sort_conversations_newest_first(summaries);
  // The check keeps resize from padding a shorter list with nulls. The project totals were
  // gathered before this cut, so they cover more than these 8.
  if (summaries.size() > 8) summaries.resize(8);
  return json{{"projects", std::move(projects)}, {"recent", json(std::move(summaries))}};
}

// Filters on the provider column, not the sealed payload, so no payload has to be opened.
Result<std::vector<std::string>> list_conversation_accounts(WorkspaceStore& store) {
  VELMAR_TRY(statement, store.prepare("SELECT DISTINCT account_id FROM conversations WHERE provider='openai'"));
  std::vector<std::string> accounts;
  VELMAR_TRY_VOID(statement->for_each_row([&]() -> Result<void> {
    accounts.push_back(statement->column_text(0));
    return {};
  }));
  return accounts;
}

Result<std::vector<std::string>> delete_conversation(WorkspaceStore& store, std::string_view conversation_id) {
  VELMAR_TRY(exists, conversation_exists(store, conversation_id));
  if (!*exists) return fail("Conversation not found");
  VELMAR_TRY(tasks, list_entities(store, "tasks"));
  std::vector<json> kept;
  for (auto& task : *tasks) {
    // A task belongs to the chat through either field, so one that merely uses it as context is
    // deleted with it and can also block the deletion.
    if (string_member(task, "conversationId") == conversation_id ||
        string_member(task, "contextConversationId") == conversation_id)
      kept.push_back(std::move(task));
  }
  for (const auto& task : kept) {
    std::string status = string_member(task, "status");
    if (is_pending_task_status(status))
      return fail("Stop or decide this chat's running work before deleting it");
  }
  // SQLite does not nest BEGIN, so this fails if the caller already has a transaction open.
  if (!store.exec("BEGIN IMMEDIATE")) return store_failure();
  auto body = [&]() -> Result<void> {
    // Read while they are there: their rows are their rows in the index.
    VELMAR_TRY(message_rows, conversation_message_rows(store, {std::string(conversation_id)}));
    for (const char* sql : {"DELETE FROM messages WHERE conversation_id=?1", "DELETE FROM organization WHERE conversation_id=?1",
                            "DELETE FROM source_records WHERE conversation_id=?1", "DELETE FROM conversations WHERE id=?1"}) {
      auto statement = store.prepare(sql);
      if (!statement || !statement->bind_text(1, conversation_id) || !statement->run()) return store_failure();
    }
    VELMAR_TRY_VOID(reindex_conversations(store, {std::string(conversation_id)}, *message_rows));
    for (const auto& task : kept) {
      std::string task_id = string_member(task, "id");
      // An approval is stored under the id of its task, so one id clears both tables.
      for (const char* sql : {"DELETE FROM tasks WHERE id=?1", "DELETE FROM approvals WHERE id=?1"}) {
        auto statement = store.prepare(sql);
        if (!statement || !statement->bind_text(1, task_id) || !statement->run()) return store_failure();
      }
      if (auto removed = remove_search_slot(store, "tasks:" + task_id, "tasks"); !removed) return removed;
    }
    if (!store.exec("COMMIT")) return store_failure();
    return {};
  };
  if (auto done = body(); !done) {
    // SQLite may have ended the transaction itself after some errors, and a ROLLBACK would then
    // fail; autocommit tells whether one is still open. Whatever went wrong inside, the caller
    // sees the store failure.
    if (!store.connection.autocommit()) (void)store.exec("ROLLBACK");
    return store_failure();
  }
  // Gathered only after the commit, so a caller never gets ids of tasks that are still stored.
  // Tasks without a string id are not reported.
  std::vector<std::string> ids;
  for (const auto& task : kept)
    if (task.is_object() && task.contains("id") && task["id"].is_string()) ids.push_back(task["id"].get<std::string>());
  return ids;
}

// Account and project are checked before anything is written. An empty project id means no project
// and skips the lookup.
Result<std::string> create_native_chat(WorkspaceStore& store, std::string_view account_id, std::string_view agent_id,
                                       std::string_view project_id) {
  VELMAR_TRY(account, read_entity(store, "accounts", account_id));
  if (!account->has_value()) return fail("Account not found");
  if (!project_id.empty()) {
    VELMAR_TRY(project, read_entity(store, "projects", project_id));
    if (!project->has_value()) return fail("Unknown project");
  }
  std::string id = new_uuid();
  json provider = json_member_or_null(**account, "provider");
  json header{{"id", id},
              {"title", "New conversation"},
              {"accountId", std::string(account_id)},
              {"provider", provider},
              {"agentId", std::string(agent_id)},
              {"timestamp", unix_now_secs()},
              {"type", "native"}};
  // Keeps the header row and its organisation record together: if the second write fails, the
  // first is undone too.
  if (!store.exec("SAVEPOINT native_chat")) return store_failure();
  auto body = [&]() -> Result<void> {
    // The column needs text, so a provider that is no string is stored there as "unknown", while
    // the header payload keeps the account's value as it is.
    std::string provider_text = provider.is_string() ? provider.get<std::string>() : std::string("unknown");
    VELMAR_TRY(sealed, seal_json_value(header));
    {
      auto insert = store.prepare("INSERT INTO conversations(id,account_id,provider,payload) VALUES(?1,?2,?3,?4)");
      if (!insert || !insert->bind_text(1, id) || !insert->bind_text(2, account_id) ||
          !insert->bind_text(3, provider_text) || !insert->bind_blob(4, *sealed) || !insert->run())
        return store_failure();
    }
    json organization = default_conversation_organization();
    organization["projectId"] = std::string(project_id);
    if (auto written = write_conversation_organization(store, id, organization); !written) return written;
    if (!store.exec("RELEASE native_chat")) return store_failure();
    return {};
  };
  if (auto done = body(); !done) {
    if (!store.exec("ROLLBACK TO native_chat; RELEASE native_chat")) return store_failure();
    return std::unexpected(done.error());
  }
  return id;
}

// ---- Organisation ---------------------------------------------------------------

json default_conversation_organization() {
  return json{{"archived", false}, {"pinned", false}, {"projectId", ""}, {"tags", json::array()}, {"title", ""}};
}

// Defaults also come back for an unknown conversation, so callers that care must check that it
// exists, as update_conversation_organization does.
Result<json> read_conversation_organization(WorkspaceStore& store, std::string_view conversation_id) {
  auto statement = store.prepare("SELECT payload FROM organization WHERE conversation_id=?1");
  if (!statement || !statement->bind_text(1, conversation_id)) return store_failure();
  VELMAR_TRY(row, statement->step());
  if (!*row) return default_conversation_organization();
  return decode_entity_payload(store, "organization", conversation_id, statement->column_blob_view(0));
}

// The comparison is exact, so "High" is refused.
bool is_valid_effort(const json& value) {
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.empty() || text == "low" || text == "medium" || text == "high" || text == "xhigh" || text == "max" ||
         text == "ultra";
}

// Replaces the whole stored payload, so callers must pass a complete record, not just the changed
// members. An empty, absent or non-string projectId skips the project check.
Result<void> write_conversation_organization(WorkspaceStore& store, std::string_view conversation_id,
                                             const json& record) {
  std::string project_id = string_member(record, "projectId");
  if (!project_id.empty()) {
    VELMAR_TRY(project, read_entity(store, "projects", project_id));
    if (!project->has_value()) return fail("Unknown project");
  }
  VELMAR_TRY(sealed, seal_json_value(record));
  auto upsert = store.prepare(
      "INSERT INTO organization(conversation_id,payload) VALUES(?1,?2) ON CONFLICT(conversation_id) DO UPDATE SET "
      "payload=excluded.payload");
  if (!upsert || !upsert->bind_text(1, conversation_id) || !upsert->bind_blob(2, *sealed) || !upsert->run())
    return store_failure();
  return {};
}

// Tags go in as JSON text: titles "Trip" and "Rome" with tags a and b give Trip Rome ["a","b"]. A
// record without tags contributes the word null, and an empty title still leaves its space.
std::string conversation_index_text(const json& header, const json& organization) {
  std::string tags = "null";
  if (organization.is_object() && organization.contains("tags")) tags = organization["tags"].dump();
  return string_member(header, "title") + " " + string_member(organization, "title") + " " + tags;
}

Result<void> reindex_conversation_title(WorkspaceStore& store, std::string_view conversation_id) {
  VELMAR_TRY(header, read_conversation_payload(store, conversation_id));
  // A conversation that is gone counts as success, and its index row is left untouched.
  if (!header->has_value()) return {};
  VELMAR_TRY(organization, read_conversation_organization(store, conversation_id));
  return replace_search_slot(store, conversation_id, "conversation", conversation_index_text(**header, *organization));
}

// Checks the request, then reads, merges, writes and reindexes under one write lock, so that no
// other writer can slip in between the read and the write.
Result<json> update_conversation_organization(WorkspaceStore& store, std::string_view conversation_id,
                                              const json& changes) {
  if (!changes.is_object()) return fail("Invalid conversation changes");
  if (changes.empty()) return fail("No conversation changes supplied");
  if (!valid_changes(changes)) return fail("Invalid conversation changes");
  // IMMEDIATE: the write lock up front, so a tool server writing meanwhile
  // makes this wait (busy timeout) instead of failing at the first write.
  if (!store.exec("BEGIN IMMEDIATE")) return store_failure();
  auto body = [&]() -> Result<json> {
    VELMAR_TRY(exists, conversation_exists(store, conversation_id));
    if (!*exists) return fail("Conversation not found");
    auto current = read_conversation_organization(store, conversation_id);
    if (!current) return current;
    // The merge below assigns by key, which throws on a value such as an array or a string.
    if (!current->is_object()) return fail("Invalid saved conversation settings");
    json merged = *current;
    // The merge is shallow: new tags ["b"] over stored ["a"] leave ["b"], and a new chatChoice
    // replaces the old one whole. Keys not named keep their values.
    for (const auto& [key, value] : changes.items()) merged[key] = value;
    VELMAR_TRY_VOID(write_conversation_organization(store, conversation_id, merged));
    // Must come after the write, since it reads the stored record back to build the index text.
    VELMAR_TRY_VOID(reindex_conversation_title(store, conversation_id));
    if (!store.exec("COMMIT")) return store_failure();
    return merged;
  };
  auto result = body();
  // Also covers a commit that failed and left the transaction open. The rollback's own outcome is
  // ignored so the first error reaches the caller.
  if (!result && !store.connection.autocommit()) (void)store.exec("ROLLBACK");
  return result;
}

// ---- List order ---------------------------------------------------------------

bool pinned_first_order(const json& a, const json& b) { return is_pinned(a) && !is_pinned(b); }

// Two pinned or two unpinned entries compare as equal, so each group keeps its order: a, b pinned,
// c, d pinned becomes b, d, a, c.
void sort_pinned_first(std::vector<json>& entries) {
  std::stable_sort(entries.begin(), entries.end(), pinned_first_order);
}

// The caller keeps `position` between calls and starts it at 0 to see the whole list. With items
// x, y, z and y left out, the first call returns x and sets 1, the second returns z and sets 3,
// the third returns nullopt.
std::optional<std::string> next_unseen_item_id(const json& search_result, size_t& position,
                                               const std::vector<std::string>& leave_out) {
  // The contains test must come first, because indexing a const object by a missing key is
  // undefined in nlohmann::json.
  if (!search_result.is_object() || !search_result.contains("items") || !search_result["items"].is_array())
    return std::nullopt;
  const json& items = search_result["items"];
  while (position < items.size()) {
    // Advancing before the checks means a skipped item is used up too, so the loop cannot stall on
    // it and later calls do not look at it again.
    const json& item = items[position++];
    if (!item.is_object()) continue;
    auto id = item.find("id");
    if (id == item.end() || !id->is_string()) continue;
    const std::string& text = id->get_ref<const std::string&>();
    if (std::find(leave_out.begin(), leave_out.end(), text) != leave_out.end()) continue;
    return text;
  }
  return std::nullopt;
}

}  // namespace velmar::store
