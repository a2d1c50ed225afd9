#include "import/chat_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "base/json_limits.h"
#include "base/threads.h"
#include "files/attachments.h"
#include "import/byte_source.h"
#include "import/export_envelope.h"
#include "import/export_inspection.h"
#include "import/import_limits.h"
#include "store/store.h"

namespace velmar::imports {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kCannotStore = "Cannot store attachments";
constexpr std::string_view kCannotCopy = "Cannot copy a file from the ZIP";
constexpr uint64_t kMaxAssetListBytes = 64u << 20;

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Letters, digits, space and ()-_ only, at most `limit` characters.
std::string clean_name(std::string_view text, size_t limit) {
  std::string out;
  for (char c : text) {
    if (out.size() == limit) break;
    if (alnum(c) || c == ' ' || c == '(' || c == ')' || c == '-' || c == '_') out += c;
  }
  while (!out.empty() && out.front() == ' ') out.erase(0, 1);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string safe_prefix(std::string_view id) {
  std::string out;
  for (char c : id)
    if (out.size() < 48 && (alnum(c) || c == '-' || c == '_')) out += c;
  return out;
}

std::string sniffed_extension(std::string_view head) {
  if (head.starts_with("\x89PNG")) return "png";
  if (head.starts_with("\xFF\xD8\xFF")) return "jpg";
  if (head.starts_with("GIF8")) return "gif";
  if (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP") return "webp";
  return "";
}

// "<stem>.<ext>" from the first usable name, else "file".
std::pair<std::string, std::string> stored_name(std::string_view first, std::string_view second) {
  for (std::string_view name : {first, second}) {
    const std::string last = last_name_part(name);
    const size_t dot = last.rfind('.');
    std::string stem = clean_name(dot == std::string::npos || dot == 0 ? last : last.substr(0, dot), 60);
    std::string ext = dot == std::string::npos || dot == 0 ? "" : clean_name(last.substr(dot + 1), 8);
    if (!stem.empty()) return {stem, ext};
  }
  return {"file", ""};
}

// One file to copy out of the archive into a conversation's folder.
struct PlannedCopy {
  uint64_t position = 0;
  fs::path folder;
  std::string prefix, stem, ext;
  bool copied = false;  // the .part file holds the whole entry
  fs::path stored;      // the final path once moved into place
};

// A file of a message: one stored by an earlier run, or a planned copy.
struct FileLink {
  std::optional<size_t> copy;
  fs::path existing;
  bool reused = false;  // a second reference to a copy planned in this run
};

struct PendingMessage {
  std::string conversation_id, node;
  std::vector<FileLink> files;
};

struct IndexedEntry {
  uint64_t position = 0, size = 0;
};

// Files are copied after the conversations are read, in the archive's own
// order: reading them in reference order would walk the archive from the
// start for each one.
struct Context {
  health::WorkspaceServices& services;
  fs::path archive;
  std::vector<std::string> accounts;
  std::unordered_map<std::string, IndexedEntry> index;  // file id -> entry
  std::unordered_map<std::string, std::string> asset_names;
  uint64_t missing = 0, already = 0, bytes = 0, too_large = 0, stored = 0;
  uint64_t planned_bytes = 0;
  std::set<std::string> conversations;
  // Per conversation id, the files of its folder by safe prefix: read from
  // the folder once, then kept up to date with the copies planned.
  std::unordered_map<std::string, std::unordered_map<std::string, FileLink>> folders;
  std::vector<PlannedCopy> copies;
  std::vector<PendingMessage> pending;
};

constexpr size_t kMessagesPerBatch = 256;
constexpr size_t kSealThreads = 2;

std::unordered_map<std::string, FileLink>& folder_files(Context& ctx, const std::string& conversation_id,
                                                        const fs::path& folder) {
  auto [found, fresh] = ctx.folders.try_emplace(conversation_id);
  if (!fresh) return found->second;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const size_t blank = name.find(' ');
    if (blank == std::string::npos || blank == 0 || name.ends_with(".part")) continue;
    found->second[name.substr(0, blank)] = FileLink{std::nullopt, it->path()};
  }
  return found->second;
}

// Copies are written by a few threads while this one inflates the archive:
// creating thousands of small files costs the file system more than reading
// them costs here. An entry of up to kHandedEntryBytes is read whole and
// handed over; a bigger one is streamed into its file on this thread.
constexpr size_t kWriterThreads = 2;
constexpr uint64_t kHandedEntryBytes = 8u << 20;
constexpr uint64_t kBytesInFlight = 64u << 20;
constexpr uint64_t kBytesPerJob = 256u << 10;
constexpr size_t kFilesPerJob = 32;
// Below this many copies one walk does.
constexpr size_t kCopiesForTwoWalks = 64;
// Renames handed to a writer at a time.
constexpr size_t kRenamesPerJob = 64;

class Writers {
 public:
  explicit Writers(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      auto started = start_thread("storing chat files", [this] { work(); });
      if (!started) break;  // fewer threads; with none the jobs run on the caller
      threads_.push_back(std::move(*started));
    }
  }
  Writers(const Writers&) = delete;
  Writers& operator=(const Writers&) = delete;
  ~Writers() { finish(); }

  // Runs the job on a writer, waiting while too many bytes wait to be written.
  void submit(std::function<void()> job, uint64_t bytes) {
    if (threads_.empty()) {
      run(job);
      return;
    }
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return in_flight_ == 0 || in_flight_ + bytes <= kBytesInFlight; });
    in_flight_ += bytes;
    queue_.push_back({std::move(job), bytes});
    work_.notify_one();
  }

  // Waits until every job submitted has run.
  void wait() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
  }

  // Waits for every job submitted and ends the threads.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  struct Job {
    std::function<void()> run;
    uint64_t bytes = 0;
  };

  // A job reports its own outcome: one that throws has reported none.
  static void run(const std::function<void()>& job) {
    try {
      job();
    } catch (...) {
    }
  }

  void work() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
        ++busy_;
      }
      run(job.run);
      job.run = nullptr;  // its bytes are freed before they stop counting
      {
        std::lock_guard lock(mutex_);
        in_flight_ -= job.bytes;
        --busy_;
      }
      room_.notify_all();
      idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_, room_, idle_;
  std::deque<Job> queue_;
  uint64_t in_flight_ = 0;
  size_t busy_ = 0;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// The failure first in archive order, kept for the caller. A reading failure
