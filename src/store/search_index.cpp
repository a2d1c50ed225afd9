#include "store/search_index.h"
#include "base/threads.h"

#include <algorithm>
#include <any>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <openssl/crypto.h>

#include "base/date_time.h"
#include "base/json_members.h"
#include "store/conversations.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/search_snippet.h"

namespace velmar::store {

namespace {

std::atomic<uint8_t> g_status{static_cast<uint8_t>(SearchIndexStatus::building)};
// Raised by every committed full refill; a worker started before it stops.
std::atomic<uint64_t> g_refills{0};

// The connection's count of changed rows and the workspace's data version:
// while neither moves, no record changed through this or any other connection.
struct ChangeCounters {
  int64_t total_changes = 0;
  int64_t data_version = 0;
  bool operator==(const ChangeCounters&) const = default;
};

Result<ChangeCounters> read_change_counters(WorkspaceStore& store) {
  ChangeCounters counters{store.connection.total_changes(), 0};
  VELMAR_TRY(pragma, store.prepare("PRAGMA main.data_version"));
  auto row = pragma->step();
  if (!row || !*row) return store_failure();
  counters.data_version = pragma->column_int64(0);
  return counters;
}

std::string slot_key(std::string_view row_id, std::string_view kind) {
  std::string key(kind);
  key += '\x1f';
  key += row_id;
  return key;
}

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// "%Y-%m-%d" as seconds at 00:00:00 UTC; nullopt when it does not parse.
std::optional<int64_t> parse_day(std::string_view text) {
  auto day = velmar::parse_calendar_day(text);
  if (!day) return std::nullopt;
  return *day * 86400;
}

std::string string_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool bool_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// What the search filters and orders by, taken from a conversation's sealed
// header and organisation record and kept in the `search` database,
// so a search opens only the conversations of the page it shows. `stamp`
// fingerprints the two sealed texts: every write seals anew, so a changed
// stamp means the facts are stale, whichever code path wrote the record.
struct ConversationFacts {
  int64_t stamp = 0;
  std::string project, agent, kind;
  bool archived = false, pinned = false, hidden = false;
  double at = 0;
};

int64_t facts_stamp(std::string_view header, std::optional<std::string_view> organization) {
  // The library's string hash (fast, word at a time) is a fixed function of
  // the bytes, so stamps stored in the index file stay valid in the next
  // process; a stamp that does not match only means the facts are read
  // again. The organisation's absence is marked.
  std::hash<std::string_view> hash;
  uint64_t stamp = hash(header);
  stamp = stamp * 0x9e3779b97f4a7c15ull ^ (organization ? hash(*organization) + 1 : 0);
  return static_cast<int64_t>(stamp);
}

ConversationFacts facts_of(const nlohmann::json& header, const nlohmann::json& organization, int64_t stamp) {
  ConversationFacts facts;
  facts.stamp = stamp;
  facts.project = string_member(organization, "projectId");
  facts.agent = string_member(header, "agentId");
  facts.kind = string_member(header, "type");
  facts.archived = bool_member(organization, "archived");
  facts.pinned = bool_member(organization, "pinned");
  facts.hidden = !header.is_object() || bool_member(header, "teamInternal") ||
                 string_member(header, "title").rfind("You are the lead", 0) == 0;
  facts.at = json_timestamp_secs(header.is_object() && header.contains("timestamp") ? header["timestamp"]
                                                                                     : nlohmann::json());
  return facts;
}

// Keyed by the conversation's rowid, which the walk of the conversations
// joins on more cheaply than on the id; the id guards a reused rowid.
Result<void> store_facts(WorkspaceStore& store, int64_t row, std::string_view id, const ConversationFacts& facts) {
  auto statement = store.prepare(
      "INSERT OR REPLACE INTO search.conversation_facts(conversation_row,id,stamp,project,agent,kind,archived,"
      "pinned,hidden,at) VALUES(?10,?1,?2,?3,?4,?5,?6,?7,?8,?9)");
  if (!statement || !statement->bind_int64(10, row) || !statement->bind_text(1, id) ||
      !statement->bind_int64(2, facts.stamp) || !statement->bind_text(3, facts.project) ||
      !statement->bind_text(4, facts.agent) ||
      !statement->bind_text(5, facts.kind) || !statement->bind_int64(6, facts.archived) ||
      !statement->bind_int64(7, facts.pinned) || !statement->bind_int64(8, facts.hidden) ||
      !statement->bind_double(9, facts.at) || !statement->run())
    return store_failure();
  return {};
}

// The sealed organisation record of a conversation, nullopt when it has none.
Result<std::optional<std::string>> sealed_organization(WorkspaceStore& store, std::string_view id) {
  auto statement = store.prepare("SELECT payload FROM organization WHERE conversation_id=?1");
  if (!statement || !statement->bind_text(1, id)) return store_failure();
  VELMAR_TRY(row, statement->step());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(statement->column_blob(0));
}

Result<nlohmann::json> open_organization(WorkspaceStore& store, std::string_view id,
                                         const std::optional<std::string>& sealed) {
  if (!sealed) return default_conversation_organization();
  return decode_entity_payload(store, "organization", id, *sealed);
}

Result<void> index_conversation_row(WorkspaceStore& store, int64_t row, const std::string& id,
                                    const std::string& payload) {
  VELMAR_TRY(header, open_json_value(payload));
  VELMAR_TRY(sealed, sealed_organization(store, id));
  VELMAR_TRY(organization, open_organization(store, id, *sealed));
  if (auto kept = store_facts(store, row, id, facts_of(*header, *organization, facts_stamp(payload, *sealed)));
      !kept)
    return kept;
  return replace_search_slot(store, id, "conversation", conversation_index_text(*header, *organization));
}

// One transaction per batch when the caller has none open: FTS5 merges its
// pending terms at every commit, which costs more than the inserts when each
// statement commits alone.
Result<std::optional<SearchCursor>> index_batch_in_transaction(WorkspaceStore& store, SearchCursor cursor,
                                                               int64_t limit) {
  if (!store.connection.autocommit()) return index_search_batch(store, cursor, limit);
  if (!store.exec("BEGIN")) return store_failure();
  auto next = index_search_batch(store, cursor, limit);
  if (next && store.exec("COMMIT")) return next;
  if (!store.connection.autocommit()) (void)store.exec("ROLLBACK");
  if (!next) return next;
  return store_failure();
}

// Looked up by the id's bytes as SQLite hands them over, without a copy.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

// Each id the words found, with the text of its first matching message when
// a message matched (for the conversation's snippet).
using MatchedIds = std::unordered_map<std::string, std::optional<std::string>, TextHash, std::equal_to<>>;

// The terms of a query's MATCH text (build_fts_query).
struct FtsTerms {
  std::vector<std::string> words;  // double quotes removed
  bool last_is_prefix = false;
};

// The words of a query: up to 15, double quotes removed; only the word
// still being typed is a prefix ("budget"* would otherwise stand for every
// longer word, and each of them costs a lookup).
FtsTerms fts_terms(std::string_view query) {
  FtsTerms terms;
  bool typing_last = !query.empty() && !is_space(static_cast<unsigned char>(query.back()));
  size_t i = 0;
  size_t words = 0;
  while (i < query.size() && words < 15) {
    while (i < query.size() && is_space(static_cast<unsigned char>(query[i]))) ++i;
    if (i >= query.size()) break;
    size_t start = i;
    while (i < query.size() && !is_space(static_cast<unsigned char>(query[i]))) ++i;
    ++words;
    std::string word;
    for (char c : query.substr(start, i - start))
      if (c != '"') word += c;
    if (!word.empty()) terms.words.push_back(std::move(word));
  }
  if (terms.words.empty()) return terms;
  // A word past the fifteenth is not the one in the query's last place.
  bool last_kept = i >= query.size() || [&] {
    size_t rest = i;
    while (rest < query.size() && is_space(static_cast<unsigned char>(query[rest]))) ++rest;
    return rest >= query.size();
  }();
  terms.last_is_prefix = typing_last && last_kept;
  return terms;
}

// The MATCH text of the terms, each quoted, joined by " AND "; quoted and
// bound, the user's text never becomes query syntax.
std::optional<std::string> fts_text(const FtsTerms& terms) {
  if (terms.words.empty()) return std::nullopt;
  std::string out;
  for (size_t t = 0; t < terms.words.size(); ++t) {
    if (t) out += " AND ";
    out += '"';
    out += terms.words[t];
    out += '"';
  }
  if (terms.last_is_prefix) out += '*';
  return out;
}

// The store's tokenizer for snippets, made at its first search.
Result<MessageSnippets*> store_snippets(WorkspaceStore& store) {
  if (auto* kept = std::any_cast<std::shared_ptr<MessageSnippets>>(&store.search_snippets)) return kept->get();
  VELMAR_TRY(made, MessageSnippets::create(store.connection));
  auto kept = std::make_shared<MessageSnippets>(std::move(*made));
  store.search_snippets = kept;
  return kept.get();
}

// The snippets of the page's first matching messages, marked as the index's
// snippet(idx, text, char(2), char(3), '…', 12) marks them, made from the
// texts kept by the match: no second MATCH, and nothing written anywhere.
Result<void> page_snippets(WorkspaceStore& store, const FtsTerms& terms, const MatchedIds& matched,
                           nlohmann::json& items) {
  static constexpr SnippetMarks kMarks{"\x02", "\x03", "\u2026", 12};
  MessageSnippets* snippets = nullptr;
  for (auto& item : items) {
    const nlohmann::json* member = json_member(item, "id");
    if (!member || !member->is_string()) continue;
    auto first = matched.find(member->get_ref<const std::string&>());
    if (first == matched.end() || !first->second) continue;
    if (!snippets) {
      VELMAR_TRY(made, store_snippets(store));
      snippets = *made;
      VELMAR_TRY_VOID(snippets->set_query(terms.words, terms.last_is_prefix));
    }
    VELMAR_TRY(snippet, snippets->snippet(*first->second, kMarks));
    if (*snippet) item["snippet"] = std::move(**snippet);
  }
  return {};
}

}  // namespace

// ---- Slots ------------------------------------------------------------------

Result<void> remove_search_slot(WorkspaceStore& store, std::string_view row_id, std::string_view kind) {
  std::string key = slot_key(row_id, kind);
  int64_t fts = 0;
  {
    auto find = store.prepare("SELECT fts FROM search.slots WHERE key=?1");
    if (!find || !find->bind_text(1, key)) return store_failure();
    VELMAR_TRY(row, find->step());
    if (!*row) return {};
    fts = find->column_int64(0);
  }
  auto drop_row = store.prepare("DELETE FROM search.idx WHERE rowid=?1");
  if (!drop_row || !drop_row->bind_int64(1, fts) || !drop_row->run()) return store_failure();
  auto drop_slot = store.prepare("DELETE FROM search.slots WHERE key=?1");
  if (!drop_slot || !drop_slot->bind_text(1, key) || !drop_slot->run()) return store_failure();
  return {};
}

// A row may be left from a message whose rowid was used again, removed by
// another store this one has not caught up with yet: it is replaced.
Result<void> index_message(WorkspaceStore& store, int64_t message_row, std::string_view conversation_id,
                           std::string_view text) {
  if (message_row <= 0) return {};
  VELMAR_TRY(insert,
             store.prepare("INSERT OR REPLACE INTO search.idx(rowid,id,kind,text) VALUES(?1,?2,'message',?3)"));
  if (!insert->bind_int64(1, message_row) || !insert->bind_text(2, conversation_id) || !insert->bind_text(3, text) ||
      !insert->run())
    return store_failure();
  return {};
}

Result<void> unindex_messages(WorkspaceStore& store, std::vector<int64_t> message_rows) {
  std::sort(message_rows.begin(), message_rows.end());
  message_rows.erase(std::unique(message_rows.begin(), message_rows.end()), message_rows.end());
  VELMAR_TRY(drop_row, store.prepare("DELETE FROM search.idx WHERE rowid=?1"));
  for (int64_t row : message_rows) {
    if (row <= 0) continue;
    drop_row->reset();
    if (!drop_row->bind_int64(1, row) || !drop_row->run()) return store_failure();
  }
  return {};
}

Result<std::vector<int64_t>> conversation_message_rows(WorkspaceStore& store, const std::vector<std::string>& ids) {
  std::vector<int64_t> rows;
  VELMAR_TRY(find, store.prepare("SELECT rowid FROM messages WHERE conversation_id=?1"));
  for (const std::string& id : ids) {
    find->reset();
    if (!find->bind_text(1, id)) return store_failure();
    VELMAR_TRY_VOID(find->for_each_row([&] { rows.push_back(find->column_int64(0)); }));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

Result<void> replace_search_slot(WorkspaceStore& store, std::string_view row_id, std::string_view kind,
                                 std::string_view text) {
  if (auto removed = remove_search_slot(store, row_id, kind); !removed) return removed;
  // Past the newest slot: the slots of a transaction come in rising order,
  // so FTS5 keeps gathering their terms instead of writing them out.
  int64_t fts = kSearchSlotRowBase;
  {
    auto last = store.prepare("SELECT rowid FROM search.idx WHERE rowid>=?1 AND rowid<0 ORDER BY rowid DESC LIMIT 1");
    if (!last || !last->bind_int64(1, kSearchSlotRowBase)) return store_failure();
    VELMAR_TRY(row, last->step());
    if (*row) fts = last->column_int64(0) + 1;
    last->reset();
  }
  {
    auto insert = store.prepare("INSERT INTO search.idx(rowid,id,kind,text) VALUES(?4,?1,?2,?3)");
    if (!insert || !insert->bind_text(1, row_id) || !insert->bind_text(2, kind) || !insert->bind_text(3, text) ||
        !insert->bind_int64(4, fts) || !insert->run())
      return store_failure();
  }
  auto slot = store.prepare("INSERT INTO search.slots(key,fts) VALUES(?1,?2)");
  if (!slot || !slot->bind_text(1, slot_key(row_id, kind)) || !slot->bind_int64(2, fts) || !slot->run())
    return store_failure();
  return {};
}

std::string entity_index_text(const nlohmann::json& record) {
  static const char* const kFields[] = {"name", "description", "role", "personality", "text", "prompt", "output"};
  std::string text;
  if (!record.is_object()) return text;
  bool first = true;
  for (const char* field : kFields) {
    auto it = record.find(field);
    if (it == record.end() || !it->is_string()) continue;
    if (!first) text += ' ';
    text += it->get_ref<const std::string&>();
    first = false;
  }
  return text;
}

Result<void> index_entity_text(WorkspaceStore& store, std::string_view kind, const nlohmann::json& record) {
  std::string id = string_member(record, "id");
  return replace_search_slot(store, settings_key::joined(kind, id), kind, entity_index_text(record));
}

// ---- Refill -------------------------------------------------------------------

SearchIndexStatus search_index_status() { return static_cast<SearchIndexStatus>(g_status.load()); }
void set_search_index_status(SearchIndexStatus status) { g_status.store(static_cast<uint8_t>(status)); }

namespace {

// Messages written since the index was made are in it already.
constexpr std::string_view kMessageBatch =
    "SELECT rowid,conversation_id,payload FROM messages WHERE rowid>?1 AND rowid<=(SELECT message_bound FROM "
    "search.search_index_state) ORDER BY rowid LIMIT ?2";

// The string `text` of a message's JSON object ("" when it has none or
// another kind of value there; of repeated keys the last, as a parsed object
// keeps), read without building the document: the refill opens every
// message and needs nothing else of it.
class MessageTextReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::string text;

  bool null() override { return take(nullptr); }
  bool boolean(bool) override { return take(nullptr); }
  bool number_integer(number_integer_t) override { return take(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return take(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return take(nullptr); }
  bool string(string_t& value) override { return take(&value); }
  bool binary(binary_t&) override { return take(nullptr); }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    wanted_ = depth_ == 1 && name == "text";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // The value that follows the top-level object's key `text`.
  bool take(string_t* value) {
    if (wanted_) {
      if (value) text = std::move(*value);
      else text.clear();
      wanted_ = false;
    }
    return true;
  }
  bool open() {
    take(nullptr);
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
  bool wanted_ = false;
};

// The text of each message row; a payload that does not open fails them all.
Result<std::vector<std::string>> open_message_texts(const std::vector<RowidBatchRow>& rows) {
  std::vector<std::string> texts;
  texts.reserve(rows.size());
  for (const auto& row : rows) {
    VELMAR_TRY(text, open_message_text(row.payload));
    texts.push_back(std::move(*text));
  }
  return texts;
}

Result<void> insert_message_texts(WorkspaceStore& store, const std::vector<RowidBatchRow>& rows,
                                  const std::vector<std::string>& texts) {
  if (rows.empty()) return {};
  // Added without a lookup each. Only an own write to a message below the
  // bound (a change, or a rowid used again after another store removed it)
  // can have indexed one of them already: those few are replaced, from the
  // records as this batch read them, which is no older than that write.
  std::vector<int64_t> present;
  {
    VELMAR_TRY(find, store.prepare("SELECT rowid FROM search.idx WHERE rowid>=?1 AND rowid<=?2"));
    if (!find->bind_int64(1, rows.front().rowid) || !find->bind_int64(2, rows.back().rowid)) return store_failure();
    VELMAR_TRY_VOID(find->for_each_row([&] { present.push_back(find->column_int64(0)); }));
  }
  VELMAR_TRY(insert, store.prepare("INSERT INTO search.idx(rowid,id,kind,text) VALUES(?1,?2,'message',?3)"));
  for (size_t i = 0; i < rows.size(); ++i) {
    const int64_t row = rows[i].rowid;
    if (row <= 0) continue;
    if (!present.empty() && std::binary_search(present.begin(), present.end(), row)) {
      VELMAR_TRY_VOID(index_message(store, row, rows[i].text, texts[i]));
      continue;
    }
    insert->reset();
    if (!insert->bind_int64(1, row) || !insert->bind_text(2, rows[i].text) || !insert->bind_text(3, texts[i]) ||
        !insert->run())
      return store_failure();
  }
  return {};
}

}  // namespace

Result<std::string> open_message_text(std::string_view payload) {
  VELMAR_TRY(plain, apply_data_key(payload, false));
  MessageTextReader reader;
  const bool parsed = nlohmann::json::sax_parse(*plain, &reader);
  OPENSSL_cleanse(plain->data(), plain->size());
  if (!parsed) return fail("Invalid encrypted data");
  return std::move(reader.text);
}

Result<std::optional<SearchCursor>> index_search_batch(WorkspaceStore& store, SearchCursor cursor, int64_t limit) {
  using Next = std::optional<SearchCursor>;
  switch (cursor.phase) {
    case 0: {
      VELMAR_TRY(rows, read_rowid_batch(store, "SELECT rowid,id,payload FROM conversations WHERE rowid>?1 ORDER BY rowid LIMIT ?2",
                                        cursor.position, limit));
      if (rows->empty()) return Next(SearchCursor{1, 0});
      for (const auto& row : *rows)
        VELMAR_TRY_VOID(index_conversation_row(store, row.rowid, row.text, row.payload));
      return Next(SearchCursor{0, rows->back().rowid});
    }
    case 1: {
      VELMAR_TRY(rows, read_rowid_batch(store, kMessageBatch, cursor.position, limit));
      if (rows->empty()) return Next(SearchCursor{2, 0});
      VELMAR_TRY(texts, open_message_texts(*rows));
      VELMAR_TRY_VOID(insert_message_texts(store, *rows, *texts));
      return Next(SearchCursor{1, rows->back().rowid});
    }
    case 2: {
      static const char* const kKinds[] = {"agents", "projects", "memory"};
      if (cursor.position < 0 || cursor.position >= 3) return Next(SearchCursor{3, 0});
      const char* kind = kKinds[cursor.position];
      VELMAR_TRY(records, list_entities(store, kind));
      for (const auto& record : *records)
        VELMAR_TRY_VOID(index_entity_text(store, kind, record));
      return Next(SearchCursor{2, cursor.position + 1});
    }
    case 3: {
      VELMAR_TRY(rows, read_rowid_batch(store, "SELECT rowid,id,payload FROM tasks WHERE rowid>?1 ORDER BY rowid LIMIT ?2",
                                        cursor.position, limit));
      if (rows->empty()) return Next();
      for (const auto& row : *rows) {
        VELMAR_TRY(task, open_json_value(row.payload));
        VELMAR_TRY_VOID(index_entity_text(store, "tasks", *task));
      }
      return Next(SearchCursor{3, rows->back().rowid});
    }
    default:
      return Next();
  }
}

SearchRebuildReport run_search_index_rebuild(WorkspaceStoreHandle handle) {
  return run_search_index_rebuild(std::move(handle), g_refills.load());
}

namespace {

using Clock = std::chrono::steady_clock;

// After the last batch of a full refill the index is merged, then marked
// complete.
constexpr int64_t kTidyPhase = 100;

// What one hold of the lock aims at: the worker's batches and merge steps
// leave the workspace to other work well within the 30 ms a user notices.
constexpr Clock::duration kHoldShare = std::chrono::milliseconds(10);

// A full refill is many small commits, each a new FTS5 segment. Left to
// itself FTS5 merges inside those commits (automerge 4), four segments at a
// time, which rewrites the whole index four or five times at 1,000,000
// messages, in shares no commit can bound. While the worker fills, commits
// merge nothing; the worker merges sixteen segments at a time ('merge' with
// usermerge 16) in steps of bounded size between its batches instead. A
// level then holds at most fifteen segments, so the crisis merge, which
// merges a whole level in one commit, stays far off at 64, during and after
// the refill. Afterwards ordinary writes merge as FTS5 does by default.
// A full refill also keeps the index's undo journal in memory: the file is
// not marked complete until the refill ends, so one cut short by a crash is
// made anew at the next open whatever state it was left in, and its
// commits and merge steps spare the journal file's writes and truncations.
// The journal is back in its file before the index is marked complete.
Result<void> set_index_merging(WorkspaceStore& store, bool refilling) {
  const std::string sql = std::string("PRAGMA search.journal_mode=") + (refilling ? "MEMORY" : "TRUNCATE") +
                          "; INSERT INTO search.idx(idx,rank) VALUES('automerge'," + (refilling ? "0" : "4") +
                          "); INSERT INTO search.idx(idx,rank) VALUES('usermerge'," + (refilling ? "16" : "4") +
                          "); INSERT INTO search.idx(idx,rank) VALUES('crisismerge',64);";
  if (!store.exec(sql)) return store_failure();
  return {};
}

// One merge step of about `pages` pages written; the rows of the index it
// changed (pages written, and those of the merged segments dropped), fewer
// than two when no level had enough segments to merge.
Result<int64_t> merge_index_step(WorkspaceStore& store, int64_t pages) {
  const int64_t before = store.connection.total_changes();
  auto statement = store.prepare("INSERT INTO search.idx(idx,rank) VALUES('merge',?1)");
  if (!statement || !statement->bind_int64(1, pages) || !statement->run()) return store_failure();
  return store.connection.total_changes() - before;
}

// A thread of the refill's opening, told to stop and joined when its owner
// ends; its owner's state lives under `mutex_` and `wake_`.
class OpeningThread {
 public:
  OpeningThread(const OpeningThread&) = delete;
  OpeningThread& operator=(const OpeningThread&) = delete;
  bool running() const { return thread_.joinable(); }

 protected:
  OpeningThread() = default;
  ~OpeningThread() = default;
  void begin_thread(std::function<void()> run) {
    auto thread = start_thread("opening messages for the search index", std::move(run));
    if (thread) thread_ = std::move(*thread);
  }
  // Called by the owner's destructor, before its own members end.
  void end_thread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;

 private:
  std::thread thread_;
};

// Opens the later half of each batch on one more thread while the opener
// opens the first: opening costs more than reading, and more than the
// worker's indexing of a batch.
class HalfOpener : public OpeningThread {
 public:
  HalfOpener() { begin_thread([this] { run(); }); }
  ~HalfOpener() { end_thread(); }

  // Opens rows [from, to) into the same places of `texts`; the caller leaves
  // those alone until finish().
  void start(const std::vector<RowidBatchRow>& rows, std::vector<std::string>& texts, size_t from, size_t to) {
    {
      std::lock_guard lock(mutex_);
      rows_ = &rows;
      texts_ = &texts;
      from_ = from;
      to_ = to;
      state_ = State::submitted;
    }
    wake_.notify_all();
  }
  // True when every one of them opened.
  bool finish() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return state_ == State::done; });
    state_ = State::idle;
    return opened_;
  }

 private:
  enum class State : uint8_t { idle, submitted, done };

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stop_ || state_ == State::submitted; });
      if (stop_) return;
      lock.unlock();
      bool opened = true;
      try {
        for (size_t i = from_; opened && i < to_; ++i) {
          auto text = open_message_text((*rows_)[i].payload);
          if (text) (*texts_)[i] = std::move(*text);
          else opened = false;
        }
      } catch (...) {
        opened = false;
      }
      lock.lock();
      opened_ = opened;
      state_ = State::done;
      wake_.notify_all();
    }
  }

  const std::vector<RowidBatchRow>* rows_ = nullptr;
  std::vector<std::string>* texts_ = nullptr;
  size_t from_ = 0, to_ = 0;
  State state_ = State::idle;
  bool opened_ = false;
};

