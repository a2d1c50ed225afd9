/*
 * Moves a workspace between computers as a password-protected archive: export re-encrypts values
 * from the local data key to a key made from the password, and import does the reverse. Both work
 * on a private copy in a TempFolder, pass its blobs through reseal_columns and put the result in
 * place with a rename that never replaces a file. The velmar_portable table carries what import
 * needs: first the salt and check text to settle the key, then the column list, then the count
 * that proves no sealed value was lost. Import stores its result in the backups folder instead of
 * replacing the live database. A progress callback can stop either direction, which then fails
 * with kPortableStopped.
 */
#include "health/portable_backup.h"

#include <argon2.h>
#include <sodium.h>
#include <sys/stat.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

#include "base/base64.h"
#include "base/utf8.h"
#include "health/backup_archive.h"
#include "health/db_files.h"
#include "store/data_key.h"
#include "store/long_work.h"
#include "store/preferences.h"
#include "store/workspace_lock.h"

namespace velmar::health {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Import compares this exactly, so changing it makes existing backups unreadable here.
constexpr std::string_view kFormat = "velmar-portable-backup-1";
// Sealed into the metadata so that import can recognise a wrong password before it changes any
// value.
constexpr std::string_view kCheckText = "velmar portable check!";  // 22 bytes
static_assert(kCheckText.size() == 22);
constexpr std::string_view kMagic = "VLP1";
constexpr std::string_view kNotPortable = "This is not a Velmar backup for another computer";

using Key = std::array<unsigned char, 32>;

// The format's parameters: Argon2id 1.3, 19,456 KiB, 2 passes, 1 lane, so a
// backup opens wherever the format is read.
constexpr uint32_t kPasswordKeyMemoryKiB = 19'456, kPasswordKeyPasses = 2, kPasswordKeyLanes = 1;

Result<Key> derive_password_key(const std::string& password, const std::string& salt) {
  // On import the salt comes from the backup's metadata, so its length is checked, not assumed.
  if (salt.size() != 16) return fail("The password key could not be made");
  Key key{};
  if (argon2id_hash_raw(kPasswordKeyPasses, kPasswordKeyMemoryKiB, kPasswordKeyLanes, password.data(), password.size(),
                        salt.data(), salt.size(), key.data(), key.size()) != ARGON2_OK)
    return fail("The password key could not be made");
  return key;
}

// Backups written before the format's parameters were followed used
// libsodium's moderate limits (256 MiB, 3 passes); they still open.
Result<Key> derive_earlier_password_key(const std::string& password, const std::string& salt) {
  // sodium_init returns 1 when already initialised, so only a negative result is a failure.
  // crypto_pwhash takes no salt length and would read past a shorter salt.
  if (sodium_init() < 0 || salt.size() != crypto_pwhash_SALTBYTES) return fail("The password key could not be made");
  Key key{};
  if (crypto_pwhash(key.data(), key.size(), password.data(), password.size(),
                    reinterpret_cast<const unsigned char*>(salt.data()), crypto_pwhash_OPSLIMIT_MODERATE,
                    crypto_pwhash_MEMLIMIT_MODERATE, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return fail("The password key could not be made");
  return key;
}

// The envelope is magic (4 bytes), nonce (12), ciphertext of the plaintext's length, then tag
// (16). The 22-byte check text therefore becomes 54 bytes, with its tag at offset 38.
Result<std::string> seal_with_password_key(const Key& key, std::string_view plaintext) {
  std::string out(4 + 12 + plaintext.size() + 16, '\0');
  std::memcpy(out.data(), kMagic.data(), 4);
  auto* nonce = reinterpret_cast<unsigned char*>(out.data() + 4);
  // Each value needs a fresh nonce: repeating one under the same key breaks GCM's secrecy and
  // authentication.
  if (RAND_bytes(nonce, 12) != 1) return fail("Encryption failed");
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  // The chain stops at the first failing call, a null context included, and leaves one place to
  // free the context. The tag can be fetched only after EncryptFinal, which adds no bytes in GCM
  // mode and so needs no output buffer.
  bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
            EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data() + 16), &n,
                              reinterpret_cast<const unsigned char*>(plaintext.data()),
                              static_cast<int>(plaintext.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, nullptr, &n) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 16 + plaintext.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return fail("Encryption failed");
  return out;
}

// Gives nothing for short input, another magic or a failed tag check alike; callers read that as
// "not sealed with this key".
std::optional<std::string> open_password_envelope(const Key& key, std::string_view bytes) {
  if (bytes.size() < 32 || bytes.substr(0, 4) != kMagic) return std::nullopt;
  // 32 bytes is the fixed overhead, so a 54-byte envelope holds 22 bytes of text and a 32-byte one
  // holds an empty value.
  const size_t n = bytes.size() - 32;
  std::string plain(n, '\0');
  std::string tag(bytes.substr(16 + n, 16));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int out = 0;
  bool ok = ctx &&
            EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(),
                               reinterpret_cast<const unsigned char*>(bytes.data() + 4)) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &out,
                              reinterpret_cast<const unsigned char*>(bytes.data() + 16), static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx, nullptr, &out) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // DecryptUpdate writes bytes before they are authenticated; they may leave this function only
  // once DecryptFinal has accepted the tag.
  if (!ok) return std::nullopt;
  return plain;
}

