/*
 * Lists what a chosen CLI profile or skills folder contains, shows one listed file for review, and
 * stores reviewed instruction text for later runs. The steps build on each other:
 * inspect_inventory_item repeats the inventory to check its path, and assign_reviewed_binding
 * repeats the inspection and compares digests before it writes a record to the settings.
 * reviewed_instructions_for_run later works from those records alone and does not go back to the
 * source files. Paths are resolved and tested against the chosen root, so links that lead out of
 * it are left out.
 */
#include "localtools/environment.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/digest.h"
#include "base/json_members.h"
#include "base/text.h"
#include "base/utf8.h"
#include "store/data_key.h"
#include "store/entities.h"

namespace velmar::localtools {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Takes the place of the content in reviews of plugin and configuration files.
constexpr std::string_view kHiddenValues =
    "Configuration values are intentionally hidden. Whole-profile/configuration activation is not supported.";
constexpr std::string_view kInstructionNotice =
    "Instruction snapshot only. No native skill loader, supporting files, substitutions, scripts, hooks, MCP or "
    "plugin runtime is enabled. Review for private information before assigning. The exact text enters each new "
    "request's approval preview.";
constexpr std::string_view kKeyNotice =
    "Detected key names are hints, not a parsed effective configuration or verified capability. Reuse requires a "
    "scoped native plugin/MCP adapter and separate authorization. No server or hook was started.";
constexpr std::string_view kPresentOnly = "Present only. Contents were not read or loaded.";
// Begins the id of each new binding, and reviewed_instructions_for_run skips ids without it.
// Changing it would drop the bindings already stored from every run.
constexpr std::string_view kBindingPrefix = "environment-binding:";

// When stat fails the other members keep false and 0, so callers may test `dir` or `regular`
// without looking at `ok` first. Links are followed, so the values describe the target.
struct StatInfo {
  bool ok = false;
  bool dir = false;
  bool regular = false;
  uint64_t size = 0;
};
StatInfo stat_of(const fs::path& path) {
  struct stat st {};
  StatInfo info;
  if (::stat(path.c_str(), &st) != 0) return info;
  info.ok = true;
  info.dir = S_ISDIR(st.st_mode);
  info.regular = S_ISREG(st.st_mode);
  info.size = static_cast<uint64_t>(st.st_size);
  return info;
}

// The path is converted with utf8_lossy. inspect_inventory_item finds items by comparing against
// the same conversion, so the two must change together.
json item(std::string name, const fs::path& path, std::string_view kind, std::string_view state,
          std::string_view detail) {
  return {{"name", std::move(name)},
          {"path", utf8_lossy(path.native())},
          {"kind", kind},
          {"state", state},
          {"detail", detail}};
}

// Whatever exists under one of these names counts, whether file or folder.
bool has_supporting_entries(const fs::path& folder) {
  for (const char* name : {"scripts", "hooks", "references", "assets"})
    if (stat_of(folder / name).ok) return true;
  return false;
}

// Compares whole path components without regard to ASCII case: "/home/u/.Gemini/x" is reserved,
// "/home/u/.gemini-old" is not.
bool is_reserved_component(const fs::path& root) {
  for (const fs::path& part : root) {
    const std::string lowered = ascii_lower(part.string());
    if (lowered == ".gemini" || lowered == ".copilot") return true;
  }
  return false;
}

// Plain substring search whose results follow the order of the table. The text is lowered first,
// so a fragment added to the table must be in lower case or it will not match.
std::vector<std::string> instruction_requirements(const std::string& text) {
  static const std::pair<std::string_view, std::string_view> kFlags[] = {
      {"!`", "Dynamic shell interpolation"},  {"```!", "Dynamic shell block"},
      {"allowed-tools:", "Declared tools"},   {"hooks:", "Hooks"},
      {"context: fork", "Subagent context"},  {"mcp", "MCP/tool connection"},
      {"scripts/", "Supporting scripts"},     {"references/", "Supporting references"}};
  const std::string lowered = unicode_lower(text);
  std::vector<std::string> out;
  for (const auto& [fragment, requirement] : kFlags)
    if (lowered.find(fragment) != std::string::npos) out.emplace_back(requirement);
  return out;
}

// Case matters here, unlike in instruction_requirements, because "mcpServers" and the like are
// exact key names. The search ignores word boundaries, so "environment" also reports "env".
std::vector<std::string> key_requirements(const std::string& text) {
  static const char* kKeys[] = {"model",       "model_provider", "mcp_servers", "plugins", "hooks",
                                "skills",      "permissions",    "env",         "enabledPlugins",
                                "mcpServers",  "name",           "version",     "commands", "agents"};
  std::vector<std::string> out;
  for (const char* key : kKeys)
    if (text.find(key) != std::string::npos) out.emplace_back(key);
  return out;
}

// At most limit + 1 bytes of the file; none when it cannot be opened or read.
std::optional<std::string> read_bounded(const fs::path& path, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[8192];
  bool ok = true;
  // Reading goes on until the limit is passed, because one extra byte is how the caller recognizes
  // a file that is too large. With a limit of 65,536, eight full reads reach it exactly, a ninth
  // may bring 73,728, and the cut below leaves 65,537.
  while (bytes.size() <= limit) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is repeated; it is neither an error nor the end of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // Bytes read before an error are thrown away, so a digest is not taken over part of a file.
  if (!ok) return std::nullopt;
  if (bytes.size() > limit + 1) bytes.resize(limit + 1);
  return bytes;
}

// Missing text matches nothing, not even an empty `value`.
bool text_is(const json& record, std::string_view key, std::string_view value) {
  const std::string* text = json_string(record, key);
  return text != nullptr && *text == value;
}

}  // namespace

