/*
 * Answers the requests of the window's Media screen. promotion_media_action picks a branch by the
 * action's name and hands the work to a helper here or to the library, job, audit and picture
 * functions. Store records are read and written under the workspace lock, which each branch or
 * helper takes for itself, while helpers that receive a store rely on their caller holding it.
 * Dialogs run with no lock of this code held, and the thumbnail, play, show and export paths copy
 * the record out and release the lock before they touch the file. Failures come back as messages,
 * and a cancelled dialog is an ordinary empty or null answer.
 */
#include "media/window_actions.h"

#include <algorithm>

#include "base/base64.h"
#include "base/json_members.h"
#include "files/reader_module.h"
#include "media/audit.h"
#include "media/engine_install.h"
#include "media/jobs.h"
#include "media/library.h"
#include "media/picture_window_actions.h"
#include "media/scope.h"
#include "store/entities.h"

namespace velmar::media {
namespace {

// Counts the starting copy too, so at most 12 further ids are looked up in one walk of the
// sources.
constexpr size_t kMaxRevisionSeen = 13;
constexpr size_t kMaxAttached = 4;

std::string text_of(const Json& payload, const char* key) { return json_text(payload, key); }

// A record of another kind gets the same answer as a missing one, so an id of a job or a post
// cannot pass for media.
Result<Json> read_asset(store::WorkspaceStore& store, const std::string& id) {
  VELMAR_TRY(record, store::read_entity(store, store::EntityKind::attachments, id));
  if (!*record || json_text(**record, "kind") != kAssetKind) return fail("Media not found");
  return std::move(**record);
}

// The lock ends with this call, so a caller that goes on to the store must lock again. It suits
// actions that open a dialog or run a long import afterwards.
Result<void> check_project(const health::WorkspaceServices& services, const std::string& project) {
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  return check_existing_project(guard->store(), project);
}

Result<Json> list_library(const health::WorkspaceServices& services, const std::string& project) {
  VELMAR_TRY_VOID(check_project(services, project));
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  VELMAR_TRY(records, store::list_entities(guard->store(), store::EntityKind::attachments));
  // These pointers lead into records, which must stay alive and unchanged until the loop over the
  // assets is done.
  std::vector<const Json*> jobs;
  for (const Json& record : *records)
    if (json_text(record, "kind") == kJobKind && json_string(record, "projectId") != nullptr &&
        json_text(record, "projectId") == project)
      jobs.push_back(&record);
  VELMAR_TRY(assets, list_project_media_assets(guard->store(), project));
  Json out = Json::array();
  for (Json& asset : *assets) {
    const Json& id = json_member_or_null(asset, "id");
    const Json* made_by = nullptr;
    // The link is found from the job's side, by looking for the asset's id among the outputs; the
    // first job that lists it wins.
    for (const Json* job : jobs) {
      const Json& outputs = json_member_or_null(*job, "outputs");
      if (outputs.is_array() && std::any_of(outputs.begin(), outputs.end(),
                                            [&](const Json& o) { return json_member_or_null(o, "id") == id; })) {
        made_by = job;
        break;
      }
    }
    // A job that lists the asset overrides the mediaJobId stored on it. An asset that names a job
    // but is listed by none is marked not ready, and one with no job at all gets no outputReady
    // key, which keeps plain imports apart from unfinished outputs.
    if (made_by != nullptr) {
      asset["mediaJobId"] = json_member_or_null(*made_by, "id");
      asset["outputReady"] = json_text(*made_by, "status") == "ready";
    } else if (json_string(asset, "mediaJobId") != nullptr) {
      asset["outputReady"] = false;
    }
    out.push_back(std::move(asset));
  }
  return out;
}

// Works in two passes: first the ids of the run's ready jobs, then the project's assets that carry
// both the run's id and one of those job ids. An output of a job that is still working or has
// failed is therefore left out.
Result<Json> run_outputs(store::WorkspaceStore& store, const Json& payload) {
  const std::string* run = json_string(payload, "runId");
  if (run == nullptr) return fail("Choose a media run");
  VELMAR_TRY(task, store::read_entity(store, store::EntityKind::tasks, *run));
  if (!*task) return fail("Media run is unavailable");
  VELMAR_TRY(records, store::list_entities(store, store::EntityKind::attachments));
  std::vector<Json> ready;
  for (const Json& record : *records)
    if (json_text(record, "kind") == kJobKind && json_string(record, "runId") != nullptr &&
        json_text(record, "runId") == *run && json_text(record, "status") == "ready")
      ready.push_back(json_member_or_null(record, "id"));
  VELMAR_TRY(assets, list_project_media_assets(store, json_text(**task, "projectId")));
  Json out = Json::array();
  for (Json& asset : *assets) {
    // Tested before each addition, so the answer stops at exactly kMaxRunOutputs and keeps the
    // order of the asset list.
    if (out.size() >= kMaxRunOutputs) break;
    if (json_string(asset, "runId") != nullptr && json_text(asset, "runId") == *run &&
        std::find(ready.begin(), ready.end(), json_member_or_null(asset, "mediaJobId")) != ready.end())
      out.push_back(std::move(asset));
  }
  return out;
}

Result<Json> cancel_job(const health::WorkspaceServices& services, const std::string& id) {
  {
    // The inner block ends the lock before the live flag is set. If the record cannot be written,
    // the function returns here and the running job's flag stays untouched.
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY(record, store::read_entity(guard->store(), store::EntityKind::attachments, id));
    if (!*record || json_text(**record, "kind") != kJobKind) return fail(std::string(kJobNotFound));
    (**record)["cancelRequested"] = true;
    VELMAR_TRY_VOID(store::write_entity(guard->store(), store::EntityKind::attachments, **record));
  }
  // The record first: a worker of another window life sees the request there.
  if (auto flag = media_job_registry().find(id)) flag->store(true);
  return Json(true);
}

// The post changes as a whole or not at all: its one write comes after every id has been checked
// and its path resolved. The new list replaces the old one, so an empty array removes all media
// from the post.
Result<Json> attach(const health::WorkspaceServices& services, const Json& payload) {
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  store::WorkspaceStore& store = guard->store();
  VELMAR_TRY(post, store::read_entity(store, store::EntityKind::attachments, text_of(payload, "postId")));
  // A missing post gives an empty status here, so the record is not dereferenced before the test
  // below refuses it.
  const std::string status = *post ? json_text(**post, "status") : "";
  if (!*post || json_text(**post, "kind") != "post" || (status != "draft" && status != "failed" && status != "rejected"))
    return fail("Only unapproved posts can change media");
  VELMAR_TRY(task, store::read_entity(store, store::EntityKind::tasks, json_text(**post, "taskId")));
  if (!*task) return fail("Post project is unavailable");
  const Json& ids = json_member_or_null(payload, "assetIds");
  if (!ids.is_array()) return fail("Media must belong to this post's project");
  if (ids.size() > kMaxAttached) return fail("Choose at most four files");
  Json paths = Json::array();
  for (const Json& id : ids) {
    // An id that is not text is looked up as an empty string. Whatever the reason an asset cannot
    // be read, the answer is the same as for one of another project.
    auto asset = read_asset(store, id.is_string() ? id.get<std::string>() : std::string());
    if (!asset || json_member_or_null(*asset, "projectId") != json_member_or_null(**task, "projectId"))
      return fail("Media must belong to this post's project");
    VELMAR_TRY(path, resolve_media_asset_path(services.root, *asset));
    paths.push_back(path->string());
  }
  (**post)["media"] = std::move(paths);
  (**post)["mediaDigest"] = nullptr;
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::attachments, **post));
  return std::move(**post);
}

