#include "store/search_index.h"
#include "base/threads.h"

#include <thread>
#include <unordered_set>

#include "base/civil_date.h"
#include "store/conversations.h"
#include "store/data_key.h"
#include "store/entities.h"

namespace velmar::store {

namespace {

std::atomic<uint8_t> g_status{static_cast<uint8_t>(SearchIndexStatus::building)};
// Raised by every committed full refill; a worker started before it stops.
std::atomic<uint64_t> g_refills{0};

std::string slot_key(std::string_view row_id, std::string_view kind) {
  std::string key(kind);
  key += '\x1f';
  key += row_id;
  return key;
}

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// "%Y-%m-%d" as seconds at 00:00:00 UTC; nullopt when it does not parse.
std::optional<int64_t> parse_day(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto digits = [&](size_t from, size_t count) -> std::optional<int> {
    int value = 0;
    for (size_t i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  auto y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1) return std::nullopt;
  static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
  int limit = month_days[*m - 1] + ((*m == 2 && leap) ? 1 : 0);
  if (*d > limit) return std::nullopt;
  return days_from_civil(*y, static_cast<unsigned>(*m), static_cast<unsigned>(*d)) * 86400;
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

Result<void> index_conversation_row(WorkspaceStore& store, const std::string& id, const std::string& payload) {
  auto header = open_json_value(payload);
  if (!header) return std::unexpected(header.error());
  auto organization = read_conversation_organization(store, id);
  if (!organization) return std::unexpected(organization.error());
  return replace_search_slot(store, id, "conversation", conversation_index_text(*header, *organization));
}

}  // namespace

// ---- Slots ------------------------------------------------------------------

Result<void> remove_search_slot(WorkspaceStore& store, std::string_view row_id, std::string_view kind) {
  std::string key = slot_key(row_id, kind);
  int64_t fts = 0;
  {
    auto find = store.prepare("SELECT fts FROM search.slots WHERE key=?1");
    if (!find || !find->bind_text(1, key)) return store_failure();
    auto row = find->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    fts = find->column_int64(0);
  }
  auto drop_row = store.prepare("DELETE FROM search.idx WHERE rowid=?1");
  if (!drop_row || !drop_row->bind_int64(1, fts) || !drop_row->run()) return store_failure();
  auto drop_slot = store.prepare("DELETE FROM search.slots WHERE key=?1");
  if (!drop_slot || !drop_slot->bind_text(1, key) || !drop_slot->run()) return store_failure();
  return {};
}

Result<void> replace_search_slot(WorkspaceStore& store, std::string_view row_id, std::string_view kind,
                                 std::string_view text) {
  if (auto removed = remove_search_slot(store, row_id, kind); !removed) return removed;
  {
    auto insert = store.prepare("INSERT INTO search.idx(id,kind,text) VALUES(?1,?2,?3)");
    if (!insert || !insert->bind_text(1, row_id) || !insert->bind_text(2, kind) || !insert->bind_text(3, text) ||
        !insert->run())
      return store_failure();
  }
  int64_t fts = store.connection.last_insert_rowid();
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

Result<std::optional<SearchCursor>> index_search_batch(WorkspaceStore& store, SearchCursor cursor, int64_t limit) {
  using Next = std::optional<SearchCursor>;
  switch (cursor.phase) {
    case 0: {
      auto rows = read_rowid_batch(store, "SELECT rowid,id,payload FROM conversations WHERE rowid>?1 ORDER BY rowid LIMIT ?2",
                                   cursor.position, limit);
      if (!rows) return std::unexpected(rows.error());
      if (rows->empty()) return Next(SearchCursor{1, 0});
      for (const auto& row : *rows)
        if (auto indexed = index_conversation_row(store, row.text, row.payload); !indexed)
          return std::unexpected(indexed.error());
      return Next(SearchCursor{0, rows->back().rowid});
    }
    case 1: {
      auto rows = read_rowid_batch(
          store, "SELECT rowid,conversation_id,payload FROM messages WHERE rowid>?1 ORDER BY rowid LIMIT ?2",
          cursor.position, limit);
      if (!rows) return std::unexpected(rows.error());
      if (rows->empty()) return Next(SearchCursor{2, 0});
      auto insert = store.prepare("INSERT INTO search.idx(id,kind,text) VALUES(?1,'message',?2)");
      if (!insert) return std::unexpected(insert.error());
      for (const auto& row : *rows) {
        auto message = open_json_value(row.payload);
        if (!message) return std::unexpected(message.error());
        insert->reset();
        if (!insert->bind_text(1, row.text) || !insert->bind_text(2, string_member(*message, "text")) ||
            !insert->run())
          return store_failure();
      }
      return Next(SearchCursor{1, rows->back().rowid});
    }
    case 2: {
      static const char* const kKinds[] = {"agents", "projects", "memory"};
      if (cursor.position < 0 || cursor.position >= 3) return Next(SearchCursor{3, 0});
      const char* kind = kKinds[cursor.position];
      auto records = list_entities(store, kind);
      if (!records) return std::unexpected(records.error());
      for (const auto& record : *records)
        if (auto indexed = index_entity_text(store, kind, record); !indexed) return std::unexpected(indexed.error());
      return Next(SearchCursor{2, cursor.position + 1});
    }
    case 3: {
      auto rows = read_rowid_batch(store, "SELECT rowid,id,payload FROM tasks WHERE rowid>?1 ORDER BY rowid LIMIT ?2",
                                   cursor.position, limit);
      if (!rows) return std::unexpected(rows.error());
      if (rows->empty()) return Next();
      for (const auto& row : *rows) {
        auto task = open_json_value(row.payload);
        if (!task) return std::unexpected(task.error());
        if (auto indexed = index_entity_text(store, "tasks", *task); !indexed) return std::unexpected(indexed.error());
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

SearchRebuildReport run_search_index_rebuild(WorkspaceStoreHandle handle, uint64_t refills) {
  SearchRebuildReport report;
  auto started = std::chrono::steady_clock::now();
  SearchCursor cursor{0, 0};
  while (true) {
    auto guard = lock_workspace(*handle);
    if (!guard) {
      set_search_index_status(SearchIndexStatus::failed);
      break;
    }
    if (g_refills.load() != refills) {
      set_search_index_status(SearchIndexStatus::ready);
      break;
    }
    auto held_from = std::chrono::steady_clock::now();
    auto next = index_search_batch(guard->store(), cursor, kRebuildBatchLimit);
    guard->unlock();
    auto held = std::chrono::steady_clock::now() - held_from;
    if (held > report.longest_hold) report.longest_hold = std::chrono::duration_cast<std::chrono::nanoseconds>(held);
    ++report.batches;
    if (!next) {
      set_search_index_status(SearchIndexStatus::failed);
      break;
    }
    if (!next->has_value()) {
      set_search_index_status(SearchIndexStatus::ready);
      break;
    }
    cursor = **next;
    std::this_thread::yield();
  }
  report.total = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  return report;
}

void start_search_index_rebuild(WorkspaceStoreHandle handle) {
  set_search_index_status(SearchIndexStatus::building);
  auto started = start_detached_thread("the search index rebuild", [handle = std::move(handle), refills = g_refills.load()]() mutable {
    (void)run_search_index_rebuild(std::move(handle), refills);
  });
  if (!started) set_search_index_status(SearchIndexStatus::failed);
}

Result<void> clear_search_index(WorkspaceStore& store) {
  if (!store.exec("DELETE FROM search.idx; DELETE FROM search.slots;")) return store_failure();
  SearchCursor cursor{0, 0};
  while (true) {
    auto next = index_search_batch(store, cursor, kClearIndexBatchLimit);
    if (!next) return std::unexpected(next.error());
    if (!next->has_value()) return {};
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

std::optional<std::string> build_fts_query(std::string_view query) {
  std::vector<std::string> terms;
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
    // Quoted and bound: the user's text never becomes query syntax.
    if (!word.empty()) terms.push_back("\"" + word + "\"*");
  }
  if (terms.empty()) return std::nullopt;
  std::string out;
  for (size_t t = 0; t < terms.size(); ++t) {
    if (t) out += " AND ";
    out += terms[t];
  }
  return out;
}

Result<nlohmann::json> search_conversations(WorkspaceStore& store, const SearchFilter& filter) {
  using nlohmann::json;
  if (store.read_only) return store_failure();  // the read-only store has no `search` database
  std::optional<std::unordered_set<std::string>> matches;
  std::vector<std::string> match_order;
  if (auto fts = build_fts_query(filter.query)) {
    matches.emplace();
    auto statement = store.prepare("SELECT DISTINCT id FROM search.idx WHERE idx MATCH ?1 LIMIT 20000");
    if (!statement || !statement->bind_text(1, *fts)) return store_failure();
    while (true) {
      auto row = statement->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      std::string id = statement->column_text(0);
      if (matches->insert(id).second) match_order.push_back(std::move(id));
    }
  }
  std::optional<int64_t> from = parse_day(filter.from);
  std::optional<int64_t> to = parse_day(filter.to);
  if (to) *to += 86399;

  struct Row {
    std::string id, account, provider, payload;
  };
  std::vector<Row> rows;
  {
    auto statement = store.prepare("SELECT id,account_id,provider,payload FROM conversations ORDER BY rowid DESC");
    if (!statement) return std::unexpected(statement.error());
    while (true) {
      auto row = statement->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      std::string id = statement->column_text(0);
      if (matches && !matches->count(id)) continue;
      std::string account = statement->column_text(1), provider = statement->column_text(2);
      if (!filter.account.empty() && filter.account != account) continue;
      if (!filter.provider.empty() && filter.provider != provider) continue;
      rows.push_back({std::move(id), std::move(account), std::move(provider), statement->column_blob(3)});
    }
  }

  std::vector<json> kept;
  for (auto& row : rows) {
    auto header = decode_entity_payload(store, "conversations", row.id, row.payload);
    if (!header) return std::unexpected(header.error());
    auto organization = read_conversation_organization(store, row.id);
    if (!organization) return std::unexpected(organization.error());
    json conversation = std::move(*header);
    const json& org = *organization;
    if (!filter.project.empty() && string_member(org, "projectId") != filter.project) continue;
    if (!filter.agent.empty() && string_member(conversation, "agentId") != filter.agent) continue;
    if (bool_member(org, "archived") != filter.archived) continue;
    if (!filter.kind.empty() && string_member(conversation, "type") != filter.kind) continue;
    if (from || to) {
      double at = json_timestamp_secs(conversation.is_object() && conversation.contains("timestamp")
                                          ? conversation["timestamp"]
                                          : json());
      if (from && at < static_cast<double>(*from)) continue;
      if (to && at > static_cast<double>(*to)) continue;
    }
    if (bool_member(conversation, "teamInternal")) continue;
    if (string_member(conversation, "title").rfind("You are the lead", 0) == 0) continue;
    if (!conversation.is_object()) continue;
    std::string own_title = string_member(org, "title");
    if (!own_title.empty()) {
      conversation["originalTitle"] = conversation.contains("title") ? conversation["title"] : json();
      conversation["title"] = own_title;
    }
    conversation["organization"] = org;
    kept.push_back(std::move(conversation));
  }
  sort_pinned_first(kept);

  json related = json::array();
  for (const auto& id : match_order) {
    if (related.size() >= 20) break;
    auto colon = id.find(':');
    if (colon == std::string::npos) continue;
    std::string kind = id.substr(0, colon);
    if (kind != "tasks" && kind != "projects" && kind != "agents" && kind != "memory") continue;
    std::string record_id = id.substr(colon + 1);
    auto record = read_entity(store, kind, record_id);
    if (!record) return std::unexpected(record.error());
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

  json items = json::array();
  for (size_t i = static_cast<size_t>(std::min<uint64_t>(filter.offset, kept.size()));
       i < kept.size() && items.size() < 100; ++i)
    items.push_back(std::move(kept[i]));
  // A result found by a message's words carries those words around the
  // match, the matched terms between U+0002 and U+0003, so the list can show
  // why it was found.
  if (auto fts = build_fts_query(filter.query)) {
    auto statement = store.prepare(
        "SELECT snippet(idx,2,char(2),char(3),'\u2026',12) FROM search.idx WHERE idx MATCH ?1 AND id=?2 AND "
        "kind='message' LIMIT 1");
    if (!statement) return std::unexpected(statement.error());
    for (json& item : items) {
      const std::string id = string_member(item, "id");
      statement->reset();
      if (!statement->bind_text(1, *fts) || !statement->bind_text(2, id)) return store_failure();
      auto row = statement->step();
      if (!row) return std::unexpected(row.error());
      if (*row) item["snippet"] = statement->column_text(0);
    }
  }
  auto status = search_index_status();
  return json{{"total", kept.size()},
              {"items", std::move(items)},
              {"related", std::move(related)},
              {"indexing", status == SearchIndexStatus::building},
              {"indexFailed", status == SearchIndexStatus::failed}};
}

}  // namespace velmar::store
