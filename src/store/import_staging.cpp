#include "store/import_staging.h"

#include <algorithm>
#include <optional>

#include "base/json_members.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/fingerprint.h"
#include "store/message_codec.h"
#include "store/search_index.h"
#include "store/sqlite.h"

namespace velmar::store {

using nlohmann::json;

namespace {

constexpr std::string_view kInvalidStaged = "Invalid staged data";

const json* find_member(const json& object, std::string_view key) { return json_member(object, key); }

json conversation_document(const Conversation& c) {
  return json{{"id", c.id},
              {"sourceId", c.source_id},
              {"provider", c.provider},
              {"accountId", c.account_id},
              {"title", c.title},
              {"timestamp", c.timestamp},
              {"currentNode", c.current_node ? json(*c.current_node) : json(nullptr)},
              {"raw", c.raw},
              {"warnings", c.warnings}};
}

// The staged document as a Conversation; every failure is kInvalidStaged.
Result<Conversation> decode_staged_conversation(const json& document) {
  const auto invalid = [] { return fail(std::string(kInvalidStaged)); };
  Conversation c;
  for (auto [name, target] : {std::pair<const char*, std::string*>{"id", &c.id},
                              {"sourceId", &c.source_id},
                              {"provider", &c.provider},
                              {"accountId", &c.account_id},
                              {"title", &c.title}}) {
    const json* value = find_member(document, name);
    if (!value || !value->is_string()) return invalid();
    *target = value->get<std::string>();
  }
  const json* timestamp = find_member(document, "timestamp");
  const json* raw = find_member(document, "raw");
  const json* warnings = find_member(document, "warnings");
  const json* messages = find_member(document, "messages");
  if (!timestamp || !raw || !warnings || !messages || !warnings->is_array()) return invalid();
  for (const json& warning : *warnings)
    if (!warning.is_string()) return invalid();
  if (const json* node = find_member(document, "currentNode"); node && !node->is_null()) {
    if (!node->is_string()) return invalid();
    c.current_node = node->get<std::string>();
  }
  auto decoded = decode_message_list(*messages);
  if (!decoded) return invalid();
  c.timestamp = *timestamp;
  c.raw = *raw;
  c.warnings = *warnings;
  c.messages = std::move(*decoded);
  return c;
}

json conversation_header(const Conversation& c) {
  return json{{"accountId", c.account_id},
              {"currentNode", c.current_node ? json(*c.current_node) : json(nullptr)},
              {"id", c.id},
              {"provider", c.provider},
              {"sourceId", c.source_id},
              {"timestamp", c.timestamp},
              {"title", c.title},
              {"type", "imported"},
              {"warnings", c.warnings}};
}

Result<int64_t> run_changes(WorkspaceStore& store, Statement& statement) {
  if (!statement.run()) return store_failure();
  return store.connection.changes();
}

// The next staged row of the job after `last`, by id: (id, sealed payload).
Result<std::optional<std::pair<std::string, std::string>>> next_staged_row(WorkspaceStore& store,
                                                                           std::string_view job_id,
                                                                           std::string_view last) {
  auto statement = store.prepare("SELECT id,payload FROM staged WHERE job_id=?1 AND id>?2 ORDER BY id LIMIT 1");
  if (!statement || !statement->bind_text(1, job_id) || !statement->bind_text(2, last)) return store_failure();
  auto row = statement->step();
  if (!row) return store_failure();
  if (!*row) return std::optional<std::pair<std::string, std::string>>();
  return std::optional(std::pair(statement->column_text(0), statement->column_blob(1)));
}

// One incoming message of conversation `id` at `position`.
Result<void> apply_message(WorkspaceStore& store, const std::string& id, const Message& message, int64_t position,
                           ImportCommitCounts& counts, ImportIndexWork& index, uint64_t& inserted) {
  auto encoded = encode_message(message);
  if (!encoded) return fail("Invalid message");
  VELMAR_TRY(sealed, seal_json_value(*encoded));
  auto insert =
      store.prepare("INSERT OR IGNORE INTO messages(id,conversation_id,position,payload) VALUES(?1,?2,?3,?4)");
  if (!insert || !insert->bind_text(1, message.id) || !insert->bind_text(2, id) || !insert->bind_int64(3, position) ||
      !insert->bind_blob(4, *sealed))
    return store_failure();
  VELMAR_TRY(changed, run_changes(store, *insert));
  if (*changed > 0) {
    ++inserted;
    index.pending.emplace_back(id, message.text);
    return {};
  }
  auto lookup = store.prepare("SELECT payload FROM messages WHERE id=?1 AND conversation_id=?2");
  if (!lookup || !lookup->bind_text(1, message.id) || !lookup->bind_text(2, id)) return store_failure();
  auto row = lookup->step();
  if (!row) return store_failure();
  if (!*row) {
    // The id is stored under another conversation: reported, not dropped silently.
    ++counts.conflicts;
    return {};
  }
  VELMAR_TRY(stored, open_json_value(lookup->column_blob_view(0)));
  lookup->reset();
  const json* stored_text_value = find_member(*stored, "text");
  const std::string stored_text = stored_text_value && stored_text_value->is_string() ? stored_text_value->get<std::string>() : "";
  const std::string& incoming = message.text;
  if (stored_text == incoming) return {};
  const json* stored_role = find_member(*stored, "role");
  const bool same_role = stored_role && *stored_role == json(message.role);
  if (!same_role || incoming.size() < stored_text.size() || !incoming.starts_with(stored_text)) {
    ++counts.conflicts;
    return {};
  }
  json extended = std::move(*stored);
  extended["text"] = incoming;
  VELMAR_TRY(resealed, seal_json_value(extended));
  auto update = store.prepare("UPDATE messages SET payload=?3 WHERE id=?1 AND conversation_id=?2");
  if (!update || !update->bind_text(1, message.id) || !update->bind_text(2, id) || !update->bind_blob(3, *resealed) ||
      !update->run())
    return store_failure();
  index.pending.emplace_back(id, incoming);
  ++counts.updated_messages;
  if (std::find(index.reindex.begin(), index.reindex.end(), id) == index.reindex.end()) index.reindex.push_back(id);
  return {};
}

Result<void> apply_conversation(WorkspaceStore& store, const Conversation& c, const std::optional<std::string>& own,
                                std::string_view destination, ImportCommitCounts& counts, ImportIndexWork& index) {
  VELMAR_TRY(hash, source_record_hash(c.id, c.raw));
  VELMAR_TRY(sealed_raw, seal_json_value(c.raw));
  auto source = store.prepare("INSERT OR IGNORE INTO source_records(hash,conversation_id,payload) VALUES(?1,?2,?3)");
  if (!source || !source->bind_text(1, *hash) || !source->bind_text(2, c.id) || !source->bind_blob(3, *sealed_raw) ||
      !source->run())
    return store_failure();

  const json header = conversation_header(c);
  VELMAR_TRY(sealed_header, seal_json_value(header));
  auto insert = store.prepare("INSERT OR IGNORE INTO conversations(id,account_id,provider,payload) VALUES(?1,?2,?3,?4)");
  if (!insert || !insert->bind_text(1, c.id) || !insert->bind_text(2, c.account_id) ||
      !insert->bind_text(3, c.provider) || !insert->bind_blob(4, *sealed_header))
    return store_failure();
  VELMAR_TRY(changed, run_changes(store, *insert));
  const bool is_new = *changed > 0;
  counts.new_conversations += is_new ? 1 : 0;

  uint64_t inserted = 0;
  for (size_t i = 0; i < c.messages.size(); ++i) {
    if (auto done = apply_message(store, c.id, c.messages[i], static_cast<int64_t>(i), counts, index, inserted); !done)
      return done;
  }
  if (is_new || inserted > 0) {
    index.reindex.push_back(c.id);
    counts.new_messages += inserted;
  }
  if (!is_new && inserted > 0) {
    auto update = store.prepare("UPDATE conversations SET payload=?2 WHERE id=?1");
    if (!update || !update->bind_text(1, c.id) || !update->bind_blob(2, *sealed_header) || !update->run())
      return store_failure();
  }

  std::optional<std::string> target = own;
  if (!target && !destination.empty()) target = std::string(destination);
  if (!target) return {};
  VELMAR_TRY(organization, read_conversation_organization(store, c.id));
  if (!is_new) {
    const json* project = find_member(*organization, "projectId");
    if (project && project->is_string() && !project->get_ref<const std::string&>().empty()) return {};
  }
  (*organization)["projectId"] = *target;
  return write_conversation_organization(store, c.id, *organization);
}

Result<void> write_index(WorkspaceStore& store, const ImportIndexWork& index, bool index_ready) {
  if (!index_ready) return clear_search_index(store);
  for (const auto& [conversation, text] : index.pending) {
    auto insert = store.prepare("INSERT INTO search.idx(id,kind,text) VALUES(?1,'message',?2)");
    if (!insert || !insert->bind_text(1, conversation) || !insert->bind_text(2, text) || !insert->run())
      return store_failure();
  }
  for (const std::string& conversation : index.reindex) {
    if (auto done = reindex_conversation_title(store, conversation); !done) return done;
  }
  return {};
}

}  // namespace

json to_json(const ImportCommitCounts& counts) {
  return json{{"newConversations", counts.new_conversations},
              {"newMessages", counts.new_messages},
              {"updatedMessages", counts.updated_messages},
              {"conflicts", counts.conflicts},
              {"deduplicated", true}};
}

Result<std::string> source_record_hash(std::string_view conversation_id, const json& raw) {
  std::string text;
  try {
    // Compact, keys in byte order (the json object keeps them sorted), UTF-8
    // written as is; invalid UTF-8 is refused rather than altered.
    text = raw.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (...) {
    return fail("Invalid source");
  }
  std::string input(conversation_id);
  input += ':';
  input += text;
  return sha256_hex(input);
}

Result<void> stage_import_conversation(WorkspaceStore& store, std::string_view job_id, const Conversation& conversation) {
  if (conversation.id.empty()) return fail("Invalid conversation");
  json document;
  try {
    document = conversation_document(conversation);
    if (!encode_messages_member(document, conversation.messages)) return fail("Invalid conversation");
  } catch (...) {
    return fail("Invalid conversation");
  }
  VELMAR_TRY(sealed, seal_json_value(document));
  auto statement = store.prepare(
      "INSERT INTO staged(job_id,id,payload) VALUES(?1,?2,?3) ON CONFLICT(job_id,id) DO UPDATE SET "
      "payload=excluded.payload");
  if (!statement || !statement->bind_text(1, job_id) || !statement->bind_text(2, conversation.id) ||
      !statement->bind_blob(3, *sealed) || !statement->run())
    return store_failure();
  return {};
}

Result<json> read_staged_page(WorkspaceStore& store, std::string_view job_id, uint32_t offset) {
  json samples = json::array();
  {
    auto statement = store.prepare("SELECT payload FROM staged WHERE job_id=?1 ORDER BY id LIMIT 20 OFFSET ?2");
    if (!statement || !statement->bind_text(1, job_id) || !statement->bind_int64(2, offset)) return store_failure();
    VELMAR_TRY_VOID(statement->for_each_row([&]() -> Result<void> {
      VELMAR_TRY(document, open_json_value(statement->column_blob_view(0)));
      const auto copy = [&](const char* key) {
        const json* value = find_member(*document, key);
        return value ? *value : json(nullptr);
      };
      const json* messages = find_member(*document, "messages");
      samples.push_back(json{{"id", copy("id")},
                             {"title", copy("title")},
                             {"messages", messages && messages->is_array() ? messages->size() : 0},
                             {"warnings", copy("warnings")},
                             {"timestamp", copy("timestamp")},
                             {"destinationProject", copy("destinationProject")}});
      return {};
    }));
  }
  auto count = store.prepare("SELECT count(*) FROM staged WHERE job_id=?1");
  if (!count || !count->bind_text(1, job_id)) return store_failure();
  auto row = count->step();
  if (!row || !*row) return store_failure();
  return json{{"samples", std::move(samples)}, {"total", count->column_int64(0)}};
}

Result<std::string> read_staged_payload(WorkspaceStore& store, std::string_view job_id, std::string_view staged_id) {
  auto statement = store.prepare("SELECT payload FROM staged WHERE job_id=?1 AND id=?2");
  if (!statement || !statement->bind_text(1, job_id) || !statement->bind_text(2, staged_id)) return store_failure();
  auto row = statement->step();
  if (!row || !*row) return store_failure();
  return statement->column_blob(0);
}

Result<void> set_import_destination(WorkspaceStore& store, std::string_view job_id, std::string_view conversation_id,
                                    std::string_view project_id) {
  if (!project_id.empty()) {
    VELMAR_TRY(project, read_entity(store, "projects", project_id));
    if (!project->has_value()) return fail("Unknown destination project");
  }
  VELMAR_TRY(job, read_entity(store, "import_jobs", job_id));
  if (!job->has_value()) return fail("Unknown import");
  const json* status = find_member(**job, "status");
  if (!status || *status != json("ready")) return fail("Only a ready import can be mapped");
  auto payload = read_staged_payload(store, job_id, conversation_id);
  if (!payload) return store_failure();
  VELMAR_TRY(document, open_json_value(*payload));
  if (!document->is_object()) return fail(std::string(kInvalidStaged));
  (*document)["destinationProject"] = std::string(project_id);
  VELMAR_TRY(sealed, seal_json_value(*document));
  auto update = store.prepare("UPDATE staged SET payload=?1 WHERE job_id=?2 AND id=?3");
  if (!update || !update->bind_blob(1, *sealed) || !update->bind_text(2, job_id) ||
      !update->bind_text(3, conversation_id) || !update->run())
    return store_failure();
  return {};
}

Result<void> discard_staged_import(WorkspaceStore& store, std::string_view job_id) {
  auto statement = store.prepare("DELETE FROM staged WHERE job_id=?1");
  if (!statement || !statement->bind_text(1, job_id) || !statement->run()) return store_failure();
  return {};
}

Result<void> apply_staged_import(const std::atomic<bool>& cancel, WorkspaceStore& store, std::string_view job_id,
                                 ImportCommitCounts& counts, ImportIndexWork& index, std::string_view destination,
                                 bool index_ready) {
  if (cancel.load()) return fail(std::string(kImportCancelled));
  std::string last;
  while (true) {
    VELMAR_TRY(row, next_staged_row(store, job_id, last));
    if (!row->has_value()) break;
    last = (*row)->first;
    VELMAR_TRY(document, open_json_value((*row)->second));
    std::optional<std::string> own;
    if (const json* chosen = find_member(*document, "destinationProject"); chosen && chosen->is_string())
      own = chosen->get<std::string>();
    VELMAR_TRY(conversation, decode_staged_conversation(*document));
    if (auto done = apply_conversation(store, *conversation, own, destination, counts, index); !done) return done;
    if (cancel.load()) return fail(std::string(kImportCancelled));
  }
  if (auto done = write_index(store, index, index_ready); !done) return done;
  VELMAR_TRY(job, read_entity(store, "import_jobs", job_id));
  if (!job->has_value() || !(*job)->is_object()) return {};
  json record = std::move(**job);
  record["status"] = "completed";
  record["report"] = to_json(counts);
  if (auto written = write_entity(store, "source_imports", record); !written) return written;
  return write_entity(store, "import_jobs", record);
}

Result<json> commit_import_job(WorkspaceStore& store, std::string_view job_id, std::string_view destination,
                               const std::atomic<bool>& cancel) {
  if (!destination.empty()) {
    VELMAR_TRY(project, read_entity(store, "projects", destination));
    if (!project->has_value()) return fail("Destination project does not exist");
  }
  if (!store.connection.autocommit()) return store_failure();
  const bool index_ready = search_index_status() == SearchIndexStatus::ready;
  ImportCommitCounts counts;
  ImportIndexWork index;
  auto applied = with_transaction(store, [&] {
    return apply_staged_import(cancel, store, job_id, counts, index, destination, index_ready);
  });
  if (!applied) return std::unexpected(applied.error());
  // The full refill above already holds every row: a rebuild still walking
  // its old cursor would only add the same rows again.
  if (!index_ready) {
    note_search_index_refilled();
    if (search_index_status() == SearchIndexStatus::failed) set_search_index_status(SearchIndexStatus::ready);
  }
  (void)discard_staged_import(store, job_id);
  return to_json(counts);
}

}  // namespace velmar::store
