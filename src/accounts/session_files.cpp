/*
 * Finds, ages out and deletes the session files that agent programs write in a profile folder.
 * Searches go through walk_dir_files, which hands entries to a visitor; the visitors here just
 * collect paths, and remove_session_paths deletes them once the walk is over, so no folder changes
 * while it is being read. Type and age come from lstat, so a link is judged as itself. Errors
 * shorten a walk or leave a path in place without being reported. The jobs sweeper repeats the
 * same pruning code in a loop.
 */
#include "accounts/session_files.h"

#include <sys/stat.h>
#include <thread>

#include "base/text.h"
#include "accounts/account_records.h"
#include "accounts/text_utils.h"

namespace velmar::accounts {
namespace fs = std::filesystem;
namespace {

enum class EntryType { missing, file, folder, other };

// The entry itself, links not followed.
EntryType entry_type(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return EntryType::missing;
  if (S_ISREG(st.st_mode)) return EntryType::file;
  if (S_ISDIR(st.st_mode)) return EntryType::folder;
  return EntryType::other;
}

std::optional<std::int64_t> modified_secs(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

std::int64_t clock_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A name that is not valid UTF-8 becomes empty. An empty name has no session suffix and equals no
// session id, so such a file is neither found nor swept.
std::string name_of(const fs::path& p) {
  const std::string raw = p.filename().native();
  return is_valid_utf8(raw) ? raw : std::string();
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string_view session_root_name(std::string_view method) { return method == "codex" ? "sessions" : "projects"; }

// Resolves links in the parent only, so a link as the last component is judged by where it stands,
// not by its target. Comparing whole components keeps profiles/ab from passing as lying in
// profiles/a. The profile folder itself fails, because its parent is one component short.
bool inside(const fs::path& path, const fs::path& root_canonical) {
  std::error_code ec;
  const fs::path parent = fs::weakly_canonical(path.parent_path(), ec);
  if (ec) return false;
  auto r = root_canonical.begin();
  auto p = parent.begin();
  for (; r != root_canonical.end(); ++r, ++p)
    if (p == parent.end() || *p != *r) return false;
  return true;
}

}  // namespace

fs::path account_profile_dir(const fs::path& root, const nlohmann::json& account) {
  const std::string id = text_field(account, "id");
  return root / "profiles" / (is_plain_id(id, 80) ? id : std::string());
}

void walk_dir_files(const fs::path& start, int depth, const std::function<void(const fs::path&)>& visitor) {
  std::error_code ec;
  fs::directory_iterator it(start, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path path = start / it->path().filename();
    visitor(path);
    // depth counts the further levels: 0 visits just the entries of start, 1 also those of its
    // direct folders. The type is read after the visitor ran, so a folder the visitor removed is
    // not entered.
    if (depth > 0 && entry_type(path) == EntryType::folder) walk_dir_files(path, depth - 1, visitor);
  }
}

std::vector<fs::path> collect_session_files(const fs::path& path) {
  std::vector<fs::path> out;
  switch (entry_type(path)) {
    case EntryType::file:
      out.push_back(path);
      break;
    case EntryType::folder:
      walk_dir_files(path, 6, [&](const fs::path& p) {
        if (entry_type(p) == EntryType::file) out.push_back(p);
      });
      break;
    default:
      break;
  }
  return out;
}

bool is_cli_session_id(std::string_view id) {
  if (id.empty() || id.size() > 80) return false;
  for (char c : id)
    if (!is_ascii_alnum(c) && c != '-') return false;
  return true;
}

std::vector<fs::path> find_cli_session_files(const fs::path& profile, std::string_view method,
                                             std::string_view session_id) {
  std::vector<fs::path> out;
  // A rejected id ends the search here; an empty one would otherwise let a file named just .jsonl
  // match below.
  if (!is_cli_session_id(session_id)) return out;
  const fs::path root = profile / std::string(session_root_name(method));
  if (entry_type(root) != EntryType::folder) return out;
  const std::string id(session_id);
  walk_dir_files(root, 4, [&](const fs::path& p) {
    std::string name = name_of(p);
    // Sealed and plain files match alike: abc.jsonl.sealed loses 7 characters and is compared as
    // abc.jsonl. Codex puts the id at the end of a longer name; otherwise the id is the whole
    // name, with or without .jsonl, which also finds the session's folder.
    if (name.size() > 6 && ends_with(name, ".sealed")) name.resize(name.size() - 7);
    bool match = method == "codex" ? ends_with(name, "-" + id + ".jsonl") : (name == id + ".jsonl" || name == id);
    if (match) out.push_back(p);
  });
  return out;
}

void remove_session_paths(const std::vector<fs::path>& paths, const fs::path& profile) {
  std::error_code ec;
  const fs::path root = fs::canonical(profile, ec);
  if (ec) return;
  for (const auto& path : paths) {
    if (!inside(path, root) || path.filename().empty()) continue;
    std::error_code ignored;
    if (entry_type(path) == EntryType::folder)
      fs::remove_all(path, ignored);  // removes links inside as links
    else
      fs::remove(path, ignored);  // a link goes, never its target
  }
}

void sweep_stale_session_files(const fs::path& profile, std::string_view method, std::optional<std::int64_t> now_secs) {
  const std::int64_t now = now_secs.value_or(clock_now());
  const fs::path root = profile / std::string(session_root_name(method));
  if (entry_type(root) != EntryType::folder) return;
  std::vector<fs::path> stale;
  walk_dir_files(root, 4, [&](const fs::path& p) {
    if (entry_type(p) != EntryType::file) return;
    std::string name = name_of(p);
    if (!ends_with(name, ".jsonl") && !ends_with(name, ".jsonl.sealed")) return;
    const auto modified = modified_secs(p);
    // A time in the future counts as fresh. With now at 20,000, a file from 9,199 is 10,801 s old
    // and goes, while one from 9,200 stays.
    if (!modified || *modified > now || now - *modified < kStaleSessionSeconds) return;
    stale.push_back(p);
    if (method == "claude-code") {
      if (ends_with(name, ".sealed")) name.resize(name.size() - 7);
      // What is left is the bare id, the name of the session's folder: abc.jsonl.sealed was cut by
      // 7 to abc.jsonl and is now cut by 6 to abc.
      name.resize(name.size() - 6);
      stale.push_back(p.parent_path() / name);
    }
  });
  std::vector<fs::path> existing;
  for (auto& p : stale)
    if (entry_type(p) != EntryType::missing) existing.push_back(std::move(p));
  remove_session_paths(existing, profile);
}

void prune_profile_jobs(const fs::path& profile, std::optional<std::int64_t> now_secs) {
  const fs::path jobs = profile / "jobs";
  if (entry_type(jobs) != EntryType::folder) return;
  const std::int64_t now = now_secs.value_or(clock_now());
  std::vector<fs::path> idle;
  std::error_code ec;
  fs::directory_iterator it(jobs, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path entry = jobs / it->path().filename();
    if (entry_type(entry) != EntryType::folder) continue;  // plain files and links stay
    std::optional<std::int64_t> latest;
    // The newest file found decides, since a folder's own time does not change when a file deeper
    // inside is written.
    for (const auto& file : collect_session_files(entry))
      if (auto m = modified_secs(file); m && (!latest || *m > *latest)) latest = m;
    // A folder without regular files is idle at once. At exactly 900 s it stays, at 901 s it goes,
    // and a time ahead of now keeps it.
    if (!latest || (*latest <= now && now - *latest > kIdleJobSeconds)) idle.push_back(entry);
  }
  remove_session_paths(idle, profile);
}

void profile_jobs_sweep_pass(const fs::path& profiles, std::optional<std::int64_t> now_secs) {
  std::error_code ec;
  fs::directory_iterator it(profiles, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path profile = profiles / it->path().filename();
    if (entry_type(profile) == EntryType::folder) prune_profile_jobs(profile, now_secs);
  }
}

void run_profile_jobs_sweeper(const fs::path& profiles) {
  while (true) {
    // The sleep starts after the pass, so a long pass pushes the next one back.
    profile_jobs_sweep_pass(profiles);
    std::this_thread::sleep_for(kJobsSweepInterval);  // resumes after signals for the time left
  }
}

}  // namespace velmar::accounts
