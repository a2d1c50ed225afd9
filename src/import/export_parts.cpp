#include "import/export_parts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <system_error>

#include "base/json_limits.h"
#include "base/utf8.h"
#include "import/byte_source.h"
#include "import/export_inspection.h"
#include "import/import_limits.h"
#include "import/json_members.h"
#include "organiser/knowledge.h"
#include "store/data_key.h"
#include "store/entities.h"

namespace velmar::imports {

namespace fs = std::filesystem;
using nlohmann::json;
using store::EntityKind;

namespace {

constexpr std::string_view kNotJson = "This part is not valid JSON";
constexpr std::size_t kMaxNameChars = 120;
constexpr std::size_t kMaxDescriptionChars = 2'000;
constexpr std::size_t kMaxInstructionChars = 20'000;
constexpr std::size_t kMaxDocumentChars = 2'000'000;
constexpr std::size_t kMaxTitleChars = 160;

std::string trimmed_text(const json& object, std::string_view key) {
  const json& value = member(object, key);
  return value.is_string() ? std::string(trim_unicode(value.get_ref<const std::string&>())) : std::string();
}

struct PartProject {
  std::string uuid;
  std::string name;
  std::string description;
  std::string instructions;
  json docs = json::array();
};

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
    if (p.uuid.empty() || p.name.empty()) continue;
    p.description = first_chars(trimmed_text(project, "description"), kMaxDescriptionChars);
    p.instructions = first_chars(trimmed_text(project, "prompt_template"), kMaxInstructionChars);
    if (const json& docs = member(project, "docs"); docs.is_array()) p.docs = docs;
    kept.push_back(std::move(p));
  }
  return kept;
}

struct PartMemories {
  std::vector<std::string> shared;
  std::map<std::string, std::string> projects;  // by project uuid
};

PartMemories read_export_memories(const std::optional<json>& part) {
  PartMemories kept;
  if (!part) return kept;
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
      if (!text.empty()) kept.projects[std::string(trim_unicode(it.key()))] = std::move(text);
    }
  }
  return kept;
}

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
      if (entry.error().message == kTooManyEntries) break;  // only the first entries are looked at
      return fail(std::string(kUnreadableEntry));
    }
    if (!*entry) break;
    if ((*entry)->folder) continue;
    const std::string name = ascii_lower(last_name_part((*entry)->name));
    if (name != "projects.json" && name != "memories.json") continue;
    if ((*entry)->size > kMaxExportPartBytes) return fail(name + " is too large");
    auto data = zip->entry_data(kMaxExportPartBytes);
    auto text = read_all(*data);
    if (!text) return fail(std::string(kUnreadableEntry));
    auto value = parse_part(*text);
    if (!value) return std::unexpected(value.error());
    (name == "projects.json" ? parts.projects : parts.memories) = std::move(*value);
  }
  return {};
}

Result<void> read_json_part(const fs::path& path, ExportParts& parts) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail("Cannot read the file");
  if (static_cast<std::uint64_t>(info.st_size) > kMaxExportPartBytes) return fail("The file is too large");
  auto source = FileSource::open(path, kMaxExportPartBytes);
  if (!source) return fail("Cannot read the file");
  auto text = read_all(*source);
  if (!text) return fail("Cannot read the file");
  auto value = parse_part(*text);
  if (!value) return std::unexpected(value.error());
  (ascii_lower(path.filename().string()).starts_with("memories") ? parts.memories : parts.projects) = std::move(*value);
  return {};
}

Result<bool> project_stored(store::WorkspaceStore& store, const std::string& id) {
  auto stored = store::read_entity(store, EntityKind::projects, id);
  if (!stored) return std::unexpected(stored.error());
  return stored->has_value();
}

json memory_note(std::string id, std::string text, std::string project_id, std::string_view scope,
                 std::uint64_t now) {
  return {{"id", std::move(id)},       {"text", std::move(text)}, {"projectId", std::move(project_id)},
          {"scope", scope},            {"generated", false},      {"sources", json::array()},
          {"importedFrom", "anthropic"}, {"createdAt", now}};
}

}  // namespace