// Returns the resolved path when it is `root` or lies below it, and nothing when it leads
// elsewhere or does not exist. `root` must already be canonical, since only `path` is resolved.
std::optional<fs::path> inventory_path_within_root(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  auto r = root.begin();
  auto p = real.begin();
  // Whole components are compared, so the root "/a/b" accepts "/a/b/c" but refuses "/a/bc", which
  // a comparison of text prefixes would let through. The end test covers a real path shorter than
  // the root.
  for (; r != root.end(); ++r, ++p)
    if (p == real.end() || *p != *r) return std::nullopt;
  return real;
}

Result<json> inventory_cli_environment(std::string_view method, std::string_view folder, bool confirmed) {
  if (!confirmed) return fail("Confirm this metadata-only inspection first");
  if (method != "codex" && method != "claude-code") return fail("Choose a supported local CLI account");
  if (folder.empty() || folder.front() != '/') return fail("Choose an absolute profile or skills directory");
  if (folder.find('\0') != std::string_view::npos) return fail("Selected directory is unavailable");
  std::error_code ec;
  // Resolved before the checks that follow, so a link to a drive root or to a reserved folder is
  // judged by where it leads.
  const fs::path root = fs::canonical(fs::path(std::string(folder)), ec);
  if (ec) return fail("Selected directory is unavailable");
  StatInfo root_info = stat_of(root);
  if (!root_info.ok || !root_info.dir || root == root.root_path())
    return fail("Choose a specific profile or skills directory, not a drive");
  if (is_reserved_component(root))
    return fail("Gemini and Copilot setup folders are outside this inventory; choose a Codex or Claude Code folder");

  // The method decides just these two file names. Plugin manifests, .mcp.json and skills are
  // looked for in the same way for both methods.
  const bool codex = method == "codex";
  const std::string instructions = codex ? "AGENTS.md" : "CLAUDE.md";
  const std::string configuration = codex ? "config.toml" : "settings.json";
  json items = json::array();
  bool truncated = false;

  if (auto skill = inventory_path_within_root(root, root / "SKILL.md")) {
    std::string name = root.filename().empty() ? "Selected skill" : utf8_lossy(root.filename().native());
    items.push_back(item(name, *skill, "skill", "disabled",
                         "Selected folder is itself a skill package. Review contents and dependencies before "
                         "assigning."));
  }
  for (const char* relative : {".codex-plugin/plugin.json", ".claude-plugin/plugin.json", ".mcp.json"}) {
    auto path = inventory_path_within_root(root, root / relative);
    // A candidate that is missing, leads out of the root or is not a regular file is left out
    // without an error.
    if (!path || !stat_of(*path).regular) continue;
    const bool plugin = std::string_view(relative).ends_with("plugin.json");
    items.push_back(item(relative, *path, plugin ? "plugin" : "connection-config", "setup-required",
                         "Package/configuration present. Compatibility review does not start tools, hooks or "
                         "authentication."));
  }
  for (const auto& [file, kind] : {std::pair{configuration, "configuration"}, std::pair{instructions, "instructions"}}) {
    auto path = inventory_path_within_root(root, root / file);
    if (path && stat_of(*path).regular) items.push_back(item(file, *path, kind, "disabled", kPresentOnly));
  }

  // The user may choose a profile that has a "skills" folder or the skills folder itself. If
  // "skills" is a link out of the root, the check below yields nothing and no skills are listed;
  // the root is not tried instead.
  const fs::path skills_candidate = stat_of(root / "skills").dir ? root / "skills" : root;
  if (auto skills = inventory_path_within_root(root, skills_candidate)) {
    fs::directory_iterator it(*skills, ec);
    if (ec) return fail("Cannot list selected directory");
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator() && entries.size() < kInventoryEntriesRead; it.increment(ec)) {
      if (ec) break;
      entries.push_back(it->path());
    }
    // Reaching the read limit is the sign that there is too much. One entry is then given up and
    // the result marked: if the limit were 3, a folder of 2 would be complete, and a folder of 3
    // or more would keep 2 and be truncated.
    if (entries.size() == kInventoryEntriesRead) {
      entries.resize(kInventoryEntriesRead - 1);
      truncated = true;
    }
    // Directory order is not defined. Sorting before the item limit is applied makes the choice of
    // skills repeatable for the same set of entries.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    for (const fs::path& entry : entries) {
      // Manifests and configuration files added above count towards this limit too. The test comes
      // before the entry is examined, so the mark means that entries were left unchecked, not that
      // they hold skills.
      if (items.size() >= kInventoryItemLimit) {
        truncated = true;
        break;
      }
      auto folder_path = inventory_path_within_root(root, entry);
      if (!folder_path || !stat_of(*folder_path).dir) continue;
      // Resolved separately from its folder, because SKILL.md may itself be a link out of the
      // root.
      auto skill = inventory_path_within_root(root, *folder_path / "SKILL.md");
      if (!skill || !stat_of(*skill).regular) continue;
      items.push_back(item(utf8_lossy(entry.filename().native()), *skill, "skill", "disabled",
                           has_supporting_entries(*folder_path)
                               ? "Supporting files present; compatibility and actions need review."
                               : "SKILL.md present; instruction and tool compatibility need review."));
    }
  }
  return json{{"method", method},
              {"root", utf8_lossy(root.native())},
              {"items", items},
              {"truncated", truncated},
              {"activated", false},
              {"limitations",
               {"Metadata only; file contents, credentials and history were not read.",
                "Plugin and MCP inventories require a separate supported CLI review; no server was started.",
                "Detection does not grant tools or transfer cloud account settings."}}};
}

