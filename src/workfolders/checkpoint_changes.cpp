// Changes of a run against its restore point: the change list and the diff.
#include <algorithm>

#include "base/text.h"
#include "platform/process.h"
#include "workfolders/checkpoint.h"
#include "workfolders/checkpoint_internal.h"
#include "workfolders/folder_guard.h"

namespace velmar::workfolders {
namespace {

// Four bytes more than kDiffLimit (204,800): output that was cut here still measures above the
// limit, so one_diff_run can tell it from a diff that fits exactly.
constexpr size_t kKeptStdout = 204'804;
constexpr size_t kKeptStderr = 8'192;

// Cuts first and appends afterwards, so the marker is never cut itself. The result can therefore
// be longer than kDiffLimit by the 24 bytes of the marker.
std::string with_marker(std::string text) {
  text = cut_at_char_boundary(std::move(text), kDiffLimit);
  text.append(kDiffTruncatedMarker);
  return text;
}

// One `git diff --cached` run: standard output kept up to 204,804 bytes,
// the rest read and dropped, so memory stays bounded whatever git prints.
Result<std::string> one_diff_run(const fs::path& data, const fs::path& key_folder, const fs::path& work_tree,
                                 const std::optional<fs::path>& index, std::string_view id,
                                 const std::vector<std::string>& paths) {
  GitCall call;
  // Paths come from git's own change list, so a name such as "a[1].txt" must match as it stands
  // and not as a pattern.
  call.literal_pathspecs = true;
  call.args = {"diff", "--cached", "--no-renames", "--no-color", std::string(id)};
  // An empty list means the diff of everything, not an empty diff; a caller that has filtered all
  // its paths away must not call this.
  if (!paths.empty()) {
    call.args.push_back("--");
    call.args.insert(call.args.end(), paths.begin(), paths.end());
  }
  // The general runner refuses truncated output; a diff run keeps its head.
  std::error_code ec;
  if (!fs::is_directory(work_tree, ec)) return fail("The work folder does not exist");
  platform::ProcessSpec spec = detail::restore_git_spec(data, key_folder, work_tree, index, call);
  spec.output_limit = kKeptStdout;
  auto output = platform::run_process(spec);
  if (!output) return fail("Git is required for work-mode restore points");
  if (output->timed_out) return fail("Restore point failed: git did not finish in time");
  if (!output->succeeded()) {
    std::string kept = output->standard_error.substr(0, kKeptStderr);
    return fail(detail::git_failure_message(kept));
  }
  std::string text = utf8_lossy(output->standard_output);
  // Kept output beyond the limit means git printed more: cut and mark it.
  if (output->standard_output.size() > kDiffLimit) return with_marker(std::move(text));
  return text;
}

// Stages the current content, then lists and diffs the index against the commit. The storage lock
// spans all steps because the default index is shared: a restore point created in between would
// restage it, and the list and the diff would describe different states.
Result<FolderChanges> compare(const fs::path& data, const fs::path& folder, std::string_view id,
                              const fs::path& work_tree, const std::optional<fs::path>& index) {
  if (!is_restore_point_id(id)) return fail("Invalid restore point");
  auto storage_lock = detail::lock_storage(data, folder);
  VELMAR_TRY(staged, stage_folder_in_restore_index(data, folder, work_tree, index));
  VELMAR_TRY(exclusions, detail::comparison_exclusions(data, folder, id, *staged));
  VELMAR_TRY(status, run_restore_git(data, folder, work_tree, index,
                                     {"diff", "--cached", "--name-status", "--no-renames", std::string(id)}));
  FolderChanges result;
  result.changes = list_restore_point_changes(*status, *exclusions);
  VELMAR_TRY(diff, diff_restore_point_files(data, folder, work_tree, index, id, *exclusions));
  result.diff = std::move(*diff);
  return result;
}

}  // namespace

namespace detail {

// Joins the files left out when the restore point was taken with those left out just now. A file
// held on only one side would otherwise show as added or deleted, although only the limits decided
// whether it was staged.
Result<std::vector<std::string>> comparison_exclusions(const fs::path& data, const fs::path& folder,
                                                       std::string_view id, const Coverage& staged) {
  VELMAR_TRY(recorded, read_restore_point_coverage(data, folder, id));
  std::vector<std::string> exclusions;
  for (const auto& [path, reason] : recorded->omitted) exclusions.push_back(path);
  for (const auto& [path, reason] : staged.omitted) exclusions.push_back(path);
  std::sort(exclusions.begin(), exclusions.end());
  // std::unique removes only neighbouring duplicates, so it depends on the sort above.
  exclusions.erase(std::unique(exclusions.begin(), exclusions.end()), exclusions.end());
  // Part of the list is read back from a coverage file on disk. One path that is not plain and
  // relative fails the whole comparison.
  for (const auto& e : exclusions) {
    if (!is_plain_relative_path(e)) return fail("Invalid restore-point exclusion");
  }
  return exclusions;
}

}  // namespace detail

// Looks at the first byte to be dropped and steps back while it is a continuation byte (0x80 to
// 0xBF), so a split character goes entirely. With the bytes 61 E2 80 A6 and limit 3, the cut moves
// from 3 to 1 and leaves "a".
std::string cut_at_char_boundary(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

std::vector<Change> list_restore_point_changes(std::string_view output, const std::vector<std::string>& exclusions) {
  std::vector<Change> changes;
  while (!output.empty()) {
    size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t tab = line.find('\t');
    // Each entry is a status letter, a tab and a path; a line without a tab holds no change.
    if (tab == std::string_view::npos) continue;
    Change change{std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))};
    const std::string& p = change.path;
    // Three cases drop an entry: the excluded path itself, something below it, or a folder that
    // holds it. With the exclusion "logs/big.txt", the entry "logs" is dropped because the
    // exclusion goes on with '/' at position 4; "logs/b" stays because an 'i' follows there.
    bool excluded = std::any_of(exclusions.begin(), exclusions.end(), [&](const std::string& e) {
      if (p == e) return true;
      if (p.size() > e.size() && p.compare(0, e.size(), e) == 0 && p[e.size()] == '/') return true;
      if (e.size() > p.size() && e.compare(0, p.size(), p) == 0 && e[p.size()] == '/') return true;
      return false;
    });
    if (!excluded) changes.push_back(std::move(change));
  }
  return changes;
}