// Reads and opens (unseals and parses) the next batch of messages on a
// thread of its own, the later half on a second one, while the worker
// indexes the batch before it. It reads through a read-only connection of
// its own, so that the workspace's lock is not needed for it.
// Without a thread, or when its read fails, the worker reads and opens a
// batch when it is taken.
class TextOpener : public OpeningThread {
 public:
  struct Batch {
    bool read = false;  // `rows` are the rows asked for
    std::vector<RowidBatchRow> rows;
    std::optional<std::vector<std::string>> texts;  // none when one did not open
  };

  explicit TextOpener(std::filesystem::path workspace) : workspace_(std::move(workspace)) { begin_thread([this] { run(); }); }
  ~TextOpener() { end_thread(); }

  // The messages after row `after` up to row `bound`, a batch of them.
  void submit(int64_t after, int64_t bound) {
    {
      std::lock_guard lock(mutex_);
      after_ = after;
      bound_ = bound;
      batch_ = Batch{};
      state_ = State::submitted;
    }
    wake_.notify_all();
  }

  // A batch the worker is done with, to be filled again by this thread: the
  // memory of its strings goes back to the thread that took it (a free from
  // another thread waits on that thread's heap).
  void give_back(Batch batch) {
    std::lock_guard lock(mutex_);
    spent_ = std::move(batch);
  }