// names its place in the copy order: a walk goes on with the entries before
// that place and nothing after it is kept, so the two walks keep what one
// walk would have kept. A failure of the writers names none and stops every
// walk; what was written before it stays.
class FirstFailure {
 public:
  void note(std::string_view message, std::optional<size_t> at = std::nullopt) {
    std::lock_guard lock(mutex_);
    const size_t stop = at.value_or(0);
    if (!message_ || stop < stop_at_.load()) message_ = std::string(message);
    if (stop < stop_at_.load()) stop_at_ = stop;
    if (at && *at < keep_before_) keep_before_ = *at;
    failed_ = true;
  }
  bool failed() const { return failed_.load(); }
  // Walks read only the places before this one.
  size_t stop_at() const { return stop_at_.load(); }
  // Copies at or after this place are kept by neither walk.
  size_t keep_before() {
    std::lock_guard lock(mutex_);
    return keep_before_;
  }
  std::optional<std::string> message() {
    std::lock_guard lock(mutex_);
    return message_;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> message_;
  std::atomic<bool> failed_{false};
  std::atomic<size_t> stop_at_{SIZE_MAX};
  size_t keep_before_ = SIZE_MAX;
};

// Writes `bytes` as the new file `path` (a link found there is not followed)
// and starts its way to the disk, which the flush after the copies waits for.
bool write_new_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool written = true;
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (written) (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  return ::close(fd) == 0 && written;
}

// The current entry as read: held in memory when it is small enough to hand
// over, else already in the .part file given.
struct EntryRead {
  bool too_large = false;  // over the limit of one file (no file left behind)
  std::optional<std::string> bytes;
  std::string head;
  uint64_t size = 0;
};

Result<EntryRead> read_current_entry(ZipReader& zip, const fs::path& part, std::vector<char>& buffer) {
  EntryRead read;
  std::string held;
  std::ofstream out;
  auto data = zip.entry_data(kMaxChatFileBytes);
  for (;;) {
    auto got = data->read(buffer.data(), buffer.size());
    if (!got) {
      if (out.is_open()) {
        out.close();
        std::error_code ec;
        fs::remove(part, ec);
      }
      if (read.size + buffer.size() > kMaxChatFileBytes) {
        read.too_large = true;
        return read;
      }
      return fail(std::string(kUnreadableEntry));
    }
    if (*got == 0) break;
    if (read.head.size() < 16) read.head.append(buffer.data(), std::min<size_t>(*got, 16 - read.head.size()));
    read.size += *got;
    if (!out.is_open() && held.size() + *got <= kHandedEntryBytes) {
      held.append(buffer.data(), *got);
      continue;
    }
    if (!out.is_open()) {
      std::error_code ec;
      fs::create_directories(part.parent_path(), ec);
      if (ec) return fail(std::string(kCannotStore));
      out.open(part, std::ios::binary | std::ios::trunc);
      if (!out) return fail(std::string(kCannotCopy));
      out.write(held.data(), static_cast<std::streamsize>(held.size()));
      held = std::string();
    }
    out.write(buffer.data(), static_cast<std::streamsize>(*got));
  }
  if (!out.is_open()) {
    read.bytes = std::move(held);
    return read;
  }
  out.close();
  if (!out) {
    std::error_code ec;
    fs::remove(part, ec);
    return fail(std::string(kCannotCopy));
  }
  return read;
}

fs::path part_path(const PlannedCopy& copy) { return copy.folder / (copy.prefix + ".part"); }

// A copy whose .part file holds the whole entry: the name it will be moved
// to (the extension sniffed when the names gave none), and the counts.
void settle_copy(Context& ctx, PlannedCopy& copy, std::string_view head, uint64_t size) {
  if (copy.ext.empty()) copy.ext = sniffed_extension(head);
  copy.stored = copy.folder / (copy.prefix + " " + copy.stem + (copy.ext.empty() ? "" : "." + copy.ext));
  copy.copied = true;
  ++ctx.stored;
  ctx.bytes += size;
}

// What became of one planned copy in the walk.
struct CopyOutcome {
  bool too_large = false;  // the entry itself is over the limit
  bool handed = false;     // given to a writer
  std::string head;
  uint64_t size = 0;
  std::atomic<bool> written{false};
};

// What the walks share: the writers, the outcomes (one slot per copy, each
// written by one walk or writer only) and the first failure.
struct CopyWork {
  Context& ctx;
  const std::vector<size_t>& order;  // the copies by archive position
  std::vector<CopyOutcome> outcomes;
  FirstFailure failure;
  Writers writers;  // last: its jobs use the members above until it is gone
  CopyWork(Context& context, const std::vector<size_t>& by_position)
      : ctx(context), order(by_position), outcomes(by_position.size()), writers(kWriterThreads) {}
};

// Small entries go to the writers a group at a time.
struct Group {
  std::vector<std::string> contents;
  std::vector<std::pair<size_t, size_t>> files;  // content, copy
  uint64_t bytes = 0;
};

void hand_over(CopyWork& work, Group& group) {
  if (group.files.empty()) return;
  for (const auto& file : group.files) work.outcomes[file.second].handed = true;
  const uint64_t weight = group.bytes;
  work.writers.submit(
      [&work, taken = std::make_shared<Group>(std::move(group))] {
        for (const auto& [content, index] : taken->files) {
          const PlannedCopy& copy = work.ctx.copies[index];
          std::error_code ec;
          fs::create_directories(copy.folder, ec);
          if (ec) return work.failure.note(kCannotStore);
          if (!write_new_file(part_path(copy), taken->contents[content])) return work.failure.note(kCannotCopy);
          work.outcomes[index].written = true;
        }
      },
      weight);
  group = Group();
}

// Copies the entries of order[from, to) in one walk of the archive of its
// own; an entry wanted by several conversations is read once. What was read
// before a failure is still written.
void copy_range(CopyWork& work, size_t from, size_t to) {
  const auto& copies = work.ctx.copies;
  auto zip = ZipReader::open(work.ctx.archive);
  if (!zip) return work.failure.note(kUnreadableEntry, from);
  std::vector<char> buffer(1 << 16);
  Group group;
  // Copies the current entry for order[first, last); false once it failed.
  const auto copy_entry = [&](size_t first, size_t last) -> bool {
    const fs::path first_part = part_path(copies[work.order[first]]);
    auto read = read_current_entry(*zip, first_part, buffer);
    if (!read) {
      work.failure.note(read.error().message, first);
      return false;
    }
    const size_t content = group.contents.size();
    for (size_t i = first; i < last; ++i) {
      CopyOutcome& outcome = work.outcomes[work.order[i]];
      outcome.too_large = read->too_large;
      outcome.head = read->head;
      outcome.size = read->size;
      if (read->too_large) continue;
      if (read->bytes) {
        group.files.push_back({content, work.order[i]});
        continue;
      }
      // A streamed entry is in the first copy's file; the others copy it.
      if (i > first) {
        const PlannedCopy& copy = copies[work.order[i]];
        std::error_code ec;
        fs::create_directories(copy.folder, ec);
        if (ec) {
          work.failure.note(kCannotStore, first);
          return false;
        }
        fs::copy_file(first_part, part_path(copy), fs::copy_options::overwrite_existing, ec);
        if (ec) {
          work.failure.note(kCannotCopy, first);
          return false;
        }
      }
      outcome.written = true;
    }
    if (read->bytes) {
      group.bytes += read->size + (last - first);
      group.contents.push_back(std::move(*read->bytes));
      if (group.bytes >= kBytesPerJob || group.files.size() >= kFilesPerJob) hand_over(work, group);
    }
    return true;
  };
  size_t next = from;
  for (uint64_t position = 0; next < to && next < work.failure.stop_at(); ++position) {
    auto entry = zip->next();
    if (!entry || !*entry) {
      work.failure.note(kUnreadableEntry, next);
      break;
    }
    if (copies[work.order[next]].position != position) continue;
    const size_t first = next;
    while (next < to && copies[work.order[next]].position == position) ++next;
    if (!copy_entry(first, next)) break;
  }
  hand_over(work, group);
}

// Copies every planned entry into its .part file: two walks of the archive,
// each over half of the copies, inflate at once and hand their entries to the
// writers. The run's total is then applied in archive order, as if one walk
// had read them all. Reading stops at the first failure; what was copied
// before it stays.
Result<void> copy_planned_entries(Context& ctx) {
  if (ctx.copies.empty()) return {};
  std::vector<size_t> order(ctx.copies.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return ctx.copies[a].position < ctx.copies[b].position; });
  CopyWork work(ctx, order);
  {
    // The halves split between entries, never inside the copies of one.
    size_t half = order.size() / 2;
    while (half > 0 && half < order.size() && ctx.copies[order[half]].position == ctx.copies[order[half - 1]].position)
      ++half;
    // A walk that stopped on an exception has copied only part of its share.
    const auto walk = [&work](size_t from, size_t to) {
      try {
        copy_range(work, from, to);
      } catch (...) {
        work.failure.note(kCannotCopy, from);
      }
    };
    std::optional<std::thread> second;
    if (half > 0 && half < order.size() && order.size() >= kCopiesForTwoWalks) {
      auto started = start_thread("reading chat files", [&walk, half, end = order.size()] { walk(half, end); });
      if (started) second = std::move(*started);
    }
    walk(0, second ? half : order.size());
    if (second) second->join();
    work.writers.finish();
  }
  uint64_t accepted = ctx.bytes;
  const size_t failed_at = work.failure.keep_before();
  for (size_t place = 0; place < order.size(); ++place) {
    const size_t index = order[place];
    CopyOutcome& outcome = work.outcomes[index];
    if (place >= failed_at) {  // after the failure: kept by neither walk
      std::error_code ec;
      if (outcome.written) fs::remove(part_path(ctx.copies[index]), ec);
      continue;
    }
    if (outcome.too_large) {
      ++ctx.too_large;
      continue;
    }
    if (!outcome.written) continue;
    if (accepted + outcome.size > kMaxChatFilesRunBytes) {
      ++ctx.too_large;
      std::error_code ec;
      fs::remove(part_path(ctx.copies[index]), ec);
      continue;
    }
    accepted += outcome.size;
    settle_copy(ctx, ctx.copies[index], outcome.head, outcome.size);
  }
  if (work.failure.failed()) return fail(work.failure.message().value_or(std::string(kCannotCopy)));
  // A writer's job that ended without a word (out of memory) left its copies unwritten.
  for (const CopyOutcome& outcome : work.outcomes)
    if (outcome.handed && !outcome.written) return fail(std::string(kCannotCopy));
  return {};
}

