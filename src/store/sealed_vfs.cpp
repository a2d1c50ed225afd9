/*
 * Puts an encrypting layer between SQLite and its default file system layer. create() registers a
 * State under a unique name; opening a file through that name runs v_open, which opens the real
 * file behind a SealedFile and installs kMethods. Reads and writes then translate plain offsets
 * into stored blocks, going through stored_size, open_block and seal_block, while locks, syncs and
 * path calls pass straight to the layer below. The State holds the key and the damaged flag, and a
 * count of holders keeps it alive until the owner and the open files have let go.
 */
#include "store/sealed_vfs.h"

#include <atomic>
#include <cstring>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include "store/sqlite.h"

namespace velmar::store {

namespace {

constexpr int64_t kBlock = static_cast<int64_t>(kSealedBlockSize);
constexpr size_t kNonce = 12;
constexpr size_t kTag = 16;
// Bytes a full block takes on disk: 4096 + 28 = 4124. Block n therefore starts at n * 4124 in the
// stored file, and only the last block may be shorter.
constexpr int64_t kStored = kBlock + static_cast<int64_t>(kSealedBlockOverhead);

std::atomic<uint64_t> g_layers{0};

// Fetched once and kept for the life of the process; a static local is initialised once even when
// threads race for it. create() refuses to make a layer when the fetch gave null, so the block
// functions use the result unchecked.
const EVP_CIPHER* cipher() {
  static EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return fetched;
}

struct Context {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~Context() { EVP_CIPHER_CTX_free(ctx); }
};

// Each thread reuses one context instead of allocating one per block. Sharing it between files and
// layers works because both block functions set key and nonce anew before each use.
EVP_CIPHER_CTX* thread_context() {
  thread_local Context context;
  return context.ctx;
}

}  // namespace

struct SealedVfs::State {
  sqlite3_vfs vfs{};
  sqlite3_vfs* base = nullptr;
  std::array<unsigned char, 32> key{};
  std::string name;
  // Raised by a stored size that cannot be right, a block that ends early or a failed decryption;
  // nothing here lowers it again.
  std::atomic<bool> damaged{false};
  // The layer's owner and each open file: a connection closed after the
  // owner went (a store moved over another) still finds its layer.
  std::atomic<int> holders{1};
  ~State() { OPENSSL_cleanse(key.data(), key.size()); }
  void release() {
    // fetch_sub returns the count before the subtraction, so 1 means this caller was the last
    // holder. A caller must not touch the State after release().
    if (holders.fetch_sub(1) == 1) delete this;
  }
};

namespace {

using State = SealedVfs::State;

// Our file object; the default layer's own follows it in the same allocation.
struct SealedFile {
  sqlite3_file io;
  State* state;
  unsigned char role;
  sqlite3_file* real;
};
// The header's size rounded up to a multiple of 16, so that the default layer's file object after
// it stays aligned: 40 bytes would become 48.
constexpr size_t kHeaderSize = (sizeof(SealedFile) + 15) / 16 * 16;

SealedFile* sealed(sqlite3_file* file) { return reinterpret_cast<SealedFile*>(file); }

// Associated data: the file's role and the block's number, so that a block
// cannot be moved to another place or from a journal into the database.
std::array<unsigned char, 9> associated(unsigned char role, int64_t block) {
  // Nine bytes: the role, then the block number with its lowest byte first. Role 1 and block 258
  // give 1, 2, 1 and six zeros. The layout is part of the file format: changing it makes existing
  // blocks fail their check.
  std::array<unsigned char, 9> out{};
  out[0] = role;
  for (int i = 0; i < 8; ++i) out[1 + i] = static_cast<unsigned char>(static_cast<uint64_t>(block) >> (8 * i));
  return out;
}

// The logical size from the stored one; -1 when the stored size cannot be
// that of a sealed file (a last block shorter than its nonce and tag).
int64_t logical_size(int64_t stored) {
  int64_t blocks = stored / kStored, rest = stored % kStored;
  // Worked sizes: 4124 stored bytes are 4096 logical ones, and 4174 are 4096 + 50 - 28 = 4118. A
  // rest of exactly 28 would be a block without content, which the write paths do not produce, so
  // it counts as damage too.
  if (rest == 0) return blocks * kBlock;
  if (rest <= static_cast<int64_t>(kSealedBlockOverhead)) return -1;
  return blocks * kBlock + rest - static_cast<int64_t>(kSealedBlockOverhead);
}

// The logical size is not cached but derived from the real file's size at each call, so growth or
// truncation through another connection is seen.
int stored_size(SealedFile* file, int64_t& logical) {
  sqlite3_int64 stored = 0;
  int rc = file->real->pMethods->xFileSize(file->real, &stored);
  if (rc != SQLITE_OK) return rc;
  logical = logical_size(stored);
  if (logical < 0) {
    file->state->damaged.store(true);
    return SQLITE_IOERR_DATA;
  }
  return SQLITE_OK;
}

// Opens block `block` of `length` plaintext bytes into `out`.
int open_block(SealedFile* file, int64_t block, int64_t length, unsigned char* out) {
  // `length` must be the block's exact plaintext length, since the nonce and tag are found
  // directly after that many bytes; callers derive it from the file's size.
  std::array<unsigned char, kStored> stored{};
  int rc = file->real->pMethods->xRead(file->real, stored.data(), static_cast<int>(length + kNonce + kTag),
                                       block * kStored);
  if (rc != SQLITE_OK) {
    // The size just read promised these bytes, so a short read here means a cut file, not the
    // ordinary end of one. It must not reach SQLite as a short read, which it would take for zeros
    // past the end.
    if (rc == SQLITE_IOERR_SHORT_READ) file->state->damaged.store(true);
    return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_IOERR_DATA : rc;
  }
  const unsigned char* nonce = stored.data() + length;
  const unsigned char* tag = nonce + kNonce;
  auto aad = associated(file->role, block);
  EVP_CIPHER_CTX* ctx = thread_context();
  int written = 0, last = 0;
  // The update without an output buffer feeds the associated data. The tag has to be set before
  // the final call, which is the one that compares it.
  bool ok = EVP_DecryptInit_ex2(ctx, cipher(), file->state->key.data(), nonce, nullptr) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &written, aad.data(), static_cast<int>(aad.size())) == 1 &&
            EVP_DecryptUpdate(ctx, out, &written, stored.data(), static_cast<int>(length)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTag), const_cast<unsigned char*>(tag)) ==
                1 &&
            EVP_DecryptFinal_ex(ctx, out + written, &last) == 1;
  OPENSSL_cleanse(stored.data(), stored.size());
  if (!ok) {
    // GCM hands out plaintext before the tag is compared, so whatever reached `out` is wiped when
    // the check fails.
    OPENSSL_cleanse(out, static_cast<size_t>(length));
    file->state->damaged.store(true);
    return SQLITE_IOERR_DATA;
  }
  return SQLITE_OK;
}

