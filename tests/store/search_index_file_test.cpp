#include <fstream>
#include <functional>
#include <iterator>

#include "store_test_support.h"

namespace velmar::store::testing {
namespace {

using nlohmann::json;

constexpr std::string_view kWord = "quetzalcoatlus";

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SearchIndexFileTest : public StoreTest {
 protected:
  // A workspace with one chat whose index was refilled whole, as a first
  // start leaves it.
  std::string seed() {
    auto handle = make_workspace_handle(open());
    std::string chat;
    {
      auto guard = lock_workspace(handle);
      WorkspaceStore& store = guard->store();
      EXPECT_TRUE(write_entity(store, "accounts", json{{"id", "acc"}, {"provider", "openai"}}));
      chat = *create_native_chat(store, "acc", "", "");
      EXPECT_TRUE(append_chat_message(store, chat, "user", "first " + std::string(kWord), nullptr));
    }
    (void)run_search_index_rebuild(handle);
    return chat;
  }
  std::filesystem::path index_file() const { return root() / kSearchIndexFileName; }
  static int64_t total(WorkspaceStore& store, const std::string& query) {
    auto found = search_conversations(store, {.query = query});
    return found ? (*found)["total"].get<int64_t>() : -1;
  }
};

// What the index took in during one session is there at the next open, with
// nothing to refill but the small kinds; neither file holds the words.
TEST_F(SearchIndexFileTest, KeptAcrossOpensAndSealedOnDisk) {
  std::string chat = seed();
  {
    auto store = open();
    EXPECT_TRUE(store.search_index_kept);
    ASSERT_TRUE(append_chat_message(store, chat, "assistant", "later pterodactyl", nullptr));
    ASSERT_TRUE(write_entity(store, "memory", json{{"id", "n1"}, {"text", "ornithopter note"}}));
  }
  auto handle = make_workspace_handle(open());
  {
    auto guard = lock_workspace(handle);
    EXPECT_TRUE(guard->store().search_index_kept);
    EXPECT_EQ(scalar(guard->store(), "SELECT count(*) FROM search.idx WHERE kind='message'"), "2");
  }
  set_search_index_status(SearchIndexStatus::ready);
  auto report = run_search_index_rebuild(handle);
  // agents, projects, memory, the move to tasks, tasks: never the history.
  EXPECT_EQ(report.batches, 5u);
  auto guard = lock_workspace(handle);
  EXPECT_EQ(total(guard->store(), std::string(kWord)), 1);
  EXPECT_EQ(total(guard->store(), "pterodactyl"), 1);
  auto related = search_conversations(guard->store(), {.query = "ornithopter"});
  EXPECT_EQ((*related)["related"].size(), 1u);
  EXPECT_EQ(scalar(guard->store(), "SELECT count(*) FROM search.idx WHERE kind='message'"), "2");

  for (const auto& entry : std::filesystem::directory_iterator(root())) {
    const std::string bytes = file_bytes(entry.path());
    EXPECT_EQ(bytes.find(kWord), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find("pterodactyl"), std::string::npos) << entry.path();
  }
  EXPECT_GT(std::filesystem::file_size(index_file()), 4096u);
}

// Each way the file can fail to reflect the workspace makes it anew: the
// words of the history are found again only after a full refill.
TEST_F(SearchIndexFileTest, RefilledWholeWhenItCannotBeTrusted) {
  struct Case {
    const char* what;
    std::function<void(const std::string& chat)> spoil;
  };
  const Case cases[] = {
      {"a changed block",
       [this](const std::string&) {
         std::fstream file(index_file(), std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(100);
         file.put('\x55');
       }},
      {"a history write while another store held the file",
       [this](const std::string& chat) {
         auto first = open();
         auto second = open();
         EXPECT_FALSE(second.search_index_kept);
         ASSERT_TRUE(append_chat_message(second, chat, "user", "elsewhere", nullptr));
       }},
      {"a new epoch the index did not follow",
       [this](const std::string&) {
         auto store = open();
         clear_store_caches(store);
       }},
      {"a refill that never finished",
       [this](const std::string&) {
         auto store = open();
         ASSERT_TRUE(store.exec("UPDATE search.search_index_state SET complete=0"));
       }},
      {"a damaged block met during a session",
       [this](const std::string&) {
         const auto middle = std::filesystem::file_size(index_file()) / 2;
         {
           std::fstream file(index_file(), std::ios::in | std::ios::out | std::ios::binary);
           file.seekp(static_cast<std::streamoff>(middle));
           file.put('\x55');
         }
         auto store = open();
         EXPECT_NE(scalar(store, "PRAGMA search.quick_check"), "ok");
       }},
      {"written in another boot of the machine, whose crash could have lost unsynced writes",
       [this](const std::string&) {
         auto store = open();
         ASSERT_TRUE(store.exec("UPDATE search.search_index_state SET boot='an earlier boot'"));
       }},
      {"no file", [this](const std::string&) { std::filesystem::remove(index_file()); }},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(index_file());
    std::filesystem::remove(workspace_path());
    std::string chat = seed();
    c.spoil(chat);
    auto handle = make_workspace_handle(open());
    {
      auto guard = lock_workspace(handle);
      EXPECT_FALSE(guard->store().search_index_kept) << c.what;
      EXPECT_EQ(scalar(guard->store(), "SELECT count(*) FROM search.idx WHERE kind='message'"), "0") << c.what;
    }
    (void)run_search_index_rebuild(handle);
    auto guard = lock_workspace(handle);
    EXPECT_EQ(total(guard->store(), std::string(kWord)), 1) << c.what;
  }
}

// After a restore or an import the records changed under the index: the
// refill on the spot leaves a complete index the next open keeps.
TEST_F(SearchIndexFileTest, ClearedIndexIsKeptByTheNextOpen) {
  std::string chat = seed();
  {
    auto store = open();
    clear_store_caches(store);
    ASSERT_TRUE(clear_search_index(store));
  }
  auto store = open();
  EXPECT_TRUE(store.search_index_kept);
  EXPECT_EQ(total(store, std::string(kWord)), 1);
}

}  // namespace
}  // namespace velmar::store::testing