// Returns the name and path of a media copy, followed by those of the media it was made from. The
// agent has to be fit for promotion and assigned to the copy's project before any path is given
// out.
Result<Json> revision_sources(const health::WorkspaceServices& services, const Json& payload) {
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  store::WorkspaceStore& store = guard->store();
  VELMAR_TRY(copy, read_asset(store, text_of(payload, "id")));
  VELMAR_TRY(agent, store::read_entity(store, store::EntityKind::agents, text_of(payload, "agentId")));
  if (!*agent) return fail("Choose a promotion agent");
  const auto kit = json_bool(**agent, "promotionKit");
  const Json& channels = json_member_or_null(**agent, "publishChannels");
  // promotionKit set to true is enough and set to false refuses even an agent with channels. When
  // it is neither, a non-empty publishChannels list decides.
  if (!(kit == true || (kit != false && channels.is_array() && !channels.empty())))
    return fail("Choose a promotion agent");
  const Json& projects = json_member_or_null(**agent, "projects");
  // This refers into copy, so copy must not be moved from or changed while the walk below still
  // compares projects.
  const Json& project = json_member_or_null(*copy, "projectId");
  if (!projects.is_array() || std::find(projects.begin(), projects.end(), project) == projects.end())
    return fail("Choose an agent assigned to this media's project");
  auto entry = [&](const Json& asset) -> Result<Json> {
    VELMAR_TRY(path, resolve_media_asset_path(services.root, asset));
    return Json{{"name", json_member_or_null(asset, "name")}, {"path", path->string()}};
  };
  Json out = Json::array();
  VELMAR_TRY(first, entry(*copy));
  out.push_back(std::move(*first));
  // The copy's own id goes in first, so sources that lead back to it end there and it is not
  // listed twice.
  std::vector<Json> seen = {json_member_or_null(*copy, "id")};
  std::vector<Json> queue;
  if (const Json& sources = json_member_or_null(*copy, "sources"); sources.is_array())
    queue.assign(sources.begin(), sources.end());
  // Walks breadth first: direct sources come before the sources of those sources. The loop goes by
  // index because the queue grows inside it, and an insert may move its elements and leave
  // iterators dangling.
  for (size_t at = 0; at < queue.size(); ++at) {
    const Json item = queue[at];
    if (std::find(seen.begin(), seen.end(), item) != seen.end()) continue;
    // Ids are counted when examined, not when listed, so a deleted source or one of another
    // project uses up a place as well. With 20 distinct sources, the first 12 are looked up and
    // the walk ends at the thirteenth; the entries gathered so far are still returned.
    if (seen.size() >= kMaxRevisionSeen) break;
    seen.push_back(item);
    VELMAR_TRY(record, store::read_entity(store, store::EntityKind::attachments,
                                          item.is_string() ? item.get<std::string>() : std::string()));
    // A source that is gone, of another kind or of another project is passed over, and its own
    // sources are not followed. A source that qualifies but whose path cannot be resolved ends the
    // whole request with that error.
    if (!*record || json_text(**record, "kind") != kAssetKind || json_member_or_null(**record, "projectId") != project)
      continue;
    if (const Json& more = json_member_or_null(**record, "sources"); more.is_array())
      queue.insert(queue.end(), more.begin(), more.end());
    VELMAR_TRY(next, entry(**record));
    out.push_back(std::move(*next));
  }
  return out;
}