Result<ExportParts> read_export_part(const fs::path& path) {
  ExportParts parts;
  const std::string extension = file_extension(path);
  if (extension == "zip") {
    if (auto read = read_zip_parts(path, parts); !read) return std::unexpected(read.error());
  } else if (extension == "json") {
    if (auto read = read_json_part(path, parts); !read) return std::unexpected(read.error());
  } else {
    return fail("Choose the export ZIP or its projects.json / memories.json");
  }
  return parts;
}

Result<json> preview_export_parts(store::WorkspaceStore& store, const fs::path& path) {
  auto parts = read_export_part(path);
  if (!parts) return std::unexpected(parts.error());
  const auto projects = read_export_projects(parts->projects);
  const auto memories = read_export_memories(parts->memories);
  if (projects.empty() && memories.shared.empty() && memories.projects.empty())
    return fail(
        "No projects.json or memories.json with content was found. ChatGPT exports have no project list; use "
        "\u201cChatGPT projects\u201d below for them.");
  json listed = json::array();
  for (const PartProject& p : projects) {
    auto stored = project_stored(store, claude_project_id(p.uuid));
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

Result<json> import_export_projects(store::WorkspaceStore& store, const ExportParts& parts) {
  const auto projects = read_export_projects(parts.projects);
  const auto memories = read_export_memories(parts.memories);
  const std::uint64_t now = store::unix_now_secs();
  std::uint64_t added = 0, documents = 0, notes = 0;
  for (const PartProject& p : projects) {
    const std::string id = claude_project_id(p.uuid);
    auto stored = store::read_entity(store, EntityKind::projects, id);
    if (!stored) return std::unexpected(stored.error());
    json record = stored->has_value() && (*stored)->is_object()
                      ? **stored
                      : json{{"id", id}, {"folder", ""}, {"icon", ""}, {"url", ""}};
    record["name"] = p.name;
    record["description"] = p.description;
    record["instructions"] = p.instructions;
    record["source"] = {{"provider", "anthropic"}, {"uuid", p.uuid}};
    if (auto written = store::write_entity(store, EntityKind::projects, record); !written)
      return std::unexpected(written.error());
    if (!stored->has_value()) ++added;
    std::size_t index = 0;
    for (const json& doc : p.docs) {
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
      json document = {{"id", uuid.empty() ? "claude-doc-" + id + "-" + std::to_string(index) : "claude-doc-" + uuid},
                       {"kind", "document"},
                       {"title", first_chars(filename, kMaxTitleChars)},
                       {"scope", "project"},
                       {"projectId", id},
                       {"bytes", content.size()},
                       {"chars", char_count(content)},
                       {"passages", std::move(passages)},
                       {"addedAt", now}};
      if (auto written = store::write_entity(store, EntityKind::attachments, document); !written)
        return std::unexpected(written.error());
      ++documents;
    }
    if (auto memory = memories.projects.find(p.uuid); memory != memories.projects.end()) {
      if (auto written = store::write_entity(store, EntityKind::memory,
                                             memory_note("claude-memory-" + p.uuid, memory->second, id, "project", now));
          !written)
        return std::unexpected(written.error());
      ++notes;
    }
  }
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
  auto parts = read_export_part(path);
  if (!parts) return std::unexpected(parts.error());
  if (!store::begin_immediate(store)) return fail("Cannot start the import");
  Result<json> result = fail("Cannot finish the import");
  try {
    result = import_export_projects(store, *parts);
  } catch (...) {
    (void)store::rollback_transaction(store);
    throw;
  }
  if (!(result ? store::commit_transaction(store) : store::rollback_transaction(store))) {
    if (result) (void)store::rollback_transaction(store);
    return fail("Cannot finish the import");
  }
  return result;
}

}  // namespace velmar::imports