// Drops embedded quotes where quote_identifier doubles them: a"b becomes "ab". On import the names
// come from the backup's metadata and are joined into SQL, so none may end its quoting early.
std::string strip_quotes(std::string_view name) {
  std::string out;
  for (char c : name)
    if (c != '"') out.push_back(c);
  return "\"" + out + "\"";
}

// Re-seals every blob of the listed columns; `transform` gives the new
// bytes, or nothing to leave the value as it is.
template <typename Transform>
Result<uint64_t> reseal_columns(store::Connection& db, const std::vector<std::pair<std::string, std::string>>& columns,
                                Transform transform, const PortableProgress& progress) {
  // How many values there are, so the window can show how far it came.
  uint64_t total = 0, seen = 0;
  // Counting reads every listed table once more, so it is skipped when nobody listens.
  if (progress) {
    for (const auto& [table, column] : columns) {
      const std::string t = strip_quotes(table), c = strip_quotes(column);
      auto counted = db.prepare_uncached("SELECT count(*) FROM " + t + " WHERE typeof(" + c + ")='blob'");
      if (!counted || !counted->for_each_row([&] { total += static_cast<uint64_t>(counted->column_int64(0)); }))
        return fail("Cannot read the backup");
    }
    // This first report lets a stop take effect before the transaction begins.
    if (!progress(0, total, PortableStage::records)) return fail(std::string(kPortableStopped));
  }
  // Both callers pass a database in their work folder that is discarded on failure, so syncing
  // each write would gain nothing. One transaction covers all columns.
  if (!db.exec("PRAGMA synchronous=OFF; BEGIN")) return fail("Cannot write the backup");
  uint64_t count = 0;
  for (const auto& [table, column] : columns) {
    const std::string t = strip_quotes(table), c = strip_quotes(column);
    // Pages by rowid, not by offset: each batch starts after the last rowid handled, so updates
    // cannot shift or repeat rows. 600 blobs arrive as 256, 256 and 88, and an empty batch ends
    // the loop. typeof is tested per row because a SQLite column may hold values of mixed types.
    auto select = db.prepare_uncached("SELECT rowid, " + c + " FROM " + t + " WHERE typeof(" + c +
                                      ")='blob' AND rowid > ?1 ORDER BY rowid LIMIT 256");
    auto update = db.prepare_uncached("UPDATE " + t + " SET " + c + "=?1 WHERE rowid=?2");
    if (!select || !update) {
      (void)db.exec("ROLLBACK");
      return fail("Cannot read the backup");
    }
    // Starts at the bottom of the range because rowids can be negative.
    int64_t cursor = INT64_MIN;
    while (true) {
      select->reset();
      if (!select->bind_int64(1, cursor)) return fail("Cannot read the backup");
      // The batch is read to its end before any update, so the query is not still walking the
      // table being changed.
      std::vector<std::pair<int64_t, std::string>> rows;
      if (!select->for_each_row([&] { rows.emplace_back(select->column_int64(0), select->column_blob(1)); }))
        return fail("Cannot read the backup");
      if (rows.empty()) break;
      seen += rows.size();
      // Reported before the batch is processed, so done can equal total while the last rows are
      // still being sealed. The minimum keeps done from passing total.
      if (progress && !progress(std::min(seen, total), total, PortableStage::records)) {
        (void)db.exec("ROLLBACK");
        return fail(std::string(kPortableStopped));
      }
      for (auto& [rowid, value] : rows) {
        cursor = rowid;
        VELMAR_TRY(changed, transform(value));
        // A value left alone was seen but is not counted; the returned count covers rewritten
        // values only, and the records check relies on that.
        if (!*changed) continue;
        // SQLite refuses new bindings on a statement that has run and not been reset.
        update->reset();
        if (!update->bind_blob(1, **changed) || !update->bind_int64(2, rowid) || !update->run())
          return fail("Cannot write the backup");
        ++count;
      }
    }
  }
  if (!db.exec("COMMIT")) return fail("Cannot write the backup");
  return count;
}