// Seals `length` plaintext bytes as block `block`, under a fresh nonce.
int seal_block(SealedFile* file, int64_t block, const unsigned char* plain, int64_t length) {
  std::array<unsigned char, kStored> stored{};
  // The nonce is generated directly in its stored place after the ciphertext. It must be new for
  // every seal, even of the same block: GCM loses its protection when a nonce repeats under one
  // key.
  unsigned char* nonce = stored.data() + length;
  if (RAND_bytes(nonce, static_cast<int>(kNonce)) != 1) return SQLITE_IOERR_WRITE;
  auto aad = associated(file->role, block);
  EVP_CIPHER_CTX* ctx = thread_context();
  int written = 0, last = 0;
  bool ok = EVP_EncryptInit_ex2(ctx, cipher(), file->state->key.data(), nonce, nullptr) == 1 &&
            EVP_EncryptUpdate(ctx, nullptr, &written, aad.data(), static_cast<int>(aad.size())) == 1 &&
            EVP_EncryptUpdate(ctx, stored.data(), &written, plain, static_cast<int>(length)) == 1 &&
            EVP_EncryptFinal_ex(ctx, stored.data() + written, &last) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTag), nonce + kNonce) == 1;
  if (!ok) return SQLITE_IOERR_WRITE;
  return file->real->pMethods->xWrite(file->real, stored.data(), static_cast<int>(length + kNonce + kTag),
                                      block * kStored);
}

int x_close(sqlite3_file* file) {
  SealedFile* self = sealed(file);
  int rc = self->real->pMethods ? self->real->pMethods->xClose(self->real) : SQLITE_OK;
  self->io.pMethods = nullptr;
  // Last, because it may free the State when the layer's owner has already gone.
  self->state->release();
  return rc;
}