  // The batch submitted last, once read and opened.
  Batch take() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return state_ == State::opened; });
    state_ = State::idle;
    return std::move(batch_);
  }

 private:
  enum class State : uint8_t { idle, submitted, opening, opened };

  // Failures leave the batch unread or unopened: the worker then does it
  // itself and meets the failure there.
  void read_and_open(Batch& batch, int64_t after, int64_t bound) {
    try {
      if (!connection_) {
        auto opened = Connection::open(workspace_.string(), OpenMode::read_only);
        if (!opened) return;
        connection_.emplace(std::move(*opened));
      }
      auto statement = connection_->prepare(
          "SELECT rowid,conversation_id,payload FROM main.messages WHERE rowid>?1 AND rowid<=?2 ORDER BY rowid "
          "LIMIT ?3");
      if (!statement || !statement->bind_int64(1, after) || !statement->bind_int64(2, bound) ||
          !statement->bind_int64(3, kRebuildBatchLimit))
        return;
      // The rows and texts of a spent batch are filled again in place.
      size_t count = 0;
      bool ok = static_cast<bool>(statement->for_each_row([&]() -> Result<void> {
        if (statement->column_type(1) != 3 /* SQLITE_TEXT */ || statement->column_type(2) != 4 /* SQLITE_BLOB */)
          return store_failure();
        if (count == batch.rows.size()) batch.rows.emplace_back();
        RowidBatchRow& row = batch.rows[count++];
        row.rowid = statement->column_int64(0);
        row.text.assign(statement->column_blob_view(1));
        row.payload.assign(statement->column_blob_view(2));
        return {};
      }));
      batch.rows.resize(ok ? count : 0);
      if (!ok) {
        batch.texts.reset();
        return;
      }
      batch.read = true;
      std::vector<std::string>& texts = batch.texts ? *batch.texts : batch.texts.emplace();
      texts.resize(count);
      const size_t half = half_.running() ? count / 2 : count;
      if (half < count) half_.start(batch.rows, texts, half, count);
      bool opened = true;
      try {
        for (size_t i = 0; opened && i < half; ++i) {
          auto text = open_message_text(batch.rows[i].payload);
          if (text) texts[i] = std::move(*text);
          else opened = false;
        }
      } catch (...) {
        opened = false;  // the other half is still waited for: it writes into `texts`
      }
      if (half < count && !half_.finish()) opened = false;
      if (!opened) batch.texts.reset();
    } catch (...) {
      batch = Batch{};
    }
  }

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stop_ || state_ == State::submitted; });
      if (stop_) break;
      const int64_t after = after_, bound = bound_;
      state_ = State::opening;
      Batch batch = std::move(spent_);
      spent_ = Batch{};
      lock.unlock();
      batch.read = false;
      read_and_open(batch, after, bound);
      lock.lock();
      batch_ = std::move(batch);
      state_ = State::opened;
      wake_.notify_all();
    }
    lock.unlock();
    connection_.reset();
  }

  const std::filesystem::path workspace_;
  std::optional<Connection> connection_;  // the opener thread's alone
  HalfOpener half_;
  int64_t after_ = 0, bound_ = 0;
  Batch batch_, spent_;
  State state_ = State::idle;
};