Result<json> inspect_inventory_item(std::string_view method, std::string_view folder, std::string_view path,
                                    bool confirmed) {
  // The inventory is taken afresh, which also applies its checks of confirmation, method and
  // folder. A path is accepted only if it is among the items found now, so a caller cannot have
  // some other file read.
  VELMAR_TRY(inventory, inventory_cli_environment(method, folder, confirmed));
  std::error_code ec;
  if (path.find('\0') != std::string_view::npos) return fail("Selected item is unavailable");
  const fs::path real = fs::canonical(fs::path(std::string(path)), ec);
  if (ec) return fail("Selected item is unavailable");
  const std::string wanted = utf8_lossy(real.native());
  const json* found = nullptr;
  // The loop does not stop at a match, so when two entries resolve to the same file the later one
  // supplies the name and kind. `found` points into `inventory`, which must stay unchanged while
  // it is used.
  for (const json& entry : (*inventory)["items"])
    if (json_text(entry, "path") == wanted) found = &entry;
  if (found == nullptr) return fail("Select an item from this inventory");
  StatInfo info = stat_of(real);
  if (!info.ok) return fail("Cannot inspect selected file");
  // Refuses an oversized file before any of it is read.
  if (info.size > kReviewByteLimit) return fail("Selected file exceeds the 64 KiB review limit");
  auto bytes = read_bounded(real, kReviewByteLimit);
  if (!bytes) return fail("Cannot read selected item");
  // Checked again on the bytes themselves, because the file can grow between the stat and the
  // read.
  if (bytes->size() > kReviewByteLimit) return fail("Selected file changed or is too large");
  // Invalid text is refused and not repaired, so the digest and the content shown describe the
  // same bytes.
  if (!is_valid_utf8(*bytes)) return fail("Selected item must be UTF-8 text");
  const std::string kind = json_text(*found, "kind");
  json review = {{"name", (*found)["name"]}, {"path", wanted}, {"kind", kind}, {"digest", sha256_hex(*bytes)}};
  // These two kinds are the ones whose text is returned. `canApply` is what
  // assign_reviewed_binding tests before it stores anything.
  if (kind == "instructions" || kind == "skill") {
    review["content"] = *bytes;
    review["canApply"] = true;
    review["mode"] = "reviewed-instructions";
    review["requirements"] = instruction_requirements(*bytes);
    review["notice"] = kInstructionNotice;
  } else {
    // The text of the file stays inside this function; what leaves is its digest and the key names
    // found in it.
    review["content"] = kHiddenValues;
    review["canApply"] = false;
    review["mode"] = "compatibility-only";
    review["requirements"] = key_requirements(*bytes);
    review["notice"] = kKeyNotice;
  }
  return review;
}

