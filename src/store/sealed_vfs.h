#pragma once
// A SQLite file layer over the default one that keeps every file it opens
// (a database, its rollback journal, any spill file) sealed on disk: the
// logical file is cut into blocks of 4096 bytes and each block is stored as
// its AES-256-GCM ciphertext followed by a fresh random 12-byte nonce and the
// 16-byte tag, the block's number and the file's role bound in as associated
// data. A block whose tag fails is reported as damaged (SQLITE_IOERR_DATA),
// never handed to SQLite. Shared memory and memory mapping are not offered,
// so no page can reach the disk around it (no WAL, no mmap).
#include <array>
#include <memory>
#include <string>

#include "base/error.h"

namespace velmar::store {

inline constexpr size_t kSealedBlockSize = 4096;
inline constexpr size_t kSealedBlockOverhead = 12 + 16;

class SealedVfs {
 public:
  // Registers a new file layer (not the default one) sealing with `key`.
  static Result<std::shared_ptr<SealedVfs>> create(const std::array<unsigned char, 32>& key);
  ~SealedVfs();
  SealedVfs(const SealedVfs&) = delete;
  SealedVfs& operator=(const SealedVfs&) = delete;

  // The name to open a file with ("file:...?vfs=<name>").
  const std::string& name() const;
  // True once any block read through this layer failed its check.
  bool damaged() const;

  struct State;

 private:
  explicit SealedVfs(State* state);
  State* state_;  // freed by its last holder
};

// A "file:" URI naming `path` for sqlite3_open_v2 / ATTACH, percent-encoded,
// opened through the layer called `vfs`.
std::string sealed_file_uri(const std::string& path, const std::string& vfs);

}  // namespace velmar::store