// The worker's batches of messages: as it takes one, the opener reads and
// opens its successor. A batch read ahead is used only while nothing was
// written between the read and the hold that takes it, by this connection
// or another (the opener reads after the hold that asked for it began, and
// the counters are those of that hold); else it is read again.
class MessageFeed {
 public:
  explicit MessageFeed(std::filesystem::path workspace) : opener_(std::move(workspace)) {}

  Result<TextOpener::Batch> next(WorkspaceStore& store, int64_t after) {
    TextOpener::Batch batch;
    const bool read_ahead = submitted_ && current_ && after_ == after;
    if (submitted_) batch = opener_.take();
    submitted_ = false;
    if (!read_ahead || !batch.read) {
      VELMAR_TRY(rows, read_rowid_batch(store, kMessageBatch, after, kRebuildBatchLimit));
      batch = TextOpener::Batch{true, std::move(*rows), std::nullopt};
    }
    if (batch.rows.empty()) return batch;
    if (opener_.running()) {
      VELMAR_TRY(bound, store.prepare("SELECT message_bound FROM search.search_index_state"));
      VELMAR_TRY(row, bound->step());
      if (!*row) return store_failure();
      const int64_t last = bound->column_int64(0);
      bound->reset();
      // The version this hold reads: a commit by another connection after it
      // changes it.
      VELMAR_TRY(counters, read_change_counters(store));
      seen_.data_version = counters->data_version;
      after_ = batch.rows.back().rowid;
      opener_.submit(after_, last);
      submitted_ = current_ = true;
    }
    if (!batch.texts) {
      VELMAR_TRY(texts, open_message_texts(batch.rows));
      batch.texts = std::move(*texts);
    }
    return batch;
  }

