/*
 * Imports projects, their documents and memories from a Claude export, and groups imported ChatGPT
 * conversations into projects. For Claude, read_export_part loads the JSON parts, tolerant readers
 * turn them into plain structs, and either a preview is built or everything is written inside one
 * transaction. ChatGPT projects are instead derived from source records already in the store, and
 * their conversations are filed one write at a time. Both sides compute workspace ids from the
 * provider's ids, so importing the same project again meets the record made before.
 */
#include "import/export_parts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <system_error>

#include "base/json_limits.h"
#include "base/utf8.h"
#include "import/byte_source.h"
#include "import/export_inspection.h"
#include "import/import_limits.h"
#include "import/json_members.h"
#include "organiser/knowledge.h"
#include "store/conversations.h"
#include "store/data_key.h"
#include "store/entities.h"

namespace velmar::imports {

namespace fs = std::filesystem;
using nlohmann::json;
using store::EntityKind;

namespace {

constexpr std::string_view kNotJson = "This part is not valid JSON";
// Longer texts are cut to these limits with first_chars, not refused.
constexpr std::size_t kMaxNameChars = 120;
constexpr std::size_t kMaxDescriptionChars = 2'000;
constexpr std::size_t kMaxInstructionChars = 20'000;
constexpr std::size_t kMaxDocumentChars = 2'000'000;
constexpr std::size_t kMaxTitleChars = 160;

// A value that is not a string counts as empty, so callers need a single test for missing,
// mistyped and blank fields.
std::string trimmed_text(const json& object, std::string_view key) {
  const json& value = member(object, key);
  return value.is_string() ? std::string(trim_unicode(value.get_ref<const std::string&>())) : std::string();
}

// A project that was kept has a non-empty `uuid` and `name`; the other fields may be empty.
struct PartProject {
  std::string uuid;
  std::string name;
  std::string description;
  std::string instructions;
  // Replaced only by another array, so the preview can count it and the import can loop over it
  // without checking the type.
  json docs = json::array();
};

// Accepts a bare list or an object with a `projects` list. Any other shape gives no projects
// instead of an error, and the callers decide what an empty result means.
std::vector<PartProject> read_export_projects(const std::optional<json>& part) {
  std::vector<PartProject> kept;
  if (!part) return kept;
  const json* list = part->is_array() ? &*part : nullptr;
  if (!list && part->is_object() && member(*part, "projects").is_array()) list = &(*part)["projects"];
  if (!list) return kept;
  for (const json& project : *list) {
    PartProject p;
    p.uuid = trimmed_text(project, "uuid");
    p.name = first_chars(trimmed_text(project, "name"), kMaxNameChars);
    // The uuid becomes the stored id and the name is what the user sees, so a project lacking
    // either is left out without stopping the rest.
    if (p.uuid.empty() || p.name.empty()) continue;
    p.description = first_chars(trimmed_text(project, "description"), kMaxDescriptionChars);
    p.instructions = first_chars(trimmed_text(project, "prompt_template"), kMaxInstructionChars);
    if (const json& docs = member(project, "docs"); docs.is_array()) p.docs = docs;
    kept.push_back(std::move(p));
  }
  return kept;
}

// `shared` keeps the order of the file, because the position of a text becomes part of its stored
// id.
struct PartMemories {
  std::vector<std::string> shared;
  std::map<std::string, std::string> projects;  // by project uuid
};

PartMemories read_export_memories(const std::optional<json>& part) {
  PartMemories kept;
  if (!part) return kept;
  // A single object is wrapped in a list so that both shapes run through one loop. `list` may
  // refer to `one`, which therefore has to stay a named variable.
  const json one = json::array({*part});
  const json& list = part->is_array() ? *part : one;
  for (const json& item : list) {
    if (std::string shared = trimmed_text(item, "conversations_memory"); !shared.empty())
      kept.shared.push_back(std::move(shared));
    const json& projects = member(item, "project_memories");
    if (!projects.is_object()) continue;
    for (auto it = projects.begin(); it != projects.end(); ++it) {
      if (!it.value().is_string()) continue;
      std::string text(trim_unicode(it.value().get_ref<const std::string&>()));
      // Keys are trimmed like the project uuids, so the two can be matched later. If two items
      // name the same project, the later text replaces the earlier one, whereas shared texts add
      // up.
      if (!text.empty()) kept.projects[std::string(trim_unicode(it.key()))] = std::move(text);
    }
  }
  return kept;
}

// Keeps ASCII letters, digits and hyphens, at most 60 of them without counting the prefix:
// `ab_12/X` becomes `claude-ab12X`. The result depends on the uuid alone, which is how a repeated
// import finds the project again.
std::string claude_project_id(std::string_view uuid) {
  std::string id = "claude-";
  std::size_t taken = 0;
  for (char c : uuid) {
    if (taken == 60) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      id += c;
      ++taken;
    }
  }
  return id;
}

// The parser reports bad text as a discarded value; here it becomes an error, so that no discarded
// value is stored as a part.
Result<json> parse_part(std::string_view text) {
  json value = parse_outside_json(text);
  if (value.is_discarded()) return fail(std::string(kNotJson));
  return value;
}

Result<void> read_zip_parts(const fs::path& path, ExportParts& parts) {
  if (::access(path.c_str(), R_OK) != 0) return fail("Cannot open the ZIP");
  auto zip = ZipReader::open(path);
  if (!zip) return fail(std::string(kInvalidZip));
  for (;;) {
    auto entry = zip->next();
    if (!entry) {
      // Reaching the entry limit ends the search without failing, and parts found before it are
      // kept. Other directory errors stop the read.
      if (entry.error().message == kTooManyEntries) break;  // only the first entries are looked at
      return fail(std::string(kUnreadableEntry));
    }
    if (!*entry) break;
    if ((*entry)->folder) continue;
    // Folder and letter case do not matter, so `Export/Projects.json` matches. If two entries
    // match the same part, the later one replaces the earlier.
    const std::string name = ascii_lower(last_name_part((*entry)->name));
    if (name != "projects.json" && name != "memories.json") continue;
    // The declared size refuses a large entry before it is decompressed; the cap passed to
    // entry_data covers an entry that yields more than it declared.
    if ((*entry)->size > kMaxExportPartBytes) return fail(name + " is too large");
    auto data = zip->entry_data(kMaxExportPartBytes);
    auto text = read_all(*data);
    if (!text) return fail(std::string(kUnreadableEntry));
    VELMAR_TRY(value, parse_part(*text));
    (name == "projects.json" ? parts.projects : parts.memories) = std::move(*value);
  }
  return {};
}

Result<void> read_json_part(const fs::path& path, ExportParts& parts) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail("Cannot read the file");
  // Checked first so that a large file gets its own message; the cap on the source still holds if
  // the file grows after this point.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxExportPartBytes) return fail("The file is too large");
  auto source = FileSource::open(path, kMaxExportPartBytes);
  if (!source) return fail("Cannot read the file");
  auto text = read_all(*source);
  if (!text) return fail("Cannot read the file");
  // The file name decides which part this is: `Memories (1).json` is taken as memories, and a name
  // that does not start with `memories` as projects.
  VELMAR_TRY(value, parse_part(*text));
  (ascii_lower(path.filename().string()).starts_with("memories") ? parts.memories : parts.projects) = std::move(*value);
  return {};
}

