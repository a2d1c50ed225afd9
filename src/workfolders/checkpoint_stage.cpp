// Staging a work folder into a restore-point index, with the small
// text-like ignored files it covers, and the Coverage file.
#include <algorithm>
#include <array>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>

#include "workfolders/checkpoint.h"
#include "workfolders/checkpoint_internal.h"
#include "workfolders/folder_guard.h"
#include "workfolders/unicode_lower.h"

namespace velmar::workfolders {
namespace {

// Entries have to be lower case, because is_secret_like_file compares them with lowered path
// components.
constexpr std::array<std::string_view, 12> kExcludedFolders = {
    "node_modules", "target", "dist", "build", "out", "coverage", "vendor", "venv", "__pycache__", "cache", "logs",
    "backups"};

// Written without the dot. The array size has to match the entries: a spare one would be empty and
// accept a name ending in a dot.
constexpr std::array<std::string_view, 26> kTextLikeExtensions = {
    "txt",  "md",   "rst", "csv", "tsv", "html", "css",  "scss", "js",  "jsx", "ts",  "tsx",  "mjs",
    "cjs",  "py",   "rs",  "toml", "yaml", "yml", "json", "xml", "svg", "png", "jpg", "jpeg", "webp"};

// Matched anywhere inside a component, so "tokenizer/a.py" is refused for "token". A spare empty
// entry would match every name and refuse all files.
constexpr std::array<std::string_view, 7> kSecretWords = {"secret", "credential", "password", "oauth",
                                                          "token",  "id_rsa",     "id_ed25519"};

// Compared with the whole lowered file name: "auth.json" is refused, "my-auth.json" is not.
constexpr std::array<std::string_view, 3> kCredentialFiles = {"credentials.json", "auth.json", "tokens.json"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Empty pieces are kept: "a//b" gives "a", "" and "b". An empty path gives one empty piece, so the
// result always has a last element.
std::vector<std::string> split_components(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

// True means the file may go into a restore point: a plain path with no hidden, excluded or
// secret-sounding part and a known extension. stage_folder keeps the ignored files for which this
// holds and drops the others without recording them as omitted.
bool is_secret_like_file(std::string_view relative) {
  if (!is_plain_relative_path(relative)) return false;
  auto parts = split_components(relative);
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string lowered = unicode_lower(parts[i]);
    // Applies to folders as well as the file, so ".env", "env.local" and ".idea/a.json" are all
    // refused.
    if (lowered.rfind(".", 0) == 0 || lowered.rfind("env.", 0) == 0) return false;
    for (auto word : kSecretWords) {
      if (lowered.find(word) != std::string::npos) return false;
    }
    // The last component is the file itself and is exempt; only the folders above it are compared.
    if (i + 1 < parts.size() && contains(kExcludedFolders, lowered)) return false;
  }
  const std::string& last = parts.back();
  size_t dot = last.rfind('.');
  // The extension starts after the last dot, so "data.tar.gz" is judged by "gz" and refused.
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = unicode_lower(std::string_view(last).substr(dot + 1));
  if (!contains(kTextLikeExtensions, extension)) return false;
  if (contains(kCredentialFiles, unicode_lower(last))) return false;
  return true;
}

// Collects repositories whose HEAD names a branch without a commit, since git add fails on such a
// folder. The root stays the same through the recursion, so the listed paths are relative to it at
// any depth. A folder that cannot be opened is skipped.
void find_nested_git_repos(const fs::path& root, const fs::path& folder, int depth, std::vector<std::string>& list) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const auto& entry = *it;
    std::error_code type_ec;
    // is_directory follows links, so links are ruled out separately; following them could loop or
    // leave the work folder.
    if (!entry.is_directory(type_ec) || entry.is_symlink(type_ec)) continue;
    std::string name = entry.path().filename().string();
    if (name.empty() || name.front() == '.' || contains(kExcludedFolders, name)) continue;
    fs::path git = entry.path() / ".git";
    bool nested = false;
    // Only a .git folder is examined. A .git file, a missing HEAD or a HEAD holding a bare commit
    // leaves the repository unlisted.
    if (fs::is_directory(git, type_ec)) {
      std::ifstream head_file(git / "HEAD", std::ios::binary);
      if (head_file) {
        std::stringstream buffer;
        buffer << head_file.rdbuf();
        std::string head = buffer.str();
        auto begin = head.find_first_not_of(" \t\r\n");
        auto end = head.find_last_not_of(" \t\r\n");
        head = begin == std::string::npos ? std::string() : head.substr(begin, end - begin + 1);
        if (head.rfind("ref: ", 0) == 0) {
          std::string reference = head.substr(5);
          // For "ref: refs/heads/main" this looks for .git/refs/heads/main. Git may have moved the
          // reference into packed-refs instead, so its absence here does not yet prove there is no
          // commit.
          if (!fs::is_regular_file(git / reference, type_ec)) {
            std::ifstream packed(git / "packed-refs", std::ios::binary);
            bool found = false;
            if (packed) {
              std::string line;
              while (std::getline(packed, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                // A packed line is the commit id, a space and the reference name, so the name is
                // compared with the end of the line.
                if (line.size() >= reference.size() &&
                    line.compare(line.size() - reference.size(), reference.size(), reference) == 0) {
                  found = true;
                  break;
                }
              }
            }
            nested = !found;
          }
        }
      }
    }
    if (nested) {
      std::string relative = entry.path().lexically_relative(root).generic_string();
      std::replace(relative.begin(), relative.end(), '\\', '/');
      list.push_back(relative);
      // The exclusion covers everything below this folder, so there is no need to go deeper.
      continue;
    }
    // The first call has depth 0 and the last 4, so folders up to five levels down are examined:
    // a/b/c/d/e is, a/b/c/d/e/f is not.
    if (depth < 4) find_nested_git_repos(root, entry.path(), depth + 1, list);
  }
}

Result<Coverage> stage_folder_in_restore_index(const fs::path& data, const fs::path& key_folder,
                                               const fs::path& work_tree, const std::optional<fs::path>& index) {
  auto storage_lock = detail::lock_storage(data, key_folder);
  // Declared after the lock and so destroyed before it is released: the temporary folder is gone
  // before another operation gets the storage.
  detail::GitSteps steps(data, key_folder, work_tree, index);
  return detail::stage_folder(steps, work_tree);
}

namespace detail {

Result<Coverage> stage_folder(GitSteps& steps, const fs::path& work_tree) {
  // Ignored candidates.
  GitCall list;
  // With -z the paths come unquoted and end in a zero byte, so names with spaces or line breaks
  // survive the parsing below.
  list.args = {"ls-files", "--cached", "--others", "--ignored", "--exclude-standard", "-z", "--", "."};
  // These exclusions shorten the listing; is_secret_like_file still judges each path that comes
  // back.
  for (auto name : kExcludedFolders) list.args.push_back(":(icase,exclude,glob)**/" + std::string(name) + "/**");
  list.args.push_back(":(exclude,glob)**/.*/**");
  // Everything git sees, except nested repositories without commits.
  std::vector<std::string> nested;
  find_nested_git_repos(work_tree, work_tree, 0, nested);
  GitCall add;
  add.args = {"add", "-A", "--", "."};
  // Literal, so a folder name containing * or [ excludes only itself.
  for (const auto& n : nested) add.args.push_back(":(exclude,literal)" + n);
  // Both at once. The listing is the same from the index before or after the
  // add: the add stages no ignored file the index lacks, and what it drops
  // is gone from the folder, which the limits skip. Omitted files it staged
  // again leave the index below, as they did before it.
  auto both = steps.run_together({list, add});
  auto& listed = both[0];
  if (!listed) return std::unexpected(listed.error());

  // Acceptance test, byte order, no duplicates.
  std::set<std::string> candidates;
  {
    std::string_view rest = *listed;
    while (!rest.empty()) {
      size_t end = rest.find('\0');
      std::string_view item = rest.substr(0, end);
      if (!item.empty() && is_secret_like_file(item)) candidates.emplace(item);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }

  // Limits.
  Coverage coverage;
  std::vector<std::string> included;
  std::vector<std::string> omitted;
  // The sorted order decides which files get the limited places, so the same files give the same
  // choice each time.
  for (const auto& relative : candidates) {
    fs::path full = work_tree / relative;
    struct stat st{};
    if (::lstat(full.c_str(), &st) != 0) {
      // The listing includes files still in the index but deleted from the folder; they need no
      // coverage entry.
      if (errno == ENOENT) continue;
      return fail("Cannot inspect an ignored work file");
    }
    if (!same_canonical_path(full.string(), work_tree.string())) {
      return fail("An ignored work file points outside the work folder");
    }
    // lstat does not follow links, so links stop here, neither included nor omitted.
    if (!S_ISREG(st.st_mode)) continue;
    auto size = static_cast<std::uint64_t>(st.st_size);
    const char* reason = nullptr;
    // An omitted file uses up none of the total, so a smaller one after it may still fit: with a
    // total limit of 100 and 90 used, a file of 20 is omitted and a later one of 10 is taken.
    if (size > kIgnoredFileLimit) {
      reason = "file-limit";
    } else if (coverage.included >= kIgnoredFileCount) {
      reason = "file-count";
    } else if (coverage.bytes + size > kIgnoredTotalLimit) {
      reason = "total-limit";
    }
    if (reason) {
      coverage.omitted.emplace_back(relative, reason);
      omitted.push_back(relative);
    } else {
      ++coverage.included;
      coverage.bytes += size;
      included.push_back(relative);
    }
  }

  if (!both[1]) return std::unexpected(both[1].error());

  // Omitted files may have been staged by an earlier call into this index.
  if (!omitted.empty()) {
    GitCall call;
    // Removes the entries from the index even though the files exist; the files themselves stay.
    // Paths go through standard input, so their number is not bound by the command line length.
    call.args = {"update-index", "--force-remove", "-z", "--stdin"};
    for (const auto& path : omitted) call.input.append(path).push_back('\0');
    VELMAR_TRY_VOID(steps.run(call));
  }

  // The included ignored files, all in one call.
  if (!included.empty()) {
    GitCall call;
    // Git refuses ignored paths without -f. Literal pathspecs make a name such as "a[1].txt" stand
    // for itself, not for a pattern.
    call.args = {"add", "-f", "--pathspec-from-file=-", "--pathspec-file-nul"};
    call.literal_pathspecs = true;
    for (const auto& path : included) call.input.append(path).push_back('\0');
    auto forced = steps.run(call);
    if (!forced) {
      // This prefix marks a git call that failed or ran out of time; other errors, such as git not
      // being found, get the second message.
      if (forced.error().message.rfind("Restore point failed: ", 0) == 0) {
        return fail("Cannot include ignored working files in the restore point");
      }
      return fail("Cannot include ignored working files");
    }
  }
  return coverage;
}

}  // namespace detail

// Gives compact JSON in a fixed key order, for example
// {"included":1,"bytes":20,"omitted":[["big.csv","file-limit"]]}. Bytes that are not valid UTF-8
// are replaced, so they do not make the encoding fail.
Result<std::string> write_coverage_json(const Coverage& coverage) {
  try {
    nlohmann::ordered_json omitted = nlohmann::ordered_json::array();
    for (const auto& [path, reason] : coverage.omitted) omitted.push_back({path, reason});
    nlohmann::ordered_json object;
    object["included"] = coverage.included;
    object["bytes"] = coverage.bytes;
    object["omitted"] = std::move(omitted);
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (...) {
    return fail("Cannot encode restore-point coverage");
  }
}

// Accepts an object with exactly the three keys, or an array of three values in the order
// included, bytes, omitted. Anything else is an error, never a partly filled Coverage.
Result<Coverage> parse_coverage_json(std::string_view text) {
  const auto invalid = [] { return fail("Restore-point coverage is invalid"); };
  bool duplicate = false;
  std::set<std::string> top_keys;
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(
        text.begin(), text.end(),
        [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
          // The parser would quietly keep one value of a repeated key, so the keys of the
          // outermost object, at depth 1, are collected here to detect it.
          if (event == nlohmann::json::parse_event_t::key && depth == 1) {
            if (!top_keys.insert(parsed.get<std::string>()).second) duplicate = true;
          }
          return true;
        });
  } catch (...) {
    return invalid();
  }
  if (duplicate) return invalid();
  const nlohmann::json* included = nullptr;
  const nlohmann::json* bytes = nullptr;
  const nlohmann::json* omitted = nullptr;
  if (value.is_object()) {
    // Three entries with all three names present leave no room for an unknown key.
    if (value.size() != 3 || !value.contains("included") || !value.contains("bytes") || !value.contains("omitted")) {
      return invalid();
    }
    included = &value["included"];
    bytes = &value["bytes"];
    omitted = &value["omitted"];
  } else if (value.is_array() && value.size() == 3) {
    included = &value[0];
    bytes = &value[1];
    omitted = &value[2];
  } else {
    return invalid();
  }
  // Negative numbers and fractions, even 5.0, are refused, so reading them as 64-bit unsigned
  // values below converts nothing.
  if (!included->is_number_unsigned() || !bytes->is_number_unsigned() || !omitted->is_array()) return invalid();
  Coverage coverage;
  coverage.included = included->get<std::uint64_t>();
  coverage.bytes = bytes->get<std::uint64_t>();
  for (const auto& pair : *omitted) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return invalid();
    coverage.omitted.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return coverage;
}

Result<Coverage> read_restore_point_coverage(const fs::path& data, const fs::path& folder, std::string_view id) {
  VELMAR_TRY(path, coverage_file_path(data, folder, id));
  std::error_code ec;
  // A restore point without a coverage file counts as having covered and omitted nothing. A failed
  // lookup is an error instead, so it cannot pass for empty coverage.
  if (!fs::exists(*path, ec)) {
    if (ec && ec != std::errc::no_such_file_or_directory) return fail("Cannot read restore-point coverage");
    return Coverage{};
  }
  std::ifstream in(*path, std::ios::binary);
  if (!in) return fail("Cannot read restore-point coverage");
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return fail("Cannot read restore-point coverage");
  // An empty file arrives as empty text, which is not JSON and is reported as invalid.
  return parse_coverage_json(buffer.str());
}

Result<nlohmann::json> restore_point_coverage_summary(const fs::path& data, const fs::path& folder,
                                                      std::string_view id) {
  VELMAR_TRY(coverage, read_restore_point_coverage(data, folder, id));
  nlohmann::json omitted = nlohmann::json::array();
  // The list stops at 100 entries while omittedCount gives the full number: 250 omitted files show
  // 100 entries and a count of 250.
  for (size_t i = 0; i < coverage->omitted.size() && i < 100; ++i) {
    omitted.push_back({{"path", coverage->omitted[i].first}, {"reason", coverage->omitted[i].second}});
  }
  return nlohmann::json{{"includedIgnored", coverage->included},
                        {"includedIgnoredBytes", coverage->bytes},
                        {"omittedCount", coverage->omitted.size()},
                        {"omitted", std::move(omitted)}};
}

}  // namespace velmar::workfolders
