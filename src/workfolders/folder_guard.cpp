/*
 * Decides which paths belong to a folder and keeps the user's choice of subfolders that agents may
 * use. Tests against a base resolve links through canonical_path and compare whole components with
 * is_within; the test for a relative path walks the components itself, so that parts not yet
 * created are accepted. The folder calls enter through agent_folders_call, which reads the payload
 * and hands it to listing or saving. Both work on one settings record, and the listing honours its
 * names only if the saved base is the same text as the one asked for.
 */
#include "workfolders/folder_guard.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

#include "base/text.h"
#include "workfolders/unicode_lower.h"

namespace velmar::workfolders {
namespace fs = std::filesystem;
namespace {

// Entries must be lower case, because the name is lowered before the search. The array size must
// match the list: a spare slot would hold an empty fragment, which is found in every name.
constexpr std::array<std::string_view, 12> kSensitiveFragments = {
    ".claude", ".codex", ".remember", ".ssh", "backup", "zaloh",
    "vps",     "health", "denik",     "deník", "zalohy", "secret"};

constexpr std::array<std::string_view, 11> kProtectedTopLevel = {
    ".git",    ".idea",   ".codex",   ".claude",     ".vscode",       ".cursor",
    ".agents", ".gemini", ".mcp.json", ".gitmodules", ".gitattributes"};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Both paths must already be canonical. The base has to run out first: for base /a/b and path
// /a/bc the walk stops at b against bc, so the answer is false, while equal paths answer true.
bool is_within(const fs::path& path, const fs::path& base) {
  auto [b, p] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
  return b == base.end();
}

bool is_folder_following_links(const std::string& path, struct stat* out = nullptr) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (out) *out = st;
  return S_ISDIR(st.st_mode);
}

// An absolute name would replace the base, so join("/a", "/etc") gives /etc; names with a slash
// must be refused before they get here.
std::string join(std::string_view base, std::string_view name) {
  fs::path joined = fs::path(std::string(base)) / fs::path(std::string(name));
  return joined.string();
}

}  // namespace

std::optional<fs::path> canonical_path(std::string_view path) {
  // A NUL would end the C string early, so the text after it would go unchecked.
  if (path.empty() || has_nul(path)) return std::nullopt;
  std::error_code ec;
  fs::path resolved = fs::canonical(fs::path(std::string(path)), ec);
  if (ec) return std::nullopt;
  return resolved;
}

bool same_canonical_path(std::string_view path, std::string_view base) {
  auto resolved_path = canonical_path(path);
  if (!resolved_path) return false;
  auto resolved_base = canonical_path(base);
  if (!resolved_base) return false;
  return is_within(*resolved_path, *resolved_base);
}

bool run_uses_folder(const nlohmann::json& task, std::string_view path) {
  if (!task.is_object()) return false;
  std::vector<std::string> candidates;
  auto take = [&](const nlohmann::json* value) {
    if (value && value->is_string()) {
      const auto& text = value->get_ref<const std::string&>();
      if (!text.empty()) candidates.push_back(text);
    }
  };
  auto member = [&](const nlohmann::json& object, const char* key) -> const nlohmann::json* {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  };
  take(member(task, "workingFolderCanonical"));
  take(member(task, "sandbox"));
  if (const auto* working = member(task, "workingFolder"); working && working->is_object()) {
    take(member(*working, "path"));
  }
  for (const auto& candidate : candidates) {
    if (same_canonical_path(path, candidate)) return true;
  }
  return false;
}

bool is_plain_relative_path(std::string_view relative) {
  if (relative.empty() || has_nul(relative) || relative.front() == '/') return false;
  size_t start = 0;
  // The bound is inclusive so that a trailing slash is seen: for "a/" the second round starts at
  // 2, the size, finds an empty part and answers false.
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view part = relative.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

bool path_stays_inside_folder(const fs::path& folder, std::string_view relative) {
  auto root = canonical_path(folder.string());
  if (!root) return false;
  if (!is_plain_relative_path(relative)) return false;
  fs::path current = *root;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    current /= std::string(relative.substr(start, end - start));
    start = end + 1;
    struct stat st{};
    // lstat looks at a link itself, not at its target. Only a missing component is passed over;
    // any other error, such as a file standing where a folder is needed, answers false.
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return false;
    }
    if (S_ISLNK(st.st_mode)) {
      // A link whose target is missing cannot be resolved and is refused, though a plain missing
      // component is accepted.
      auto target = canonical_path(current.string());
      if (!target || !is_within(*target, *root)) return false;
    }
  }
  return current != *root;
}

bool is_protected_top_level_path(std::string_view relative) {
  // Without a slash find gives npos and substr takes the whole text, so ".Git/config" and ".GIT"
  // both end up as ".git".
  std::string_view first = relative.substr(0, relative.find('/'));
  std::string lowered = ascii_lower(first);
  return std::find(kProtectedTopLevel.begin(), kProtectedTopLevel.end(), lowered) != kProtectedTopLevel.end();
}