  void give_back(TextOpener::Batch batch) {
    if (opener_.running()) opener_.give_back(std::move(batch));
  }

  // At the end of a hold, after its commit, and at the start of the next.
  void hold_ends(WorkspaceStore& store) { seen_.total_changes = store.connection.total_changes(); }
  void hold_starts(WorkspaceStore& store) {
    auto now = read_change_counters(store);
    if (!now || !(*now == seen_)) current_ = false;
  }

 private:
  TextOpener opener_;
  bool submitted_ = false, current_ = false;
  int64_t after_ = 0;
  ChangeCounters seen_;
};

Result<std::optional<SearchCursor>> next_batch(WorkspaceStore& store, SearchCursor cursor, MessageFeed* feed) {
  if (cursor.phase != 1 || !feed) return index_search_batch(store, cursor, kRebuildBatchLimit);
  VELMAR_TRY(batch, feed->next(store, cursor.position));
  if (batch->rows.empty()) return std::optional<SearchCursor>(SearchCursor{2, 0});
  VELMAR_TRY_VOID(insert_message_texts(store, batch->rows, *batch->texts));
  const SearchCursor next{1, batch->rows.back().rowid};
  feed->give_back(std::move(*batch));
  return std::optional<SearchCursor>(next);
}

// Batches in one transaction until the hold has had its share: another
// batch is begun only when one as long as the last still fits. A failed
// batch takes the earlier ones of its hold back with it; they are done
// again one transaction each, so that what could be indexed stays.
Result<std::optional<SearchCursor>> fill_in_one_hold(WorkspaceStore& store, SearchCursor cursor, MessageFeed* feed,
                                                     size_t& batches) {
  if (!store.connection.autocommit()) {
    ++batches;
    return index_search_batch(store, cursor, kRebuildBatchLimit);
  }
  if (!store.exec("BEGIN")) return store_failure();
  const auto started = Clock::now();
  Result<std::optional<SearchCursor>> next = std::optional<SearchCursor>(cursor);
  size_t done = 0;
  while (next && next->has_value()) {
    const auto batch_started = Clock::now();
    next = next_batch(store, **next, feed);
    ++done;
    const auto now = Clock::now();
    if (now - started + (now - batch_started) > kHoldShare) break;
  }
  if (next && store.exec("COMMIT")) {
    batches += done;
    return next;
  }
  if (!store.connection.autocommit()) (void)store.exec("ROLLBACK");
  if (next) return store_failure();
  next = std::optional<SearchCursor>(cursor);
  while (next && next->has_value() && done-- > 0) {
    next = index_batch_in_transaction(store, **next, kRebuildBatchLimit);
    ++batches;
  }
  return next;
}