// Makes what was written to the attachment folders durable.
Result<void> sync_attachments(const Context& ctx) {
  const fs::path base = ctx.services.root / "attachments";
  const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(std::string(kCannotStore));
  const bool synced = ::syncfs(fd) == 0;
  ::close(fd);
  if (!synced) return fail(std::string(kCannotStore));
  return {};
}

// Gives every copied file its final name, a few writers at a time.
Result<void> rename_copies(Context& ctx) {
  std::vector<size_t> copied;
  for (size_t i = 0; i < ctx.copies.size(); ++i)
    if (ctx.copies[i].copied) copied.push_back(i);
  std::atomic<size_t> renamed{0};
  {
    Writers writers(copied.size() > kRenamesPerJob ? kWriterThreads : 0);
    for (size_t from = 0; from < copied.size(); from += kRenamesPerJob) {
      const size_t to = std::min(copied.size(), from + kRenamesPerJob);
      writers.submit(
          [&ctx, &copied, &renamed, from, to] {
            for (size_t i = from; i < to; ++i) {
              const PlannedCopy& copy = ctx.copies[copied[i]];
              std::error_code ec;
              fs::rename(part_path(copy), copy.stored, ec);
              if (ec) return;
              ++renamed;
            }
          },
          0);
    }
  }
  if (renamed.load() != copied.size()) return fail(std::string(kCannotStore));
  return {};
}

