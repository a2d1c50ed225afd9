/*
 * Fills the table of functions through which the requests code reaches accounts, prompts, files,
 * the store and work folders. Some entries forward to another module, some are the local functions
 * that turn stored records and settings into paths or JSON, and the rest give fixed empty answers,
 * so that a caller gets a valid empty value instead of an unset function. The functions capture
 * nothing: store and paths come in with each call. Each call of default_neighbours() builds a new
 * table, so replacing an entry changes that copy alone.
 */
#include "providers/requests/neighbours.h"

#include <cstdlib>
#include <system_error>
#include <unistd.h>

#include "files/attachment_text.h"
#include "files/attachments.h"
#include "platform/system_open.h"
#include "providers/accounts/agent_command.h"
#include "providers/accounts/codex_setup.h"
#include "providers/prompts/run_instructions.h"
#include "providers/prompts/language.h"
#include "providers/prompts/steering.h"
#include "providers/requests/connection_context.h"
#include "providers/requests/json_fields.h"
#include "providers/requests/unicode_text.h"
#include "store/entities.h"
#include "store/work_slug.h"
#include "workfolders/folder_guard.h"

namespace velmar::requests {
namespace fs = std::filesystem;

namespace {

// Narrows the setup to marketplace names, plugins, and each tool server's name with its
// environment; the servers' other settings are not passed on.
CodexUserSetup read_user_codex_setup_default(const fs::path& codex_home) {
  accounts::UserCodexSetup read = accounts::read_user_codex_setup(codex_home);
  CodexUserSetup setup;
  for (const auto& [name, table] : read.marketplaces) setup.marketplaces.push_back(name);
  setup.plugins = read.plugins;
  for (const auto& [name, table] : read.mcp_servers) {
    CodexToolServer server{name, Json::object()};
    // A server without an env table is still listed, with an empty object.
    if (const toml::table* env = table["env"].as_table()) {
      for (const auto& [key, value] : *env) {
        // Only text values are taken over; an integer entry such as PORT = 8080 is left out.
        if (auto text = value.value<std::string>()) server.env[std::string(key.str())] = *text;
      }
    }
    setup.tool_servers.push_back(std::move(server));
  }
  return setup;
}

// Works on a copy, because choosing a branch means changing the current node, and the caller's
// conversation must stay as it is. Without a branch the conversation's own current node applies.
Json active_branch_messages_default(const Json& conversation, const std::optional<std::string>& branch) {
  Json view = conversation;
  if (branch && view.is_object()) {
    // Indexing a header of another type, such as a string, by key would throw, so it is replaced
    // by an object first.
    if (!view["header"].is_object()) view["header"] = Json::object();
    view["header"]["currentNode"] = *branch;
  }
  Json out = Json::array();
  for (const prompts::BranchMessage& message : prompts::active_branch_messages(view)) {
    out.push_back({{"role", message.role}, {"text", message.text}});
  }
  return out;
}

// The default downloads folder, or the `browser-downloads` setting when absolute.
fs::path browser_downloads_folder_default(store::WorkspaceStore& store) {
  if (auto record = store::read_entity(store, "settings", "browser-downloads"); record && *record) {
    // A relative path would depend on the process's current directory, so it is passed over. A
    // failed read or an absent record also falls through to the default.
    if (auto path = text_field(**record, "path"); path && fs::path(*path).is_absolute()) return *path;
  }
  auto home = platform::home_dir();
  // Without a known home the answer is /tmp/Downloads. The folder is not created here.
  return (home ? *home : fs::path("/tmp")) / "Downloads";
}

std::optional<fs::path> find_chrome_executable_default() {
  const char* path_env = std::getenv("PATH");
  std::string_view list = path_env ? path_env : "";
  // The names are the outer loop, so their order outranks the order of PATH: chromium in the last
  // directory wins over google-chrome in the first.
  for (std::string_view name : {"chromium", "google-chrome", "microsoft-edge", "brave-browser"}) {
    size_t start = 0;
    // For "/a:/b" the starts are 0 and 3, and the next one, 6, is past the size of 5 and ends the
    // loop. An unset PATH gives one empty entry, which is skipped.
    while (start <= list.size()) {
      size_t end = list.find(':', start);
      if (end == std::string_view::npos) end = list.size();
      std::string_view dir = list.substr(start, end - start);
      if (!dir.empty()) {
        fs::path candidate = fs::path(std::string(dir)) / std::string(name);
        std::error_code ec;
        // Both tests are needed: directories usually carry the execute permission too, and a
        // regular file need not be executable.
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
      }
      start = end + 1;
    }
  }
  return std::nullopt;
}

// Only works out the path and creates nothing. A project with the slug "web" gives
// files/projects/web under the store's root.
Result<Json> project_folder_source_default(store::WorkspaceStore& store, std::string_view project_id) {
  // Project files live in the project's own folder of the workspace; without
  // a project, in the shared folder.
  fs::path base = store.root() / "files";
  if (project_id.empty()) return Json{{"path", (base / "shared").string()}, {"source", "shared"}, {"projectId", nullptr}};
  auto project = store::read_entity(store, "projects", project_id);
  // A store error is passed on instead of being read as an absent project, which would lead to a
  // different folder.
  if (!project) return std::unexpected(project.error());
  std::string slug(project_id);
  if (*project) {
    // The saved slug becomes a path component: only a checked one is used.
    auto stored = store::project_work_slug(**project);
    if (!stored) return std::unexpected(stored.error());
    slug = *stored;
  }
  return Json{{"path", (base / "projects" / slug).string()}, {"source", "project"}, {"projectId", std::string(project_id)}};
}

// Unlike project_folder_source_default, this creates the folder, so the caller gets a path that
// exists. "general" serves requests without a project and ids that have no stored record.
Result<fs::path> resolve_project_work_folder_default(store::WorkspaceStore& store, std::string_view project_id,
                                                     const fs::path& root) {
  std::string slug = "general";
  if (!project_id.empty()) {
    auto project = store::read_entity(store, "projects", project_id);
    if (!project) return std::unexpected(project.error());
    if (*project) {
      auto stored = store::project_work_slug(**project);
      if (!stored) return std::unexpected(stored.error());
      slug = *stored;
    }
  }
  fs::path folder = root / "work" / slug;
  std::error_code ec;
  fs::create_directories(folder, ec);
  auto canonical = workfolders::canonical_path(folder.string());
  // Tests the error code and not the return value of create_directories, which is also false when
  // the folder already exists.
  if (ec || !canonical) return fail("The project's work folder is unavailable");
  return *canonical;
}

Result<fs::path> check_approved_work_folder_default(const Json& working_folder, const fs::path&) {
  std::string path = text_or_empty(working_folder, "path");
  auto canonical = workfolders::canonical_path(path);
  std::error_code ec;
  // Nothing is created here, unlike the project's work folder: an empty path, one that does not
  // resolve, or one that names a file ends in an error.
  if (path.empty() || !canonical || !fs::is_directory(*canonical, ec)) {
    return fail("The approved working folder is unavailable; no fallback directory was used");
  }
  return *canonical;
}

Result<Json> store_message_attachments_default(const fs::path& root, std::string_view conversation_id,
                                               const std::vector<fs::path>& paths) {
  Json entries = Json::array();
  // Returns before the attachment store is called, so a message without files gives an empty array
  // and cannot fail.
  if (paths.empty()) return entries;
  auto stored = files::store_message_attachments(root, conversation_id, paths);
  if (!stored) return std::unexpected(stored.error());
  for (const files::AttachmentEntry& entry : *stored) entries.push_back(files::to_json(entry));
  return entries;
}

// An explicit true or false in promotionKit decides alone. Only when it is absent or of another
// type are the agent's channels looked at.
bool request_uses_marketing_kit_default(store::WorkspaceStore& store, const Json& agent) {
  if (const Json* kit = field(agent, "promotionKit"); kit != nullptr && kit->is_boolean()) {
    if (!kit->get<bool>()) return false;
    return true;
  }
  for (const std::string& channel : string_items(value_or_null(agent, "publishChannels"))) {
    auto record = store::read_entity(store, "settings", "publish-channel:" + channel);
    // One channel with a stored record is enough; "blog" is looked up as "publish-channel:blog". A
    // failed read counts as not set up, since the bool result has no room for an error.
    if (record && *record) return true;
  }
  return false;
}

}  // namespace

// Passes the whole record through unchanged or gives none. Only the presence of a non-empty array
// is tested, not what its items are.
std::optional<Json> keep_if_allowed_list(const Json& record) {
  const Json* allowed = field(record, "allowed");
  if (allowed == nullptr || !allowed->is_array() || allowed->empty()) return std::nullopt;
  return record;
}

// The signatures of the entries are the contract here: a replacement must keep the same parameters
// and the same way of saying "nothing".
RequestNeighbours default_neighbours() {
  RequestNeighbours n;
  n.home_dir = [] { return platform::home_dir(); };
  // JSON null inside a successful result means that there is no identity, which callers can tell
  // apart from an error.
  n.read_verified_identity = [](store::WorkspaceStore&, const Json&) -> Result<Json> { return Json(nullptr); };
  n.read_capped_text_file = [](const fs::path& path) { return accounts::read_capped_text_file(path); };
  n.summarize_process_error = [](std::string_view text) { return accounts::summarize_process_error(text); };
  n.read_user_codex_setup = read_user_codex_setup_default;

  n.send_steering_message = [](const std::string& id, std::string_view text) {
    return prompts::send_steering_message(id, text);
  };
  n.list_run_changed_files = [](const fs::path& root, const Json& task) {
    return prompts::list_run_changed_files(root, task);
  };
  n.build_continuation_prompt = [](const Json& earlier, const std::vector<prompts::ChangedFile>& files) {
    // The entry takes no reason, so every continuation built through it is a hand-off.
    return prompts::build_continuation_prompt(earlier, files, prompts::ContinuationReason::hand_off);
  };
  n.build_run_instructions = [](const std::optional<Json>& agent, const Json& task) -> Result<Json> {
    // The two arguments swap places on the way: the entry takes the agent first, the prompt
    // builder the task first.
    return prompts::build_run_instructions(task, agent);
  };
  n.active_branch_messages = active_branch_messages_default;

  // Empty text with a count of 0, reported as success.
  n.imported_history_passages = [](store::WorkspaceStore&, std::string_view, std::string_view)
      -> Result<std::pair<std::string, int64_t>> { return std::pair<std::string, int64_t>{"", 0}; };
  n.collect_native_skill_bindings = [](store::WorkspaceStore&, const Json&, std::string_view, std::string_view)
      -> Result<Json> { return Json::array(); };
  n.native_skills_prompt_section = [](const Json&, std::string_view) { return std::string(); };
  n.builtin_skills_prompt_section = [](const Json&) { return std::string(); };

  // An empty optional inside a successful result: no summary exists, and nothing went wrong.
  n.conversation_summary_note = [](store::WorkspaceStore&, std::string_view)
      -> Result<std::optional<std::string>> { return std::optional<std::string>(); };

  n.reviewed_instructions_for_run = [](store::WorkspaceStore&, const Json&, std::string_view, std::string_view)
      -> Result<ContextBlock> { return ContextBlock{}; };
  n.find_chrome_executable = find_chrome_executable_default;
  n.browser_downloads_folder = browser_downloads_folder_default;

  n.project_folder_source = project_folder_source_default;
  n.resolve_project_work_folder = resolve_project_work_folder_default;
  n.check_approved_work_folder = check_approved_work_folder_default;
  n.store_message_attachments = store_message_attachments_default;
  n.load_image_as_jpeg = [](const fs::path& path) { return files::load_image_as_jpeg(path); };

  n.collect_connection_context = collect_connection_context_block;
  n.build_memory_context = [](store::WorkspaceStore&, std::string_view, std::string_view) { return std::string(); };
  n.build_business_context = [](store::WorkspaceStore&) { return std::string(); };

  // Succeeds without touching the Json that it receives by reference, so the caller's value stays
  // as it was.
  n.build_managed_media_scope = [](store::WorkspaceStore&, std::string_view, const Json&, Json&) -> Result<void> {
    return {};
  };
  n.request_uses_marketing_kit = request_uses_marketing_kit_default;
  // An object and not null, so that member lookups on it work and find nothing.
  n.builtin_marketing_skill_pack = [] { return Json::object(); };
  n.import_chat_media_to_library = [](std::string_view, std::string_view, const std::vector<fs::path>&)
      -> Result<Json> { return Json::array(); };
  n.describe_publish_channels_for_agent = [](store::WorkspaceStore&, const Json&) -> Result<std::string> {
    return std::string();
  };
  return n;
}

}  // namespace velmar::requests
