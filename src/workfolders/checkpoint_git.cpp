// Restore-point storage, the one way git runs for restore points, creation
// and checking of restore points, and the storage compaction.
#include <condition_variable>
#include <fstream>
#include <map>
#include <thread>

#include "base/digest.h"
#include "base/text.h"
#include "base/threads.h"
#include "platform/process.h"
#include "workfolders/checkpoint.h"
#include "workfolders/checkpoint_internal.h"
#include "workfolders/folder_guard.h"

namespace velmar::workfolders {
namespace {

constexpr std::string_view kGitMissing = "Git is required for work-mode restore points";

// The private exclusion list: 22 lines, 202 bytes.
constexpr std::string_view kPrivateExclusions =
    ".velmar-program-tmp/\n.env*\n*.pem\n*.key\n*.pfx\n*.p12\n*.kdbx\n*.db\n*.db-*\n*.sqlite*\n"
    ".credentials*\ncredentials.json\nauth.json\ntokens.json\n.ssh/\n.aws/\n.codex/\n.claude/\n"
    "node_modules/\n.venv/\nvenv/\n__pycache__/\n";
// Stops the build when the list is edited without this size, so change both together.
static_assert(kPrivateExclusions.size() == 202);


// Compactions run one at a time (compaction_serial); a creation waits until
// none is pending or running (compaction_pending counts both).
std::mutex compaction_serial;
// Guards only the counter and is held briefly. compaction_serial is held for a whole gc, so the
// two must stay separate or marking and waiting would block on a running git.
std::mutex compaction_mutex;
std::condition_variable compaction_done;
int compaction_pending = 0;

// The loose objects of a storage, counted the way count-objects does (the
// files in objects/<two hex digits>/) without starting git for it.
uint32_t count_loose_objects(const fs::path& storage) {
  static constexpr char kHex[] = "0123456789abcdef";
  uint32_t count = 0;
  std::string name = "00";
  for (char high : std::string_view(kHex, 16)) {
    for (char low : std::string_view(kHex, 16)) {
      name[0] = high;
      name[1] = low;
      std::error_code ec;
      fs::directory_iterator it(storage / "objects" / name, ec);
      // A storage has only those of the 256 folders 00 to ff that received an object; an absent
      // one counts as empty.
      if (ec) continue;
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // A 40-digit object id is stored as two digits of folder name and 38 of file name, so
        // files with names of another length, such as temporary ones, are not counted.
        if (it->path().filename().string().size() == 38) ++count;
      }
    }
  }
  return count;
}

void compaction_body(const fs::path& data, const fs::path& folder) {
  // Counting happens under the lock, so a compaction that queued behind another sees the storage
  // as the first one left it and runs gc only if more than 400 loose objects remain.
  std::lock_guard<std::mutex> serial(compaction_serial);
  // --no-prune: unreachable objects stay, so every earlier restore point does.
  if (count_loose_objects(restore_point_dir(data, folder)) > 400)
    (void)run_restore_git(data, folder, folder, std::nullopt, {"gc", "--no-prune", "--quiet"});
}

// The casts to unsigned char are needed because std::isspace is undefined for negative char
// values.
std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

// Reads at most 256 bytes, enough for a symbolic HEAD or a loose ref. A shorter file makes read()
// fail, yet gcount() still gives the bytes obtained, so the stream state is not tested after it.
std::optional<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(256, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// The commit that HEAD names, read from the storage's own files: the commit
// just made left its branch as a loose ref. nullopt when it is anything else
// (git then answers).
std::optional<std::string> head_commit_from_files(const fs::path& storage) {
  auto head = read_small_file(storage / "HEAD");
  if (!head) return std::nullopt;
  std::string reference = trimmed(*head);
  if (!reference.starts_with("ref: refs/heads/")) return std::nullopt;
  // Drops "ref: ", so "ref: refs/heads/main" becomes the path "refs/heads/main" below the storage.
  reference.erase(0, 5);
  // Keeps the path built from the file's text from climbing out of the storage.
  if (reference.find("..") != std::string::npos) return std::nullopt;
  // The file is absent when the branch exists only as a packed ref, as it can after a gc; the
  // caller then asks git.
  auto id = read_small_file(storage / reference);
  if (!id) return std::nullopt;
  std::string commit = trimmed(*id);
  if (!is_restore_point_id(commit)) return std::nullopt;
  return commit;
}

// The counter changes under the mutex, so a waiter cannot miss the change between testing its
// condition and going to sleep. Each +1 needs exactly one -1, or wait_for_restore_point_compaction
// never returns.
void mark_compaction(int delta) {
  {
    std::lock_guard<std::mutex> lock(compaction_mutex);
    compaction_pending += delta;
  }
  if (delta < 0) compaction_done.notify_all();
}

platform::Environment git_environment(const std::optional<fs::path>& index, bool literal) {
  platform::Environment env = platform::current_environment();
  // Inherited GIT_* variables could point git at another repository or index.
  for (auto it = env.begin(); it != env.end();) {
    if (it->first.rfind("GIT_", 0) == 0) {
      it = env.erase(it);
    } else {
      ++it;
    }
  }
  // System and global configuration are shut out so that the user's settings cannot alter a
  // restore point, and prompts are off because nobody could answer them.
  env.insert_or_assign("GIT_CONFIG_NOSYSTEM", std::string("1"));
  env.insert_or_assign("GIT_CONFIG_GLOBAL", std::string("/dev/null"));
  env.insert_or_assign("GIT_TERMINAL_PROMPT", std::string("0"));
  // Without a private index the variable stays unset, since inherited ones were removed above, and
  // git falls back to the index inside the storage.
  if (index) env.insert_or_assign("GIT_INDEX_FILE", index->string());
  if (literal) env.insert_or_assign("GIT_LITERAL_PATHSPECS", std::string("1"));
  return env;
}

}  // namespace

namespace detail {

// Locks are keyed by the storage path, so two spellings that resolve to one folder share a lock.
// The mutex is recursive so that a thread already holding it may enter again. Entries are never
// removed, which keeps the pointer valid after the map is released.
std::unique_lock<std::recursive_mutex> lock_storage(const fs::path& data, const fs::path& key_folder) {
  static std::mutex map_mutex;
  static std::map<std::string, std::unique_ptr<std::recursive_mutex>> locks;
  std::recursive_mutex* m;
  {
    std::lock_guard<std::mutex> guard(map_mutex);
    auto& slot = locks[restore_point_dir(data, key_folder).string()];
    if (!slot) slot = std::make_unique<std::recursive_mutex>();
    m = slot.get();
  }
  // Taken after map_mutex is released, so waiting for one busy storage does not hold up callers
  // working on another.
  return std::unique_lock<std::recursive_mutex>(*m);
}

std::string random_suffix() { return random_letters(6); }

bool write_whole_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Buffered bytes may reach the disk only on close, so the stream state is tested after it to
  // catch a late write error such as a full disk.
  out.close();
  return static_cast<bool>(out);
}

// Keeps only the first line: "fatal: bad object" followed by hints becomes "Restore point failed:
// fatal: bad object". An empty first line gives the general message.
std::string git_failure_message(std::string_view standard_error) {
  std::string_view line = standard_error.substr(0, standard_error.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return "Restore point failed: git error";
  return "Restore point failed: " + utf8_lossy(line);
}

platform::ProcessSpec restore_git_spec(const fs::path& data, const fs::path& key_folder, const fs::path& work_tree,
                                       const std::optional<fs::path>& index, const GitCall& call) {
  platform::ProcessSpec spec;
  spec.program = "git";
  spec.working_directory = work_tree;
  spec.environment = git_environment(index, call.literal_pathspecs);
  spec.timeout = call.timeout;
  // 64 MiB; run_restore_git treats output beyond it as a failure, while one_diff_run lowers the
  // limit and accepts a cut result.
  spec.output_limit = 64u << 20;
  // These options must precede call.args, whose first element is the subcommand, because git
  // accepts them only there. Being on the command line, they also outrank the storage's own
  // configuration file. The identity is given here because git_environment hides the user's.
  spec.args = {"--git-dir=" + restore_point_dir(data, key_folder).string(),
               "--work-tree=" + work_tree.string(),
               "-c", "core.autocrlf=false",
               "-c", "core.longpaths=true",
               "-c", "core.quotepath=false",
               "-c", "user.name=Velmar",
               "-c", "user.email=restore-points@velmar.invalid",
               "-c", "commit.gpgsign=false",
               "-c", "core.hooksPath=/dev/null",
               "-c", "core.fsmonitor=false",
               // Compaction is ours (compact_restore_points), after the
               // restore point is made, not a child of every commit.
               "-c", "maintenance.auto=false",
               "-c", "gc.auto=0"};
  spec.args.insert(spec.args.end(), call.args.begin(), call.args.end());
  return spec;
}

}  // namespace detail

// Callers put the id into git arguments and file names. A string that passes cannot be read as an
// option and holds no path separator.
bool is_restore_point_id(std::string_view id) {
  if (id.size() != 40) return false;
  for (char c : id) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

fs::path restore_point_dir(const fs::path& data, const fs::path& folder) {
  // The lexical form serves only when the path cannot be resolved, for example because the folder
  // is gone.
  fs::path key_path = folder.lexically_normal();
  if (auto resolved = canonical_path(folder.string())) key_path = *resolved;
  std::string text = key_path.string();
  // Lexical normalisation keeps a trailing slash, so "/home/u/proj/" would hash differently from
  // "/home/u/proj". The length test spares the root "/".
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return data / "checkpoints" / sha256_hex(utf8_lossy(text)).substr(0, 24);
}

Result<fs::path> coverage_file_path(const fs::path& data, const fs::path& folder, std::string_view id) {
  if (!is_restore_point_id(id)) return fail("Invalid restore point");
  return restore_point_dir(data, folder) / "coverage" / (std::string(id) + ".json");
}

fs::path work_copy_index_path(const fs::path& work_copy) {
  fs::path index = work_copy;
  // With a trailing slash the file name is empty, and "/w/run1/" would yield "/w/run1/.index",
  // inside the work copy. Stepping to the parent first gives "/w/run1.index" beside it.
  if (index.has_filename() == false) index = index.parent_path();
  index.replace_extension("index");
  return index;
}

Result<std::string> run_restore_git(const fs::path& data, const fs::path& key_folder, const fs::path& work_tree,
                                    const std::optional<fs::path>& index, const GitCall& call) {
  std::error_code ec;
  // Checked before the start, because a process that fails to start is reported below as missing
  // git, which would mislead when only the folder is gone.
  if (!fs::is_directory(work_tree, ec)) return fail("The work folder does not exist");
  platform::ProcessSpec spec = detail::restore_git_spec(data, key_folder, work_tree, index, call);
  spec.stdin_data = call.input;
  auto output = platform::run_process(spec);
  if (!output) return fail(std::string(kGitMissing));
  if (output->timed_out) return fail("Restore point failed: git did not finish in time");
  if (!output->succeeded()) return fail(detail::git_failure_message(output->standard_error));
  // Callers parse this text, and a list cut short would look complete, so truncation is an error
  // even though git succeeded.
  if (output->truncated) return fail("Restore point failed: git output too large");
  return utf8_lossy(output->standard_output);
}

Result<std::string> run_restore_git(const fs::path& data, const fs::path& key_folder, const fs::path& work_tree,
                                    const std::optional<fs::path>& index, std::vector<std::string> args) {
  GitCall call;
  call.args = std::move(args);
  return run_restore_git(data, key_folder, work_tree, index, call);
}

// Waits for scheduled compactions as well as the running one. A thread that has itself raised the
// counter must not call this, since it would wait for itself.
void wait_for_restore_point_compaction() {
  std::unique_lock<std::mutex> lock(compaction_mutex);
  compaction_done.wait(lock, [] { return compaction_pending == 0; });
}

// Runs on the calling thread, but is counted like a background run so that restore-point creation
// waits for it too.
void compact_restore_points(const fs::path& data, const fs::path& folder) {
  mark_compaction(1);
  compaction_body(data, folder);
  mark_compaction(-1);
}

Result<std::string> create_restore_point(const fs::path& data, const fs::path& folder, const std::string& message) {
  wait_for_restore_point_compaction();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fail("The work folder does not exist");
  auto storage_lock = detail::lock_storage(data, folder);
  fs::path storage = restore_point_dir(data, folder);
  // Asked before the directory is created and used: git init writes HEAD, so its absence means the
  // storage still has to be initialised.
  const bool initialized = fs::exists(storage / "HEAD", ec);
  fs::create_directories(storage, ec);
  if (ec) return fail("Cannot create restore point storage");
  // One shell starts every git of this restore point.
  detail::GitSteps steps(data, folder, folder, std::nullopt);
  if (!initialized) VELMAR_TRY_VOID(steps.run({"init", "-q"}));
  fs::create_directories(storage / "info", ec);
  if (ec) return fail("Cannot prepare private restore-point exclusions");
  // Rewritten for every restore point and before staging, so a storage set up with another list
  // also follows the current one.
  if (!detail::write_whole_file(storage / "info" / "exclude", kPrivateExclusions)) {
    return fail("Cannot save private restore-point exclusions");
  }
  VELMAR_TRY(coverage, detail::stage_folder(steps, folder));
  // --allow-empty gives an unchanged folder a commit of its own, so each successful call has a new
  // id to return.
  VELMAR_TRY_VOID(steps.run({"commit", "-q", "--allow-empty", "--no-verify", "-m", message}));
  std::string id;
  // Reading the ref files saves a git call; rev-parse answers when HEAD or its branch file is not
  // in the simple loose form.
  if (auto known = head_commit_from_files(storage)) {
    id = std::move(*known);
  } else {
    VELMAR_TRY(head, steps.run({"rev-parse", "HEAD"}));
    id = trimmed(*head);
  }
  // The coverage file is named after the commit, so it can be written only now. If saving it
  // fails, the call fails and no id is returned.
  VELMAR_TRY(coverage_path, coverage_file_path(data, folder, id));
  if (!coverage_path->has_parent_path()) return fail("Invalid coverage directory");
  fs::create_directories(coverage_path->parent_path(), ec);
  if (ec) return fail("Cannot save restore-point coverage");
  VELMAR_TRY(encoded, write_coverage_json(*coverage));
  if (!detail::write_whole_file(*coverage_path, *encoded)) return fail("Cannot save restore-point coverage");
  storage_lock.unlock();

  // Counted before the thread starts, so a creation that follows waits.
  mark_compaction(1);
  // The paths are captured by copy because the detached thread can outlive this call and its
  // reference parameters.
  auto started = start_detached_thread("restore-point compaction", [data, folder] {
    compaction_body(data, folder);
    mark_compaction(-1);
  });
  // The thread that would have lowered the counter does not exist, so it is lowered here;
  // otherwise every later creation would wait forever.
  if (!started) mark_compaction(-1);  // compaction is best effort
  return id;
}

Result<void> check_restore_point(const fs::path& data, const fs::path& folder, std::string_view id) {
  if (!is_restore_point_id(id)) return fail("Invalid restore point");
  // "^{tree}" makes git follow the id to its tree, and -e only tests that the object exists, so
  // the answer is in the exit status and the output is not used.
  VELMAR_TRY(checked, run_restore_git(data, folder, folder, std::nullopt, {"cat-file", "-e", std::string(id) + "^{tree}"}));
  return {};
}

}  // namespace velmar::workfolders