// Every copied file reaches the disk before it takes its final name, and the
// names before any message records them: a crash leaves only .part files
// (ignored and rewritten by the next run) or files no message names yet.
Result<void> settle_copies(Context& ctx) {
  bool any = false;
  for (const PlannedCopy& copy : ctx.copies) any = any || copy.copied;
  if (!any) return {};
  auto settled = [&]() -> Result<void> {
    VELMAR_TRY_VOID(sync_attachments(ctx));
    VELMAR_TRY_VOID(rename_copies(ctx));
    return sync_attachments(ctx);
  }();
  // Files not known to be on the disk are recorded on no message.
  if (!settled)
    for (PlannedCopy& copy : ctx.copies) copy.copied = false;
  return settled;
}

constexpr std::string_view kDatabaseFailed = "Local database operation failed; data was not reset";

// The stored payload of a message; nullopt when it was not imported.
Result<std::optional<std::string>> read_message_payload(store::WorkspaceStore& ws, const std::string& message_id,
                                                        const std::string& conversation_id) {
  auto select = ws.prepare("SELECT payload FROM messages WHERE id=?1 AND conversation_id=?2");
  if (!select || !select->bind_text(1, message_id) || !select->bind_text(2, conversation_id))
    return fail(std::string(kDatabaseFailed));
  auto row = select->step();
  if (!row) return fail(std::string(kDatabaseFailed));
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(select->column_blob(0));
}

