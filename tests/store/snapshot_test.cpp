/*
 * Checks what a client window is told about a workspace: which tasks changed since the state it
 * last saw, how lists and settings are trimmed, and when cached task summaries are reused. The
 * store tests write records, load a snapshot or the summaries, and compare the result with a state
 * taken from an earlier snapshot. That state is an epoch plus a generation, so a delta makes sense
 * only against a reply from the same store. Later tests cover summaries shared between readers and
 * a writer, and the last two need no workspace at all.
 */
#include "store_test_support.h"

#include <atomic>
#include <thread>

namespace velmar::store::testing {
namespace {

using nlohmann::json;

// Keeps one workspace open for the whole test. The store is a member of this class and the folder
// a member of its base, so the store is destroyed before the folder is.
class SnapshotTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The base SetUp has to run first, because it points the key setting at this test's own key
    // file before the workspace is opened.
    store_.emplace(open());
  }
  WorkspaceStore& store() { return *store_; }
  // Loads a snapshot and then reduces it in place against what the client says it knows. Without a
  // client the reply is full; without a digest the rest of the snapshot is not compared. A failed
  // load is reported as a test failure and yields a null value.
  json snapshot(const std::optional<ClientTaskState>& client, const std::optional<std::string>& digest = std::nullopt) {
    auto result = load_workspace_snapshot(store(), client);
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    if (!result) return json();
    diff_workspace_snapshot(*result, client, digest);
    return *result;
  }
  // Turns a reply into the state a client would send back next time. Both keys must be present,
  // since the const lookup does not add missing ones.
  static ClientTaskState state_of(const json& s) { return {s["taskEpoch"], s["taskGeneration"].get<uint64_t>()}; }
  static std::vector<std::string> task_ids(const json& tasks) {
    std::vector<std::string> ids;
    for (const auto& t : tasks) ids.push_back(t["id"]);
    return ids;
  }
  // Optional because it can be filled only after the key file is set, and because the threaded
  // test moves the store out of it.
  std::optional<WorkspaceStore> store_;
};

TEST_F(SnapshotTest, EmptyWorkspace) {
  auto first = snapshot(std::nullopt);
  EXPECT_EQ(first["tasks"], json::array());
  EXPECT_EQ(first["taskIds"], json::array());
  EXPECT_EQ(first["taskGeneration"], 0u);
  EXPECT_FALSE(first["tasksDelta"].get<bool>());
  EXPECT_EQ(first["restDigest"].get<std::string>().size(), 16u);
  EXPECT_EQ(first["taskEpoch"], store().task_delta.epoch);
}

