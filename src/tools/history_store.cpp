// The history tools' view of the real workspace: opened read-only through the
// store, which reads the existing data key and never creates one.
#include "store/conversations.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_store.h"
#include "tools/history_index.h"
#include "tools/history_tool.h"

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
  // A failed refresh leaves the search to read every conversation.
  std::optional<std::unordered_set<std::string>> conversations_with_any_word(
      const std::vector<std::string>& words) override {
    indexed_ = false;
    if (!index_.refresh(store_)) return std::nullopt;
    indexed_ = true;
    return index_.conversations_with_any(words);
  }
  Result<std::optional<MatchingMessages>> load_messages_with_words(const std::string& id) override {
    const auto rows = indexed_ ? index_.rows_with_words(id) : std::nullopt;
    if (!rows) return std::optional<MatchingMessages>();
    VELMAR_TRY(view, store::read_conversation_header(store_, id));
    MatchingMessages out;
    out.header = std::move((*view)["header"]);
    VELMAR_TRY(select, store_.prepare("SELECT rowid, payload FROM messages WHERE conversation_id=?1 ORDER BY position,id"));
    if (!select->bind_text(1, id)) return fail("Local database operation failed; data was not reset");
    VELMAR_TRY_VOID(select->for_each_row([&]() -> Result<void> {
      const size_t offset = out.count++;
      if (!rows->contains(select->column_int64(0))) return {};
      VELMAR_TRY(message, store::open_json_value(select->column_blob_view(1)));
      out.messages.emplace_back(offset, std::move(*message));
      return {};
    }));
    return std::optional<MatchingMessages>(std::move(out));
  }

 private:
  store::WorkspaceStore store_;
  HistoryWordIndex index_;
  bool indexed_ = false;  // the index answered the current search
};

}  // namespace

Result<std::unique_ptr<HistoryStore>> open_history_store(const std::filesystem::path& workspace_file) {
  VELMAR_TRY(opened, store::open_workspace_store_read_only(workspace_file));
  return std::unique_ptr<HistoryStore>(std::make_unique<WorkspaceHistoryStore>(std::move(*opened)));
}

}  // namespace velmar::tools
