/*
 * Works out which media a marketing run may use, writes that into its task record, and later tests
 * single copies against the record. Building starts with the kit decision, then gathers copies
 * from earlier runs of the same conversation, then the project list, and last the library copies
 * and cloud folders of those projects. The later check reads the frozen lists but asks for the
 * project's media switch again on every call. Read errors mostly stop the building, while in the
 * check a failed switch read counts as off.
 */
#include "media/scope.h"

#include <algorithm>

#include "base/json_members.h"
#include "media/library.h"
#include "store/entities.h"

namespace velmar::media {
namespace {

constexpr size_t kMaxChatAssets = 100;

// A missing list or one that is no array holds nothing. The comparison is by JSON value, so the
// number 7 does not match the text "7".
bool holds(const Json* items, const Json& value) {
  return items != nullptr && items->is_array() && std::find(items->begin(), items->end(), value) != items->end();
}

// Either sign is enough: the kind, or the family prefix of the id.
bool is_publish_channel(const Json& record) {
  const std::string* id = json_string(record, "id");
  return json_text(record, "kind") == "publish-channel" || (id != nullptr && id->starts_with("publish-channel:"));
}

bool is_promotion_account(const Json& record) {
  const std::string* id = json_string(record, "id");
  return json_text(record, "kind") == "promotion-account" || (id != nullptr && id->starts_with("promotion-account:"));
}

// A channel named by an agent's `publishChannels` item: the record's own id,
// or the id the item leaves its family prefix out of.
const Json* find_channel(const std::vector<Json>& channels, const Json& item) {
  // The pointer returned leads into `channels`, so it is good only while that vector is left
  // unchanged. The item "shop" finds the record "publish-channel:shop", as does the full id.
  for (const Json& channel : channels) {
    const Json& id = json_member_or_null(channel, "id");
    if (id == item || (item.is_string() && id == "publish-channel:" + item.get<std::string>())) return &channel;
  }
  return nullptr;
}

constexpr std::string_view kClosedStatuses[] = {"preparing-attachments", "rejected", "cancelled", "waiting-approval",
                                                "failed"};

bool earlier_media_run(const Json& other, const Json& task, const std::string& conversation,
                       std::string_view agent_project) {
  // Only the listed statuses shut a run out; a missing or non-text status goes on to the tests
  // below.
  const Json& status = json_member_or_null(other, "status");
  if (status.is_string() &&
      std::find(std::begin(kClosedStatuses), std::end(kClosedStatuses), status.get<std::string>()) !=
          std::end(kClosedStatuses)) {
    return false;
  }
  // The run must be a different one of the same conversation, agent and project. The json_string
  // tests demand a stored text, so an absent member cannot pass as an equal one.
  return json_member_or_null(other, "id") != json_member_or_null(task, "id") &&
         json_text(other, "conversationId") == conversation && json_string(other, "conversationId") != nullptr &&
         json_member_or_null(other, "agentId") == json_member_or_null(task, "agentId") &&
         json_string(other, "projectId") != nullptr && json_text(other, "projectId") == agent_project &&
         json_true(other, "mediaPreparation");
}

// Only these six members are copied from the account record into the task; the rest of the record
// stays behind. An absent one becomes null, so the entries all have the same keys.
Json source_object(const Json& account) {
  Json source = Json::object();
  for (const char* key : {"id", "revision", "service", "name", "rootId", "driveId"})
    source[key] = json_member_or_null(account, key);
  return source;
}

}  // namespace

bool request_uses_marketing_kit(store::WorkspaceStore& store, const Json& request) {
  // An explicit choice wins in both directions: false gives no kit even when channels are listed.
  if (auto kit = json_bool(request, "promotionKit")) return *kit;
  const Json* wanted = json_member(request, "publishChannels");
  if (wanted == nullptr || !wanted->is_array() || wanted->empty()) return false;
  auto settings = store::list_entities(store, store::EntityKind::settings);
  if (!settings) return false;
  std::vector<Json> channels;
  for (Json& record : *settings)
    if (is_publish_channel(record)) channels.push_back(std::move(record));
  for (const Json& item : *wanted) {
    const Json* channel = find_channel(channels, item);
    // A channel that cannot be found, or has no platform text, counts as not being e-mail. Two
    // mail channels give false; adding one unknown id gives true.
    if (channel == nullptr) return true;
    const std::string* platform = json_string(*channel, "platform");
    if (platform == nullptr || (*platform != "email" && *platform != "gmail" && *platform != "outlook")) return true;
  }
  return false;
}

Result<void> build_managed_media_scope(store::WorkspaceStore& store, std::string_view agent_project,
                                       const Json& request, Json& task) {
  // Without a project or the kit this is a success that leaves the task untouched. An error
  // further down leaves the members written so far, so the scope is complete only when the call
  // succeeds.
  if (agent_project.empty() || !request_uses_marketing_kit(store, request)) return {};
  task["mediaAgent"] = true;

  const std::string conversation = json_text(task, "conversationId");
  if (!conversation.empty()) {
    VELMAR_TRY(tasks, store::list_entities(store, store::EntityKind::tasks));
    std::vector<Json> runs;
    for (const Json& other : *tasks)
      if (earlier_media_run(other, task, conversation, agent_project)) runs.push_back(json_member_or_null(other, "id"));
    VELMAR_TRY(assets, list_project_media_assets(store, agent_project));
    Json chat = Json::array();
    for (const Json& asset : *assets) {
      // The cap keeps the first matches in list order and drops the rest without an error.
      if (chat.size() >= kMaxChatAssets) break;
      if (json_true(asset, "chatMedia") &&
          std::find(runs.begin(), runs.end(), json_member_or_null(asset, "runId")) != runs.end()) {
        chat.push_back(json_member_or_null(asset, "id"));
      }
    }
    if (!chat.empty()) {
      task["mediaChatAssets"] = std::move(chat);
      // Set even when the library below grants nothing. earlier_media_run asks for this flag, so
      // it also lets later runs of the conversation pick up this run's chat copies.
      task["mediaPreparation"] = true;
    }
  }

  std::vector<std::string> projects = {std::string(agent_project)};
  if (const Json* more = json_member(request, "projects"); more != nullptr && more->is_array()) {
    for (const Json& item : *more) {
      // Non-text items, repeats and ids without a project record are skipped; a failed read ends
      // the building.
      if (!item.is_string()) continue;
      const std::string& id = item.get_ref<const std::string&>();
      if (std::find(projects.begin(), projects.end(), id) != projects.end()) continue;
      VELMAR_TRY(record, store::read_entity(store, store::EntityKind::projects, id));
      if (*record) projects.push_back(id);
    }
  }
  task["mediaProjects"] = projects;
  Json names = Json::array();
  for (const std::string& id : projects) {
    // The name is for display only, so a failed read or missing name falls back to the id and does
    // not stop the building.
    std::string name = id;
    if (auto record = store::read_entity(store, store::EntityKind::projects, id); record && *record)
      if (const std::string* text = json_string(**record, "name")) name = *text;
    names.push_back({{"id", id}, {"name", name}});
  }
  task["mediaProjectNames"] = std::move(names);

  Json assets = Json::array();
  Json sources = Json::array();
  for (const std::string& id : projects) {
    VELMAR_TRY(enabled, read_project_media_setting(store, id));
    // A project switched off adds no copies or sources here, yet it stays in `mediaProjects`.
    if (!*enabled) continue;
    VELMAR_TRY(copies, list_project_media_assets(store, id));
    for (const Json& copy : *copies) assets.push_back(json_member_or_null(copy, "id"));
    VELMAR_TRY(settings, store::list_entities(store, store::EntityKind::settings));
    for (const Json& record : *settings) {
      const std::string service = json_text(record, "service");
      // An account becomes a source only if it belongs to this project, is authorized, is one of
      // the three storage services and has a root folder set.
      if (is_promotion_account(record) && json_string(record, "projectId") != nullptr &&
          json_text(record, "projectId") == id && json_text(record, "status") == "authorized" &&
          (service == "drive" || service == "onedrive" || service == "dropbox") && !json_text(record, "rootId").empty()) {
        sources.push_back(source_object(record));
      }
    }
  }
  VELMAR_TRY(own_enabled, read_project_media_setting(store, agent_project));
  // The agent's own project being switched on is enough, even with both lists empty. With it off,
  // the library is still granted if another project added a copy or source.
  if (*own_enabled || !assets.empty() || !sources.empty()) {
    task["mediaPreparation"] = true;
    task["mediaLibraryGranted"] = true;
    task["mediaAssets"] = std::move(assets);
    task["mediaSources"] = std::move(sources);
  }
  return {};
}

Result<bool> read_project_media_setting(store::WorkspaceStore& store, std::string_view project_id) {
  VELMAR_TRY(record, store::read_entity(store, store::EntityKind::settings,
                                        std::string(kMediaSettingPrefix) + std::string(project_id)));
  if (!*record) return true;
  return json_bool(**record, "enabled").value_or(true);
}

// Here an error and a stored false look the same; callers that must tell them apart use
// read_project_media_setting.
bool project_media_enabled(store::WorkspaceStore& store, std::string_view project_id) {
  auto enabled = read_project_media_setting(store, project_id);
  return enabled && *enabled;
}

std::vector<std::string> media_projects_of_request(const Json& task) {
  std::vector<std::string> projects;
  if (const Json* listed = json_member(task, "mediaProjects"); listed != nullptr && listed->is_array())
    for (const Json& item : *listed)
      if (item.is_string()) projects.push_back(item.get<std::string>());
  // A task without a `mediaProjects` list still yields its own project.
  const std::string own = json_text(task, "projectId");
  if (!own.empty() && std::find(projects.begin(), projects.end(), own) == projects.end())
    projects.insert(projects.begin(), own);
  return projects;
}

bool is_media_asset_granted(store::WorkspaceStore& store, const Json& task, const Json& asset) {
  const std::string project = json_text(asset, "projectId");
  const bool enabled = project_media_enabled(store, project);
  if (json_text(asset, "kind") != kAssetKind) return false;
  const auto projects = media_projects_of_request(task);
  if (json_string(asset, "projectId") == nullptr ||
      std::find(projects.begin(), projects.end(), project) == projects.end()) {
    return false;
  }
  // A copy made by this very run cannot be in lists frozen before the run began, so its run id is
  // what admits it. With the project switched off, only its chat copies pass.
  const Json& run = json_member_or_null(asset, "runId");
  const Json& task_id = json_member_or_null(task, "id");
  // A copy without a run and a task without an id are never "own" results.
  if (!run.is_null() && run == task_id) return enabled || json_true(asset, "chatMedia");
  const Json& id = json_member_or_null(asset, "id");
  // The order matters: chat copies are accepted before the switch is tested, library copies after
  // it. If the project is switched off during the run, an id in `mediaChatAssets` still passes and
  // one found only in `mediaAssets` is refused.
  if (holds(json_member(task, "mediaChatAssets"), id)) return true;
  if (!enabled) return false;
  return holds(json_member(task, "mediaAssets"), id);
}

}  // namespace velmar::media