Result<bool> project_stored(store::WorkspaceStore& store, const std::string& id) {
  VELMAR_TRY(stored, store::read_entity(store, EntityKind::projects, id));
  return stored->has_value();
}

// The caller supplies the id, built from a project uuid or a list position, so importing the same
// export again produces the same ids.
json memory_note(std::string id, std::string text, std::string project_id, std::string_view scope,
                 std::uint64_t now) {
  return {{"id", std::move(id)},       {"text", std::move(text)}, {"projectId", std::move(project_id)},
          {"scope", scope},            {"generated", false},      {"sources", json::array()},
          {"importedFrom", "anthropic"}, {"createdAt", now}};
}

}  // namespace

// A ZIP may fill both parts, one or none, and finding none is no failure here. The preview refuses
// an empty result, while the import reports zero counts.
Result<ExportParts> read_export_part(const fs::path& path) {
  ExportParts parts;
  const std::string extension = file_extension(path);
  if (extension == "zip") {
    VELMAR_TRY_VOID(read_zip_parts(path, parts));
  } else if (extension == "json") {
    VELMAR_TRY_VOID(read_json_part(path, parts));
  } else {
    return fail("Choose the export ZIP or its projects.json / memories.json");
  }
  return parts;
}

// Reads and counts without writing to the store, using the same readers as the import, so the same
// entries are dropped in both.
Result<json> preview_export_parts(store::WorkspaceStore& store, const fs::path& path) {
  VELMAR_TRY(parts, read_export_part(path));
  const auto projects = read_export_projects(parts->projects);
  const auto memories = read_export_memories(parts->memories);
  if (projects.empty() && memories.shared.empty() && memories.projects.empty())
    return fail(
        "No projects.json or memories.json with content was found. ChatGPT exports have no project list; use "
        "\u201cChatGPT projects\u201d below for them.");
  json listed = json::array();
  for (const PartProject& p : projects) {
    auto stored = project_stored(store, claude_project_id(p.uuid));
    // `exists` needs both a lookup that succeeded and a stored project. A failed lookup shows the
    // project as new and does not stop the preview.
    listed.push_back({{"name", p.name},
                      {"documents", p.docs.size()},
                      {"instructions", !p.instructions.empty()},
                      {"memory", memories.projects.contains(p.uuid)},
                      {"exists", stored && *stored}});
  }
  return json{{"projects", std::move(listed)},
              {"globalMemories", memories.shared.size()},
              {"projectMemories", memories.projects.size()}};
}