// A null answer means there is no picture to show: the asset is not an image, or the reader gave a
// status other than OK. A missing asset or an unresolvable path is an error instead.
Result<Json> thumbnail(const health::WorkspaceServices& services, const std::string& id) {
  Json asset;
  {
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY(record, read_asset(guard->store(), id));
    asset = std::move(*record);
  }
  // Reached with the lock released, so decoding a large picture does not hold up other users of
  // the store.
  VELMAR_TRY(path, resolve_media_asset_path(services.root, asset));
  if (json_text(asset, "type") != "image") return Json(nullptr);
  VELMAR_TRY(answer, files::read_picture_thumbnail(*path));
  if (answer->status != VELMAR_READER_OK) return Json(nullptr);
  return Json("data:image/jpeg;base64," + base64_encode(answer->bytes));
}

// A library video for the window's player: its folder admitted to the
// window, the answer the file's path there (the window encodes it).
Result<Json> playable_video(const health::WorkspaceServices& services, const MediaDialogs& dialogs,
                            const std::string& id) {
  Json asset;
  {
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY(record, read_asset(guard->store(), id));
    asset = std::move(*record);
  }
  if (json_text(asset, "type") != "video") return fail("Choose a video to play");
  VELMAR_TRY(path, resolve_media_asset_path(services.root, asset));
  std::error_code error;
  // Symbolic links are resolved first, so that the size test, the admitted folder and the returned
  // path all concern the same real file.
  const fs::path real = fs::canonical(*path, error);
  if (error) return fail("Cannot read this video");
  // 64u << 20 is 67,108,864 bytes, and a file of exactly that size still plays. A failed size
  // query sets error, which the second operand tests, and gets the same refusal.
  if (fs::file_size(real, error) > (64u << 20) || error)
    return fail("This video is too large to play here; export it to watch it");
  if (!dialogs.admit_folder) return fail("Videos play only in the Velmar window");
  // Admission comes last, so no folder is opened to the window for a request that is refused.
  dialogs.admit_folder(real.parent_path());
  return Json(real.string());
}