// Copies the range block by block: 200 bytes at offset 4000 take 96 from block 0 and 104 from
// block 1. Past the end the rest of the buffer is zeroed, which SQLite requires along with
// SQLITE_IOERR_SHORT_READ.
int x_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  SealedFile* self = sealed(file);
  auto* out = static_cast<unsigned char*>(buffer);
  int64_t size = 0;
  if (int rc = stored_size(self, size); rc != SQLITE_OK) return rc;
  std::array<unsigned char, kBlock> plain{};
  int64_t at = offset, end = offset + amount;
  while (at < end) {
    int64_t block = at / kBlock, start = block * kBlock;
    if (start >= size) {
      std::memset(out + (at - offset), 0, static_cast<size_t>(end - at));
      return SQLITE_IOERR_SHORT_READ;
    }
    int64_t length = std::min<int64_t>(kBlock, size - start);
    if (int rc = open_block(self, block, length, plain.data()); rc != SQLITE_OK) return rc;
    int64_t from = at - start, take = std::min<int64_t>(end - at, length - from);
    // The position lies in the last, partial block but at or past its end: with a size of 100, a
    // read at 150 gives a `take` of -50.
    if (take <= 0) {
      std::memset(out + (at - offset), 0, static_cast<size_t>(end - at));
      OPENSSL_cleanse(plain.data(), plain.size());
      return SQLITE_IOERR_SHORT_READ;
    }
    std::memcpy(out + (at - offset), plain.data() + from, static_cast<size_t>(take));
    at += take;
  }
  OPENSSL_cleanse(plain.data(), plain.size());
  return SQLITE_OK;
}

// Writes [offset, offset + amount) with `data` (zeros when null), block by
// block; a block only partly written is opened and sealed again whole.
int write_range(SealedFile* self, const unsigned char* data, int64_t amount, int64_t offset) {
  int64_t size = 0;
  if (int rc = stored_size(self, size); rc != SQLITE_OK) return rc;
  // A gap past the end reads as zeros, as it would in a plain file.
  if (offset > size) {
    // Recurses once only: the inner call starts exactly at the end, so it sees no gap. Null data
    // is passed only for ranges that start at the end of the file, where the cleared buffer
    // supplies the zeros.
    if (int rc = write_range(self, nullptr, offset - size, size); rc != SQLITE_OK) return rc;
    size = offset;
  }
  std::array<unsigned char, kBlock> plain{};
  int64_t at = offset, end = offset + amount;
  int rc = SQLITE_OK;
  while (at < end && rc == SQLITE_OK) {
    int64_t block = at / kBlock, start = block * kBlock;
    int64_t had = start < size ? std::min<int64_t>(kBlock, size - start) : 0;
    int64_t from = at - start, take = std::min<int64_t>(end - at, kBlock - from);
    // The block keeps its old tail or grows to the end of the write. In a file of 5000 bytes, 100
    // bytes at 4200 fall in block 1 with had = 904, from = 104 and length = 904.
    int64_t length = std::max(had, from + take);
    std::memset(plain.data(), 0, plain.size());
    // Old content is needed only if some of it survives; a write that covers all of it skips the
    // decryption.
    if (had > 0 && (from > 0 || from + take < had)) rc = open_block(self, block, had, plain.data());
    if (rc != SQLITE_OK) break;
    if (data) std::memcpy(plain.data() + from, data + (at - offset), static_cast<size_t>(take));
    rc = seal_block(self, block, plain.data(), length);
    at += take;
  }
  OPENSSL_cleanse(plain.data(), plain.size());
  return rc;
}

int x_write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  return write_range(sealed(file), static_cast<const unsigned char*>(buffer), amount, offset);
}