// Opens no transaction itself. An error returns at once with earlier writes already made, so the
// caller has to roll back, as import_export_parts does.
Result<json> import_export_projects(store::WorkspaceStore& store, const ExportParts& parts) {
  const auto projects = read_export_projects(parts.projects);
  const auto memories = read_export_memories(parts.memories);
  const std::uint64_t now = store::unix_now_secs();
  std::uint64_t added = 0, documents = 0, notes = 0;
  for (const PartProject& p : projects) {
    const std::string id = claude_project_id(p.uuid);
    VELMAR_TRY(stored, store::read_entity(store, EntityKind::projects, id));
    // A stored project is the starting point, so its folder, icon, url and other fields survive a
    // repeated import; only the four fields set below are replaced. A stored value that is not an
    // object is rebuilt from the defaults.
    json record = stored->has_value() && (*stored)->is_object()
                      ? **stored
                      : json{{"id", id}, {"folder", ""}, {"icon", ""}, {"url", ""}};
    record["name"] = p.name;
    record["description"] = p.description;
    record["instructions"] = p.instructions;
    record["source"] = {{"provider", "anthropic"}, {"uuid", p.uuid}};
    VELMAR_TRY_VOID(store::write_entity(store, EntityKind::projects, record));
    // Counts new projects only; an updated one leaves the number as it was.
    if (!stored->has_value()) ++added;
    std::size_t index = 0;
    for (const json& doc : p.docs) {
      // Counted before empty documents are skipped, so the number is the place in the export's
      // list: if the first of two documents is empty, the second still gets index 2.
      ++index;
      const std::string content = first_chars(trimmed_text(doc, "content"), kMaxDocumentChars);
      if (content.empty()) continue;
      std::string filename = trimmed_text(doc, "filename");
      if (filename.empty()) filename = "Document";
      // A document without its own id is named after its place, so that
      // several of them never overwrite one another.
      const std::string uuid = trimmed_text(doc, "uuid");
      json passages = json::array();
      for (std::string& passage : organiser::split_text_into_passages(content)) passages.push_back(std::move(passage));
      // Without a uuid, the second document of project `claude-ab12` becomes
      // `claude-doc-claude-ab12-2`. `bytes` and `chars` both measure the text after cutting, and
      // they differ once it holds characters beyond ASCII.
      json document = {{"id", uuid.empty() ? "claude-doc-" + id + "-" + std::to_string(index) : "claude-doc-" + uuid},
                       {"kind", "document"},
                       {"title", first_chars(filename, kMaxTitleChars)},
                       {"scope", "project"},
                       {"projectId", id},
                       {"bytes", content.size()},
                       {"chars", char_count(content)},
                       {"passages", std::move(passages)},
                       {"addedAt", now}};
      VELMAR_TRY_VOID(store::write_entity(store, EntityKind::attachments, document));
      ++documents;
    }
    // Looked up by the full trimmed uuid, not by the shortened project id, because the memories
    // are keyed by uuid. A memory whose project was not kept is not written.
    if (auto memory = memories.projects.find(p.uuid); memory != memories.projects.end()) {
      if (auto written = store::write_entity(store, EntityKind::memory,
                                             memory_note("claude-memory-" + p.uuid, memory->second, id, "project", now));
          !written)
        return std::unexpected(written.error());
      ++notes;
    }
  }
  // Shared notes have no uuid, so their ids use the position: `claude-memory-global-0`, then `-1`.
  // A different order in a later export pairs these ids with other texts.
  for (std::size_t i = 0; i < memories.shared.size(); ++i) {
    if (auto written = store::write_entity(
            store, EntityKind::memory,
            memory_note("claude-memory-global-" + std::to_string(i), memories.shared[i], "", "shared", now));
        !written)
      return std::unexpected(written.error());
    ++notes;
  }
  return json{{"projects", added}, {"documents", documents}, {"notes", notes}};
}