// The payload with its files recorded, sealed again.
Result<std::string> with_files(std::string_view sealed, const json& files) {
  VELMAR_TRY(payload, store::open_json_value(sealed));
  if (!payload->is_object()) return fail("Invalid encrypted data");
  json& metadata = (*payload)["metadata"];
  if (!metadata.is_object()) metadata = json::object();
  metadata["attachments"] = files;
  return store::seal_json_value(*payload);
}

// The files of a message as recorded: name and path of each one in place.
json message_files(Context& ctx, const PendingMessage& message) {
  json files = json::array();
  for (const FileLink& link : message.files) {
    const fs::path* path = &link.existing;
    if (link.copy) {
      const PlannedCopy& copy = ctx.copies[*link.copy];
      if (!copy.copied) {
        if (link.reused) ++ctx.too_large;
        continue;
      }
      if (link.reused) ++ctx.already;
      path = &copy.stored;
    }
    files.push_back({{"name", path->filename().string()}, {"path", path->string()}});
  }
  return files;
}

// Records the files on their messages, a batch of messages per
// transaction, so that the workspace is held only briefly at a time; the
// payloads of a batch are opened and sealed again by a few threads at once.
// Only the last batch waits for the disk, and its commit flushes the others
// with it: a batch lost before that only leaves files in place that no
// message names yet, and the next run records them.
Result<void> record_pending(Context& ctx) {
  std::vector<json> lists;
  lists.reserve(ctx.pending.size());
  for (const PendingMessage& message : ctx.pending) lists.push_back(message_files(ctx, message));
  Writers helpers(ctx.pending.size() > kMessagesPerBatch ? kSealThreads : 0);
  for (size_t from = 0; from < ctx.pending.size(); from += kMessagesPerBatch) {
    const size_t to = std::min(ctx.pending.size(), from + kMessagesPerBatch);
    struct Slot {
      std::string message_id;
      std::optional<std::string> payload;
      Result<std::string> sealed = fail(std::string(kDatabaseFailed));
    };
    std::vector<Slot> slots(to - from);
    VELMAR_TRY(locked, store::lock_workspace(ctx.services.store));
    store::WorkspaceStore& ws = locked->store();
    const auto batch = [&]() -> Result<void> {
      return store::with_transaction(ws, [&]() -> Result<void> {
        for (size_t i = from; i < to; ++i) {
          if (lists[i].empty()) continue;
          Slot& slot = slots[i - from];
          slot.message_id = derived_id({ctx.pending[i].conversation_id, ctx.pending[i].node});
          VELMAR_TRY(payload, read_message_payload(ws, slot.message_id, ctx.pending[i].conversation_id));
          slot.payload = std::move(*payload);  // none: not imported, left alone
        }
        const size_t parts = kSealThreads + 1, each = (slots.size() + parts - 1) / parts;
        const auto seal_part = [&, each](size_t part) {
          for (size_t s = part * each; s < std::min(slots.size(), (part + 1) * each); ++s) {
            if (!slots[s].payload) continue;
            try {
              slots[s].sealed = with_files(*slots[s].payload, lists[from + s]);
            } catch (...) {  // left failed
            }
          }
        };
        try {
          for (size_t part = 1; part < parts; ++part) helpers.submit([&seal_part, part] { seal_part(part); }, 0);
        } catch (...) {
          helpers.wait();  // the parts handed over use this frame
          throw;
        }
        seal_part(0);
        helpers.wait();
        for (size_t i = from; i < to; ++i) {
          const Slot& slot = slots[i - from];
          if (!slot.payload) continue;
          if (!slot.sealed) return std::unexpected(slot.sealed.error());
          auto update = ws.prepare("UPDATE messages SET payload=?3 WHERE id=?1 AND conversation_id=?2");
          if (!update || !update->bind_text(1, slot.message_id) ||
              !update->bind_text(2, ctx.pending[i].conversation_id) || !update->bind_blob(3, *slot.sealed) ||
              !update->run())
            return fail(std::string(kDatabaseFailed));
        }
        return {};
      });
    };
    auto written = to == ctx.pending.size() ? batch() : store::with_unflushed_commits(ws, batch);
    if (!written) return written;
    for (size_t i = from; i < to; ++i)
      if (!lists[i].empty()) ctx.conversations.insert(ctx.pending[i].conversation_id);
  }
  return {};
}