// What the worker carries from one hold to the next.
struct Refill {
  std::optional<bool> full;
  SearchCursor cursor{0, 0};
  bool merging = false;  // the index merges as a refill has it (set_index_merging)
  bool merge_due = false;
  int64_t merge_pages = 64;
  std::optional<MessageFeed> feed;
};

// Steps of about a hold's share: the size follows the last step's time,
// by half at most at a time. A quick step that ran out of segments to merge
// before it wrote its share says nothing of what its size costs: the size
// grows only after a step that used it up, or a run of small merges (the
// many tiny segments of the first holds) would raise it to the most, and
// the first large merge would then hold the workspace three times as long.
Result<bool> merge_in_one_hold(WorkspaceStore& store, Refill& refill) {
  const auto started = Clock::now();
  VELMAR_TRY(changed, merge_index_step(store, refill.merge_pages));
  if (*changed < 2) return false;  // a step with nothing to merge says nothing of the size
  const double took = std::chrono::duration<double>(Clock::now() - started).count();
  const double aim = std::chrono::duration<double>(kHoldShare).count();
  const double most = *changed >= refill.merge_pages ? 1.5 : 1.0;
  const double scale = std::clamp(aim / std::max(took, 1e-4), 0.5, most);
  refill.merge_pages = std::clamp<int64_t>(static_cast<int64_t>(static_cast<double>(refill.merge_pages) * scale), 16, 1024);
  return true;
}

// One hold's work: the cursor to go on from, or nullopt when done.
Result<std::optional<SearchCursor>> refill_in_one_hold(WorkspaceStore& store, Refill& refill, size_t& batches) {
  if (!refill.full) {
    // A kept index holds the history; the other rows are refilled, since
    // a crash between the workspace's commit and the index's could have
    // lost one of their writes, and the log does not follow them.
    refill.full = !store.search_index_kept;
    if (!*refill.full) refill.cursor = SearchCursor{2, 0};
  }
  if (*refill.full && !refill.merging && refill.cursor.phase != kTidyPhase) {
    VELMAR_TRY_VOID(set_index_merging(store, true));
    refill.merging = true;
  }
  if (refill.merge_due || refill.cursor.phase == kTidyPhase) {
    VELMAR_TRY(worked, merge_in_one_hold(store, refill));
    if (*worked) return std::optional<SearchCursor>(refill.cursor);
    refill.merge_due = false;
    if (refill.cursor.phase == kTidyPhase) {
      VELMAR_TRY_VOID(set_index_merging(store, false));
      refill.merging = false;
      VELMAR_TRY_VOID(mark_search_index_complete(store));
      return std::optional<SearchCursor>();
    }
  }
  if (refill.cursor.phase == 1 && *refill.full && !refill.feed) refill.feed.emplace(store.path);
  VELMAR_TRY(next, fill_in_one_hold(store, refill.cursor, refill.feed ? &*refill.feed : nullptr, batches));
  refill.merge_due = refill.merging;
  if (!next->has_value() && *refill.full) return std::optional<SearchCursor>(SearchCursor{kTidyPhase, 0});
  return *next;
}

}  // namespace

SearchRebuildReport run_search_index_rebuild(WorkspaceStoreHandle handle, uint64_t refills) {
  SearchRebuildReport report;
  const auto started = Clock::now();
  Refill refill;
  while (true) {
    auto guard = lock_workspace(*handle);
    if (!guard) {
      set_search_index_status(SearchIndexStatus::failed);
      break;
    }
    WorkspaceStore& store = guard->store();
    if (g_refills.load() != refills) {
      if (refill.merging) (void)set_index_merging(store, false);
      set_search_index_status(SearchIndexStatus::ready);
      break;
    }
    const auto held_from = Clock::now();
    if (refill.feed) refill.feed->hold_starts(store);
    auto next = refill_in_one_hold(store, refill, report.batches);
    if (refill.feed) refill.feed->hold_ends(store);
    if (!next && refill.merging) (void)set_index_merging(store, false);
    guard->unlock();
    const auto held = Clock::now() - held_from;
    if (held > report.longest_hold) report.longest_hold = std::chrono::duration_cast<std::chrono::nanoseconds>(held);
    if (!next) {
      set_search_index_status(SearchIndexStatus::failed);
      break;
    }
    if (!next->has_value()) {
      set_search_index_status(SearchIndexStatus::ready);
      break;
    }
    refill.cursor = **next;
    // A plain yield would let this thread take the lock straight back.
    hand_over_workspace(*handle);
  }
  report.total = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started);
  return report;
}

void start_search_index_rebuild(WorkspaceStoreHandle handle) {
  // A kept index answers at once: what is refilled changes no result but
  // one lost by a crash.
  bool kept = false;
  if (auto guard = lock_workspace(*handle)) kept = guard->store().search_index_kept;
  set_search_index_status(kept ? SearchIndexStatus::ready : SearchIndexStatus::building);
  auto started = start_detached_thread("the search index rebuild", [handle = std::move(handle), refills = g_refills.load()]() mutable {
    (void)run_search_index_rebuild(std::move(handle), refills);
  });
  if (!started) set_search_index_status(SearchIndexStatus::failed);
}

Result<void> clear_search_index(WorkspaceStore& store) {
  // In one go, with merging as ordinary writes have it, even while a worker's
  // refill has it otherwise: the index may be marked complete before that
  // worker runs again.
  VELMAR_TRY_VOID(set_index_merging(store, false));
  // Not complete until the refill is: an exit half-way makes it anew.
  if (!store.exec("UPDATE search.search_index_state SET complete=0,message_bound=(SELECT coalesce(max(rowid),0) FROM "
                  "main.messages); DELETE FROM search.idx; DELETE FROM search.slots;"))
    return store_failure();
  SearchCursor cursor{0, 0};
  while (true) {
    VELMAR_TRY(next, index_batch_in_transaction(store, cursor, kClearIndexBatchLimit));
    if (!next->has_value()) return mark_search_index_complete(store);
    cursor = **next;
  }
}

