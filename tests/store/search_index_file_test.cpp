/*
 * Checks when the search index file can be kept from one opening of a workspace to the next, when
 * it must be made anew, and when it is brought up to date from the change log. The deciding facts
 * are a sequence position stored in the index and the entries of history_changes in the workspace.
 * Tests first seed a workspace with a complete index, then close it, disturb one of the two files
 * or write through a second store, and open again. The search_index_kept flag tells which way the
 * opening went, and searches confirm the content.
 */
#include <fstream>
#include <functional>
#include <iterator>

#include "store_test_support.h"

namespace velmar::store::testing {
namespace {

using nlohmann::json;

constexpr std::string_view kWord = "quetzalcoatlus";

// A file that cannot be opened reads as an empty string, so finding no word in it means little
// without a check that the file has content.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Tests open their own stores, since they need several in a row or two at once on one workspace.
// With two open, the first holds the index file and the second works without it.
class SearchIndexFileTest : public StoreTest {
 protected:
  // A workspace with one chat whose index was refilled whole, as a first
  // start leaves it.
  std::string seed() {
    auto handle = make_workspace_handle(open());
    std::string chat;
    {
      // The guard's scope ends before the refill, which is given the same handle and not this
      // locked store.
      auto guard = lock_workspace(handle);
      WorkspaceStore& store = guard->store();
      // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void and
      // this one returns the chat id.
      EXPECT_TRUE(write_entity(store, "accounts", json{{"id", "acc"}, {"provider", "openai"}}));
      chat = *create_native_chat(store, "acc", "", "");
      EXPECT_TRUE(append_chat_message(store, chat, "user", "first " + std::string(kWord), nullptr));
    }
    (void)run_search_index_rebuild(handle);
    return chat;
  }
  std::filesystem::path index_file() const { return root() / kSearchIndexFileName; }
  // The total counts conversations, not messages: two messages with the same word in one chat give
  // 1. A failed search gives -1, so it cannot pass for a search that found nothing.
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
    // The block closes this store before the next open, which could not take over the index file
    // otherwise.
    auto store = open();
    EXPECT_TRUE(store.search_index_kept);
    // The kept index names this store as the writer of its entries from now on.
    EXPECT_EQ(scalar(store, "SELECT own=(SELECT epoch FROM temp.history_writer) FROM search.search_index_state"), "1");
    ASSERT_TRUE(append_chat_message(store, chat, "assistant", "later pterodactyl", nullptr));
    ASSERT_TRUE(write_entity(store, "memory", json{{"id", "n1"}, {"text", "ornithopter note"}}));
  }
  auto handle = make_workspace_handle(open());
  {
    auto guard = lock_workspace(handle);
    EXPECT_TRUE(guard->store().search_index_kept);
    // Read before any refill runs, so both messages, the seeded one and the later one, can only
    // come from the kept file.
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
  // A memory note is returned under "related" and not among the conversations.
  EXPECT_EQ((*related)["related"].size(), 1u);
  // Still two after the refill: the history was neither emptied nor added a second time.
  EXPECT_EQ(scalar(guard->store(), "SELECT count(*) FROM search.idx WHERE kind='message'"), "2");

  for (const auto& entry : std::filesystem::directory_iterator(root())) {
    const std::string bytes = file_bytes(entry.path());
    EXPECT_EQ(bytes.find(kWord), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find("pterodactyl"), std::string::npos) << entry.path();
  }
  // Shows that the index really was written to disk, so the missing words above are not due to an
  // empty file.
  EXPECT_GT(std::filesystem::file_size(index_file()), 4096u);
}

// Inverts every bit of one byte: a fixed value written instead could be the
// byte already there, and then nothing would be damaged.
void flip_byte(const std::filesystem::path& path, std::uintmax_t offset) {
  // Opening for both reading and writing keeps the existing content; output mode alone would
  // truncate the file.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  const int byte = file.get();
  ASSERT_NE(byte, std::char_traits<char>::eof()) << path;
  // The read moved the position one byte on, and a file stream needs a seek between reading and
  // writing.
  file.seekp(static_cast<std::streamoff>(offset));
  file.put(static_cast<char>(byte ^ 0xFF));
  ASSERT_TRUE(file.flush()) << path;
}

// Each way the file can fail to reflect the workspace makes it anew: the
// words of the history are found again only after a full refill.
TEST_F(SearchIndexFileTest, RefilledWholeWhenItCannotBeTrusted) {
  struct Case {
    const char* what;
    // Runs on a freshly seeded and closed workspace and must close its own stores before
    // returning. A failed ASSERT inside leaves only the lambda, not the test.
    std::function<void(const std::string& chat)> spoil;
  };
  const Case cases[] = {
      {"a changed block",
       [this](const std::string&) {
         flip_byte(index_file(), 100);
       }},
      {"a gap in the log after the last entry the index saw",
       [this](const std::string& chat) {
         auto first = open();
         auto second = open();
         // Confirms that the first store holds the index, so the two messages below reach the log
         // but not the index.
         EXPECT_FALSE(second.search_index_kept);
         ASSERT_TRUE(append_chat_message(second, chat, "user", "elsewhere", nullptr));
         ASSERT_TRUE(append_chat_message(second, chat, "user", "again", nullptr));
         // As the trim leaves it once enough newer entries came.
         ASSERT_TRUE(second.exec("DELETE FROM history_changes WHERE seq<(SELECT max(seq) FROM history_changes)"));
       }},
      {"the workspace file put back as it was before the index's last write",
       [this](const std::string& chat) {
         const auto earlier = root() / "earlier.sqlite3";
         {
           auto first = open();
           auto other = create_native_chat(first, "acc", "", "");
           auto second = open();
           ASSERT_TRUE(other && append_chat_message(second, chat, "user", "elsewhere", nullptr));
           // Moves the write-ahead log into the main file, since the copy below takes that file
           // alone.
           ASSERT_TRUE(second.exec("PRAGMA wal_checkpoint(FULL)"));
           std::filesystem::copy_file(workspace_path(), earlier);
           // Past the other store's entry, which the index has yet to take in.
           ASSERT_TRUE(append_chat_message(first, *other, "user", "lost again", nullptr));
         }
         // Both stores are closed by now, so no connection still uses the file being replaced. The
         // index has recorded a write that the older workspace does not contain, so it is ahead of
         // the log and not behind it.
         std::filesystem::rename(earlier, workspace_path());
       }},
      {"the workspace opened under another path in between, where a copy of it may have been written",
       [this](const std::string& chat) {
         // The extra "." leads to the same file by a different path string.
         auto store = open_workspace_store(root() / "." / kWorkspaceFileName);
         ASSERT_TRUE(store);
         ASSERT_TRUE(append_chat_message(*store, chat, "user", "elsewhere", nullptr));
       }},
      {"records replaced under the index (a restore) without its refill",
       [this](const std::string&) {
         auto store = open();
         // ClearedIndexIsKeptByTheNextOpen starts the same way but goes on to clear_search_index;
         // leaving that call out is what spoils the index here.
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
         flip_byte(index_file(), middle);
         auto store = open();
         // The flipped block lies in the middle, where opening need not read it. The check walks
         // the whole index and meets it, and the next open must then not keep the file.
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
    // Both files go, so a case never inherits the damage of the one before. The previous round's
    // handle has been destroyed at the end of the loop body.
    std::filesystem::remove(index_file());
    std::filesystem::remove(workspace_path());
    std::string chat = seed();
    c.spoil(chat);
    auto handle = make_workspace_handle(open());
    {
      auto guard = lock_workspace(handle);
      EXPECT_FALSE(guard->store().search_index_kept) << c.what;
      // The new index starts without any message; the word found further down therefore comes from
      // the refill.
      EXPECT_EQ(scalar(guard->store(), "SELECT count(*) FROM search.idx WHERE kind='message'"), "0") << c.what;
    }
    (void)run_search_index_rebuild(handle);
    auto guard = lock_workspace(handle);
    EXPECT_EQ(total(guard->store(), std::string(kWord)), 1) << c.what;
  }
}

// An index a few entries behind the log (another store of the workspace
// wrote while this one held the file, or the index's part of a write was
// lost) takes in only the messages and conversations those entries name, in
// the open.
TEST_F(SearchIndexFileTest, CaughtUpFromTheChangeLog) {
  struct Case {
    const char* what;
    std::function<void(const std::string& chat)> behind;
    // Words to search for, with the number of conversations each must give; 0 means the old text
    // must be gone from the index.
    std::vector<std::pair<std::string, int64_t>> found;
  };
  const Case cases[] = {
      {"a message another store wrote",
       [this](const std::string& chat) {
         auto first = open();
         auto second = open();
         ASSERT_TRUE(append_chat_message(second, chat, "user", "elsewhere archaeopteryx", nullptr));
       },
       {{std::string(kWord), 1}, {"archaeopteryx", 1}}},
      {"writes of both stores in turn",
       [this](const std::string& chat) {
         auto first = open();
         auto second = open();
         ASSERT_TRUE(append_chat_message(second, chat, "user", "archaeopteryx", nullptr));
         // The first store writes its own message while the second one's entry is still
         // outstanding. Moving its position past that entry without taking it in would lose
         // "archaeopteryx".
         ASSERT_TRUE(append_chat_message(first, chat, "assistant", "brontosaurus", nullptr));
         auto other = create_native_chat(second, "acc", "", "");
         ASSERT_TRUE(other && append_chat_message(second, *other, "user", "coelacanth", nullptr));
         ASSERT_TRUE(append_chat_message(first, chat, "assistant", "dimetrodon", nullptr));
       },
       {{std::string(kWord), 1}, {"archaeopteryx", 1}, {"brontosaurus", 1}, {"coelacanth", 1}, {"dimetrodon", 1}}},
      {"a chat renamed and another deleted by another store",
       [this](const std::string& chat) {
         auto first = open();
         auto second = open();
         auto other = create_native_chat(first, "acc", "", "");
         ASSERT_TRUE(other && append_chat_message(first, *other, "user", "archaeopteryx", nullptr));
         // The new word is only in the title, so finding it shows that a rename reaches the index
         // as well as a message does.
         ASSERT_TRUE(update_conversation_organization(second, chat, json{{"title", "Brontosaurus notes"}}));
         ASSERT_TRUE(delete_conversation(second, *other));
       },
       {{std::string(kWord), 1}, {"brontosaurus", 1}, {"archaeopteryx", 0}}},
      {"a message another store changed, beside one it left",
       [this](const std::string& chat) {
         auto first = open();
         auto second = open();
         ASSERT_TRUE(append_chat_message(first, chat, "assistant", "brontosaurus", nullptr));
         auto sealed = seal_json_value(json{{"id", "m"}, {"role", "user"}, {"text", "archaeopteryx"}});
         // Changes the oldest message, the seeded one, directly in the table. Its old word must
         // stop matching, while the message the first store added stays as it is.
         auto change = second.prepare(
             "UPDATE messages SET payload=?2 WHERE rowid=(SELECT min(rowid) FROM messages WHERE conversation_id=?1)");
         ASSERT_TRUE(sealed && change && change->bind_text(1, chat) && change->bind_blob(2, *sealed) && change->run());
       },
       {{std::string(kWord), 0}, {"archaeopteryx", 1}, {"brontosaurus", 1}}},
      {"a message another store removed, and its row used again",
       [this](const std::string& chat) {
         auto first = open();
         auto second = open();
         ASSERT_TRUE(append_chat_message(first, chat, "assistant", "archaeopteryx", nullptr));
         // Say the seeded message has row 1 and this one row 2. The next message takes row 2
         // again, so the index must replace the old text there and not keep it or hold both.
         ASSERT_TRUE(second.exec("DELETE FROM messages WHERE rowid=(SELECT max(rowid) FROM messages)"));
         ASSERT_TRUE(append_chat_message(first, chat, "assistant", "brontosaurus", nullptr));
         ASSERT_TRUE(second.exec("DELETE FROM messages WHERE rowid=(SELECT min(rowid) FROM messages)"));
       },
       {{std::string(kWord), 0}, {"archaeopteryx", 0}, {"brontosaurus", 1}}},
      {"a chat another store deleted, its rows used again by this store's next messages",
       [this](const std::string& chat) {
         auto first = open();
         auto other = create_native_chat(first, "acc", "", "");
         ASSERT_TRUE(other && append_chat_message(first, *other, "user", "archaeopteryx", nullptr));
         ASSERT_TRUE(append_chat_message(first, *other, "user", "archaeopteryx again", nullptr));
         auto second = open();
         ASSERT_TRUE(delete_conversation(second, *other));
         ASSERT_TRUE(append_chat_message(first, chat, "assistant", "brontosaurus", nullptr));
         ASSERT_TRUE(append_chat_message(first, chat, "assistant", "brontosaurus again", nullptr));
         // One seeded message plus the two new ones. The index still has the deleted chat's text
         // for the rows the new messages took over.
         ASSERT_EQ(scalar(first, "SELECT count(*) FROM messages"), "3");
       },
       {{std::string(kWord), 1}, {"archaeopteryx", 0}, {"brontosaurus", 1}}},
      {"a write whose index part was lost",
       [this](const std::string& chat) {
         auto store = open();
         ASSERT_TRUE(append_chat_message(store, chat, "user", "archaeopteryx", nullptr));
         // Imitates a write that reached the workspace alone: the newest message leaves the index
         // and its position goes back by one, so the last log entry counts as not yet taken in.
         ASSERT_TRUE(store.exec("DELETE FROM search.idx WHERE rowid=(SELECT max(rowid) FROM messages); UPDATE "
                                "search.search_index_state SET seq=seq-1, high=high-1"));
       },
       {{std::string(kWord), 1}, {"archaeopteryx", 1}}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(index_file());
    std::filesystem::remove(workspace_path());
    std::string chat = seed();
    c.behind(chat);
    // The first open catches up. The second must find nothing left to do and give the same
    // results, which shows that the catch-up was saved.
    for (int open_count = 0; open_count < 2; ++open_count) {
      auto store = open();
      EXPECT_TRUE(store.search_index_kept) << c.what;
      // Each message once: none of them doubled by the catch-up.
      EXPECT_EQ(scalar(store, "SELECT count(*) FROM search.idx WHERE kind='message'"),
                scalar(store, "SELECT count(*) FROM messages"))
          << c.what;
      // And each at its own message's row.
      EXPECT_EQ(scalar(store, "SELECT count(*) FROM messages m JOIN search.idx i ON i.rowid=m.rowid AND "
                              "i.id=m.conversation_id AND i.kind='message'"),
                scalar(store, "SELECT count(*) FROM messages"))
          << c.what;
      for (const auto& [word, count] : c.found) EXPECT_EQ(total(store, word), count) << c.what << ": " << word;
      // Both positions equal the newest log entry, so no change is outstanding.
      EXPECT_EQ(scalar(store, "SELECT seq=high AND high=(SELECT max(seq) FROM main.history_changes) FROM "
                              "search.search_index_state"),
                "1")
          << c.what;
    }
    for (const auto& entry : std::filesystem::directory_iterator(root()))
      EXPECT_EQ(file_bytes(entry.path()).find("archaeopteryx"), std::string::npos) << c.what << ": " << entry.path();
  }
}

// After a restore or an import the records changed under the index: the
// refill on the spot leaves a complete index the next open keeps.
TEST_F(SearchIndexFileTest, ClearedIndexIsKeptByTheNextOpen) {
  std::string chat = seed();
  {
    auto store = open();
    clear_store_caches(store);
    // Refills the index at once. This test never runs the separate rebuild, so the word found
    // after the next open must come from here.
    ASSERT_TRUE(clear_search_index(store));
  }
  auto store = open();
  EXPECT_TRUE(store.search_index_kept);
  EXPECT_EQ(total(store, std::string(kWord)), 1);
}

}  // namespace
}  // namespace velmar::store::testing