// When record is given it receives a copy of the asset before the path is resolved, so it may be
// filled even if the call then fails.
Result<fs::path> checked_path(const health::WorkspaceServices& services, const std::string& id, Json* record = nullptr) {
  Json asset;
  {
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY(read, read_asset(guard->store(), id));
    asset = std::move(*read);
  }
  if (record != nullptr) *record = asset;
  return resolve_media_asset_path(services.root, asset);
}

}  // namespace

// The caller must hold the workspace lock. Matching records are sorted and cut to kMaxListedJobs
// before read_media_job is called, so that read runs only for the jobs that are returned.
Result<Json> list_media_jobs(store::WorkspaceStore& store, const std::string& key, const std::string& id) {
  VELMAR_TRY(records, store::list_entities(store, store::EntityKind::attachments));
  std::vector<Json> kept;
  for (Json& record : *records)
    if (json_text(record, "kind") == kJobKind && json_string(record, key) != nullptr && json_text(record, key) == id)
      kept.push_back(std::move(record));
  // A record without a usable createdAt counts as 0 and falls behind those with a positive time.
  // The sort is stable, so jobs of equal time keep their store order.
  std::stable_sort(kept.begin(), kept.end(), [](const Json& a, const Json& b) {
    return json_whole(a, "createdAt").value_or(0) > json_whole(b, "createdAt").value_or(0);
  });
  Json out = Json::array();
  for (size_t i = 0; i < kept.size() && i < kMaxListedJobs; ++i) {
    VELMAR_TRY(job, read_media_job(store, json_text(kept[i], "id")));
    out.push_back(std::move(*job));
  }
  return out;
}

