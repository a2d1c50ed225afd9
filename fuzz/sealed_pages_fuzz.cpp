// A sealed index file from disk, as the search index opens it: the file
// layer checks every block's size and tag before SQLite sees a byte, so a
// file that was not sealed under the key must only ever read as damage.
#include <array>

#include <sqlite3.h>

#include "fuzz_input.h"
#include "store/sealed_vfs.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  std::array<unsigned char, 32> key{};
  key.fill(7);
  auto vfs = store::SealedVfs::create(key);
  if (!vfs) return;
  InputFile file(data, "sealed");
  sqlite3* db = nullptr;
  const std::string uri = store::sealed_file_uri(file.path().string(), (*vfs)->name());
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
    (void)sqlite3_exec(db, "PRAGMA journal_mode=TRUNCATE; SELECT count(*) FROM sqlite_master; PRAGMA quick_check;",
                       nullptr, nullptr, nullptr);
    (void)sqlite3_exec(db, "BEGIN; CREATE TABLE IF NOT EXISTS t(x); INSERT INTO t VALUES(zeroblob(5000)); ROLLBACK;",
                       nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(db);
  std::error_code ignored;
  std::filesystem::remove(file.path().string() + "-journal", ignored);
}
