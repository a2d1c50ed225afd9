// The staging batch seals on threads of its own and writes from another; what
// reaches the store must still be what a single thread would have written.
#include "import/staging_batch.h"

#include <chrono>
#include <thread>

#include "export_fixtures.h"
#include "import/wal_checkpoints.h"
#include "store/data_key.h"

namespace velmar::imports::testing {
namespace {

store::Conversation conversation(const std::string& id, const std::string& title, std::size_t padding = 512) {
  store::Conversation c;
  c.id = id;
  c.provider = "openai";
  c.account_id = "acc";
  c.title = title;
  c.timestamp = 1'700'000'000;
  c.raw = json{{"title", title}, {"padding", std::string(padding, 'x')}};
  return c;
}

class StagingBatchTest : public ImportFixture {
 protected:
  // The WAL's length now, and whether another connection still holds the
  // database (leaving WAL needs its only connection); back to WAL after.
  int64_t wal_frames() {
    auto locked = store::lock_workspace(services_->store);
    if (!locked) return -1;
    auto checkpoint = locked->store().connection.prepare_uncached("PRAGMA wal_checkpoint(PASSIVE)");
    if (!checkpoint) return -1;
    auto row = checkpoint->step();
    return row && *row ? checkpoint->column_int64(1) : -1;
  }
  bool only_connection() {
    auto locked = store::lock_workspace(services_->store);
    if (!locked) return false;
    store::Connection& connection = locked->store().connection;
    bool left = false;
    {
      auto mode = connection.prepare_uncached("PRAGMA journal_mode=DELETE");
      if (!mode) return false;
      auto row = mode->step();
      left = row && *row && mode->column_text(0) == "delete";
    }
    return left && connection.exec("PRAGMA journal_mode=WAL");
  }
  std::string title_of(const std::string& job, const std::string& id) {
    auto locked = store::lock_workspace(services_->store);
    if (!locked) return "<no lock>";
    auto payload = store::read_staged_payload(locked->store(), job, id);
    if (!payload) return "<missing>";
    auto document = store::open_json_value(*payload);
    return document ? document->value("title", "<untitled>") : "<unreadable>";
  }
};

// Ids repeat across rounds: each id's row is the last one added, and a step
// set after a conversation runs, once, in a batch that holds its row.
TEST_F(StagingBatchTest, RowsLandInTheOrderAddedAndTheStepAfterTheirRows) {
  const std::string job = "job-order";
  StagingBatch batch(services_->store, job);
  std::string seen_by_step;
  int steps = 0;
  for (int i = 0; i < 3'000; ++i) {
    ASSERT_TRUE(batch.add(conversation("c" + std::to_string(i % 100), std::to_string(i))));
    if (i == 1'499)
      batch.set_also([&](store::WorkspaceStore& ws) -> Result<void> {
        VELMAR_TRY(payload, store::read_staged_payload(ws, job, "c99"));
        VELMAR_TRY(document, store::open_json_value(*payload));
        seen_by_step = document->value("title", "");
        ++steps;
        return {};
      });
  }
  ASSERT_TRUE(batch.flush());
  EXPECT_EQ(steps, 1);
  ASSERT_FALSE(seen_by_step.empty());
  EXPECT_GE(std::stoi(seen_by_step), 1'499);
  EXPECT_EQ(count_rows("staged"), 100);
  for (int id : {0, 42, 99}) EXPECT_EQ(title_of(job, "c" + std::to_string(id)), std::to_string(2'900 + id));
}

// A row that fails to seal on a sealing thread breaks the staging: the add
// that meets it, or the flush, fails with its error, and so does all after.
TEST_F(StagingBatchTest, ASealingFailureOnAThreadFailsTheRunWithItsError) {
  StagingBatch batch(services_->store, "job-bad");
  Result<void> added;
  for (int i = 0; i < 200 && added; ++i) {
    store::Conversation c = conversation("c" + std::to_string(i), "t");
    // Not UTF-8: the document cannot be written out.
    if (i == 20) c.raw["text"] = std::string("\xff\xfe");
    added = batch.add(std::move(c));
  }
  Result<void> ended = added ? batch.flush() : added;
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message, "Invalid data");
  EXPECT_TRUE(batch.broken());
  EXPECT_FALSE(batch.add(conversation("later", "t")));
  EXPECT_FALSE(batch.flush());
  EXPECT_EQ(count_rows("staged"), 0);
}

// Stopped with rows still being sealed (a cancel): the threads end, nothing
// held is written then or later, and the batch takes nothing more.
TEST_F(StagingBatchTest, StopWhileSealingDropsWhatIsHeldAndRefusesMore) {
  StagingBatch batch(services_->store, "job-stop");
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(batch.add(conversation("c" + std::to_string(i), "t")));
  batch.stop();
  EXPECT_FALSE(batch.add(conversation("after", "t")));
  EXPECT_FALSE(batch.flush());
  EXPECT_EQ(count_rows("staged"), 0);
  // Below the batch's bounds: nothing could have been written before either.
  static_assert(kStagingBatchRows > 500);
}

// Once stopped, the staging holds no connection of its own: a connection of
// this process that closes tries for the database's exclusive lock, and one
// opened meanwhile (a finish's, right after the run is reported) is refused.
// Leaving WAL needs the database's only connection, which shows any other.
TEST_F(StagingBatchTest, StopClosesTheStagingsOwnConnection) {
  StagingBatch batch(services_->store, "job-closed");
  for (size_t i = 0; i < kStagingBatchRows + 10; ++i)
    ASSERT_TRUE(batch.add(conversation("c" + std::to_string(i), "t")));
  ASSERT_TRUE(batch.flush());
  batch.stop();
  EXPECT_EQ(count_rows("staged"), static_cast<int64_t>(kStagingBatchRows + 10));
  EXPECT_TRUE(only_connection()) << "another connection still holds the database";
}

// Rows of about a page each, so that the batches pass the checkpoints'
// length and checkpoints run beside them. Flushed, the WAL is left started
// over; stopped in the middle (a cancel), the checkpoints' thread is joined
// and their connection closed all the same.
TEST_F(StagingBatchTest, CheckpointsBesideTheBatchesEndWithTheRun) {
  for (const bool flushed : {true, false}) {
    const std::string job = flushed ? "job-flushed" : "job-stopped";
    StagingBatch batch(services_->store, job);
    constexpr int kRows = 3'000;
    for (int i = 0; i < kRows; ++i) ASSERT_TRUE(batch.add(conversation("c" + std::to_string(i), "t", 3'000)));
    if (flushed) {
      ASSERT_TRUE(batch.flush());
      EXPECT_LT(wal_frames(), kStagingCheckpointFrames) << "the WAL was not started over";
    }
    batch.stop();
    EXPECT_TRUE(only_connection()) << job;
    if (flushed) {
      EXPECT_EQ(count_rows("staged"), kRows);
    }
  }
}

// A checkpoint beside the writes leaves the WAL as long as it is; catch_up,
// with the writes stopped, starts it over, even with one still under way.
TEST_F(StagingBatchTest, ACheckpointerCaughtUpStartsTheWalOver) {
  const auto write = [&](int from) {
    std::vector<store::StagedRow> rows;
    for (int i = from; i < from + 300; ++i) rows.push_back({"c" + std::to_string(i), std::string(3'000, 'x')});
    auto locked = store::lock_workspace(services_->store);
    return locked && store::write_staged_rows(locked->store(), "job", rows);
  };
  auto opened = store::Connection::open((root() / "workspace.sqlite3").string(), store::OpenMode::read_write);
  ASSERT_TRUE(opened);
  {
    WalCheckpointer checkpoints(std::move(*opened));
    ASSERT_TRUE(checkpoints.beside());
    ASSERT_TRUE(write(0));
    EXPECT_FALSE(checkpoints.copied());
    checkpoints.ask();
    // Done beside the caller: the adoption's hand-over takes it as its cue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!checkpoints.copied() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(checkpoints.copied());
    ASSERT_TRUE(write(300));
    checkpoints.ask();
    ASSERT_TRUE(checkpoints.catch_up());
    EXPECT_FALSE(checkpoints.failed());
    EXPECT_FALSE(checkpoints.copied());
    EXPECT_LT(wal_frames(), 10);
    // Destroyed with one asked: it is waited for.
    ASSERT_TRUE(write(600));
    checkpoints.ask();
  }
  EXPECT_TRUE(only_connection());
  EXPECT_EQ(count_rows("staged"), 900);
}

}  // namespace
}  // namespace velmar::imports::testing