Result<json> import_export_parts(store::WorkspaceStore& store, const fs::path& path) {
  // Reading and parsing come before the transaction, so a bad file fails without one being opened
  // and the store is not held during slow file work.
  VELMAR_TRY(parts, read_export_part(path));
  if (!store::begin_immediate(store)) return fail("Cannot start the import");
  Result<json> result = fail("Cannot finish the import");
  // JSON access and allocation can throw; without the rollback the store would be left inside an
  // open transaction.
  try {
    result = import_export_projects(store, *parts);
  } catch (...) {
    (void)store::rollback_transaction(store);
    throw;
  }
  // Success commits and failure rolls back. If the commit itself fails, a rollback is still tried
  // to close the transaction, and its outcome is ignored because the import has failed already.
  // After a clean rollback the original error is returned.
  if (!(result ? store::commit_transaction(store) : store::rollback_transaction(store))) {
    if (result) (void)store::rollback_transaction(store);
    return fail("Cannot finish the import");
  }
  return result;
}

// ---- ChatGPT projects -------------------------------------------------------
// ChatGPT exports carry no project list; the source record of each imported
// conversation names the ChatGPT project it belonged to.

namespace {

constexpr std::string_view kChatgptPrefix = "g-p-";
constexpr std::size_t kListedTitles = 5;

// `conversations` and `titles` grow together, so equal indexes belong together. `seen` keeps a
// conversation with several source records from being listed twice.
struct ChatgptGroup {
  std::vector<std::string> conversations;
  std::vector<std::string> titles;
  std::set<std::string> seen;
};

// `conversation_template_id` is consulted only when `gizmo_id` is not a string. Ids without the
// project prefix give an empty result, which the caller skips.
std::string chatgpt_project_of(const json& payload) {
  const json& gizmo = member(payload, "gizmo_id");
  const json& id = gizmo.is_string() ? gizmo : member(payload, "conversation_template_id");
  if (!id.is_string()) return {};
  const std::string& text = id.get_ref<const std::string&>();
  return text.starts_with(kChatgptPrefix) ? text : std::string();
}

// Strips the prefix, drops all but ASCII letters and digits, lowers the case and stops at 40
// characters: `g-p-67Ab-cd` becomes `chatgpt-67abcd`.
std::string chatgpt_workspace_project_id(std::string_view gizmo) {
  while (gizmo.starts_with(kChatgptPrefix)) gizmo.remove_prefix(kChatgptPrefix.size());
  std::string kept;
  for (char c : gizmo) {
    if (kept.size() == 40) break;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) kept += c;
    else if (c >= 'A' && c <= 'Z') kept += static_cast<char>(c - 'A' + 'a');
  }
  return "chatgpt-" + kept;
}

}  // namespace