// Copies, settles and records what the conversations asked for; the first
// failure is returned, after what did succeed has been recorded.
Result<void> store_planned_files(Context& ctx) {
  auto copied = copy_planned_entries(ctx);
  auto settled = settle_copies(ctx);
  for (const PlannedCopy& copy : ctx.copies) {
    if (copy.copied) continue;
    std::error_code ec;
    fs::remove(part_path(copy), ec);
  }
  auto recorded = record_pending(ctx);
  if (!copied) return copied;
  if (!settled) return settled;
  return recorded;
}

Result<void> import_conversation_files(Context& ctx, const json& conversation) {
  const json* id = conversation.is_object() && conversation.contains("id") ? &conversation["id"] : nullptr;
  if (!id || !id->is_string())
    id = conversation.is_object() && conversation.contains("conversation_id") ? &conversation["conversation_id"] : nullptr;
  if (!id || !id->is_string()) return {};
  const json* mapping = conversation.contains("mapping") ? &conversation["mapping"] : nullptr;
  if (!mapping || !mapping->is_object()) return {};
  const auto refs = message_file_refs(*mapping);
  if (refs.empty()) return {};
  for (const std::string& account : ctx.accounts) {
    const std::string conversation_id = derived_id({"openai", account, id->get<std::string>()});
    {
      VELMAR_TRY(locked, store::lock_workspace(ctx.services.store));
      VELMAR_TRY(exists, store::conversation_exists(locked->store(), conversation_id));
      if (!*exists) continue;
    }
    auto stored_in = files::imported_files_dir(ctx.services.root, conversation_id);
    if (!stored_in) return fail(std::string(kCannotStore));
    const fs::path folder = *stored_in;
    auto& in_folder = folder_files(ctx, conversation_id, folder);
    for (const auto& [node, list] : refs) {
      PendingMessage message{conversation_id, node, {}};
      for (const MessageFileRef& ref : list) {
        const auto file_id = parse_chat_file_id(ref.id);
        const auto found = file_id ? ctx.index.find(*file_id) : ctx.index.end();
        if (found == ctx.index.end()) {
          ++ctx.missing;
          continue;
        }
        const std::string prefix = safe_prefix(*file_id);
        if (auto existing = in_folder.find(prefix); existing != in_folder.end()) {
          FileLink link = existing->second;
          if (link.copy)
            link.reused = true;  // counted once its copy is known to have worked
          else
            ++ctx.already;
          message.files.push_back(std::move(link));
          continue;
        }
        const uint64_t size = found->second.size;
        if (size > kMaxChatFileBytes || ctx.planned_bytes + size > kMaxChatFilesRunBytes) {
          ++ctx.too_large;
          continue;
        }
        auto asset = ctx.asset_names.find(*file_id);
        auto [stem, ext] = stored_name(ref.name, asset == ctx.asset_names.end() ? "" : asset->second);
        ctx.copies.push_back({found->second.position, folder, prefix, std::move(stem), std::move(ext)});
        ctx.planned_bytes += size;
        const FileLink link{ctx.copies.size() - 1, {}};
        in_folder[prefix] = link;
        message.files.push_back(link);
      }
      if (!message.files.empty()) ctx.pending.push_back(std::move(message));
    }
  }
  return {};
}

}  // namespace