int x_truncate(sqlite3_file* file, sqlite3_int64 wanted) {
  SealedFile* self = sealed(file);
  int64_t size = 0;
  if (int rc = stored_size(self, size); rc != SQLITE_OK) return rc;
  if (wanted >= size) return wanted == size ? SQLITE_OK : write_range(self, nullptr, wanted - size, size);
  int64_t block = wanted / kBlock, keep = wanted % kBlock;
  // A cut on a block boundary needs no resealing, and sealing zero bytes would leave a size that
  // logical_size rejects.
  if (keep == 0) return self->real->pMethods->xTruncate(self->real, block * kStored);
  std::array<unsigned char, kBlock> plain{};
  // The last block is opened before the cut, so a damaged one leaves the file as it was. It must
  // be sealed again because nonce and tag follow the shortened text: cutting to 5000 truncates to
  // 4124, then writes 904 + 28 bytes, 5056 in all.
  int rc = open_block(self, block, std::min<int64_t>(kBlock, size - block * kBlock), plain.data());
  if (rc == SQLITE_OK) rc = self->real->pMethods->xTruncate(self->real, block * kStored);
  if (rc == SQLITE_OK) rc = seal_block(self, block, plain.data(), keep);
  OPENSSL_cleanse(plain.data(), plain.size());
  return rc;
}

int x_sync(sqlite3_file* file, int flags) { return sealed(file)->real->pMethods->xSync(sealed(file)->real, flags); }

int x_file_size(sqlite3_file* file, sqlite3_int64* size) {
  int64_t logical = 0;
  int rc = stored_size(sealed(file), logical);
  *size = logical;
  return rc;
}

int x_lock(sqlite3_file* file, int level) { return sealed(file)->real->pMethods->xLock(sealed(file)->real, level); }
int x_unlock(sqlite3_file* file, int level) {
  return sealed(file)->real->pMethods->xUnlock(sealed(file)->real, level);
}
int x_check_reserved(sqlite3_file* file, int* out) {
  return sealed(file)->real->pMethods->xCheckReservedLock(sealed(file)->real, out);
}

int x_file_control(sqlite3_file* file, int op, void* arg) {
  switch (op) {
    // Sizes given in plain bytes mean nothing to the stored file.
    case SQLITE_FCNTL_SIZE_HINT:
    case SQLITE_FCNTL_CHUNK_SIZE:
      return SQLITE_OK;
    case SQLITE_FCNTL_MMAP_SIZE:
      // Reports a mapping size of 0, in line with the missing mapping methods.
      if (arg) *static_cast<sqlite3_int64*>(arg) = 0;
      return SQLITE_OK;
    default:
      return sealed(file)->real->pMethods->xFileControl(sealed(file)->real, op, arg);
  }
}

int x_sector_size(sqlite3_file* file) { return sealed(file)->real->pMethods->xSectorSize(sealed(file)->real); }
// A block rewritten in place is not atomic and may tear its neighbour's
// bytes on power loss as far as SQLite knows: promise nothing.
int x_device(sqlite3_file*) { return 0; }

// Version 1: no shared memory (so no WAL index) and no memory mapping.
const sqlite3_io_methods kMethods = {
    1,       x_close,   x_read,          x_write,       x_truncate,        x_sync,
    x_file_size, x_lock, x_unlock, x_check_reserved, x_file_control, x_sector_size, x_device,
    nullptr, nullptr,   nullptr,         nullptr,       nullptr,           nullptr};

State* state_of(sqlite3_vfs* vfs) { return static_cast<State*>(vfs->pAppData); }

int v_open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  State* state = state_of(vfs);
  SealedFile* self = sealed(file);
  // SQLite calls xClose after a failed open if the methods are set, so they stay null until the
  // real file is open and the State has its extra holder.
  self->io.pMethods = nullptr;
  self->state = state;
  // Temporary files and other journals share role 3. These values are bound into each block, so
  // renumbering them would make existing files unreadable.
  self->role = (flags & SQLITE_OPEN_MAIN_DB) ? 1 : (flags & SQLITE_OPEN_MAIN_JOURNAL) ? 2 : 3;
  self->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kHeaderSize);
  int rc = state->base->xOpen(state->base, name, self->real, flags, out_flags);
  if (rc == SQLITE_OK) {
    state->holders.fetch_add(1);
    self->io.pMethods = &kMethods;
  }
  return rc;
}