// A schema that cannot be queried counts as having triggers, so the caller refuses the file when
// in doubt.
bool has_triggers_or_views(store::Connection& db) {
  auto statement = db.prepare_uncached("SELECT 1 FROM sqlite_master WHERE type IN ('trigger','view') LIMIT 1");
  if (!statement) return true;
  auto row = statement->step();
  return !row || *row;
}

// A private folder on the workspace's own disk: a copy of up to 2 GiB does
// not belong in a temporary folder that may live in memory.
Result<TempFolder> work_folder(const fs::path& root) {
  std::error_code ec;
  if (auto folder = TempFolder::create(root, "Cannot prepare the backup")) return folder;
  return TempFolder::create(fs::temp_directory_path(ec), "Cannot prepare the backup");
}

// The stage's reports of a store operation, or none without a listener.
store::WorkProgress stage_progress(const PortableProgress& progress, PortableStage stage) {
  if (!progress) return {};
  // The progress object is captured by reference, so the returned function must not outlive it.
  return [&progress, stage](uint64_t done, uint64_t total) { return progress(done, total, stage); };
}

// Runs `sql` on the connection while the stage's reports may stop it.
Result<void> exec_watched(store::Connection& db, std::string_view sql, const PortableProgress& progress,
                          PortableStage stage, std::string_view failure) {
  // An interrupted statement and a broken one both come back as a failed exec; the watch, alive
  // across the call, tells them apart.
  store::StatementWatch watch(db, stage_progress(progress, stage));
  if (db.exec(sql)) return {};
  return fail(std::string(watch.stopped() ? kPortableStopped : failure));
}

