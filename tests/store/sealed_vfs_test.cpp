#include <fstream>
#include <iterator>

#include <sqlite3.h>

#include "store/sealed_vfs.h"
#include "store_test_support.h"

namespace velmar::store::testing {
namespace {

constexpr std::string_view kSecret = "zanzibar-quokka-plaintext";

std::array<unsigned char, 32> key_of(unsigned char seed) {
  std::array<unsigned char, 32> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(seed + i);
  return key;
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SealedVfsTest : public ::testing::Test {
 protected:
  // A database opened through `vfs`; nullptr when SQLite refuses it.
  sqlite3* open(const SealedVfs& vfs) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(sealed_file_uri(path().string(), vfs.name()).c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_close_v2(db);
      return nullptr;
    }
    return db;
  }
  static int exec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }
  static std::string scalar(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    std::string out = "<error>";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
      out = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    return out;
  }
  std::filesystem::path path() const { return dir_ / "sealed db"; }

  TempDir dir_{"sealed vfs"};
};

// Rows large and small, a rolled-back transaction (the journal holds the
// old pages meanwhile) and a reopen: SQLite sees a plain database, the disk
// only sealed blocks.
TEST_F(SealedVfsTest, ReadsBackWhatItWroteAndNoPlaintextReachesTheDisk) {
  auto vfs = SealedVfs::create(key_of(1));
  ASSERT_TRUE(vfs);
  sqlite3* db = open(**vfs);
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(exec(db, "PRAGMA journal_mode=TRUNCATE; PRAGMA cache_size=4; CREATE VIRTUAL TABLE t USING fts5(text);"),
            SQLITE_OK);
  ASSERT_EQ(exec(db, "BEGIN"), SQLITE_OK);
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(exec(db, "INSERT INTO t(text) VALUES('" + std::string(kSecret) + " row " + std::to_string(i) + " " +
                           std::string(static_cast<size_t>(i * 37 % 5000), 'x') + "')"),
              SQLITE_OK);
  ASSERT_EQ(exec(db, "COMMIT"), SQLITE_OK);
  // A big change that is rolled back, with a page cache too small to keep
  // it: the old pages go to the journal and come back from it.
  ASSERT_EQ(exec(db, "BEGIN; DELETE FROM t WHERE rowid%2=0; INSERT INTO t(text) SELECT text FROM t;"), SQLITE_OK);
  EXPECT_FALSE(file_bytes(path().string() + "-journal").empty());
  EXPECT_EQ(file_bytes(path().string() + "-journal").find(kSecret), std::string::npos);
  ASSERT_EQ(exec(db, "ROLLBACK"), SQLITE_OK);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM t WHERE t MATCH 'zanzibar'"), "300");
  EXPECT_EQ(scalar(db, "PRAGMA integrity_check"), "ok");
  sqlite3_close_v2(db);

  const std::string disk = file_bytes(path());
  EXPECT_GT(disk.size(), 300u * 100);
  EXPECT_EQ(disk.find(kSecret), std::string::npos);
  EXPECT_EQ(disk.find("SQLite format"), std::string::npos);
  EXPECT_EQ(file_bytes(path().string() + "-journal").find(kSecret), std::string::npos);

  db = open(**vfs);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM t WHERE t MATCH 'row AND 299'"), "1");
  sqlite3_close_v2(db);
  EXPECT_FALSE((*vfs)->damaged());
}

// Another key, a changed byte, a cut-off file: each is damage, never data.
TEST_F(SealedVfsTest, TamperedOrForeignFilesAreDamaged) {
  {
    auto vfs = SealedVfs::create(key_of(1));
    ASSERT_TRUE(vfs);
    sqlite3* db = open(**vfs);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES('" + std::string(kSecret) + "');"), SQLITE_OK);
    sqlite3_close_v2(db);
  }
  const std::string good = file_bytes(path());
  struct Case {
    const char* what;
    std::string bytes;
    unsigned char key;
  };
  std::string flipped = good;
  flipped[kSealedBlockSize + kSealedBlockOverhead + 100] ^= 1;  // inside the second block
  std::string swapped = good;
  std::swap_ranges(swapped.begin(), swapped.begin() + static_cast<long>(kSealedBlockSize + kSealedBlockOverhead),
                   swapped.begin() + static_cast<long>(kSealedBlockSize + kSealedBlockOverhead));
  const Case cases[] = {
      {"another key", good, 2},
      {"one bit changed", flipped, 1},
      {"cut inside a block's tag", good.substr(0, good.size() - 5), 1},
      {"cut to less than a nonce and tag", good.substr(0, kSealedBlockSize + kSealedBlockOverhead + 10), 1},
      {"blocks in another order", swapped, 1},
  };
  for (const auto& c : cases) {
    std::ofstream(path(), std::ios::binary | std::ios::trunc) << c.bytes;
    auto vfs = SealedVfs::create(key_of(c.key));
    ASSERT_TRUE(vfs);
    sqlite3* db = open(**vfs);
    std::string read = db ? scalar(db, "SELECT x FROM t") : "<error>";
    if (db) sqlite3_close_v2(db);
    EXPECT_NE(read, kSecret) << c.what;
    EXPECT_TRUE((*vfs)->damaged()) << c.what;
  }
}

// A store moved over another drops the old layer before the old connection
// closes: the connection keeps reading and writing through it until then.
TEST_F(SealedVfsTest, ALayerOutlivesItsOwnerWhileAFileIsOpen) {
  auto vfs = SealedVfs::create(key_of(3));
  ASSERT_TRUE(vfs);
  sqlite3* db = open(**vfs);
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES('kept');"), SQLITE_OK);
  vfs->reset();
  ASSERT_EQ(exec(db, "BEGIN; INSERT INTO t VALUES('later'); COMMIT;"), SQLITE_OK);
  EXPECT_EQ(scalar(db, "SELECT group_concat(x) FROM t"), "kept,later");
  sqlite3_close_v2(db);
}

TEST(SealedFileUri, EscapesWhatAUriWouldRead) {
  EXPECT_EQ(sealed_file_uri("/a b/c?d#e%f", "v"), "file:/a%20b/c%3Fd%23e%25f?vfs=v");
}

}  // namespace
}  // namespace velmar::store::testing
