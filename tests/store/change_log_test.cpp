// Reading the history change log after the last entry a reader saw: the
// entries that follow, or nothing when the log no longer holds them all.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "store/change_log.h"

namespace velmar::store {
namespace {

// A log holding the entries numbered `first` to `last`, every other one a
// message row (of the third writer, the even ones new messages).
Connection log_of(int64_t first, int64_t last) {
  auto connection = Connection::open(":memory:", OpenMode::read_write_create);
  EXPECT_TRUE(connection);
  EXPECT_TRUE(connection->exec("CREATE TABLE history_changes(seq INTEGER PRIMARY KEY,conversation_id TEXT NOT NULL,"
                               "message_row INTEGER,writer INTEGER,added INTEGER)"));
  for (int64_t seq = first; seq <= last && seq > 0; ++seq) {
    auto insert = connection->prepare(
        "INSERT INTO history_changes(seq,conversation_id,message_row,writer,added) VALUES(?1,'c'||?1,"
        "CASE WHEN ?1%2=0 THEN ?1*10 END,3,?1%4=0)");
    EXPECT_TRUE(insert && insert->bind_int64(1, seq) && insert->run());
  }
  return std::move(*connection);
}

TEST(ChangeLog, ReadsTheEntriesAfterTheLastOneSeenOrTellsOfAGap) {
  struct Case {
    int64_t first, last, seen;
    std::optional<std::vector<int64_t>> entries;  // nullopt: the reader must start over
  };
  const std::vector<int64_t> none;
  const Case cases[] = {
      {1, 3, 0, std::vector<int64_t>{1, 2, 3}},
      {1, 3, 3, none},                                 // nothing new
      {5, 9, 6, std::vector<int64_t>{7, 8, 9}},
      {5, 9, 5, std::vector<int64_t>{6, 7, 8, 9}},     // the oldest entry kept is the last one seen
      {5, 9, 4, std::vector<int64_t>{5, 6, 7, 8, 9}},  // the last one seen was trimmed, all after it kept
      {5, 9, 3, std::nullopt},                         // entry 4 was trimmed unseen
      {5, 9, 0, std::nullopt},
      {5, 9, 12, std::nullopt},  // the log started over below the reader
      {0, 0, 0, none},           // an empty log
      {0, 0, 7, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "log " << c.first << ".." << c.last << ", seen " << c.seen);
    Connection log = log_of(c.first, c.last);
    auto read = read_changes_since(log, c.seen);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->has_value(), c.entries.has_value());
    if (!c.entries) continue;
    std::vector<int64_t> numbers;
    for (const ChangeLogEntry& entry : (*read)->entries) {
      numbers.push_back(entry.seq);
      EXPECT_EQ(entry.conversation_id, "c" + std::to_string(entry.seq));
      EXPECT_EQ(entry.message_row, entry.seq % 2 == 0 ? std::optional<int64_t>(entry.seq * 10) : std::nullopt);
      EXPECT_EQ(entry.writer, std::optional<int64_t>(3));
      EXPECT_EQ(entry.added, entry.seq % 4 == 0);
    }
    EXPECT_EQ(numbers, *c.entries);
    EXPECT_EQ((*read)->newest, c.last);
  }
}

}  // namespace
}  // namespace velmar::store
