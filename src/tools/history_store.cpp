// The history tools' view of the real workspace: opened read-only through the
// store, which reads the existing data key and never creates one.
#include "store/conversations.h"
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
    auto refreshed = index_.refresh(store_, [this](const std::string& id) { return load_conversation_messages(id); });
    if (!refreshed) return std::nullopt;
    return index_.conversations_with_any(words);
  }

 private:
  store::WorkspaceStore store_;
  HistoryWordIndex index_;
};

}  // namespace

Result<std::unique_ptr<HistoryStore>> open_history_store(const std::filesystem::path& workspace_file) {
  VELMAR_TRY(opened, store::open_workspace_store_read_only(workspace_file));
  return std::unique_ptr<HistoryStore>(std::make_unique<WorkspaceHistoryStore>(std::move(*opened)));
}

}  // namespace velmar::tools