void note_search_index_refilled() { g_refills.fetch_add(1); }
uint64_t search_index_refills() { return g_refills.load(); }

// ---- Search -----------------------------------------------------------------

Result<SearchFilter> parse_search_filter(const nlohmann::json& value) {
  SearchFilter filter;
  if (value.is_null()) return filter;
  if (!value.is_object()) return fail("Invalid search filters");
  auto text = [&](const char* key, std::string& out) -> bool {
    auto it = value.find(key);
    if (it == value.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  bool ok = text("query", filter.query) && text("account", filter.account) && text("provider", filter.provider) &&
            text("project", filter.project) && text("agent", filter.agent) && text("kind", filter.kind) &&
            text("from", filter.from) && text("to", filter.to);
  if (!ok) return fail("Invalid search filters");
  if (auto it = value.find("archived"); it != value.end() && !it->is_null()) {
    if (!it->is_boolean()) return fail("Invalid search filters");
    filter.archived = it->get<bool>();
  }
  if (auto it = value.find("offset"); it != value.end() && !it->is_null()) {
    if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<int64_t>() >= 0))
      return fail("Invalid search filters");
    filter.offset = it->get<uint64_t>();
  }
  return filter;
}

std::optional<std::string> build_fts_query(std::string_view query) { return fts_text(fts_terms(query)); }

namespace {

using nlohmann::json;

// What the words of the query found.
struct TextMatches {
  std::optional<MatchedIds> ids;
  // The keys of `ids` in index order (an unordered map's keys stay put).
  std::vector<const std::string*> order;
};

// At most 20,000 distinct ids, as the plain match; a conversation past them
// is no candidate, so its message needs no snippet either. Only a row's
// first sight of its id or its first message is copied out: the query runs
// once here, not once more per result shown.
Result<TextMatches> find_text_matches(WorkspaceStore& store, const std::optional<std::string>& fts) {
  TextMatches found;
  if (!fts) return found;
  MatchedIds& ids = found.ids.emplace();
  auto statement =
      store.prepare("SELECT id,kind='message',text FROM search.idx WHERE idx MATCH ?1 ORDER BY rowid");
  if (!statement || !statement->bind_text(1, *fts)) return store_failure();
  VELMAR_TRY_VOID(statement->for_each_row([&]() -> Result<void> {
    std::string_view id = statement->column_blob_view(0);
    auto known = ids.find(id);
    if (known == ids.end()) {
      if (ids.size() >= 20000) return {};
      known = ids.emplace(std::string(id), std::nullopt).first;
      found.order.push_back(&known->first);
    }
    if (!known->second && statement->column_int64(1) != 0) known->second = statement->column_text(2);
    return {};
  }));
  return found;
}

struct Candidate {
  int64_t row = 0;
  std::string id, account, provider;
  ConversationFacts facts;
  // Stale or missing stored facts: they are taken from these sealed records
  // when a search first needs them.
  bool known = false;
  std::string header, organization;
  bool has_organization = false;
};


// Every conversation, newest first, with its facts; kept in the store so that
// searches over an unchanged workspace (the user still typing) walk no
// records. `counters` is empty until the search that read it has ended.
struct CandidateList {
  std::vector<Candidate> all;
  std::optional<ChangeCounters> counters;
  // The result items opened so far (before their snippet), by conversation
  // id: the next searches show many of the same conversations again.
  std::unordered_map<std::string, json> opened;
};


// Every conversation newest first, with the facts stored for it while those
// are still current.
Result<std::vector<Candidate>> read_candidates(WorkspaceStore& store) {
  std::vector<Candidate> all;
  VELMAR_TRY(statement, store.prepare(
      "SELECT c.id,c.account_id,c.provider,c.payload,o.payload,f.stamp,f.project,f.agent,f.kind,f.archived,"
      "f.pinned,f.hidden,f.at,c.rowid FROM conversations c LEFT JOIN organization o ON o.conversation_id=c.id "
      "LEFT JOIN search.conversation_facts f ON f.conversation_row=c.rowid AND f.id=c.id ORDER BY c.rowid DESC"));
  VELMAR_TRY_VOID(statement->for_each_row([&]() -> Result<void> {
    std::string_view header = statement->column_blob_view(3);
    std::optional<std::string_view> organization;
    if (!statement->column_is_null(4)) organization = statement->column_blob_view(4);
    int64_t stamp = facts_stamp(header, organization);
    Candidate candidate{statement->column_int64(13), statement->column_text(0), statement->column_text(1),
                        statement->column_text(2), {}};
    candidate.facts.stamp = stamp;
    if (!statement->column_is_null(5) && statement->column_int64(5) == stamp) {
      candidate.known = true;
      candidate.facts.project = statement->column_text(6);
      candidate.facts.agent = statement->column_text(7);
      candidate.facts.kind = statement->column_text(8);
      candidate.facts.archived = statement->column_int64(9) != 0;
      candidate.facts.pinned = statement->column_int64(10) != 0;
      candidate.facts.hidden = statement->column_int64(11) != 0;
      candidate.facts.at = statement->column_double(12);
    } else {
      candidate.header = std::string(header);
      candidate.organization = std::string(organization.value_or(""));
      candidate.has_organization = organization.has_value();
    }
    all.push_back(std::move(candidate));
    return {};
  }));
  return all;
}

// Fresh facts are stored for the next search (and the next start of the
// list); only the candidates a search needs are opened.
Result<void> refresh_facts(WorkspaceStore& store, Candidate& candidate) {
  VELMAR_TRY(header, decode_entity_payload(store, "conversations", candidate.id, candidate.header));
  VELMAR_TRY(organization,
             open_organization(store, candidate.id,
                               candidate.has_organization ? std::optional<std::string>(candidate.organization)
                                                          : std::nullopt));
  candidate.facts = facts_of(*header, *organization, candidate.facts.stamp);
  VELMAR_TRY_VOID(store_facts(store, candidate.row, candidate.id, candidate.facts));
  candidate.known = true;
  candidate.header.clear();
  candidate.organization.clear();
  return {};
}

// The conversations the matches, account and provider allow, newest first,
// each with current facts.
Result<std::vector<const Candidate*>> select_candidates(WorkspaceStore& store, std::vector<Candidate>& all,
                                                        const SearchFilter& filter,
                                                        const std::optional<MatchedIds>& matches) {
  std::vector<const Candidate*> selected;
  for (Candidate& candidate : all) {
    if (matches && !matches->contains(candidate.id)) continue;
    if (!filter.account.empty() && filter.account != candidate.account) continue;
    if (!filter.provider.empty() && filter.provider != candidate.provider) continue;
    if (!candidate.known) VELMAR_TRY_VOID(refresh_facts(store, candidate));
    selected.push_back(&candidate);
  }
  return selected;
}

// The candidates the rest of the filter keeps, pinned ones first.
std::vector<const Candidate*> filter_on_facts(const std::vector<const Candidate*>& candidates,
                                              const SearchFilter& filter) {
  std::optional<int64_t> from = parse_day(filter.from);
  std::optional<int64_t> to = parse_day(filter.to);
  if (to) *to += 86399;
  std::vector<const Candidate*> kept;
  for (const Candidate* candidate : candidates) {
    const ConversationFacts& facts = candidate->facts;
    if (!filter.project.empty() && facts.project != filter.project) continue;
    if (!filter.agent.empty() && facts.agent != filter.agent) continue;
    if (facts.archived != filter.archived) continue;
    if (!filter.kind.empty() && facts.kind != filter.kind) continue;
    if (from && facts.at < static_cast<double>(*from)) continue;
    if (to && facts.at > static_cast<double>(*to)) continue;
    if (facts.hidden) continue;
    kept.push_back(candidate);
  }
  std::stable_partition(kept.begin(), kept.end(), [](const Candidate* c) { return c->facts.pinned; });
  return kept;
}

// Tasks, projects, agents and memory the words also found, with a title each.
Result<json> related_records(WorkspaceStore& store, const std::vector<const std::string*>& match_order) {
  json related = json::array();
  for (const std::string* matched : match_order) {
    const std::string& id = *matched;
    if (related.size() >= 20) break;
    auto colon = id.find(':');
    if (colon == std::string::npos) continue;
    std::string kind = id.substr(0, colon);
    if (kind != "tasks" && kind != "projects" && kind != "agents" && kind != "memory") continue;
    std::string record_id = id.substr(colon + 1);
    VELMAR_TRY(record, read_entity(store, kind, record_id));
    if (!record->has_value()) continue;
    json title;
    for (const char* key : {"name", "text", "prompt"}) {
      auto it = (*record)->find(key);
      if (it != (*record)->end() && it->is_string()) {
        title = *it;
        break;
      }
    }
    related.push_back(json{{"id", record_id}, {"kind", kind}, {"title", title}});
  }
  return related;
}

// The result item of one conversation; null when it has no header object.
Result<json> open_result_item(WorkspaceStore& store, const std::string& id) {
  VELMAR_TRY(header, read_conversation_payload(store, id));
  if (!header->has_value() || !(*header)->is_object()) return json();
  VELMAR_TRY(organization, read_conversation_organization(store, id));
  json conversation = std::move(**header);
  std::string own_title = string_member(*organization, "title");
  if (!own_title.empty()) {
    conversation["originalTitle"] = conversation.contains("title") ? conversation["title"] : json();
    conversation["title"] = own_title;
  }
  conversation["organization"] = std::move(*organization);
  return conversation;
}

// Only the page shown is opened, each conversation once while the list of
// candidates stays current (a few thousand kept at most).
Result<json> open_result_page(WorkspaceStore& store, const std::vector<const Candidate*>& kept, uint64_t offset,
                              std::unordered_map<std::string, json>& opened) {
  constexpr size_t kOpenedKept = 4096;
  json items = json::array();
  for (size_t i = static_cast<size_t>(std::min<uint64_t>(offset, kept.size()));
       i < kept.size() && items.size() < 100; ++i) {
    const std::string& id = kept[i]->id;
    auto known = opened.find(id);
    if (known == opened.end()) {
      VELMAR_TRY(item, open_result_item(store, id));
      if (opened.size() >= kOpenedKept) opened.clear();
      known = opened.emplace(id, std::move(*item)).first;
    }
    if (!known->second.is_null()) items.push_back(known->second);
  }
  return items;
}

Result<json> search_in_savepoint(WorkspaceStore& store, const SearchFilter& filter,
                                 const std::optional<ChangeCounters>& counters) {
  const FtsTerms terms = fts_terms(filter.query);
  const std::optional<std::string> fts = fts_text(terms);
  VELMAR_TRY(matches, find_text_matches(store, fts));
  auto* list = std::any_cast<CandidateList>(&store.search_candidates);
  if (!list || !counters || list->counters != counters) {
    VELMAR_TRY(all, read_candidates(store));
    store.search_candidates = CandidateList{std::move(*all), std::nullopt};
    list = std::any_cast<CandidateList>(&store.search_candidates);
  }
  VELMAR_TRY(selected, select_candidates(store, list->all, filter, matches->ids));
  const std::vector<const Candidate*> kept = filter_on_facts(*selected, filter);
  VELMAR_TRY(related, related_records(store, matches->order));
  VELMAR_TRY(items, open_result_page(store, kept, filter.offset, list->opened));
  // A result found by a message's words carries those words around the
  // match, the matched terms between U+0002 and U+0003, so the list can show
  // why it was found.
  if (fts) {
    VELMAR_TRY_VOID(page_snippets(store, terms, *matches->ids, *items));
  }
  auto status = search_index_status();
  return json{{"total", kept.size()},
              {"items", std::move(*items)},
              {"related", std::move(*related)},
              {"indexing", status == SearchIndexStatus::building},
              {"indexFailed", status == SearchIndexStatus::failed}};
}

}  // namespace

