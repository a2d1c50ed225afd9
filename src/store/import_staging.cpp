#include "store/import_staging.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include <openssl/crypto.h>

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

// What one batch of the commit collects for the full-text index.
struct ImportIndexWork {
  struct Message {
    int64_t row;  // in `messages`
    std::string conversation, text;
  };
  std::vector<Message> pending;
  std::vector<std::string> reindex;                          // conversations whose title entry is rebuilt
  // A new conversation's title entry is made from the header and organisation
  // in hand: reading back the rows just written would open them again.
  std::vector<std::pair<std::string, std::string>> titles;  // (conversation, index text)
};

// The text a source record's key is taken over: compact, keys in byte order
// (the json object keeps them sorted), UTF-8 written as is; invalid UTF-8 is
// refused rather than altered. It is also what seal_json_value seals.
Result<std::string> source_record_text(const json& raw) {
  try {
    return raw.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (...) {
    return fail("Invalid source");
  }
}

std::string source_record_hash_of_text(std::string_view conversation_id, std::string_view text) {
  std::string input;
  input.reserve(conversation_id.size() + 1 + text.size());
  input += conversation_id;
  input += ':';
  input += text;
  return sha256_hex(input);
}

// Takes the conversation's JSON members over: a copy of `raw` would be a
// second walk of the whole record.
json conversation_document(Conversation& c) {
  return json{{"id", c.id},
              {"sourceId", c.source_id},
              {"provider", c.provider},
              {"accountId", c.account_id},
              {"title", c.title},
              {"timestamp", std::move(c.timestamp)},
              {"currentNode", c.current_node ? json(*c.current_node) : json(nullptr)},
              {"raw", std::move(c.raw)},
              {"warnings", std::move(c.warnings)}};
}

// The staged document as a Conversation, its large members moved out of
// `document`; every failure is kInvalidStaged.
Result<Conversation> decode_staged_conversation(json& document) {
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
  const auto member = [&](const char* key) -> json* {
    auto it = document.find(key);
    return it == document.end() ? nullptr : &*it;
  };
  json* timestamp = member("timestamp");
  json* raw = member("raw");
  json* warnings = member("warnings");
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
  c.timestamp = std::move(*timestamp);
  c.raw = std::move(*raw);
  c.warnings = std::move(*warnings);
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

// The undo journal of a commit under way: each batch of the commit is its own
// transaction, so what one batch changed is written down beside it, and a
// cancelled, failed or interrupted commit is taken back from these rows.
// Old payloads are kept as the sealed bytes they were.
Result<void> journal(WorkspaceStore& store, std::string_view job_id, std::string_view action,
                     std::string_view conversation_id, std::string_view item,
                     const std::optional<std::string>& payload = std::nullopt) {
  auto insert = store.prepare(payload ? "INSERT INTO import_undo(job_id,action,conversation_id,item,payload) "
                                        "VALUES(?1,?2,?3,?4,?5)"
                                      : "INSERT INTO import_undo(job_id,action,conversation_id,item,payload) "
                                        "VALUES(?1,?2,?3,?4,NULL)");
  if (!insert || !insert->bind_text(1, job_id) || !insert->bind_text(2, action) ||
      !insert->bind_text(3, conversation_id) || !insert->bind_text(4, item) ||
      (payload && !insert->bind_blob(5, *payload)) || !insert->run())
    return store_failure();
  return {};
}

// The stored payload of a row, or none.
Result<std::optional<std::string>> stored_payload(WorkspaceStore& store, std::string_view sql, std::string_view id) {
  auto statement = store.prepare(sql);
  if (!statement || !statement->bind_text(1, id)) return store_failure();
  auto row = statement->step();
  if (!row) return store_failure();
  if (!*row) return std::optional<std::string>();
  return std::optional(statement->column_blob(0));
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

// A staged message that decoded and has exactly the seven members is already
// what encode_message writes for it: it is sealed as it stands.
const json* stored_form(const json* staged_messages, size_t i) {
  if (!staged_messages || !staged_messages->is_array() || i >= staged_messages->size()) return nullptr;
  const json& element = (*staged_messages)[i];
  return element.is_object() && element.size() == 7 && element.contains("parentId") ? &element : nullptr;
}

// One incoming message of conversation `id` at `position`; `staged` is its
// stored form when the staged row holds it.
Result<void> apply_message(WorkspaceStore& store, std::string_view job_id, const std::string& id, bool new_conversation,
                           const Message& message, const json* staged, int64_t position, ImportCommitCounts& counts,
                           ImportIndexWork& index, uint64_t& inserted) {
  std::optional<json> encoded;
  if (!staged) {
    auto made = encode_message(message);
    if (!made) return fail("Invalid message");
    encoded = std::move(*made);
  }
  VELMAR_TRY(sealed, seal_json_value(staged ? *staged : *encoded));
  auto insert =
      store.prepare("INSERT OR IGNORE INTO messages(id,conversation_id,position,payload) VALUES(?1,?2,?3,?4)");
  if (!insert || !insert->bind_text(1, message.id) || !insert->bind_text(2, id) || !insert->bind_int64(3, position) ||
      !insert->bind_blob(4, *sealed))
    return store_failure();
  VELMAR_TRY(changed, run_changes(store, *insert));
  if (*changed > 0) {
    // A new conversation is taken back whole, its messages with it.
    if (!new_conversation) VELMAR_TRY_VOID(journal(store, job_id, "message", id, message.id));
    ++inserted;
    index.pending.push_back({store.connection.last_insert_rowid(), id, message.text});
    return {};
  }
  auto lookup = store.prepare("SELECT payload,rowid FROM messages WHERE id=?1 AND conversation_id=?2");
  if (!lookup || !lookup->bind_text(1, message.id) || !lookup->bind_text(2, id)) return store_failure();
  auto row = lookup->step();
  if (!row) return store_failure();
  if (!*row) {
    // The id is stored under another conversation: reported, not dropped silently.
    ++counts.conflicts;
    return {};
  }
  std::string stored_sealed = lookup->column_blob(0);
  const int64_t stored_row = lookup->column_int64(1);
  lookup->reset();
  VELMAR_TRY(stored, open_json_value(stored_sealed));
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
  VELMAR_TRY_VOID(journal(store, job_id, "message-payload", id, message.id, stored_sealed));
  auto update = store.prepare("UPDATE messages SET payload=?3 WHERE id=?1 AND conversation_id=?2");
  if (!update || !update->bind_text(1, message.id) || !update->bind_text(2, id) || !update->bind_blob(3, *resealed) ||
      !update->run())
    return store_failure();
  index.pending.push_back({stored_row, id, incoming});
  ++counts.updated_messages;
  if (std::find(index.reindex.begin(), index.reindex.end(), id) == index.reindex.end()) index.reindex.push_back(id);
  return {};
}

Result<void> apply_conversation(WorkspaceStore& store, std::string_view job_id, const Conversation& c,
                                const json* staged_messages, const std::optional<std::string>& own,
                                std::string_view destination, ImportCommitCounts& counts, ImportIndexWork& index) {
  // The raw record's text is written once, for its key and its sealed copy.
  VELMAR_TRY(raw_text, source_record_text(c.raw));
  const std::string hash = source_record_hash_of_text(c.id, *raw_text);
  auto sealed_raw = apply_data_key(*raw_text, true);
  OPENSSL_cleanse(raw_text->data(), raw_text->size());
  if (!sealed_raw) return std::unexpected(sealed_raw.error());
  auto source = store.prepare("INSERT OR IGNORE INTO source_records(hash,conversation_id,payload) VALUES(?1,?2,?3)");
  if (!source || !source->bind_text(1, hash) || !source->bind_text(2, c.id) || !source->bind_blob(3, *sealed_raw) ||
      !source->run())
    return store_failure();
  if (store.connection.changes() > 0) VELMAR_TRY_VOID(journal(store, job_id, "source", c.id, hash));

  const json header = conversation_header(c);
  VELMAR_TRY(sealed_header, seal_json_value(header));
  auto insert = store.prepare("INSERT OR IGNORE INTO conversations(id,account_id,provider,payload) VALUES(?1,?2,?3,?4)");
  if (!insert || !insert->bind_text(1, c.id) || !insert->bind_text(2, c.account_id) ||
      !insert->bind_text(3, c.provider) || !insert->bind_blob(4, *sealed_header))
    return store_failure();
  VELMAR_TRY(changed, run_changes(store, *insert));
  const bool is_new = *changed > 0;
  counts.new_conversations += is_new ? 1 : 0;
  if (is_new) VELMAR_TRY_VOID(journal(store, job_id, "conversation", c.id, ""));

  uint64_t inserted = 0;
  for (size_t i = 0; i < c.messages.size(); ++i) {
    if (auto done = apply_message(store, job_id, c.id, is_new, c.messages[i], stored_form(staged_messages, i),
                                  static_cast<int64_t>(i), counts, index, inserted);
        !done)
      return done;
  }
  if (!is_new && inserted > 0) index.reindex.push_back(c.id);
  counts.new_messages += inserted;
  if (!is_new && inserted > 0) {
    VELMAR_TRY(old_header, stored_payload(store, "SELECT payload FROM conversations WHERE id=?1", c.id));
    if (*old_header) VELMAR_TRY_VOID(journal(store, job_id, "header", c.id, "", **old_header));
    auto update = store.prepare("UPDATE conversations SET payload=?2 WHERE id=?1");
    if (!update || !update->bind_text(1, c.id) || !update->bind_blob(2, *sealed_header) || !update->run())
      return store_failure();
  }

  std::optional<std::string> target = own;
  // A project chosen for this conversation and deleted since: the
  // conversation goes where the whole import goes, and the report says so.
  if (target && !target->empty()) {
    VELMAR_TRY(chosen, read_entity(store, "projects", *target));
    if (!chosen->has_value()) {
      ++counts.destinations_gone;
      target.reset();
    }
  }
  if (!target && !destination.empty()) target = std::string(destination);
  // A new conversation has no organisation row yet (it refers to the
  // conversation): its entry is the default one or the one written here.
  if (!target) {
    if (is_new) index.titles.emplace_back(c.id, conversation_index_text(header, default_conversation_organization()));
    return {};
  }
  VELMAR_TRY(organization, read_conversation_organization(store, c.id));
  if (!is_new) {
    const json* project = find_member(*organization, "projectId");
    if (project && project->is_string() && !project->get_ref<const std::string&>().empty()) return {};
  }
  (*organization)["projectId"] = *target;
  if (!is_new) {
    VELMAR_TRY(old, stored_payload(store, "SELECT payload FROM organization WHERE conversation_id=?1", c.id));
    VELMAR_TRY_VOID(journal(store, job_id, "organization", c.id, "", *old));
  }
  VELMAR_TRY_VOID(write_conversation_organization(store, c.id, *organization));
  if (is_new) index.titles.emplace_back(c.id, conversation_index_text(header, *organization));
  return {};
}

// The batch's messages in rising rows, then its titles: a title's row lies
// below every message's, and FTS5 writes out what it gathered whenever a row
// comes below the one before.
Result<void> write_index(WorkspaceStore& store, ImportIndexWork& index) {
  // An extended message's row is replaced, not doubled.
  std::sort(index.pending.begin(), index.pending.end(),
            [](const ImportIndexWork::Message& a, const ImportIndexWork::Message& b) { return a.row < b.row; });
  for (const auto& message : index.pending)
    VELMAR_TRY_VOID(index_message(store, message.row, message.conversation, message.text));
  // Titles in conversation order, each once; one with its text in hand is
  // not read back.
  for (const std::string& conversation : index.reindex) index.titles.emplace_back(conversation, std::string());
  std::stable_sort(index.titles.begin(), index.titles.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  index.titles.erase(std::unique(index.titles.begin(), index.titles.end(),
                                 [](const auto& a, const auto& b) { return a.first == b.first; }),
                     index.titles.end());
  for (const auto& [conversation, text] : index.titles)
    VELMAR_TRY_VOID(text.empty() ? reindex_conversation_title(store, conversation)
                                 : replace_search_slot(store, conversation, "conversation", text));
  return {};
}

}  // namespace

json to_json(const ImportCommitCounts& counts) {
  json out{{"newConversations", counts.new_conversations},
           {"newMessages", counts.new_messages},
           {"updatedMessages", counts.updated_messages},
           {"conflicts", counts.conflicts},
           {"deduplicated", true}};
  if (counts.destinations_gone) out["destinationsGone"] = counts.destinations_gone;
  return out;
}

Result<std::string> source_record_hash(std::string_view conversation_id, const json& raw) {
  VELMAR_TRY(text, source_record_text(raw));
  return source_record_hash_of_text(conversation_id, *text);
}

Result<StagedRow> seal_staged_conversation(Conversation conversation) {
  return seal_staged_conversation_in_place(conversation);
}

Result<StagedRow> seal_staged_conversation_in_place(Conversation& conversation) {
  if (conversation.id.empty()) return fail("Invalid conversation");
  json document;
  // The members lent to the document go back, sealed or not.
  const auto give_back = [&] {
    if (!document.is_object()) return;
    for (auto [name, target] : {std::pair<const char*, json*>{"timestamp", &conversation.timestamp},
                                {"raw", &conversation.raw},
                                {"warnings", &conversation.warnings}})
      if (auto it = document.find(name); it != document.end()) *target = std::move(*it);
  };
  try {
    document = conversation_document(conversation);
    if (!encode_messages_member(document, conversation.messages)) {
      give_back();
      return fail("Invalid conversation");
    }
  } catch (...) {
    give_back();
    return fail("Invalid conversation");
  }
  auto sealed = seal_json_value(document);
  give_back();
  if (!sealed) return std::unexpected(sealed.error());
  return StagedRow{conversation.id, std::move(*sealed)};
}

Result<void> write_staged_rows(WorkspaceStore& store, std::string_view job_id, const std::vector<StagedRow>& rows,
                               const std::function<Result<void>()>& also) {
  const auto write = [&]() -> Result<void> {
    auto statement = store.prepare(
        "INSERT INTO staged(job_id,id,payload) VALUES(?1,?2,?3) ON CONFLICT(job_id,id) DO UPDATE SET "
        "payload=excluded.payload");
    if (!statement) return store_failure();
    // The ids are digests: in the order they came, each row lands on another
    // page of the key's index, and a batch larger than the page cache writes
    // the same pages out again and reads them back. In key order each page is
    // visited once; the sort is stable, so a later row with the same id still
    // wins.
    std::vector<const StagedRow*> ordered;
    ordered.reserve(rows.size());
    for (const StagedRow& row : rows) ordered.push_back(&row);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const StagedRow* a, const StagedRow* b) { return a->id < b->id; });
    for (const StagedRow* row : ordered) {
      if (!statement->bind_text(1, job_id) || !statement->bind_text(2, row->id) ||
          !statement->bind_blob(3, row->payload) || !statement->run())
        return store_failure();
      statement->reset();
    }
    if (also) return also();
    return {};
  };
  if (!store.connection.autocommit()) return write();
  return with_unflushed_commits(store, [&] { return with_transaction(store, write); });
}

Result<void> stage_import_conversation(WorkspaceStore& store, std::string_view job_id, const Conversation& conversation) {
  VELMAR_TRY(row, seal_staged_conversation(Conversation(conversation)));
  std::vector<StagedRow> rows;
  rows.push_back(std::move(*row));
  return write_staged_rows(store, job_id, rows);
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

namespace {

// A batch of the commit ends after this much work or this many
// conversations, whichever comes first: the lock then goes to the others.
constexpr auto kCommitBatchTime = std::chrono::milliseconds(5);
constexpr size_t kCommitBatchConversations = 200;
constexpr int64_t kUndoBatchRows = 200;
constexpr int64_t kDiscardBatchRows = 200;

// One batch of a commit, of its undo or of its clean-up in a transaction of
// its own that does not wait for the disk: holding the workspace for a flush
// per batch would keep the window waiting far longer than the batch's work.
// A batch a power cut takes back is taken back whole, its journal rows with
// it, and redone or undone at the next open; the commit point alone waits.
template <typename F>
auto unflushed_transaction(WorkspaceStore& store, F&& body) {
  return with_unflushed_commits(store, [&] { return with_transaction(store, body); });
}

// The rows of the messages it removes are added to `removed`, read before
// they go: they are their rows in the search index.
Result<void> run_undo_row(WorkspaceStore& store, const std::string& action, const std::string& conversation,
                          const std::string& item, const std::optional<std::string>& payload,
                          std::vector<int64_t>& removed) {
  const auto run = [&](const char* sql, std::string_view first, std::string_view second,
                       const std::optional<std::string>& blob) -> Result<void> {
    auto statement = store.prepare(sql);
    if (!statement || !statement->bind_text(1, first) || (!second.empty() && !statement->bind_text(2, second)) ||
        (blob && !statement->bind_blob(3, *blob)) || !statement->run())
      return store_failure();
    return {};
  };
  if (action == "source") return run("DELETE FROM source_records WHERE hash=?1", item, "", std::nullopt);
  if (action == "conversation") {
    VELMAR_TRY(rows, conversation_message_rows(store, {conversation}));
    removed.insert(removed.end(), rows->begin(), rows->end());
    for (const char* sql : {"DELETE FROM messages WHERE conversation_id=?1",
                            "DELETE FROM organization WHERE conversation_id=?1", "DELETE FROM conversations WHERE id=?1"})
      VELMAR_TRY_VOID(run(sql, conversation, "", std::nullopt));
    return {};
  }
  if (action == "message") {
    auto row = store.prepare("SELECT rowid FROM messages WHERE conversation_id=?1 AND id=?2");
    if (!row || !row->bind_text(1, conversation) || !row->bind_text(2, item)) return store_failure();
    VELMAR_TRY_VOID(row->for_each_row([&] { removed.push_back(row->column_int64(0)); }));
    return run("DELETE FROM messages WHERE conversation_id=?1 AND id=?2", conversation, item, std::nullopt);
  }
  if (!payload && action == "organization")
    return run("DELETE FROM organization WHERE conversation_id=?1", conversation, "", std::nullopt);
  // A row without its old payload can only come from a damaged journal: there
  // is nothing to put back.
  if (!payload) return {};
  if (action == "message-payload")
    return run("UPDATE messages SET payload=?3 WHERE conversation_id=?1 AND id=?2", conversation, item, payload);
  if (action == "header") return run("UPDATE conversations SET payload=?3 WHERE id=?1", conversation, "", payload);
  // The user may have deleted the conversation meanwhile: its project is
  // then not put back.
  if (action == "organization")
    return run("INSERT OR REPLACE INTO organization(conversation_id,payload) SELECT ?1,?3 WHERE EXISTS(SELECT 1 FROM "
               "conversations WHERE id=?1)",
               conversation, "", payload);
  return {};
}

// Takes back up to kUndoBatchRows journal rows, newest first; false when
// none were left.
Result<bool> undo_batch(WorkspaceStore& store, std::string_view job_id, bool index_ready) {
  struct Row {
    int64_t seq;
    std::string action, conversation, item;
    std::optional<std::string> payload;
  };
  std::vector<Row> rows;
  {
    auto select = store.prepare(
        "SELECT seq,action,conversation_id,item,payload FROM import_undo WHERE (?1='' OR job_id=?1) ORDER BY seq DESC "
        "LIMIT ?2");
    if (!select || !select->bind_text(1, job_id) || !select->bind_int64(2, kUndoBatchRows)) return store_failure();
    VELMAR_TRY_VOID(select->for_each_row([&] {
      rows.push_back(Row{select->column_int64(0), select->column_text(1), select->column_text(2),
                         select->column_text(3),
                         select->column_is_null(4) ? std::nullopt : std::optional(select->column_blob(4))});
    }));
  }
  if (rows.empty()) return false;
  std::vector<std::string> touched;
  std::vector<int64_t> removed;
  for (const Row& row : rows) {
    VELMAR_TRY_VOID(run_undo_row(store, row.action, row.conversation, row.item, row.payload, removed));
    if (std::find(touched.begin(), touched.end(), row.conversation) == touched.end()) touched.push_back(row.conversation);
  }
  if (index_ready) VELMAR_TRY_VOID(reindex_conversations(store, touched, removed));
  auto drop = store.prepare("DELETE FROM import_undo WHERE (?1='' OR job_id=?1) AND seq>=?2");
  if (!drop || !drop->bind_text(1, job_id) || !drop->bind_int64(2, rows.back().seq) || !drop->run())
    return store_failure();
  return true;
}

Result<void> undo_commit(WorkspaceStore& store, std::string_view job_id, bool index_ready,
                         const BetweenBatches& between) {
  while (true) {
    VELMAR_TRY(more, unflushed_transaction(store, [&] { return undo_batch(store, job_id, index_ready); }));
    if (!*more) return {};
    if (between) VELMAR_TRY_VOID(between());
  }
}

// One batch of the commit in its own transaction; true when no staged
// conversation is left.
Result<bool> commit_batch(const std::atomic<bool>& cancel, WorkspaceStore& store, std::string_view job_id,
                          std::string& last, ImportCommitCounts& counts, std::string_view destination,
                          bool index_ready, std::chrono::steady_clock::duration& index_time) {
  const auto started = std::chrono::steady_clock::now();
  // The index work comes after the conversations: the time the previous
  // batch's took is kept for it.
  const auto apply_time =
      kCommitBatchTime - std::min(index_time, std::chrono::steady_clock::duration(kCommitBatchTime / 2));
  bool finished = false;
  // The whole batch's index work goes in after its conversations: an index
  // write before a statement on the conversations makes FTS5 write out what
  // it gathered so far at that statement.
  ImportIndexWork index;
  for (size_t applied = 0;;) {
    VELMAR_TRY(row, next_staged_row(store, job_id, last));
    if (!row->has_value()) {
      finished = true;
      break;
    }
    last = (*row)->first;
    VELMAR_TRY(document, open_json_value((*row)->second));
    std::optional<std::string> own;
    if (const json* chosen = find_member(*document, "destinationProject"); chosen && chosen->is_string())
      own = chosen->get<std::string>();
    VELMAR_TRY(conversation, decode_staged_conversation(*document));
    VELMAR_TRY_VOID(apply_conversation(store, job_id, *conversation, find_member(*document, "messages"), own,
                                       destination, counts, index));
    if (cancel.load()) return fail(std::string(kImportCancelled));
    if (++applied >= kCommitBatchConversations || std::chrono::steady_clock::now() - started >= apply_time) break;
  }
  const auto indexing = std::chrono::steady_clock::now();
  if (index_ready) VELMAR_TRY_VOID(write_index(store, index));
  index_time = std::chrono::steady_clock::now() - indexing;
  return finished;
}

// The commit point, in its own transaction that waits for the disk (and so
// flushes the batches before it).
Result<void> commit_point(WorkspaceStore& store, std::string_view job_id, const ImportCommitCounts& counts,
                          bool index_ready) {
  // The index was not ready: refill it whole, as a rebuild would.
  if (!index_ready) VELMAR_TRY_VOID(clear_search_index(store));
  // The commit point: the job is completed and its journal marked kept in the
  // same transaction; the journal itself is deleted afterwards in batches,
  // oldest first, so the mark goes last.
  VELMAR_TRY_VOID(journal(store, job_id, "committed", "", ""));
  VELMAR_TRY(job, read_entity(store, "import_jobs", job_id));
  if (!job->has_value() || !(*job)->is_object()) return {};
  json record = std::move(**job);
  record["status"] = "completed";
  record["report"] = to_json(counts);
  VELMAR_TRY_VOID(write_entity(store, "source_imports", record));
  VELMAR_TRY_VOID(write_entity(store, "import_jobs", record));
  return {};
}

}  // namespace

namespace {

// Deletes the journal of a committed job, oldest rows first.
Result<void> forget_journal(WorkspaceStore& store, std::string_view job_id, const BetweenBatches& between) {
  while (true) {
    auto statement = store.prepare(
        "DELETE FROM import_undo WHERE seq IN (SELECT seq FROM import_undo WHERE job_id=?1 ORDER BY seq LIMIT ?2)");
    if (!statement || !statement->bind_text(1, job_id) || !statement->bind_int64(2, kUndoBatchRows))
      return store_failure();
    // Lost to a power cut, the rows go at the next open: the job is committed.
    VELMAR_TRY(deleted, with_unflushed_commits(store, [&]() -> Result<int64_t> {
      if (!statement->run()) return store_failure();
      return store.connection.changes();
    }));
    if (*deleted < kUndoBatchRows) return {};
    if (between) VELMAR_TRY_VOID(between());
  }
}

}  // namespace

Result<void> discard_staged_import(WorkspaceStore& store, std::string_view job_id, const BetweenBatches& between) {
  while (true) {
    auto statement = store.prepare(
        "DELETE FROM staged WHERE job_id=?1 AND id IN (SELECT id FROM staged WHERE job_id=?1 ORDER BY id LIMIT ?2)");
    if (!statement || !statement->bind_text(1, job_id) || !statement->bind_int64(2, kDiscardBatchRows))
      return store_failure();
    // Staged rows a power cut brings back go at the next open.
    VELMAR_TRY(deleted, with_unflushed_commits(store, [&]() -> Result<int64_t> {
      if (!statement->run()) return store_failure();
      return store.connection.changes();
    }));
    if (*deleted < kDiscardBatchRows) return {};
    if (between) VELMAR_TRY_VOID(between());
  }
}

Result<void> undo_interrupted_import_commits(WorkspaceStore& store) {
  // A commit that reached its end keeps what it wrote; only its journal is left.
  if (!store.exec("DELETE FROM import_undo WHERE job_id IN (SELECT job_id FROM import_undo WHERE action='committed')"))
    return store_failure();
  // A kept index holds what the commit's batches indexed: it is taken back
  // there too. Any other is refilled whole after the open.
  return undo_commit(store, "", store.search_index_kept, {});
}

Result<json> commit_import_job(WorkspaceStore& store, std::string_view job_id, std::string_view destination,
                               const std::atomic<bool>& cancel, const BetweenBatches& between) {
  if (!destination.empty()) {
    VELMAR_TRY(project, read_entity(store, "projects", destination));
    if (!project->has_value()) return fail("Destination project does not exist");
  }
  if (!store.connection.autocommit()) return store_failure();
  if (cancel.load()) return fail(std::string(kImportCancelled));
  const bool index_ready = search_index_status() == SearchIndexStatus::ready;
  ImportCommitCounts counts;
  std::string last;
  std::chrono::steady_clock::duration index_time{};
  while (true) {
    auto batch = unflushed_transaction(store, [&] {
      return commit_batch(cancel, store, job_id, last, counts, destination, index_ready, index_time);
    });
    Result<void> outcome;
    if (!batch) {
      outcome = std::unexpected(batch.error());
    } else if (*batch) {
      outcome = with_transaction(store, [&] { return commit_point(store, job_id, counts, index_ready); });
      if (outcome) break;
    } else if (between) {
      // Without the lock the store cannot be touched: the journal stays and
      // the next open takes the commit back.
      if (auto handed = between(); !handed) return std::unexpected(handed.error());
    }
    if (outcome && cancel.load()) outcome = fail(std::string(kImportCancelled));
    if (!outcome) {
      // A journal that cannot be replayed now is replayed at the next open.
      (void)undo_commit(store, job_id, index_ready, between);
      return std::unexpected(outcome.error());
    }
  }
  // The full refill above already holds every row: a rebuild still walking
  // its old cursor would only add the same rows again.
  if (!index_ready) {
    note_search_index_refilled();
    if (search_index_status() == SearchIndexStatus::failed) set_search_index_status(SearchIndexStatus::ready);
  }
  // A journal left here is cleared at the next open.
  if (forget_journal(store, job_id, between)) (void)discard_staged_import(store, job_id, between);
  return to_json(counts);
}

}  // namespace velmar::store