// Reduces an account to the three members that a binding is tied to. The result is stored with the
// binding and compared at run time, so a change to any of them stops the binding from applying
// until it is assigned again. Adding a member here would have the same effect on the bindings
// already stored.
json account_execution_profile(const json& account) {
  json profile = json::object();
  for (const char* key : {"method", "profile", "executable"}) profile[key] = json_member_or_null(account, key);
  return profile;
}

// Each check comes before the single write at the end, so a refused request leaves the settings as
// they were.
Result<json> assign_reviewed_binding(store::WorkspaceStore& store, std::string_view account_id,
                                     std::string_view folder, std::string_view path, std::string_view digest,
                                     std::string_view agent_id, std::string_view project_id, bool confirmed) {
  if (!confirmed) return fail("Review and confirm instruction-only reuse first");
  VELMAR_TRY(account, store::read_entity(store, "accounts", account_id));
  if (!*account) return fail("Account not found");
  VELMAR_TRY(review, inspect_inventory_item(json_text(**account, "method"), folder, path, confirmed));
  // The file has just been read again, so equal digests mean that the text about to be stored is
  // the text that was previewed.
  if (json_text(*review, "digest") != digest)
    return fail("Source changed since preview. Review it again before assigning.");
  if (!json_true(*review, "canApply"))
    return fail("Whole plugin/configuration activation is not supported by this adapter");
  // An empty agent id skips the lookup and ends in the same message as an unknown one.
  VELMAR_TRY(agent, agent_id.empty() ? Result<std::optional<json>>(std::nullopt)
                                     : store::read_entity(store, "agents", agent_id));
  if (!*agent) return fail("Choose an existing named agent");
  // An empty project id is allowed and makes the binding apply to all projects.
  if (!project_id.empty()) {
    VELMAR_TRY(project, store::read_entity(store, "projects", project_id));
    if (!*project) return fail("Choose an existing project");
  }
  VELMAR_TRY(settings, store::list_entities(store, "settings"));
  const std::string source = json_text(*review, "path");
  std::string id;
  // A binding for the same account, source, agent and project gives its id to the new record, so
  // reviewing a changed file again renews that binding instead of adding a second one.
  for (const json& record : *settings) {
    if (text_is(record, "kind", "environment-binding") && text_is(record, "accountId", account_id) &&
        text_is(record, "sourcePath", source) && text_is(record, "agentId", agent_id) &&
        text_is(record, "projectId", project_id)) {
      id = json_text(record, "id");
      break;
    }
  }
  if (id.empty()) id = std::string(kBindingPrefix) + new_uuid();
  size_t active = 0;
  // The binding being written is not counted. With 12 active, renewing one of them counts 11 and
  // passes, while a new one counts 12 and is refused.
  for (const json& record : *settings)
    if (text_is(record, "kind", "environment-binding") && text_is(record, "accountId", account_id) &&
        json_true(record, "enabled") && json_text(record, "id") != id)
      ++active;
  if (active >= kActiveBindingLimit) return fail("At most 12 active reviewed instruction bindings per account");
  // The record carries its own copy of the content and of the account's identity. Later edits to
  // the source file do not reach a run until the file is reviewed and assigned again.
  json binding = {{"id", id},
                  {"kind", "environment-binding"},
                  {"accountId", std::string(account_id)},
                  {"identity", account_execution_profile(**account)},
                  {"agentId", std::string(agent_id)},
                  {"projectId", std::string(project_id)},
                  {"name", (*review)["name"]},
                  {"sourcePath", source},
                  {"digest", (*review)["digest"]},
                  {"content", (*review)["content"]},
                  {"requirements", (*review)["requirements"]},
                  {"mode", "reviewed-instructions"},
                  {"enabled", true},
                  {"reviewedAt", store::unix_now_secs()}};
  VELMAR_TRY_VOID(store::write_entity(store, "settings", binding));
  return binding;
}

