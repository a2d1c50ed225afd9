/*
 * Turns a skill folder on disk into a reviewed package, binds it to an account, agent and project,
 * and later renders the bound skills as prompt text. Inspection walks the folder, hashes the file
 * list and collects reasons against activation; activation repeats the inspection and compares its
 * digest with the one from the preview. Bindings live as records in the store's "settings"
 * entities and carry a full copy of the file contents, so reuse and prompting work from that copy
 * and not from the disk. Reuse runs twice, first for a preview and then with that preview's digest
 * as confirmation. Collection picks the bindings that match a run, and its result is the input for
 * the prompt section.
 */
#include "tools/skill_packages.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <ctime>
#include <set>

#include "base/json_members.h"
#include "base/text.h"
#include "store/entities.h"
#include "store/fingerprint.h"
#include "tools/project_paths.h"

namespace velmar::tools {
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kNotice =
    "Only the displayed package is reused. Descriptive metadata does not install dependencies or grant tools. Codex "
    "receives reviewed reference text in the approval context; Claude uses a bounded local reader. Shell, writes, "
    "external connections and hooks remain disabled. Reviewed files may be sent to the selected provider after run "
    "approval.";
// This text is part of the reuse preview that gets hashed, so editing it changes the digest and a
// preview made before the edit can no longer be confirmed.
constexpr std::string_view kReuseNotice =
    "Reuse this exact reviewed version only. No original profile or credentials are read, no scripts/hooks/tools "
    "are enabled. Data may be sent to the selected provider after run approval.";
// The two numbers are repeated as plain literals in save_native_skill_binding; change both places
// together.
constexpr std::string_view kLimitRefused =
    "At most four active native skills per account/agent and 32 per account. Disable a binding before assigning "
    "another.";
// The built-in agents of the second local chat provider take no reused packages.
constexpr std::array<std::string_view, 2> kReuseReservedAgents = {"local-chat", "local-code"};
// Compared with whole, lower-cased path parts, so entries must be lower case. "Scripts/run.md" is
// blocked by "scripts", while a file called "hooks.md" does not match "hooks".
constexpr std::array<std::string_view, 7> kBlockedNames = {"auth",    "hooks",       "tokens",      "cookies",
                                                           "scripts", "credentials", "node_modules"};
// Compared with the extension exactly as written on disk, so "notes.MD" does not count as text.
constexpr std::array<std::string_view, 6> kTextExtensions = {"md", "txt", "csv", "css", "svg", "html"};




// A missing key and a value of another type both give false, which lets callers test stored
// records without checking their shape first.
bool text_is(const Json& record, const char* key, std::string_view value) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

// Missing, non-string and empty values all come back as an empty string, so use this where the
// three may be treated alike.
std::string text_of(const Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_native_binding(const Json& record) {
  return record.is_object() && text_is(record, "kind", "environment-binding") && text_is(record, "mode", "native-skill");
}



int64_t now_seconds() {
  // std::time reports failure as -1, which becomes 0 here instead of a negative review time.
  std::time_t now = std::time(nullptr);
  return now > 0 ? static_cast<int64_t>(now) : 0;
}

// Inventories list SKILL.md in any letter case; the package itself needs the exact name.
bool is_skill_file_name(std::string name) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // plain char can hold for bytes above 127.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name == "skill.md";
}

// The selected item of the browsed folder, checked the way the inventory
// offers it: an absolute folder, a regular text file below it.
Result<Json> read_inventory_item(const fs::path& directory, const fs::path& path, bool confirmed) {
  if (!confirmed) return fail("Confirm this metadata-only inspection first");
  if (!directory.is_absolute()) return fail("Choose an absolute profile or skills directory");
  std::error_code ec;
  // Both folder and item are made canonical, with links and ".." resolved, so the comparison below
  // works on real locations. A link inside the folder that points elsewhere therefore fails it.
  fs::path folder = fs::canonical(directory, ec);
  if (ec || !fs::is_directory(folder, ec)) return fail("Selected directory is unavailable");
  fs::path item = fs::canonical(path.is_absolute() ? path : folder / path, ec);
  if (ec) return fail("Select an item from this inventory");
  // Compares path components, not characters, so "/skills-old/a" is not taken to be below
  // "/skills". When rest reaches the end, the item is the folder itself, which is refused too.
  auto [end, rest] = std::mismatch(folder.begin(), folder.end(), item.begin(), item.end());
  if (end != folder.end() || rest == item.end() || !fs::is_regular_file(item, ec)) {
    return fail("Select an item from this inventory");
  }
  // On an error file_size returns the largest possible value, so a file whose size cannot be read
  // is refused here as well.
  if (fs::file_size(item, ec) > kSkillFileBytes) return fail("Selected file exceeds the 64 KiB review limit");
  return Json{{"path", item.string()}, {"kind", is_skill_file_name(item.filename().string()) ? "skill" : "instructions"}};
}

// At most 64 KiB of UTF-8 text of a file below the package folder, opened
// through no link.
Result<std::string> read_skill_resource(int root, const std::string& relative) {
  UniqueFd fd(open_beneath(root, relative, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return fail("Cannot read skill file");
  std::string bytes;
  char buffer[16384];
  while (bytes.size() <= kSkillFileBytes) {
    // Asks for at most one byte beyond the limit. A file of exactly the limit ends with a read of
    // 0, while a longer one delivers the extra byte and is refused after the loop without being
    // read in full.
    ssize_t n = ::read(fd.get(), buffer, std::min(sizeof buffer, kSkillFileBytes + 1 - bytes.size()));
    if (n < 0) return fail("Cannot read skill file");
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  if (bytes.size() > kSkillFileBytes) return fail("Skill file exceeds 64 KiB");
  // File contents later go into JSON that is dumped in strict mode for hashing, and that dump
  // throws on invalid UTF-8.
  if (!is_valid_utf8(bytes)) return fail("Only UTF-8 skill resources are supported");
  return bytes;
}

// Tests each part of the path, so one hidden or listed folder blocks what lies below it:
// "docs/.cache/a.md" is blocked by its second part.
bool is_blocked(const std::string& relative) {
  std::string lower = relative;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t start = 0;
  while (start <= lower.size()) {
    size_t end = lower.find('/', start);
    if (end == std::string::npos) end = lower.size();
    std::string_view part(lower.data() + start, end - start);
    if (part.starts_with('.') || std::find(kBlockedNames.begin(), kBlockedNames.end(), part) != kBlockedNames.end()) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// The last dot decides, so "a.csv.md" counts as md. A name whose last dot comes first, such as
// ".md", has no extension here.
bool has_text_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return std::find(kTextExtensions.begin(), kTextExtensions.end(), name.substr(dot + 1)) != kTextExtensions.end();
}

// Entries in files carry path, digest and content. Entries in blocked are bare paths, recorded
// without opening the file or entering the folder.
struct Walk {
  Json files = Json::array();
  Json blocked = Json::array();
};

// Visits folders depth first with an explicit stack and opens each one relative to the root
// descriptor. A blocked entry is noted and the walk goes on, whereas a link, a bad path, a special
// file, a failed read or an exceeded limit ends it with an error and no partial result.
Result<Walk> walk_package(const fs::path& folder) {
  auto root = open_real_folder(folder);
  if (!root) return fail("Cannot list skill package");
  Walk walk;
  // The empty string stands for the package root, which is opened as "." and adds no leading slash
  // to the paths of its entries.
  std::vector<std::string> stack = {""};
  size_t entries = 0;
  size_t total = 0;
  while (!stack.empty()) {
    std::string current = std::move(stack.back());
    stack.pop_back();
    int fd = open_beneath(root->get(), current.empty() ? "." : current, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail("Cannot list skill package");
    // On success the stream owns the descriptor and closedir closes it, so every later exit must
    // call closedir. On failure the descriptor is still ours to close.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      return fail("Cannot list skill package");
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and only a changed errno tells them
    // apart, so it has to be cleared first.
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
      // Stops one name past the limit, so a huge folder is not listed in full; the entry count
      // below then refuses the package.
      if (names.size() > kSkillPackageEntries) break;
    }
    if (errno != 0) {
      ::closedir(dir);
      return fail("Cannot inspect skill package");
    }
    // Byte order, so previews and errors do not depend on the file system.
    std::sort(names.begin(), names.end());
    std::vector<std::string> folders;
    for (const std::string& name : names) {
      // The count runs across all folders and includes sub-folders and blocked entries, not just
      // the files that are kept.
      if (++entries > kSkillPackageEntries) {
        ::closedir(dir);
        return fail("Skill package exceeds 100 entries");
      }
      // This cleaned form is for the rules and the reports. Opening a file or folder uses the raw
      // name, because after replacing bytes or backslashes the path may no longer match what is on
      // disk.
      std::string relative = utf8_lossy(current.empty() ? name : current + "/" + name);
      std::replace(relative.begin(), relative.end(), '\\', '/');
      struct stat info {};
      if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        ::closedir(dir);
        return fail("Cannot inspect skill file");
      }
      Result<void> refused;
      // Links are tested before the blocked names, so even a hidden link fails the whole package
      // instead of being listed as blocked.
      if (S_ISLNK(info.st_mode)) {
        refused = fail("Linked skill resources require separate review; links are not followed");
      } else if (!is_reviewed_relative_path(relative) ||
                 static_cast<size_t>(std::count(relative.begin(), relative.end(), '/')) > kSkillResourceDepth) {
        refused = fail("Invalid or deeply nested skill resource");
      }
      if (!refused) {
        ::closedir(dir);
        return std::unexpected(refused.error());
      }
      // Comes before the folder test, so a blocked folder is listed once and its contents are
      // neither read nor counted.
      if (is_blocked(relative)) {
        walk.blocked.push_back(relative);
        continue;
      }
      if (S_ISDIR(info.st_mode)) {
        folders.push_back(current.empty() ? name : current + "/" + name);
        continue;
      }
      if (!S_ISREG(info.st_mode)) {
        ::closedir(dir);
        return fail("Unsupported skill resource type");
      }
      if (!has_text_extension(name)) {
        walk.blocked.push_back(relative);
        continue;
      }
      auto content = read_skill_resource(root->get(), current.empty() ? name : current + "/" + name);
      if (!content) {
        ::closedir(dir);
        return std::unexpected(content.error());
      }
      total += content->size();
      // The file count is tested before the new file is added, so the last allowed file still fits
      // and the next one fails. The byte total already includes the new file.
      if (total > kSkillPackageBytes || walk.files.size() >= kSkillPackageFiles) {
        ::closedir(dir);
        return fail("Skill package exceeds 32 files or 512 KiB");
      }
      walk.files.push_back({{"path", relative}, {"digest", store::sha256_hex(*content)}, {"content", *content}});
    }
    ::closedir(dir);
    // Pushed in reverse so the stack visits sub-folders in listing order.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) stack.push_back(*it);
  }
  return walk;
}

}  // namespace

Result<std::string> skill_files_digest(const Json& files) {
  try {
    // The default nlohmann object keeps its keys sorted, so equal values give equal text and the
    // same hash. Array order does count, so file lists must be sorted before they get here.
    return store::sha256_hex(files.dump(-1, ' ', false, Json::error_handler_t::strict));
  } catch (const Json::exception&) {
    return fail("Invalid package");
  }
}

// Builds the preview of a package without writing to the store. A package that cannot be activated
// still comes back in full with its reasons and blocked paths; errors are kept for a source that
// cannot be read as a package at all.
Result<Json> inspect_skill_package(std::string_view, const fs::path& directory, const fs::path& path, bool confirmed) {
  VELMAR_TRY(item, read_inventory_item(directory, path, confirmed));
  if (!text_is(*item, "kind", "skill")) return fail("Choose a SKILL.md item");
  if (!(*item)["path"].is_string()) return fail("Invalid source");
  fs::path selected = (*item)["path"].get<std::string>();
  if (!selected.has_parent_path()) return fail("Invalid skill directory");
  VELMAR_TRY(walk, walk_package(selected.parent_path()));
  // The walk lists a folder's own files before those of its sub-folders, giving "z.md" and then
  // "a/x.md". Sorting by path puts "a/x.md" first and makes the digest independent of the visiting
  // order.
  std::stable_sort(walk->files.begin(), walk->files.end(),
                   [](const Json& a, const Json& b) { return a["path"].get_ref<const std::string&>() < b["path"].get_ref<const std::string&>(); });
  const Json* skill = nullptr;
  for (const Json& file : walk->files) {
    // Matches the exact name at the package root. An item called "skill.md" gets past the kind
    // test above but ends in the error below.
    if (file["path"] == "SKILL.md") skill = &file;
  }
  if (skill == nullptr) return fail("Missing SKILL.md");
  std::string text = skill->at("content").get<std::string>();
  // The metadata reader needs "---\n" as its opening marker. Just this working copy is changed;
  // the stored content and its digest keep the original line endings.
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
  SkillMetadata metadata = parse_native_skill_metadata(text);
  std::vector<std::string> reasons = metadata.reasons;
  // Searches the whole text of SKILL.md, body included, so an example that merely shows such a
  // command also prevents activation.
  if (text.find("!`") != std::string::npos || text.find("```!") != std::string::npos) {
    reasons.emplace_back("Dynamic commands require separate execution approval");
  }
  if (!walk->blocked.empty()) {
    reasons.emplace_back("Scripts, configuration, hidden or unsupported resources are present; this package is not activated");
  }
  // Equal reasons must be adjacent for std::unique to drop them, hence the sort first. The parser
  // can add the same reason once for each bad line.
  std::sort(reasons.begin(), reasons.end());
  reasons.erase(std::unique(reasons.begin(), reasons.end()), reasons.end());
  auto digest = skill_files_digest(walk->files);
  if (!digest) return fail("Invalid skill package");
  return Json{{"name", metadata.name},
              {"path", selected.string()},
              {"kind", "skill"},
              {"files", walk->files},
              {"informationalMetadata", metadata.metadata},
              {"digest", *digest},
              {"canApply", reasons.empty()},
              {"reasons", reasons},
              {"blockedFiles", walk->blocked},
              {"mode", "native-skill"},
              {"notice", kNotice}};
}

// The result is stored in a binding and compared as a whole when bindings are collected. Changing
// any of these three fields on the account therefore stops its earlier bindings from being
// selected.
Json account_execution_profile(const Json& account) {
  Json profile = Json::object();
  for (const char* key : {"method", "profile", "executable"}) {
    profile[key] = account.is_object() ? json_member_or_null(account, key) : Json(nullptr);
  }
  return profile;
}

// Pass the id of a record about to be overwritten as leave_out so that it does not count against
// the limits; an empty id leaves nothing out.
std::vector<Json> active_native_skill_bindings(const std::vector<Json>& settings, std::string_view account_id,
                                               std::string_view leave_out) {
  std::vector<Json> active;
  for (const Json& record : settings) {
    if (!is_native_binding(record) || !text_is(record, "accountId", account_id)) continue;
    if (!record.contains("enabled") || record["enabled"] != true) continue;
    if (!leave_out.empty() && text_is(record, "id", leave_out)) continue;
    active.push_back(record);
  }
  return active;
}

// Shared last step of activation and reuse; callers must have checked digest and confirmation
// already, as neither is tested here. An empty project id is accepted and makes the binding apply
// to every project.
Result<Json> save_native_skill_binding(store::WorkspaceStore& store, const Json& account, const Json& package,
                                       std::string_view agent_id, std::string_view project_id,
                                       std::optional<std::string> source_binding_id) {
  if (!account.is_object() || !account.contains("id") || !account["id"].is_string()) return fail("Invalid account");
  std::string account_id = account["id"].get<std::string>();
  VELMAR_TRY(agent, store::read_entity(store, "agents", agent_id));
  bool project_ok = true;
  if (!project_id.empty()) {
    VELMAR_TRY(project, store::read_entity(store, "projects", project_id));
    project_ok = project->has_value();
  }
  if (agent_id.empty() || !agent->has_value() || !project_ok) return fail("Choose an existing agent and project");
  VELMAR_TRY(settings, store::list_entities(store, "settings"));
  Json source_path = json_member_or_null(package, "path");
  std::string existing_id;
  // A binding with the same account, source path, agent and project is overwritten under its old
  // id, even if it was disabled. Saving a package again thus renews its review instead of adding a
  // second record.
  for (const Json& record : *settings) {
    if (is_native_binding(record) && text_is(record, "accountId", account_id) && record.contains("sourcePath") &&
        record["sourcePath"] == source_path && text_is(record, "agentId", agent_id) &&
        text_is(record, "projectId", project_id)) {
      existing_id = text_of(record, "id");
      break;
    }
  }
  auto active = active_native_skill_bindings(*settings, account_id, existing_id);
  size_t same_agent = static_cast<size_t>(
      std::count_if(active.begin(), active.end(), [&](const Json& r) { return text_is(r, "agentId", agent_id); }));
  // With four active bindings for the agent a fifth is refused, but saving one of those four again
  // counts three others and passes.
  if (active.size() >= 32 || same_agent >= 4) return fail(std::string(kLimitRefused));
  // The file contents are copied into the record, so later edits on disk do not alter what was
  // reviewed. sourceBindingId is null for a package taken from disk and names the origin for a
  // reused one.
  Json record = {{"id", existing_id.empty() ? "environment-binding:" + store::new_uuid() : existing_id},
                 {"kind", "environment-binding"},
                 {"mode", "native-skill"},
                 {"identity", account_execution_profile(account)},
                 {"accountId", account_id},
                 {"agentId", agent_id},
                 {"projectId", project_id},
                 {"name", json_member_or_null(package, "name")},
                 {"sourcePath", source_path},
                 {"digest", json_member_or_null(package, "digest")},
                 {"files", json_member_or_null(package, "files")},
                 {"sourceBindingId", source_binding_id ? Json(*source_binding_id) : Json(nullptr)},
                 {"enabled", true},
                 {"reviewedAt", now_seconds()}};
  VELMAR_TRY_VOID(store::write_entity(store, "settings", record));
  return record;
}

Result<Json> activate_native_skill(store::WorkspaceStore& store, std::string_view account_id, const fs::path& directory,
                                   const fs::path& path, std::string_view digest, std::string_view agent_id,
                                   std::string_view project_id, bool confirmed) {
  if (!confirmed) return fail("Review every package file and confirm native skill reuse first");
  VELMAR_TRY(account, store::read_entity(store, "accounts", account_id));
  if (!account->has_value()) return fail("Account not found");
  VELMAR_TRY(package, inspect_skill_package(text_of(**account, "method"), directory, path, true));
  // The package saved below is the same in-memory copy whose digest is compared here, so a change
  // on disk after this point cannot reach the binding.
  if ((*package)["digest"] != digest) return fail("Skill package changed since preview. Review it again.");
  if ((*package)["canApply"] != true) return fail("This skill needs additional capabilities; native activation is unavailable");
  return save_native_skill_binding(store, **account, *package, agent_id, project_id, std::nullopt);
}

// Without confirm this returns a preview and writes nothing. With confirm the payload must also
// carry confirmed set to true and the digest of that preview.
Result<Json> reuse_native_skill_package(store::WorkspaceStore& store, const Json& account, const Json& payload,
                                        bool confirm) {
  if (!payload.is_object() || !payload.contains("sourceBindingId") || !payload["sourceBindingId"].is_string()) {
    return fail("Choose a reviewed native package");
  }
  std::string source_id = payload["sourceBindingId"].get<std::string>();
  VELMAR_TRY(source, store::read_entity(store, "settings", source_id));
  if (!source->has_value() || !is_native_binding(**source) || !(**source).contains("accountId") ||
      !payload.contains("sourceAccountId") || (**source)["accountId"] != payload["sourceAccountId"]) {
    return fail("Choose the package's source account and native binding");
  }
  const Json& binding = **source;
  // Inspection hashed the files array alone, so the same function over the stored array must give
  // the stored digest again; a difference means that the record's files or digest were altered.
  auto stored_digest = skill_files_digest(json_member_or_null(binding, "files"));
  if (!stored_digest) return fail("Invalid package");
  if (json_member_or_null(binding, "digest") != *stored_digest) return fail("Stored native package integrity check failed");
  if (!payload.contains("agentId") || !payload["agentId"].is_string()) return fail("Choose target agent");
  std::string agent_id = payload["agentId"].get<std::string>();
  std::string project_id = text_of(payload, "projectId");
  // Lower-casing makes the reserved names match in any letter case, while the store is asked for
  // the id as given.
  std::string lowered = agent_id;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  bool supported = std::find(kReuseReservedAgents.begin(), kReuseReservedAgents.end(), lowered) == kReuseReservedAgents.end();
  VELMAR_TRY(agent, store::read_entity(store, "agents", agent_id));
  supported = supported && agent->has_value();
  if (supported && !project_id.empty()) {
    VELMAR_TRY(project, store::read_entity(store, "projects", project_id));
    supported = project->has_value();
  }
  if (!supported) return fail("Choose a supported existing agent and project");
  Json preview = {{"sourceBindingId", source_id},
                  {"sourceAccountId", json_member_or_null(binding, "accountId")},
                  {"sourceDigest", json_member_or_null(binding, "digest")},
                  {"name", json_member_or_null(binding, "name")},
                  {"files", json_member_or_null(binding, "files")},
                  {"targetAccountId", json_member_or_null(account, "id")},
                  {"targetIdentity", account_execution_profile(account)},
                  {"agentId", agent_id},
                  {"projectId", project_id},
                  {"notice", kReuseNotice}};
  // The hash is taken before the digest field is added, since it cannot cover itself. It covers
  // source, files, target account, agent and project.
  auto preview_digest = skill_files_digest(preview);
  if (!preview_digest) return fail("Invalid package");
  preview["digest"] = *preview_digest;
  if (!confirm) return preview;
  // The preview has just been rebuilt from current data, so if the files, the target identity or
  // the scope changed since it was shown, the digests differ and nothing is saved.
  if (!payload.contains("confirmed") || payload["confirmed"] != true || !payload.contains("digest") ||
      payload["digest"] != *preview_digest) {
    return fail("Confirm the unchanged native package and target scope after preview");
  }
  Json package = {{"path", json_member_or_null(binding, "sourcePath")},
                  {"name", json_member_or_null(binding, "name")},
                  {"digest", json_member_or_null(binding, "digest")},
                  {"files", json_member_or_null(binding, "files")}};
  return save_native_skill_binding(store, account, package, agent_id, project_id, source_id);
}

Result<void> disable_native_skill_binding(store::WorkspaceStore& store, std::string_view account_id,
                                          std::string_view binding_id) {
  VELMAR_TRY(record, store::read_entity(store, "settings", binding_id));
  if (!record->has_value() || !(**record).is_object() || !text_is(**record, "kind", "environment-binding") ||
      !text_is(**record, "accountId", account_id)) {
    return fail("Choose a reviewed native package");
  }
  // Only the flag changes and the record stays in the store with its files; saving the same
  // package for the same target finds it and enables it again.
  Json updated = **record;
  updated["enabled"] = false;
  return store::write_entity(store, "settings", updated);
}

// Selects the bindings for one run. Records that do not fit are passed over silently, but a shared
// name among those that fit fails the whole call.
Result<Json> collect_native_skill_bindings(store::WorkspaceStore& store, const Json& account, std::string_view agent_id,
                                           std::string_view project_id) {
  VELMAR_TRY(settings, store::list_entities(store, "settings"));
  Json identity = account_execution_profile(account);
  Json account_id = account.is_object() ? json_member_or_null(account, "id") : Json(nullptr);
  Json kept = Json::array();
  for (const Json& record : *settings) {
    if (!record.is_object() || !text_of(record, "id").starts_with("environment-binding:") || !is_native_binding(record)) continue;
    if (json_member_or_null(record, "enabled") != true || json_member_or_null(record, "accountId") != account_id) continue;
    if (json_member_or_null(record, "identity") != identity || !text_is(record, "agentId", agent_id)) continue;
    auto project = record.find("projectId");
    if (project == record.end() || !project->is_string()) continue;
    // An empty stored project fits every run, while a named one must equal the requested project.
    if (!project->get_ref<const std::string&>().empty() && *project != project_id) continue;
    for (const Json& earlier : kept) {
      // The prompt addresses skills by name alone, so two with one name could not be told apart. A
      // binding for all projects and one for this project clash here too if both are called
      // "notes".
      if (json_member_or_null(earlier, "name") == json_member_or_null(record, "name")) {
        return fail("Two selected native skills share a name. Disable one before running.");
      }
    }
    kept.push_back(record);
  }
  return kept;
}

std::string native_skills_prompt_section(const Json& bindings, std::string_view method) {
  std::vector<std::string> names;
  // An entry that is not an object still adds an empty name, which keeps names and bindings
  // aligned by index for the loop further down.
  for (const Json& binding : bindings) names.push_back(binding.is_object() ? text_of(binding, "name") : std::string());
  std::string dollars;
  std::string plugins;
  for (size_t i = 0; i < names.size(); ++i) {
    // For the names "a" and "b" this builds "$a $b", and the next line builds "velmar-reviewed:a,
    // velmar-reviewed:b".
    dollars += (i ? " $" : "$") + names[i];
    plugins += (i ? ", velmar-reviewed:" : "velmar-reviewed:") + names[i];
  }
  std::string out = "Native skill selection: " + dollars + ". In Claude Code, invoke Skill with " + plugins +
                    ". Only reviewed resources are available. Shell, writes, external connections and hooks remain "
                    "disabled. Do not invent resource contents.";
  // For this method the resource texts are placed in the prompt itself, because its tool host is
  // disabled; other methods are told to fetch them through the reader tool.
  if (method == "codex") {
    out += "\nCodex tool host remains disabled. Read the following approved resource text directly from this context; "
           "do not attempt tool calls for these resources.\n";
    for (size_t i = 0; i < names.size(); ++i) {
      const Json& binding = bindings[i];
      if (!binding.is_object() || !binding.contains("files") || !binding["files"].is_array()) continue;
      for (const Json& file : binding["files"]) {
        if (!file.is_object()) continue;
        std::string path = text_of(file, "path");
        // The main skill file is left out here, so this part carries only the additional
        // resources.
        if (path == "SKILL.md") continue;
        out += "\nReviewed resource " + names[i] + "/" + path + "\n" + text_of(file, "content") +
               "\nEnd of reviewed resource.\n";
      }
    }
  } else {
    out += "\nUse the velmar_skills read_reference MCP tool to read a package reference/template at "
           "<skill-name>/<relative-file>.";
  }
  return out;
}

}  // namespace velmar::tools