Result<nlohmann::json> search_conversations(WorkspaceStore& store, const SearchFilter& filter) {
  if (store.read_only) return store_failure();  // the read-only store has no `search` database
  // The kept list of conversations is used and kept only outside a
  // transaction: inside one, a change that is later rolled back would
  // already count as read.
  std::optional<ChangeCounters> counters;
  if (store.connection.autocommit()) {
    VELMAR_TRY(read, read_change_counters(store));
    counters = *read;
  }
  // One savepoint: the reads see one state, and the facts and the page's
  // snippet rows are written to the index in one commit (without
  // a transaction FTS5 merges at every single statement). It starts as a
  // deferred transaction, so the workspace file is only read.
  // Through the statement cache: typing runs a search per key.
  auto run = [&store](std::string_view sql) -> bool {
    auto statement = store.prepare(sql);
    return statement && statement->run();
  };
  if (!run("SAVEPOINT search_conversations")) return store_failure();
  auto result = search_in_savepoint(store, filter, counters);
  if (!result) (void)run("ROLLBACK TO search_conversations");
  bool released = run("RELEASE search_conversations");
  // The list is current as of this search's start, its own writes to the
  // index counted in; a failed search keeps none.
  auto* list = std::any_cast<CandidateList>(&store.search_candidates);
  if (result && released && counters && list)
    list->counters = ChangeCounters{store.connection.total_changes(), counters->data_version};
  else
    store.search_candidates.reset();
  if (!released && result) return store_failure();
  return result;
}

}  // namespace velmar::store