// Joins the stored snapshots that fit this account, agent and project, in the order the store
// lists them. One unusable or oversized binding fails the whole call, so a run does not start with
// part of its instructions missing.
Result<ReviewedInstructions> reviewed_instructions_for_run(store::WorkspaceStore& store, const json& account,
                                                           std::string_view agent_id, std::string_view project_id) {
  VELMAR_TRY(settings, store::list_entities(store, "settings"));
  const json identity = account_execution_profile(account);
  const std::string account_id = json_text(account, "id");
  ReviewedInstructions out;
  for (const json& record : *settings) {
    const std::string* id = json_string(record, "id");
    // Records of other kinds share the settings, so each condition has to hold. A binding whose
    // stored identity differs from the account's present one is skipped without an error.
    if (id == nullptr || !id->starts_with(kBindingPrefix) || !text_is(record, "kind", "environment-binding") ||
        !json_true(record, "enabled") || !text_is(record, "mode", "reviewed-instructions") ||
        !text_is(record, "accountId", account_id) || json_member_or_null(record, "identity") != identity ||
        !text_is(record, "agentId", agent_id))
      continue;
    const std::string* project = json_string(record, "projectId");
    // A binding without a project applies everywhere; one stored for "p1" is skipped when the run
    // belongs to "p2".
    if (project != nullptr && !project->empty() && *project != project_id) continue;
    const std::string* content = json_string(record, "content");
    if (content == nullptr) return fail("Invalid reviewed instructions");
    // The text joined so far, including the lines wrapped around earlier snapshots, is added to
    // the size of the new content. A sum equal to the limit still passes.
    if (out.text.size() + content->size() > kJoinedInstructionsLimit)
      return fail("Reviewed instructions exceed 64 KiB. Disable some bindings before requesting a run.");
    const std::string* name = json_string(record, "name");
    // The opening and closing lines show where each snapshot begins and ends once several are
    // joined.
    out.text += "\n\nUser-reviewed instruction snapshot: " + (name ? *name : std::string("Skill")) +
                "\nMode: instructions only. Tools, hooks and scripts remain disabled.\n" + *content +
                "\nEnd of reviewed instruction snapshot.\n";
    // Added in the same order as the text, so the list tells which snapshots, by id and digest,
    // went into it.
    out.bindings.push_back({{"id", *id},
                            {"name", json_member_or_null(record, "name")},
                            {"digest", json_member_or_null(record, "digest")},
                            {"mode", "reviewed-instructions"}});
  }
  return out;
}

}  // namespace velmar::localtools
