/*
 * Fills the table of functions through which request preparation reaches the other subsystems.
 * Members whose owner has a fitting signature are bound directly; others get a small lambda that
 * adapts arguments or results. None of the bound functions is called for a request here; only the
 * marketing pack is built and registered, once per process.
 */
#include "requests/neighbours.h"

#include <cstdlib>
#include <system_error>
#include <unistd.h>

#include "browser/agent_chrome.h"
#include "browser/downloads.h"
#include "files/attachment_text.h"
#include "localtools/environment.h"
#include "media/library.h"
#include "media/marketing_pack.h"
#include "media/scope.h"
#include "organiser/business.h"
#include "organiser/shared_memory.h"
#include "organiser/todos.h"
#include "platform/process.h"
#include "prompts/run_instructions.h"
#include "platform/system_open.h"
#include "requests/connection_context.h"
#include "requests/json_fields.h"
#include "requests/unicode_text.h"
#include "store/entities.h"
#include "tools/history_passages.h"
#include "tools/skill_packages.h"

namespace velmar::requests {
namespace fs = std::filesystem;

// A missing, non-array or empty allowed list gives no record at all, so a caller holding a value
// can rely on at least one entry.
std::optional<Json> keep_if_allowed_list(const Json& record) {
  const Json* allowed = field(record, "allowed");
  if (allowed == nullptr || !allowed->is_array() || allowed->empty()) return std::nullopt;
  return record;
}

RequestNeighbours default_neighbours() {
  RequestNeighbours n;
  // The instruction builder names the pack that task creation stores.
  static const bool pack_registered = [] {
    // The static's initialiser runs once per process, even with threads calling at the same time,
    // so further calls do not register the pack again.
    const Json pack = media::builtin_marketing_skill_pack();
    prompts::register_marketing_skill_pack({text_or_empty(pack, "id"), text_or_empty(pack, "version"),
                                            text_or_empty(pack, "digest"), std::string(media::marketing_skill_text())});
    return true;
  }();
  (void)pack_registered;

  n.imported_history_passages = tools::imported_history_passages;
  n.collect_native_skill_bindings = tools::collect_native_skill_bindings;
  n.native_skills_prompt_section = tools::native_skills_prompt_section;

  n.reviewed_instructions_for_run = [](store::WorkspaceStore& store, const Json& account, std::string_view agent_id,
                                       std::string_view project_id) -> Result<ContextBlock> {
    VELMAR_TRY(joined, localtools::reviewed_instructions_for_run(store, account, agent_id, project_id));
    // The owner's bindings become the block's, which gives this member the same result type as the
    // connection context.
    return ContextBlock{std::move(joined->text), std::move(joined->bindings)};
  };
  n.find_chrome_executable = browser::find_chrome_executable;
  n.browser_downloads_folder = [](store::WorkspaceStore& store) { return browser::browser_downloads_folder(store); };

  n.load_image_as_jpeg = [](const fs::path& path) { return files::load_image_as_jpeg(path); };

  n.collect_connection_context = collect_connection_context_block;
  n.build_memory_context = organiser::build_memory_context;
  n.build_business_context = organiser::build_business_context;
  n.open_todos_for_agent = [](store::WorkspaceStore& store, std::string_view agent_id) -> Result<std::string> {
    VELMAR_TRY(list, organiser::list_todos_for_agent(store, agent_id));
    // A failed listing has already ended the call, so the text is rendered from a complete list.
    return organiser::render_open_todos_for_prompt(*list);
  };

  n.build_managed_media_scope = media::build_managed_media_scope;
  n.request_uses_marketing_kit = media::request_uses_marketing_kit;
  n.builtin_marketing_skill_pack = media::builtin_marketing_skill_pack;
  n.import_chat_media_to_library = [](const fs::path& root, const store::WorkspaceStoreHandle& store,
                                      std::string_view project_id, std::string_view run_id,
                                      const std::vector<fs::path>& paths) -> Result<Json> {
    // The services are assembled for each call from the given root and store, with the third
    // member left null.
    return media::import_chat_media_to_library(health::WorkspaceServices{root, store, nullptr}, project_id, run_id,
                                               paths);
  };
  // conversation_summary_note is still unset here. Calling an empty std::function throws
  // std::bad_function_call, so test it before use.
  return n;
}

}  // namespace velmar::requests