Result<json> export_backup(const WorkspaceServices& services, const fs::path& folder, const std::string& password,
                           std::string_view version, const PortableProgress& progress) {
  // The minimum length applies to export only; import tries whatever password it is given.
  if (char_count(password) < 10) return fail("Use a password of at least 10 characters");
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fail("Choose an existing folder");
  VELMAR_TRY(work, work_folder(services.root));
  const fs::path copy = work->path() / "copy.sqlite3";
  {
    // The lock lasts for this block only: the slow sealing and compressing below work on the copy
    // while the workspace is free again.
    auto locked = store::lock_workspace_plain(*services.store);
    if (!locked) return fail("Workspace unavailable");
    store::snapshot_local_preferences(locked->store());
    // Copied a batch of pages at a time so a stop never waits for the whole
    // workspace; the compaction below leaves the file as a compacting copy would.
    auto copied = store::copy_database_in_batches(locked->store().connection, copy.string(),
                                                  stage_progress(progress, PortableStage::copying));
    if (!copied)
      return fail(std::string(copied.error().message == store::kWorkStopped ? kPortableStopped
                                                                            : "Cannot copy the database"));
  }
  // Taken once, so the creation time in the metadata and the date in the file name agree.
  const uint64_t now = store::unix_now_secs();
  {
    auto db = store::Connection::open(copy.string(), store::OpenMode::read_write);
    if (!db) return fail("Cannot open the copy");
    std::string salt(16, '\0');
    // A new salt for each export gives a different key even when the password is reused.
    randombytes_buf(salt.data(), salt.size());
    VELMAR_TRY(key, derive_password_key(password, salt));
    std::vector<std::pair<std::string, std::string>> columns;
    {
      auto tables = db->prepare_uncached("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
      if (!tables) return fail("Cannot read the backup");
      std::vector<std::string> names;
      if (!tables->for_each_row([&] {
            if (tables->column_text(0) != "velmar_portable") names.push_back(tables->column_text(0));
          }))
        return fail("Cannot read the backup");
      for (const auto& table : names) {
        auto info = db->prepare_uncached("PRAGMA table_info(" + strip_quotes(table) + ")");
        if (!info) return fail("Cannot read the backup");
        auto read = info->for_each_row([&] {
          std::string type = info->column_text(2);
          for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          // Only columns declared exactly BLOB, in any letter case, are listed: "blob" matches,
          // "BLOB(16)" does not. table_info gives the name in column 1 and the declared type in
          // column 2.
          if (type == "BLOB") columns.emplace_back(table, info->column_text(1));
        });
        if (!read) return fail("Cannot read the backup");
      }
    }
    VELMAR_TRY(count, reseal_columns(*db, columns, [&](const std::string& value) -> Result<std::optional<std::string>> {
      auto plain = store::apply_data_key(value, false);
      // A blob the data key does not open is copied as it is and stays out of the count.
      if (!plain) return std::optional<std::string>();
      auto sealed = seal_with_password_key(*key, *plain);
      // Wiped before the result is examined, so the plaintext is cleared on failure too.
      sodium_memzero(plain->data(), plain->size());
      if (!sealed) return std::unexpected(sealed.error());
      return std::optional<std::string>(std::move(*sealed));
    }, progress));
    if (!db->exec("CREATE TABLE velmar_portable(key TEXT PRIMARY KEY, value TEXT NOT NULL)"))
      return fail("Cannot write the backup");
    VELMAR_TRY(check, seal_with_password_key(*key, kCheckText));
    json column_list = json::array();
    for (const auto& [t, c] : columns) column_list.push_back(json::array({t, c}));
    // Stored readable because import needs the salt before it has a key; the salt and the sealed
    // check text are binary, hence base64. "records" is the number of values actually re-sealed,
    // not the number of blobs.
    const json meta{{"check", base64_encode(*check)}, {"columns", column_list}, {"createdAt", now},
                    {"format", kFormat},       {"records", *count},      {"salt", base64_encode(salt)},
                    {"version", std::string(version)}};
    auto insert = db->prepare_uncached("INSERT INTO velmar_portable(key,value) VALUES('meta',?1)");
    if (!insert || !insert->bind_text(1, meta.dump()) || !insert->run()) return fail("Cannot write the backup");
    // Rebuilding the file drops the free space in which earlier versions of the rewritten values
    // could remain. VACUUM cannot run inside a transaction, so it has to follow the COMMIT in
    // reseal_columns.
    VELMAR_TRY_VOID(exec_watched(*db, "VACUUM", progress, PortableStage::compacting, "Cannot write the backup"));
  }
  const std::string date = portable_backup_date(now);
  fs::path target = folder / ("Velmar-" + date + ".velmar-backup");
  // symlink_status also sees a dangling link as a taken name. A second export on the same day gets
  // " (2)", a third " (3)".
  for (int n = 2; fs::exists(fs::symlink_status(target, ec)); ++n)
    target = folder / ("Velmar-" + date + " (" + std::to_string(n) + ").velmar-backup");
  // Created in the destination folder because a rename cannot cross file systems.
  VELMAR_TRY(temp, create_temp_file(folder, "Cannot write to this folder"));
  bool stopped = false;
  ArchiveProgress compressing;
  if (progress)
    compressing = [&](uint64_t done, uint64_t total) {
      // write_backup_archive reports a stop as an ordinary entry failure, so the reason is
      // remembered here for the error below.
      stopped = !progress(done, total, PortableStage::compressing);
      return !stopped;
    };
  auto written = write_backup_archive(copy, *temp, 6,
                                      {.entry = "Cannot write the backup", .read = "Cannot write the backup",
                                       .finish = "Cannot write the backup", .sync = "Cannot write the backup"},
                                      compressing);
  if (!written) {
    fs::remove(*temp, ec);
    if (stopped) return fail(std::string(kPortableStopped));
    return std::unexpected(written.error());
  }
  // Compression can take long enough for another program to claim the name found above; the export
  // then fails and leaves that file alone.
  if (!rename_no_replace(*temp, target)) {
    fs::remove(*temp, ec);
    return fail("A file of this name already exists");
  }
  return json{{"path", target.string()}};
}

Result<json> import_backup(const WorkspaceServices& services, const fs::path& file, const std::string& password,
                           const PortableProgress& progress) {
  std::error_code ec;
  VELMAR_TRY(work, work_folder(services.root));
  const fs::path portable = work->path() / "portable.sqlite3";
  ArchiveProgress unpacking;
  if (progress)
    unpacking = [&](uint64_t done, uint64_t total) { return progress(done, total, PortableStage::unpacking); };
  // With single_entry false the database entry is merely looked for, so an archive with further
  // entries is accepted.
  if (auto failure = unpack_backup_entry(file, portable, false, unpacking)) {
    switch (*failure) {
      case UnpackFailure::stopped:
        return fail(std::string(kPortableStopped));
      case UnpackFailure::cannot_open:
        return fail("The backup file cannot be read");
      case UnpackFailure::declared_too_large:
      case UnpackFailure::too_large:
        return fail("Backup exceeds the supported 2 GiB limit");
      case UnpackFailure::cannot_create:
      case UnpackFailure::unpack:
      case UnpackFailure::cannot_sync:
        return fail("Cannot unpack the backup");
      // What remains are archives of another kind: not a readable ZIP, or without the expected
      // entry.
      default:
        return fail(std::string(kNotPortable));
    }
  }
  uint64_t resealed = 0;
  {
    auto db = store::Connection::open(portable.string(), store::OpenMode::read_write);
    if (!db) return fail(std::string(kNotPortable));
    // Nothing in the file may run on our writes.
    (void)db->exec("PRAGMA trusted_schema=0");
    json meta;
    {
      auto statement = db->prepare_uncached("SELECT value FROM velmar_portable WHERE key='meta'");
      if (!statement) return fail(std::string(kNotPortable));
      auto row = statement->step();
      if (!row || !*row) return fail(std::string(kNotPortable));
      // Parsing with exceptions off returns a discarded value for malformed text, which the next
      // line turns into an error.
      meta = json::parse(statement->column_text(0), nullptr, false);
      if (meta.is_discarded() || !meta.is_object()) return fail("The backup is damaged");
    }
    // Checked before any other member, since another format may give those a different meaning.
    if (!meta.contains("format") || meta["format"] != kFormat)
      return fail("This backup comes from a newer Velmar; update Velmar first");
    // Has to come before reseal_columns, whose updates could otherwise fire a trigger carried in
    // the file.
    if (has_triggers_or_views(*db)) return fail("The backup is damaged");
    const std::string salt_text = meta.contains("salt") && meta["salt"].is_string() ? meta["salt"].get<std::string>() : "";
    auto salt = base64_decode(salt_text);
    if (!salt) return fail("The backup is damaged");
    const json check_text = meta.contains("check") ? meta["check"] : json();
    auto check = check_text.is_string() ? base64_decode(check_text.get<std::string>()) : std::nullopt;
    if (!check) return fail("The backup is damaged");
    VELMAR_TRY(key, derive_password_key(password, *salt));
    // A key is accepted only if the check envelope authenticates and holds the exact text.
    const auto opens = [&](const Key& candidate) {
      auto opened = open_password_envelope(candidate, *check);
      return opened && *opened == kCheckText;
    };
    // The current parameters go first, so the costlier earlier derivation runs only when they
    // fail. A wrong password therefore pays for both before it is refused.
    if (!opens(*key)) {
      VELMAR_TRY(earlier, derive_earlier_password_key(password, *salt));
      if (!opens(*earlier)) return fail("Wrong password");
      key = *earlier;
    }
    std::vector<std::pair<std::string, std::string>> columns;
    // The conditional yields a temporary, either a copy of the member or null, and the const
    // reference keeps it alive to the end of the block.
    const json& list = meta.contains("columns") ? meta["columns"] : json();
    if (!list.is_array()) return fail("The backup is damaged");
    for (const json& pair : list) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return fail("The backup is damaged");
      columns.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    // Without the count a removed value would go unnoticed.
    const json& records = meta.contains("records") ? meta["records"] : json();
    if (!records.is_number_unsigned() && !(records.is_number_integer() && records.get<int64_t>() >= 0))
      return fail("The backup is damaged or incomplete; nothing was restored");
    VELMAR_TRY(count, reseal_columns(*db, columns, [&](const std::string& value) -> Result<std::optional<std::string>> {
      auto plain = open_password_envelope(*key, value);
      // A blob that does not open may be ordinary data that export left alone, so it is kept. A
      // damaged sealed value takes the same path and shows up as a shortfall in the count.
      if (!plain) return std::optional<std::string>();
      auto sealed = store::apply_data_key(*plain, true);
      sodium_memzero(plain->data(), plain->size());
      if (!sealed) return std::unexpected(sealed.error());
      return std::optional<std::string>(std::move(*sealed));
    }, progress));
    // If the metadata says 40 and one sealed value was altered or removed, 39 are rewritten and
    // the import ends before anything reaches the backups folder.
    if (records.get<uint64_t>() != *count) return fail("The backup is damaged or incomplete; nothing was restored");
    // The bookkeeping table is removed so that the stored file is an ordinary workspace backup.
    VELMAR_TRY_VOID(exec_watched(*db, "DROP TABLE velmar_portable; VACUUM", progress, PortableStage::compacting,
                                 "Cannot finish the backup"));
    resealed = *count;
  }
  (void)resealed;
  const fs::path folder = services.root / kBackupsFolder;
  fs::create_directories(folder, ec);
  if (ec) return fail("Cannot create backup directory");
  // The prefix and suffix satisfy is_backup_candidate_name, so the result appears among the
  // backups; the identifier separates imports made within the same second.
  const std::string name =
      "workspace-manual-" + std::to_string(store::unix_now_secs()) + "-" + store::new_uuid() + ".sqlite3";
  const fs::path stored = folder / name;
  {
    // Under a temporary name until whole, so the backups list never shows
    // a file still being copied.
    const fs::path partial = folder / (".tmp-" + store::new_uuid());
    auto source = store::Connection::open(portable.string(), store::OpenMode::read_only);
    if (!source) return fail("Cannot store the backup");
    auto copied = store::copy_database_in_batches(*source, partial.string(),
                                                  stage_progress(progress, PortableStage::copying));
    if (!copied)
      return fail(std::string(copied.error().message == store::kWorkStopped ? kPortableStopped
                                                                            : "Cannot store the backup"));
    // The ".tmp-" name fails the candidate test, so the file becomes listable only at this rename.
    if (!rename_no_replace(partial, stored)) {
      fs::remove(partial, ec);
      return fail("Cannot store the backup");
    }
  }
  // Declared outside the block so that the connection is closed before a rejected file is deleted.
  Result<void> verified;
  {
    auto opened = open_backup_file(stored);
    if (!opened) {
      verified = std::unexpected(opened.error());
    } else {
      store::StatementWatch watch(opened->connection, stage_progress(progress, PortableStage::checking));
      verified = verify_backup_database(opened->connection);
      // A stop during checking looks like a failed verification, so it is reworded to keep the
      // backup from being called faulty.
      if (!verified && watch.stopped()) verified = fail(std::string(kPortableStopped));
    }
  }
  if (!verified) {
    fs::remove(stored, ec);
    return std::unexpected(verified.error());
  }
  return json{{"backup", name}};
}

}  // namespace