std::optional<std::string> parse_chat_file_id(std::string_view text) {
  const std::string part = last_name_part(text);
  if (part.size() > 4 && (part.starts_with("file-") || part.starts_with("file_"))) {
    size_t end = 5;
    while (end < part.size() && alnum(part[end])) ++end;
    if (end > 5) return part.substr(0, end);
  }
  if (part.size() > 4 && part.ends_with(".dat")) return part.substr(0, part.size() - 4);
  return std::nullopt;
}

std::vector<std::pair<std::string, std::vector<MessageFileRef>>> message_file_refs(const json& mapping) {
  std::vector<std::pair<std::string, std::vector<MessageFileRef>>> out;
  if (!mapping.is_object()) return out;
  for (auto it = mapping.begin(); it != mapping.end(); ++it) {
    const json& node = it.value();
    if (!node.is_object() || !node.contains("message") || !node["message"].is_object()) continue;
    const json& message = node["message"];
    std::vector<MessageFileRef> refs;
    auto add = [&](std::string id, std::string name) {
      if (id.empty()) return;
      for (const auto& r : refs)
        if (r.id == id) return;
      refs.push_back({std::move(id), std::move(name)});
    };
    if (message.contains("metadata") && message["metadata"].is_object()) {
      const json& metadata = message["metadata"];
      if (metadata.contains("attachments") && metadata["attachments"].is_array())
        for (const json& a : metadata["attachments"]) {
          if (!a.is_object()) continue;
          add(a.contains("id") && a["id"].is_string() ? a["id"].get<std::string>() : "",
              a.contains("name") && a["name"].is_string() ? a["name"].get<std::string>() : "");
        }
    }
    if (message.contains("content") && message["content"].is_object() && message["content"].contains("parts") &&
        message["content"]["parts"].is_array())
      for (const json& p : message["content"]["parts"]) {
        if (!p.is_object() || !p.contains("asset_pointer") || !p["asset_pointer"].is_string()) continue;
        const std::string pointer = p["asset_pointer"].get<std::string>();
        const size_t at = pointer.rfind("://");
        add(at == std::string::npos ? pointer : pointer.substr(at + 3), "");
      }
    if (!refs.empty()) out.emplace_back(it.key(), std::move(refs));
  }
  return out;
}