bool is_sensitive_folder_name(std::string_view name) {
  std::string lowered = unicode_lower(name);
  for (auto fragment : kSensitiveFragments) {
    if (lowered.find(fragment) != std::string::npos) return true;
  }
  return false;
}

Result<nlohmann::json> list_agent_folders(AgentFoldersStore& store, std::string_view base) {
  std::string base_text(base);
  if (has_nul(base) || !is_folder_following_links(base_text)) return fail("The folder does not exist");

  VELMAR_TRY(record, store.read_setting(std::string(kAgentFoldersSettingId)));
  std::vector<std::string> allowed;
  if (*record && (*record)->is_object()) {
    const auto& r = **record;
    auto saved_base = r.find("base");
    // The texts are compared as they stand, so names saved for "/work" do not count for "/work/".
    if (saved_base != r.end() && saved_base->is_string() && saved_base->get_ref<const std::string&>() == base_text) {
      auto names = r.find("allowed");
      if (names != r.end() && names->is_array()) {
        for (const auto& n : *names) {
          if (n.is_string()) allowed.push_back(n.get<std::string>());
        }
      }
    }
  }

  DIR* dir = ::opendir(base_text.c_str());
  if (!dir) return fail("Cannot read the folder");
  struct Entry {
    std::string key;
    nlohmann::json value;
  };
  std::vector<Entry> entries;
  for (;;) {
    errno = 0;
    dirent* ent = ::readdir(dir);
    if (!ent) break;  // an unreadable rest of the listing ends it quietly
    std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    std::string full = join(base_text, name);
    if (!is_folder_following_links(full)) continue;
    // JSON text has to be UTF-8, so a name in other bytes cannot be passed on.
    if (!is_valid_utf8(name) || name == kHiddenProtectFolder) continue;
    nlohmann::json entry = nlohmann::json::object();
    entry["name"] = name;
    entry["sensitive"] = is_sensitive_folder_name(name);
    entry["allowed"] = std::find(allowed.begin(), allowed.end(), name) != allowed.end();
    struct stat st{};
    // The folder may vanish after the test above; it is then listed with a null time.
    if (::stat(full.c_str(), &st) == 0) {
      entry["changed"] = static_cast<long long>(st.st_mtim.tv_sec);
    } else {
      entry["changed"] = nullptr;
    }
    entries.push_back({unicode_lower(name), std::move(entry)});
  }
  ::closedir(dir);
  // Keys are compared byte by byte; names with equal keys, such as "Docs" and "docs", keep the
  // order in which readdir gave them.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  nlohmann::json folders = nlohmann::json::array();
  for (auto& e : entries) folders.push_back(std::move(e.value));
  return nlohmann::json{{"base", base_text}, {"folders", std::move(folders)}};
}

Result<void> save_agent_folders(AgentFoldersStore& store, std::string_view base,
                                const std::vector<std::string>& allowed) {
  std::string base_text(base);
  if (base_text.empty()) {
    return store.write_setting(
        {{"id", std::string(kAgentFoldersSettingId)}, {"base", ""}, {"allowed", nlohmann::json::array()}});
  }
  if (has_nul(base) || base_text.front() != '/' || !is_folder_following_links(base_text)) {
    return fail("Choose an existing folder");
  }
  // All names are checked before anything is written, so one bad name leaves the saved record as
  // it was.
  for (const auto& name : allowed) {
    // An empty name or one with a NUL byte would name the base itself.
    bool refused = name.empty() || has_nul(name) || name == "." || name == ".." ||
                   name.find_first_of("\"'/\\|") != std::string::npos ||
                   !is_folder_following_links(join(base_text, name));
    if (refused) return fail(name + " is not a subfolder of " + base_text);
  }
  // The base is stored as given, not resolved, and list_agent_folders compares it in that form.
  return store.write_setting({{"id", std::string(kAgentFoldersSettingId)}, {"base", base_text}, {"allowed", allowed}});
}

Result<nlohmann::json> agent_folders_call(AgentFoldersStore& store, std::string_view operation,
                                          const nlohmann::json& payload) {
  // A missing or non-text base stays empty: listing then fails, while saving clears the access.
  std::string base;
  if (payload.is_object()) {
    auto it = payload.find("base");
    if (it != payload.end() && it->is_string()) base = it->get<std::string>();
  }
  if (operation == "agentFolders") return list_agent_folders(store, base);
  if (operation == "saveAgentFolders") {
    std::vector<std::string> allowed;
    if (payload.is_object()) {
      auto it = payload.find("allowed");
      if (it != payload.end() && it->is_array()) {
        for (const auto& n : *it) {
          if (n.is_string()) allowed.push_back(n.get<std::string>());
        }
      }
    }
    VELMAR_TRY(saved, save_agent_folders(store, base, allowed));
    return nlohmann::json(true);
  }
  return fail("Unknown workspace operation");
}

}  // namespace velmar::workfolders