Result<std::array<unsigned char, 32>> portable_password_key(const std::string& password, const std::string& salt) {
  return derive_password_key(password, salt);
}

std::string portable_backup_date(uint64_t unix_seconds) {
  // Civil date from the day count (proleptic Gregorian).
  const int64_t z = static_cast<int64_t>(unix_seconds / 86400) + 719468;
  // An era is 400 years, or 146,097 days. The input is unsigned, so the day number is never
  // negative and plain division rounds down correctly.
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  // Removes the leap days passed so far before dividing by 365. Years are counted from March,
  // which puts the leap day at the very end.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and each five-month run from there has 153 days. For second 0,
  // doe is 135080, yoe 369 and doy 306, so mp is 10: day 1, month 1.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so they add one: 369 + 4 * 400 + 1
  // = 1970.
  const int64_t year = yoe + era * 400 + (month <= 2);
  char text[64];  // room for any year the arithmetic can give
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day));
  return text;
}

// `path` is the destination folder for an export and the backup file for an import; the version is
// recorded only by export.
Result<json> portable_backup_worker(const WorkspaceServices& services, std::string_view action, const std::string& path,
                                    const std::string& password, std::string_view app_version,
                                    const PortableProgress& progress) {
  if (action == "export") return export_backup(services, path, password, app_version, progress);
  if (action == "import") return import_backup(services, path, password, progress);
  return fail("Unknown action");
}

}  // namespace velmar::health