TEST_F(SnapshotTest, DeltasSendOnlyWhatChanged) {
  // The two tasks differ on purpose: the completed t1 loses its heavy members and is marked as
  // trimmed, while t2, still waiting for approval, keeps its requestMessages.
  ASSERT_TRUE(write_entity(store(), "tasks", json{{"id", "t1"}, {"status", "completed"}, {"diff", "d"}, {"logs", {1}}}));
  ASSERT_TRUE(write_entity(store(), "tasks", json{{"id", "t2"}, {"status", "waiting-approval"}, {"requestMessages", {1}}}));
  auto full = snapshot(std::nullopt);
  EXPECT_EQ(task_ids(full["tasks"]), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(full["tasks"][0]["trimmed"], true);
  EXPECT_EQ(full["tasks"][0]["hasDiff"], true);
  EXPECT_FALSE(full["tasks"][1].contains("trimmed"));
  EXPECT_EQ(full["tasks"][1]["requestMessages"], json::array({1}));
  auto client = state_of(full);

  // Nothing changed: no tasks, the ids and the rest are known.
  auto same = snapshot(client, full["restDigest"].get<std::string>());
  EXPECT_EQ(same["tasks"], json::array());
  EXPECT_TRUE(same["tasksDelta"].get<bool>());
  EXPECT_TRUE(same["taskIdsSame"].get<bool>());
  EXPECT_FALSE(same.contains("taskIds"));
  EXPECT_TRUE(same["restSame"].get<bool>());
  EXPECT_FALSE(same.contains("accounts"));
  EXPECT_EQ(same["taskGeneration"], client.generation);

  // Rewriting identical content is a change (a fresh nonce).
  ASSERT_TRUE(write_entity(store(), "tasks", json{{"id", "t1"}, {"status", "completed"}, {"diff", "d"}, {"logs", {1}}}));
  // No digest is passed this time, so only the task part is a delta. One write moves the
  // generation by exactly one, and taskIdsSame is absent although the ids are still t1 and t2.
  auto changed = snapshot(client);
  EXPECT_EQ(task_ids(changed["tasks"]), (std::vector<std::string>{"t1"}));
  EXPECT_TRUE(changed["tasksDelta"].get<bool>());
  EXPECT_EQ(changed["taskGeneration"], client.generation + 1);
  EXPECT_FALSE(changed.contains("taskIdsSame"));
  // Moves the baseline forward, so that the deletion below is measured alone and not together with
  // the rewrite of t1.
  client = state_of(changed);

  // A deletion raises the generation and sends no summary.
  ASSERT_TRUE(store().exec("DELETE FROM tasks WHERE id='t2'"));
  auto removed = snapshot(client);
  EXPECT_EQ(removed["tasks"], json::array());
  EXPECT_EQ(removed["taskIds"], json::array({"t1"}));
  EXPECT_EQ(removed["taskGeneration"], client.generation + 1);

  // Another epoch (after a restart) or a generation ahead of ours: everything.
  for (ClientTaskState stale : {ClientTaskState{"other-epoch", 1}, ClientTaskState{client.epoch, 1000}}) {
    auto all = snapshot(stale);
    EXPECT_FALSE(all["tasksDelta"].get<bool>());
    EXPECT_EQ(task_ids(all["tasks"]), (std::vector<std::string>{"t1"}));
  }
}

TEST_F(SnapshotTest, UnchangedRefreshesComeFromTheCaches) {
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(write_entity(store(), "tasks", json{{"id", "t" + std::to_string(i)}, {"status", "completed"}}));
  // Fills the caches while the key can still be read; the next load depends on that.
  ASSERT_TRUE(load_task_summaries(store()));
  // Without the key, a refresh that needs no decryption still works...
  use_key_file(root() / "absent.key");
  auto cached = load_task_summaries(store());
  ASSERT_TRUE(cached) << cached.error().message;
  EXPECT_EQ(cached->size(), 5u);
  // ...and a write by another connection is noticed through data_version.
  use_key_file(key_file());
  {
    auto other = open_workspace_store_read_only(workspace_path());
    ASSERT_TRUE(other);
    // The row goes in through a separate connection, past the store under test. SQLite's
    // data_version changes for a connection when another one commits, not for its own writes.
    auto rw = Connection::open(workspace_path().string(), OpenMode::read_write);
    ASSERT_TRUE(rw && rw->set_busy_timeout(10'000));
    auto sealed = seal_json_value(json{{"id", "t9"}, {"status", "failed"}});
    auto insert = rw->prepare("INSERT INTO tasks(id,payload) VALUES('t9',?1)");
    ASSERT_TRUE(insert && insert->bind_blob(1, *sealed) && insert->run());
  }
  auto fresh = load_task_summaries(store());
  ASSERT_TRUE(fresh);
  ASSERT_EQ(fresh->size(), 6u);
  EXPECT_EQ(fresh->back()["id"], "t9");
}

// Rows read inside an open transaction may still be rolled back, so the task list is not kept
// until a load after the commit. The second load shows that the first left nothing behind.
TEST_F(SnapshotTest, InsideATransactionEveryReadQueries) {
  ASSERT_TRUE(write_entity(store(), "tasks", json{{"id", "t1"}, {"status", "completed"}}));
  ASSERT_TRUE(store().exec("BEGIN"));
  ASSERT_TRUE(load_task_summaries(store()));
  EXPECT_FALSE(store().task_list.has_value());
  ASSERT_TRUE(load_task_summaries(store()));
  EXPECT_FALSE(store().task_list.has_value());
  ASSERT_TRUE(store().exec("COMMIT"));
  ASSERT_TRUE(load_task_summaries(store()));
  EXPECT_TRUE(store().task_list.has_value());
}

TEST_F(SnapshotTest, SharedSummariesNeverChangeUnderTheirHolder) {
  ASSERT_TRUE(write_entity(store(), "tasks", json{{"id", "t1"}, {"status", "completed"}, {"output", "first"}, {"diff", "d"}}));
  ASSERT_TRUE(write_entity(store(), "tasks", json{{"id", "t2"}, {"status", "failed"}, {"output", "kept"}}));
  auto before = load_shared_task_summaries(store());
  ASSERT_TRUE(before) << before.error().message;
  ASSERT_EQ(before->size(), 2u);
  // Two kinds of copy are needed: held shares the object with the store, while held_copy is a
  // separate value that shows later whether the shared object was altered.
  const SharedTaskSummary held = (*before)[0];
  const json held_copy = *held;
  EXPECT_EQ(held_copy["output"], "first");
  EXPECT_EQ(held_copy["trimmed"], true);
  EXPECT_FALSE(held_copy.contains("diff"));

  // The copying form gives the same records.
  auto copies = load_task_summaries(store());
  ASSERT_TRUE(copies);
  ASSERT_EQ(copies->size(), 2u);
  EXPECT_EQ((*copies)[0], *(*before)[0]);
  EXPECT_EQ((*copies)[1], *(*before)[1]);

  // Rewriting t1 puts a new summary in its place; the one held is untouched,
  // and the unchanged t2 is the very same object, not a copy.
  ASSERT_TRUE(write_entity(store(), "tasks", json{{"id", "t1"}, {"status", "failed"}, {"output", "second"}}));
  auto after = load_shared_task_summaries(store());
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 2u);
  EXPECT_EQ((*after)[0]->at("output"), "second");
  // Comparing addresses, not contents, tells a replaced summary from one edited in place.
  EXPECT_NE((*after)[0].get(), held.get());
  EXPECT_EQ((*after)[1].get(), (*before)[1].get());
  EXPECT_EQ(*held, held_copy);

  // Neither the window's snapshot, which hands the summaries on, nor
  // emptying the caches touches what a reader holds.
  auto changes = load_task_changes(store(), std::nullopt);
  ASSERT_TRUE(changes);
  (*changes)["tasks"][0]["output"] = "edited by the receiver";
  EXPECT_EQ((*after)[0]->at("output"), "second");
  clear_store_caches(store());
  // Makes sure the caches really were emptied; otherwise the two checks below would prove nothing
  // about lifetime.
  EXPECT_TRUE(store().task_summaries.empty());
  EXPECT_EQ(*held, held_copy);
  EXPECT_EQ((*after)[0]->at("output"), "second");
}

// Readers take the summaries under the workspace lock and read them after
// letting go of it, while a writer keeps rewriting the tasks: every summary a
// reader holds stays whole and alive (the sanitizer builds catch a freed or
// torn one).
TEST_F(SnapshotTest, SummariesReadOutsideTheLockWhileTasksAreRewritten) {
  constexpr int kTasks = 40, kRounds = 150, kReaders = 3;
  auto task = [](int id, int round) {
    std::string text = "round " + std::to_string(round);
    // The same text is stored twice, so a reader that sees output and echo differ has caught a
    // mixture of two rounds.
    return json{{"id", "t" + std::to_string(id)}, {"status", "completed"}, {"output", text}, {"echo", text}};
  };
  for (int i = 0; i < kTasks; ++i) ASSERT_TRUE(write_entity(store(), "tasks", task(i, 0)));
  SharedWorkspaceStore shared(std::move(*store_));
  // Moving from an optional leaves it engaged, so it is emptied here. From this point store() must
  // not be called; access goes through the lock.
  store_.reset();

  // Threads count their failures here instead of asserting, and the total is checked once they
  // have all finished.
  std::atomic<int> failures{0};
  std::thread writer([&] {
    for (int round = 1; round <= kRounds; ++round) {
      auto guard = lock_workspace(shared);
      // Round numbers wrap over the tasks: round 41 rewrites t1 again, so 150 rounds touch each of
      // the 40 tasks three or four times. Loading after the write refreshes the summaries while
      // the lock is still held.
      if (!guard || !write_entity(guard->store(), "tasks", task(round % kTasks, round)) ||
          !load_shared_task_summaries(guard->store()))
        ++failures;
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r)
    readers.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        auto guard = lock_workspace(shared);
        if (!guard) {
          ++failures;
          continue;
        }
        auto summaries = load_shared_task_summaries(guard->store());
        // The lock is released before any summary is looked at. Moving this below the loop would
        // hide the very overlap being tested.
        guard->unlock();
        if (!summaries) {
          ++failures;
          continue;
        }
        const std::vector<SharedTaskSummary> held = std::move(*summaries);
        if (held.size() != static_cast<size_t>(kTasks)) ++failures;
        for (const auto& summary : held)
          if (!summary || summary->at("output") != summary->at("echo") || summary->at("trimmed") != true) ++failures;
      }
    });
  // Threads capture shared and failures by reference, so each must be joined before these go out
  // of scope.
  writer.join();
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(SnapshotTest, ListsAreShapedForTheWindow) {
  json warnings = json::array();
  for (int i = 0; i < 25; ++i) warnings.push_back("w" + std::to_string(i));
  ASSERT_TRUE(write_entity(store(), "import_jobs", json{{"id", "j1"}, {"warnings", warnings}}));
  ASSERT_TRUE(write_entity(store(), "import_jobs", json{{"id", "j2"}, {"warnings", {"a", "b", "c"}}}));
  ASSERT_TRUE(write_entity(store(), "import_jobs", json{{"id", "j3"}}));
  ASSERT_TRUE(write_entity(store(), "settings", json{{"id", "api-key:openai"}, {"key", "sk-secret"}}));
  auto s = snapshot(std::nullopt);
  // Of 25 warnings 20 are sent, with the full count beside them. A short list gets a count too,
  // while a job without warnings gets none.
  EXPECT_EQ(s["imports"][0]["warnings"].size(), 20u);
  EXPECT_EQ(s["imports"][0]["warningCount"], 25u);
  EXPECT_EQ(s["imports"][1]["warningCount"], 3u);
  // The snapshot is not const here, so indexing a missing key gives null; this holds for a member
  // that is absent as well as for one that is null.
  EXPECT_TRUE(s["imports"][2]["warnings"].is_null());
  EXPECT_FALSE(s["imports"][2].contains("warningCount"));
  EXPECT_EQ(s.dump().find("sk-secret"), std::string::npos);
  EXPECT_EQ(s["providers"], nullptr) << "providers are not part of the snapshot";
}

TEST(SnapshotSettings, LeftOutAndRedacted) {
  std::vector<json> in = {
      json{{"id", "api-key:"}},
      json{{"id", "api-key:x"}, {"kind", "agent-plan"}},
      json{{"id", "my journal:1"}},
      json{{"id", "journal:2024"}},
      json{{"id", "todos"}},
      json{{"id", "todos-extra"}},
      json{{"id", "files-folders"}},
      json{{"id", "local-preferences"}},
      json{{"id", "agent-plan:1"}, {"kind", "agent-plan"}, {"versions", {1, 2, 3}}},
      json{{"id", "agent-plan:2"}, {"kind", "agent-plan"}},
      json{{"id", "kivomail-ideas"}, {"token", ""}},
      json{{"id", "kivomail-link"}, {"token", "t0k"}},
      json{{"id", "promotion-account:x"}, {"tokens", {{"a", 1}}}, {"clientSecret", "cs"}},
      json{{"id", "publish-channel:mail"}, {"kind", "publish-channel"}, {"credentials", {{"password", "pw"}, {"user", ""}, {"_tiktok", {{"accessToken", "a"}}}}}},
  };
  auto out = filter_snapshot_settings(in);
  std::vector<std::string> ids;
  for (const auto& r : out) ids.push_back(r["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"my journal:1", "todos-extra", "agent-plan:1", "agent-plan:2", "kivomail-ideas",
                                           "kivomail-link", "promotion-account:x", "publish-channel:mail"}));
  EXPECT_TRUE(out[2]["versions"].is_null());
  EXPECT_EQ(out[2]["versionCount"], 3u);
  EXPECT_EQ(out[3]["versionCount"], 0u);
  EXPECT_EQ(out[4]["token"], "");
  // A filled secret is replaced by a marker and an empty one stays empty, so the receiver can tell
  // whether one is set without seeing it.
  EXPECT_EQ(out[5]["token"], "saved");
  EXPECT_FALSE(out[6].contains("tokens"));
  EXPECT_FALSE(out[6].contains("clientSecret"));
  EXPECT_TRUE(out[6]["hasClientSecret"].get<bool>());
  EXPECT_EQ(out[7]["credentials"]["password"], "saved");
  EXPECT_EQ(out[7]["credentials"]["user"], "");
  EXPECT_FALSE(out[7]["credentials"].contains("_tiktok"));
  // A missing token is added as the empty text.
  EXPECT_EQ(filter_snapshot_settings({json{{"id", "kivomail-ideas"}}})[0]["token"], "");
}

TEST(ClientTaskStateFrom, NeedsEpochAndUnsignedGeneration) {
  // The json library stores a literal 3 as a signed integer, so a generation is accepted for being
  // whole and not negative, not for its storage type.
  EXPECT_TRUE(client_task_state_from(json{{"taskEpoch", "e"}, {"taskGeneration", 3}}));
  EXPECT_FALSE(client_task_state_from(json{{"taskEpoch", "e"}, {"taskGeneration", -1}}));
  EXPECT_FALSE(client_task_state_from(json{{"taskEpoch", "e"}, {"taskGeneration", 1.5}}));
  EXPECT_FALSE(client_task_state_from(json{{"taskGeneration", 1}}));
}

}  // namespace
}  // namespace velmar::store::testing