Result<json> import_chatgpt_files(health::WorkspaceServices& services, const std::string& path) {
  std::error_code ec;
  const fs::path canonical = path.find('\0') == std::string::npos ? fs::canonical(path, ec) : fs::path();
  if (ec || canonical.empty()) return fail("The selected file no longer exists");
  if (file_extension(canonical) != "zip") return fail("Choose the ZIP of a ChatGPT export");
  if (::access(canonical.c_str(), R_OK) != 0) return fail("Cannot open the selected ZIP");
  Context ctx{services, canonical};
  {
    VELMAR_TRY(zip, ZipReader::open(canonical));
    for (uint64_t position = 0;; ++position) {
      auto entry = zip->next();
      if (!entry) {
        if (entry.error().message == kTooManyEntries) return std::unexpected(entry.error());
        break;  // a damaged header ends the index; the conversations pass reports it
      }
      if (!*entry) break;
      if ((*entry)->folder) continue;
      if ((*entry)->name == "conversation_asset_file_names.json") {
        auto data = zip->entry_data(kMaxAssetListBytes);
        auto text = read_all(*data);
        if (!text) return fail("Unreadable file list in the ZIP");
        const json names = parse_outside_json(*text);
        if (names.is_object())
          for (auto it = names.begin(); it != names.end(); ++it)
            if (auto file_id = parse_chat_file_id(it.key()); file_id && it.value().is_string())
              ctx.asset_names.emplace(*file_id, it.value().get<std::string>());
      }
      if (auto file_id = parse_chat_file_id((*entry)->name))
        ctx.index.emplace(*file_id, IndexedEntry{position, (*entry)->size});
    }
  }
  {
    VELMAR_TRY(locked, store::lock_workspace(services.store));
    VELMAR_TRY(accounts, store::list_conversation_accounts(locked->store()));
    ctx.accounts = std::move(*accounts);
  }
  const auto size = fs::file_size(canonical, ec);
  if (ec) return fail(std::string(kCannotInspectExport));
  if (size > kMaxZipExportBytes) return fail(std::string(kExportTooLarge));
  auto streamed = read_export_zip(canonical, [&](json conversation) -> std::optional<std::string> {
    if (auto done = import_conversation_files(ctx, conversation); !done) return done.error().message;
    return std::nullopt;
  });
  // What the conversations read before a failure asked for is still stored.
  auto stored = store_planned_files(ctx);
  if (!streamed) return std::unexpected(streamed.error());
  if (!stored) return std::unexpected(stored.error());
  return json{{"conversations", ctx.conversations.size()}, {"stored", ctx.stored},   {"already", ctx.already},
              {"missing", ctx.missing},                    {"tooLarge", ctx.too_large}, {"bytes", ctx.bytes}};
}

}  // namespace velmar::imports
