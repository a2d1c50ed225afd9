/*
 * Checks what the store leaves on disk: committed records after a sudden kill, the flush setting
 * around a group of writes, and sealed bytes instead of readable text. The kill test runs a
 * separate writer program that prints a "committed N" line per burst; the two helpers read that
 * output and find the last number reported, which is then the least the reopened store must hold.
 */
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "platform/process.h"
#include "store_test_support.h"

namespace velmar::store::testing {
namespace {

using nlohmann::json;

// Reads the writer's output until it reported `wanted` bursts (or time ran out).
std::string read_until_committed(int fd, long wanted, std::chrono::seconds limit) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The newline is part of the search text, so waiting for 30 is not satisfied by "committed 300".
  const std::string needle = "committed " + std::to_string(wanted) + "\n";
  while (out.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // The 200 ms limit lets the loop look at the deadline even when the writer prints nothing. A
    // timeout or an interrupted poll just tries again; the end of the output is seen below, when
    // read() returns 0.
    if (::poll(&p, 1, 200) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// Returns the number on the last complete line, or -1 if there is none. "committed " is 10
// characters long, so the digits start at at + 10: "committed 4\ncommitted 5\ncommitted 6" gives
// 5, because the 6 has no newline and may be missing digits.
long last_committed(const std::string& out) {
  long last = -1;
  size_t at = 0;
  while ((at = out.find("committed ", at)) != std::string::npos) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) break;  // a line cut by the kill
    last = std::stol(out.substr(at + 10, end - at - 10));
    at = end;
  }
  return last;
}

TEST_F(StoreTest, KilledWriterLosesNoCommittedRecord) {
  auto child = platform::spawn_process(
      {.program = VELMAR_STORE_WRITER, .args = {workspace_path().string()}, .keep_own_settings = true});
  ASSERT_TRUE(child) << child.error().message;
  std::string out = read_until_committed(child->stdout_fd(), 300, std::chrono::seconds(120));
  // SIGKILL cannot be caught, so the writer gets no chance to close its store. It may have
  // committed bursts beyond the last line read here, so the row counts below are compared with
  // last + 1 as a minimum.
  ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);
  child->wait();
  long last = last_committed(out);
  ASSERT_GE(last, 300) << out.substr(0, 200);

  auto store = open();
  EXPECT_EQ(scalar(store, "PRAGMA integrity_check"), "ok");
  for (long n = 0; n <= last; ++n) {
    std::string id = "t" + std::to_string(n);
    auto task = read_entity(store, "tasks", id);
    ASSERT_TRUE(task && task->has_value()) << id;
    auto setting = read_entity(store, "settings", "s:" + id);
    ASSERT_TRUE(setting && setting->has_value()) << id;
  }
  // Each burst is all or nothing: the three kinds of rows match in number.
  long tasks = std::stol(scalar(store, "SELECT count(*) FROM tasks"));
  EXPECT_GE(tasks, last + 1);
  EXPECT_EQ(std::stol(scalar(store, "SELECT count(*) FROM settings WHERE id LIKE 's:t%'")), tasks);
  EXPECT_EQ(std::stol(scalar(store, "SELECT count(*) FROM messages")), tasks);
}

// Commits that need not wait for the disk wait again once their scope ends,
// also when the body fails; inside a transaction nothing changes.
TEST_F(StoreTest, UnflushedCommitsEndWithTheirScope) {
  auto store = open();
  const std::string waiting = scalar(store, "PRAGMA synchronous");
  // In SQLite 1 means NORMAL, which in write-ahead mode does not sync at each commit. If the store
  // already started there, the checks below could not see a change.
  ASSERT_NE(waiting, "1");
  auto written = with_unflushed_commits(store, [&]() -> Result<void> {
    EXPECT_EQ(scalar(store, "PRAGMA synchronous"), "1");
    return write_entity(store, "tasks", json{{"id", "t1"}});
  });
  ASSERT_TRUE(written);
  EXPECT_EQ(scalar(store, "PRAGMA synchronous"), waiting);
  auto failed = with_unflushed_commits(store, [&]() -> Result<void> { return fail("stopped"); });
  EXPECT_FALSE(failed);
  EXPECT_EQ(scalar(store, "PRAGMA synchronous"), waiting);
  // SQLite does not allow this setting to change inside a transaction, so the nested call must run
  // its body under the setting already in force.
  auto inside = with_transaction(store, [&]() -> Result<void> {
    return with_unflushed_commits(store, [&]() -> Result<void> {
      EXPECT_EQ(scalar(store, "PRAGMA synchronous"), waiting);
      return write_entity(store, "tasks", json{{"id", "t2"}});
    });
  });
  ASSERT_TRUE(inside);
  EXPECT_EQ(scalar(store, "PRAGMA synchronous"), waiting);
  for (const char* id : {"t1", "t2"}) {
    auto task = read_entity(store, "tasks", id);
    ASSERT_TRUE(task && task->has_value()) << id;
  }
}

TEST_F(StoreTest, NoPayloadTextReachesTheFiles) {
  const std::string marker = "ZEBRA-PLAINTEXT-4417";
  auto store = open();
  ASSERT_TRUE(write_entity(store, "accounts", json{{"id", "acc"}, {"provider", "openai"}}));
  ASSERT_TRUE(write_entity(store, "tasks", json{{"id", "t1"}, {"prompt", marker + " prompt"}}));
  ASSERT_TRUE(write_entity(store, "memory", json{{"id", "n1"}, {"text", marker + " note"}}));
  ASSERT_TRUE(write_entity(store, "settings", json{{"id", "s1"}, {"secret", marker}}));
  auto chat = create_native_chat(store, "acc", "", "");
  ASSERT_TRUE(chat);
  ASSERT_TRUE(append_chat_message(store, *chat, "user", marker + " message", nullptr));
  ASSERT_TRUE(update_conversation_organization(store, *chat, json{{"title", marker + " title"}}));
  auto prefs = open_preferences_db(root() / "halyx-v1.sqlite3");
  ASSERT_TRUE(prefs);
  ASSERT_TRUE(save_preference(*prefs, "chatDrafts", json{{"version", 1}, {"value", marker}}.dump()));
  // The index holds the text in memory and finds it...
  auto found = search_conversations(store, {.query = marker});
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["total"], 1);

  // ...while no file in the workspace holds it, the write-ahead logs included.
  auto scan = [&](const char* when) {
    for (const auto& entry : std::filesystem::directory_iterator(root())) {
      if (!entry.is_regular_file()) continue;
      std::string bytes = velmar::testing::read_file(entry.path());
      EXPECT_EQ(bytes.find(marker), std::string::npos) << when << ": " << entry.path().filename();
      // The shorter word also catches a copy of the text that was cut or split after its first
      // part.
      EXPECT_EQ(bytes.find("ZEBRA"), std::string::npos) << when << ": " << entry.path().filename();
    }
  };
  ASSERT_TRUE(std::filesystem::exists(workspace_path().string() + "-wal"));
  scan("open");
  // Both databases are closed before the second scan, because closing can move pages from the
  // write-ahead log into the main file.
  prefs = Connection();
  store.connection.close();
  scan("closed");
}

}  // namespace
}  // namespace velmar::store::testing
