/*
 * Turns stored skill packages into a folder on disk for one run, and serves their reference files
 * through a single tool. Staging checks the digests, writes each file into two skill trees and
 * gathers the reference texts in an index saved as resources.json. The reader later loads that
 * file into memory and answers from it by exact key, so a requested path is never opened as a
 * file. StagedSkillWorkspace owns the folder from its creation on, which is how a staging that
 * fails halfway gets cleaned up.
 */
#include "tools/reviewed_skills.h"

#include <fstream>
#include <map>
#include <sstream>

#include "base/text.h"
#include "store/fingerprint.h"
#include "store/workspace_store.h"
#include "tools/skill_packages.h"

namespace velmar::tools {
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kPluginJson =
    R"({"name":"velmar-reviewed","version":"1.0.0","description":"Explicitly reviewed Velmar skills"})";
// One answer for every failed lookup, whether the path is malformed, unlisted or has no text.
constexpr std::string_view kUnavailable = "Unavailable: choose an exact reviewed resource path";

// The stream is closed before its state is tested, so that a write error that shows up only when
// the buffer is flushed still counts as a failure.
bool write_whole(const fs::path& target, std::string_view bytes) {
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

std::string text_or_empty(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The name, the file list and the package digest are checked before anything is written. The files
// are then checked and written one by one, so a fault in a later file leaves the earlier ones on
// disk until the caller's workspace is released.
Result<void> stage_package(const fs::path& workspace, const Json& package, std::map<std::string, std::string>& index) {
  auto name_it = package.is_object() ? package.find("name") : package.end();
  if (!package.is_object() || name_it == package.end() || !name_it->is_string()) return fail("Invalid native skill");
  std::string name = name_it->get<std::string>();
  // The name becomes a single folder level, hence no "/" even where the path check would allow
  // one.
  if (!is_reviewed_relative_path(name) || name.find('/') != std::string::npos) return fail("Invalid skill name");
  auto files = package.find("files");
  if (files == package.end() || !files->is_array()) return fail("Missing native package");
  VELMAR_TRY(digest, skill_files_digest(*files));
  if (*digest != text_or_empty(package, "digest")) return fail("Native package integrity check failed");
  for (const Json& file : *files) {
    auto path = file.is_object() ? file.find("path") : file.end();
    if (!file.is_object() || path == file.end() || !path->is_string()) return fail("Invalid native file");
    const std::string& relative = path->get_ref<const std::string&>();
    if (!is_reviewed_relative_path(relative)) return fail("Invalid native file path");
    auto content = file.find("content");
    if (content == file.end() || !content->is_string()) return fail("Invalid native content");
    const std::string& text = content->get_ref<const std::string&>();
    // A missing or non-text digest reads as an empty string, which can't equal a hex digest, so
    // such a file is refused.
    if (store::sha256_hex(text) != text_or_empty(file, "digest")) return fail("Native file integrity check failed");
    // For the skill "pdf" and the file "ref/a.md" this writes .agents/skills/pdf/ref/a.md and
    // plugin/skills/pdf/ref/a.md; the index key below is "pdf/ref/a.md".
    for (const char* tree : {".agents/skills", "plugin/skills"}) {
      fs::path target = workspace / tree / name / relative;
      std::error_code ec;
      fs::create_directories(target.parent_path(), ec);
      if (ec || !write_whole(target, text)) return fail("Cannot stage skill");
    }
    // Only the top-level SKILL.md is left out of the index; "sub/SKILL.md" would be listed. A path
    // that appears twice keeps its last text.
    if (relative != "SKILL.md") index[name + "/" + relative] = text;
  }
  return {};
}

}  // namespace

StagedSkillWorkspace::StagedSkillWorkspace(StagedSkillWorkspace&& other) noexcept
    : folder_(std::move(other.folder_)), base_(std::move(other.base_)) {
  // A moved-from path has no guaranteed value. Clearing it makes the other object's destructor do
  // nothing, so the folder keeps one owner.
  other.folder_.clear();
}

void StagedSkillWorkspace::release() {
  if (folder_.empty()) return;
  // The member is emptied first, so the destructor does nothing after an explicit release.
  fs::path folder = std::exchange(folder_, {});
  std::error_code ec;
  if (folder.parent_path() != base_) return;
  // Both stored paths were canonical at staging. If the folder now resolves elsewhere or can't be
  // resolved, it is left in place. The error_code forms keep file system errors from throwing out
  // of the destructor.
  fs::path real = fs::canonical(folder, ec);
  if (ec || real != folder || fs::is_symlink(fs::symlink_status(folder, ec))) return;
  fs::remove_all(folder, ec);
}

Result<StagedSkillWorkspace> stage_reviewed_skill_plugin(const fs::path& base, const Json& packages) {
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) return fail("Cannot create native skill workspace");
  fs::path canonical_base = fs::canonical(base, ec);
  if (ec) return fail("Cannot resolve native skill workspace");
  fs::path folder = canonical_base / store::new_uuid();
  // create_directory returns false without an error when the folder already exists, so both are
  // tested: an existing folder is never taken over.
  if (!fs::create_directory(folder, ec) || ec) return fail("Cannot create native skill workspace");
  // From here on every early return destroys `workspace` and so removes the folder.
  StagedSkillWorkspace workspace(folder, canonical_base);
  std::map<std::string, std::string> index;
  // Anything but an array counts as no packages: the plugin file and an empty resources.json are
  // still written.
  if (packages.is_array()) {
    for (const Json& package : packages) {
      VELMAR_TRY_VOID(stage_package(folder, package, index));
    }
  }
  fs::create_directories(folder / "plugin" / ".claude-plugin", ec);
  if (ec || !write_whole(folder / "plugin" / ".claude-plugin" / "plugin.json", kPluginJson)) {
    return fail("Cannot stage skill plugin");
  }
  Json resources = Json::object();
  for (auto& [key, text] : index) resources[key] = std::move(text);
  if (!write_whole(folder / "resources.json", resources.dump())) return fail("Cannot stage references");
  // The type can't be copied, so this moves it into the Result; the emptied local object then
  // removes nothing.
  return workspace;
}

McpServerSpec reviewed_skill_reader_spec(Json index) {
  McpServerSpec spec;
  spec.name = "velmar-reviewed-skill-reader";
  spec.version = "1.0.0";
  spec.unknown_method_text = "Unsupported method";
  spec.tools = [] {
    McpToolDefinition tool;
    tool.name = "read_reference";
    tool.description = "Read a reviewed native skill resource by its exact listed path. No filesystem access or execution.";
    tool.input_schema = {{"type", "object"},
                         {"properties", {{"path", {{"type", "string"}}}}},
                         {"required", {"path"}},
                         {"additionalProperties", false}};
    tool.annotations = read_only_annotations();
    return std::vector<McpToolDefinition>{tool};
  };
  spec.call = [index = std::move(index)](const std::string& name, const Json& arguments) -> std::optional<McpToolResult> {
    if (name != "read_reference") return std::nullopt;
    std::string path = arguments.is_object() ? text_or_empty(arguments, "path") : std::string();
    // The path is only a key into the index. When the index isn't an object, every request ends in
    // the unavailable answer.
    if (index.is_object() && is_reviewed_relative_path(path)) {
      auto it = index.find(path);
      if (it != index.end() && it->is_string()) return McpToolResult::text(it->get<std::string>(), false);
    }
    return McpToolResult::text(std::string(kUnavailable), true);
  };
  return spec;
}

Result<void> run_reviewed_skill_reader_mcp(const fs::path& workspace, int in_fd, int out_fd) {
  std::ifstream in(workspace / "resources.json", std::ios::binary);
  if (!in) return fail("Missing reviewed resources");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad() || !is_valid_utf8(bytes.str())) return fail("Missing reviewed resources");
  // With exceptions turned off, bad JSON, an empty file included, gives a discarded value instead
  // of throwing. Valid JSON that isn't an object passes here and is dealt with by the reader's own
  // check.
  Json index = Json::parse(bytes.str(), nullptr, false);
  if (index.is_discarded()) return fail("Invalid reviewed resources");
  return run_mcp_server(reviewed_skill_reader_spec(std::move(index)), McpLoopLimits{65'537, 65'536}, in_fd, out_fd);
}

}  // namespace velmar::tools