Result<std::string> diff_restore_point_files(const fs::path& data, const fs::path& key_folder,
                                             const fs::path& work_tree, const std::optional<fs::path>& index,
                                             std::string_view id, const std::vector<std::string>& exclusions) {
  if (!is_restore_point_id(id)) return fail("Invalid restore point");
  // Without exclusions one run covers everything. Otherwise the surviving paths have to be named
  // to git explicitly.
  if (exclusions.empty()) return one_diff_run(data, key_folder, work_tree, index, id, {});
  VELMAR_TRY(status, run_restore_git(data, key_folder, work_tree, index,
                                     {"diff", "--cached", "--name-status", "--no-renames", std::string(id)}));
  std::vector<std::string> paths;
  for (auto& change : list_restore_point_changes(*status, exclusions)) paths.push_back(std::move(change.path));
  std::string answer;
  // Eight paths a run keep the command line short: 20 paths give runs of 8, 8 and 4. With no path
  // left the loop does not run, which matters because an empty group would diff everything.
  for (size_t at = 0; at < paths.size(); at += 8) {
    std::vector<std::string> group(paths.begin() + static_cast<std::ptrdiff_t>(at),
                                   paths.begin() + static_cast<std::ptrdiff_t>(std::min(paths.size(), at + 8)));
    VELMAR_TRY(text, one_diff_run(data, key_folder, work_tree, index, id, group));
    // Later groups are not run once the limit is reached. A group that one_diff_run has already
    // marked is past the limit by itself, so it ends here too and is cut again before the marker
    // is added.
    if (answer.size() + text->size() >= kDiffLimit) {
      answer += *text;
      return with_marker(std::move(answer));
    }
    answer += *text;
  }
  return answer;
}

Result<FolderChanges> diff_folder_against_restore_point(const fs::path& data, const fs::path& folder,
                                                        std::string_view id) {
  // The folder is both storage key and work tree, and no private index is given, so this restages
  // the storage's default index.
  return compare(data, folder, id, folder, std::nullopt);
}

Result<FolderChanges> diff_work_copy_against_restore_point(const fs::path& data, const fs::path& folder,
                                                           std::string_view id, const fs::path& work_copy) {
  // The folder still selects the storage, but the files come from the work copy and go into its
  // private index, leaving the default index alone.
  return compare(data, folder, id, work_copy, work_copy_index_path(work_copy));
}

}  // namespace velmar::workfolders
