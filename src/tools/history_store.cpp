// The history tools' view of the real workspace: opened read-only through the
// store, which reads the existing data key and never creates one.
#include "store/conversations.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_store.h"
#include "tools/history_index.h"
#include "tools/history_tool.h"
#include "workfolders/unicode_lower.h"

namespace velmar::tools {

namespace {

class WorkspaceHistoryStore final : public HistoryStore {
 public:
  explicit WorkspaceHistoryStore(store::WorkspaceStore store) : store_(std::move(store)) {}

  Result<nlohmann::json> read_conversation_organization(const std::string& id) override {
    return store::read_conversation_organization(store_, id);
  }
  Result<std::optional<nlohmann::json>> read_conversation_payload(const std::string& id) override {
    return store::read_conversation_payload(store_, id);
  }
  Result<nlohmann::json> load_conversation_messages(const std::string& id) override {
    return store::load_conversation_messages(store_, id);
  }
  Result<std::vector<std::string>> list_conversation_ids_newest_first() override {
    VELMAR_TRY(statement, store_.prepare("SELECT id FROM conversations ORDER BY rowid DESC"));
    std::vector<std::string> ids;
    VELMAR_TRY_VOID(statement->for_each_row([&] { ids.push_back(statement->column_text(0)); }));
    return ids;
  }
  Result<std::optional<nlohmann::json>> read_project(const std::string& id) override {
    return store::read_entity(store_, store::EntityKind::projects, id);
  }
  void begin_search() override { in_search_ = run_cached("BEGIN"); }
  void end_search() override {
    if (in_search_) (void)run_cached("COMMIT");
    in_search_ = false;
  }
  // A failed refresh leaves the search to read every conversation.
  std::optional<IndexedSearch> search_index(const IndexQuery& query) override {
    indexed_ = false;
    if (!index_.refresh(store_)) return std::nullopt;
    auto found = index_.search(query);
    indexed_ = found.has_value();
    return found;
  }
  std::optional<FoundMessages> found_messages(const std::string& id) override {
    return indexed_ ? index_.found_messages(id) : std::nullopt;
  }
  // A text the index keeps is as its row stands: the index let go of it at
  // the first change of the row it took in.
  Result<const OpenedText*> open_found_message(const std::string& id, int64_t row) override {
    if (const OpenedText* kept = index_.kept_text(row)) return kept;
    VELMAR_TRY(select, store_.prepare("SELECT payload FROM messages WHERE rowid=?1 AND conversation_id=?2"));
    if (!select->bind_int64(1, row) || !select->bind_text(2, id)) return fail("Local database operation failed; data was not reset");
    VELMAR_TRY(found, select->step());
    if (!*found) return nullptr;
    VELMAR_TRY(message, open_message_for_search(select->column_blob_view(0)));
    select->reset();
    OpenedText opened{history_message_text(*message), {}};
    opened.lower = workfolders::unicode_lower(opened.text);
    return &index_.keep_text(row, std::move(opened));
  }

 private:
  bool run_cached(std::string_view sql) {
    auto statement = store_.prepare(sql);
    return statement && statement->run();
  }

  store::WorkspaceStore store_;
  HistoryWordIndex index_;
  bool indexed_ = false;  // the index answered the current search
  bool in_search_ = false;
};

}  // namespace

Result<std::unique_ptr<HistoryStore>> open_history_store(const std::filesystem::path& workspace_file) {
  VELMAR_TRY(opened, store::open_workspace_store_read_only(workspace_file));
  return std::unique_ptr<HistoryStore>(std::make_unique<WorkspaceHistoryStore>(std::move(*opened)));
}

}  // namespace velmar::tools