int v_delete(sqlite3_vfs* vfs, const char* name, int sync) {
  return state_of(vfs)->base->xDelete(state_of(vfs)->base, name, sync);
}
int v_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return state_of(vfs)->base->xAccess(state_of(vfs)->base, name, flags, out);
}
int v_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return state_of(vfs)->base->xFullPathname(state_of(vfs)->base, name, size, out);
}
void* v_dl_open(sqlite3_vfs* vfs, const char* name) { return state_of(vfs)->base->xDlOpen(state_of(vfs)->base, name); }
void v_dl_error(sqlite3_vfs* vfs, int size, char* out) { state_of(vfs)->base->xDlError(state_of(vfs)->base, size, out); }
void (*v_dl_sym(sqlite3_vfs* vfs, void* handle, const char* name))(void) {
  return state_of(vfs)->base->xDlSym(state_of(vfs)->base, handle, name);
}
void v_dl_close(sqlite3_vfs* vfs, void* handle) { state_of(vfs)->base->xDlClose(state_of(vfs)->base, handle); }
int v_randomness(sqlite3_vfs* vfs, int size, char* out) {
  return state_of(vfs)->base->xRandomness(state_of(vfs)->base, size, out);
}
int v_sleep(sqlite3_vfs* vfs, int micros) { return state_of(vfs)->base->xSleep(state_of(vfs)->base, micros); }
int v_current_time(sqlite3_vfs* vfs, double* out) {
  return state_of(vfs)->base->xCurrentTime(state_of(vfs)->base, out);
}
int v_last_error(sqlite3_vfs* vfs, int size, char* out) {
  return state_of(vfs)->base->xGetLastError ? state_of(vfs)->base->xGetLastError(state_of(vfs)->base, size, out) : 0;
}
int v_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  sqlite3_vfs* base = state_of(vfs)->base;
  // The integer clock exists only from version 2 of the interface. Otherwise the day count is
  // turned into milliseconds, 86,400,000 to a day.
  if (base->iVersion >= 2 && base->xCurrentTimeInt64) return base->xCurrentTimeInt64(base, out);
  double now = 0;
  int rc = base->xCurrentTime(base, &now);
  *out = static_cast<sqlite3_int64>(now * 86400000.0);
  return rc;
}

}  // namespace

Result<std::shared_ptr<SealedVfs>> SealedVfs::create(const std::array<unsigned char, 32>& key) {
  sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
  if (!base || !cipher()) return fail(std::string(kStoreFailure));
  auto state = std::make_unique<State>();
  state->base = base;
  state->key = key;
  // SQLite finds layers by name, so a counter keeps the names of several layers in one process
  // distinct.
  state->name = "velmar-sealed-" + std::to_string(g_layers.fetch_add(1) + 1);
  sqlite3_vfs& vfs = state->vfs;
  vfs.iVersion = 2;
  // SQLite allocates this many bytes per file: our header plus the default layer's own object,
  // which v_open places at kHeaderSize.
  vfs.szOsFile = static_cast<int>(kHeaderSize) + base->szOsFile;
  vfs.mxPathname = base->mxPathname;
  // The registered structure points into the State, for its name and for itself, so the State
  // stays at one heap address until it is freed.
  vfs.zName = state->name.c_str();
  vfs.pAppData = state.get();
  vfs.xOpen = v_open;
  vfs.xDelete = v_delete;
  vfs.xAccess = v_access;
  vfs.xFullPathname = v_full_pathname;
  vfs.xDlOpen = v_dl_open;
  vfs.xDlError = v_dl_error;
  vfs.xDlSym = v_dl_sym;
  vfs.xDlClose = v_dl_close;
  vfs.xRandomness = v_randomness;
  vfs.xSleep = v_sleep;
  vfs.xCurrentTime = v_current_time;
  vfs.xGetLastError = v_last_error;
  vfs.xCurrentTimeInt64 = v_current_time_int64;
  if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) return fail(std::string(kStoreFailure));
  return std::shared_ptr<SealedVfs>(new SealedVfs(state.release()));
}

SealedVfs::SealedVfs(State* state) : state_(state) {}

SealedVfs::~SealedVfs() {
  // Unregistered first, so that no new open finds the name; files still open keep the State alive
  // through their own holds.
  sqlite3_vfs_unregister(&state_->vfs);
  state_->release();
}

const std::string& SealedVfs::name() const { return state_->name; }
bool SealedVfs::damaged() const { return state_->damaged.load(); }

std::string sealed_file_uri(const std::string& path, const std::string& vfs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    // Other bytes are escaped, among them '?', '#' and '%', which have a meaning in a URI: "a
    // b?.db" becomes "a%20b%3F.db". The layer's name is appended unescaped; those made by create()
    // hold only letters, digits and hyphens.
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
                 c == '_' || c == '.';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?vfs=" + vfs;
}

}  // namespace velmar::store