Result<json> list_chatgpt_projects(store::WorkspaceStore& store) {
  auto rows = store.prepare("SELECT conversation_id,payload FROM source_records");
  if (!rows) return fail("History search failed");
  std::map<std::string, ChatgptGroup> groups;  // ordered by project id, byte order
  while (true) {
    auto row = rows->step();
    if (!row) return fail("History search failed");
    if (!*row) break;
    const std::string conversation = rows->column_text(0);
    auto payload = store::open_json_value(rows->column_blob_view(1));
    // A payload that cannot be opened is skipped, so one bad record does not hide all other
    // projects.
    if (!payload) continue;
    const std::string project = chatgpt_project_of(*payload);
    if (project.empty()) continue;
    // This creates the group even if the conversation turns out to be filed already, which is why
    // empty groups are passed over when the list is built.
    ChatgptGroup& group = groups[project];
    if (group.seen.contains(conversation)) continue;
    VELMAR_TRY(organization, store::read_conversation_organization(store, conversation));
    const json& filed = member(*organization, "projectId");
    // Conversations that already belong to a project are left out, so the list holds just what can
    // still be filed.
    if (filed.is_string() && !filed.get_ref<const std::string&>().empty()) continue;
    group.seen.insert(conversation);
    group.conversations.push_back(conversation);
    group.titles.push_back(trimmed_text(*payload, "title"));
  }
  json out = json::array();
  for (auto& [id, group] : groups) {
    if (group.conversations.empty()) continue;
    // Of 8 titles the first 5 are shown, of 2 both; `count` and `conversations` still cover the
    // whole group.
    const std::size_t shown = std::min(group.titles.size(), kListedTitles);
    out.push_back({{"id", id},
                   {"count", group.conversations.size()},
                   {"titles", std::vector<std::string>(group.titles.begin(),
                                                       group.titles.begin() + static_cast<std::ptrdiff_t>(shown))},
                   {"conversations", group.conversations}});
  }
  return out;
}

Result<json> import_chatgpt_projects(store::WorkspaceStore& store, std::string_view gizmo, std::string_view name) {
  const std::string title = first_chars(trim_unicode(name), kMaxNameChars);
  if (title.empty()) return fail("Name the project");
  // The list is built anew, so the request is checked against the present state and a conversation
  // filed in the meantime is not moved.
  auto listed = list_chatgpt_projects(store);
  if (!listed) return listed;
  const json* group = nullptr;
  // `group` points into `listed`, which must stay alive and unchanged until the filing below is
  // done.
  for (const json& entry : *listed)
    if (member(entry, "id") == json(std::string(gizmo))) group = &entry;
  if (!group) return fail("This ChatGPT project has no unfiled conversations");
  const std::string project_id = chatgpt_workspace_project_id(gizmo);
  VELMAR_TRY(stored, store::read_entity(store, EntityKind::projects, project_id));
  // An existing project is left as it is, so the given name takes effect only when the project is
  // first created.
  if (!stored->has_value()) {
    json project = {{"id", project_id},
                    {"name", title},
                    {"description", "Z projektu v ChatGPT"},
                    {"folder", ""},
                    {"instructions", ""},
                    {"icon", ""},
                    {"url", ""},
                    {"source", {{"provider", "openai"}, {"gizmo", std::string(gizmo)}}}};
    VELMAR_TRY_VOID(store::write_entity(store, EntityKind::projects, project));
  }
  // One write per conversation: those filed before a failure stay filed.
  std::size_t filed = 0;
  for (const json& conversation : group->at("conversations")) {
    const std::string id = conversation.get<std::string>();
    VELMAR_TRY(organization, store::read_conversation_organization(store, id));
    // Starts from the stored organization so that its other fields are kept. After a failure a new
    // call goes on with the rest, since the list then omits what was filed and the project id
    // comes out the same.
    json record = *organization;
    record["projectId"] = project_id;
    VELMAR_TRY_VOID(store::write_conversation_organization(store, id, record));
    ++filed;
  }
  return json{{"projectId", project_id}, {"conversations", filed}};
}

}  // namespace velmar::imports