// Branches are tried from top to bottom and each returns its own result. The id and project are
// read up front for all of them, and a branch that needs one relies on its helper to refuse a bad
// value.
Result<Json> promotion_media_action(const health::WorkspaceServices& services, const MediaDialogs& dialogs,
                                    const MediaHost* host, const std::string& action, const Json& payload) {
  const std::string id = text_of(payload, "id");
  const std::string project = text_of(payload, "projectId");
  if (action == "list") return list_library(services, project);
  if (action == "show") {
    VELMAR_TRY(path, checked_path(services, id));
    return Json(path->string());
  }
  if (action == "thumb") return thumbnail(services, id);
  if (action == "play") return playable_video(services, dialogs, id);
  if (action == "export") {
    Json record;
    // The asset is looked up before the save dialog opens, so the user is not asked for a
    // destination for media that does not exist. Without a name the dialog suggests "media".
    VELMAR_TRY(path, checked_path(services, id, &record));
    if (!dialogs.choose_export) return fail("Media export interrupted");
    const std::string* name = json_string(record, "name");
    VELMAR_TRY(chosen, dialogs.choose_export(name != nullptr && !name->empty() ? *name : "media"));
    if (!*chosen) return Json(nullptr);
    return export_media_copy(*path, **chosen);
  }
  if (action == "remove") {
    VELMAR_TRY_VOID(remove_media_copy(services, id));
    return Json(true);
  }
  if (action == "rename") return rename_media_asset(services, id, text_of(payload, "name"));
  if (action == "audit") {
    VELMAR_TRY_VOID(check_project(services, project));
    return audit_picture_library(services, project);
  }
  if (action == "import") {
    // The project is checked before the user picks files, and the lock is free again by the time
    // the dialog is open.
    VELMAR_TRY_VOID(check_project(services, project));
    if (!dialogs.choose_files) return fail("Media import interrupted");
    VELMAR_TRY(chosen, dialogs.choose_files());
    if (chosen->empty()) return Json::array();
    std::vector<std::string> paths;
    for (const fs::path& path : *chosen) {
      // One relative path refuses the whole selection; the import starts only after this loop has
      // accepted every path.
      if (!path.is_absolute()) return fail("Choose a local media file");
      paths.push_back(path.string());
    }
    return import_local_media_files(services, project, paths);
  }
  if (action == "importPaths") {
    const Json& given = json_member_or_null(payload, "paths");
    if (!given.is_array()) return fail("Invalid dropped path");
    // The count is tested before the paths are copied, and a single entry that is not text refuses
    // the whole drop.
    if (given.size() > kMaxImportPaths) return fail("Choose at most twenty media files");
    std::vector<std::string> paths;
    for (const Json& path : given) {
      if (!path.is_string()) return fail("Invalid dropped path");
      paths.push_back(path.get<std::string>());
    }
    return import_local_media_files(services, project, paths);
  }
  if (action == "importBytes") {
    const std::string* name = json_string(payload, "name");
    if (name == nullptr) return fail("Missing attachment name");
    const std::string* text = json_string(payload, "base64");
    // The limit is applied to the encoded text, so an oversized drop is turned away before it is
    // passed on for import. A missing base64 member goes on as empty text.
    if (text != nullptr && text->size() > kMaxDropBase64) return fail("Dropped attachment exceeds the 16 MiB limit");
    return import_dropped_media_bytes(services, project, *name, text != nullptr ? *text : "");
  }
  if (action == "policy") {
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY_VOID(check_existing_project(guard->store(), project));
    // The id is the prefix plus the project's id, giving one settings record per project that a
    // later switch writes to again. The answer is the record as written.
    Json record = {{"id", std::string(kMediaSettingPrefix) + project},
                   {"enabled", json_true(payload, "enabled")}};
    VELMAR_TRY_VOID(store::write_entity(guard->store(), store::EntityKind::settings, record));
    return record;
  }
  if (action == "policyState") {
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY_VOID(check_existing_project(guard->store(), project));
    VELMAR_TRY(enabled, read_project_media_setting(guard->store(), project));
    return Json{{"enabled", *enabled}};
  }
  if (action == "start") return start_media_job_in_window(services, payload);
  if (action == "job") {
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    return read_media_job(guard->store(), id);
  }
  if (action == "jobs") {
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    // A runId takes precedence over the projectId. The run or project must exist, so an unknown
    // one is an error, not an empty list.
    if (const std::string* run = json_string(payload, "runId")) {
      VELMAR_TRY(task, store::read_entity(guard->store(), store::EntityKind::tasks, *run));
      if (!*task) return fail("Media run unavailable");
      return list_media_jobs(guard->store(), "runId", *run);
    }
    VELMAR_TRY_VOID(check_existing_project(guard->store(), project));
    return list_media_jobs(guard->store(), "projectId", project);
  }
  if (action == "cancel") return cancel_job(services, id);
  if (action == "runOutputs") {
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    return run_outputs(guard->store(), payload);
  }
  if (action == "attach") return attach(services, payload);
  if (action == "engine") {
    Json status = media_engine_report(services.root);
    // A null host reads as not running with an empty problem text, so the screen can show the
    // engine's state without a host.
    status["host"] = {{"running", host != nullptr}, {"problem", host != nullptr ? host->problem() : std::string()}};
    return status;
  }
  if (action == "installEngine") {
    // No release is downloaded on Linux: the answer points to the system's FFmpeg.
    const Json status = media_engine_report(services.root);
    const Json& engine = json_member_or_null(status, "engine");
    // This action fails either way; when the report holds an engine, its path is added so the user
    // can see which one is in use.
    if (engine.is_object()) return fail(std::string(kEngineNotOffered) + " In use: " + json_text(engine, "path"));
    return fail(std::string(kEngineNotOffered));
  }
  if (action == "revisionSources") return revision_sources(services, payload);
  // Picture actions are asked last, so a name handled above wins over the same name there. When
  // this gives a result it is returned as it is, errors included, and otherwise the action is
  // unknown.
  if (auto picture = picture_window_action(services, action, payload)) return std::move(*picture);
  return fail("Unknown media action");
}

}  // namespace velmar::media
