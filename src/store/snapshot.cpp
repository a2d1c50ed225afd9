/*
 * Builds the JSON snapshot a window receives and shrinks it to what its last copy lacks. Task rows
 * are reduced to shared summaries and cached in the store, keyed by a fingerprint of the stored
 * payload. From those fingerprints a generation counter is kept, so a caller naming its epoch and
 * generation gets just the tasks changed since. The other record kinds are read whole, with
 * settings filtered and secrets masked, and then joined to the tasks. The final step, run on a
 * finished snapshot, drops the parts whose digest or generation the client already holds.
 */
#include "store/snapshot.h"

#include <algorithm>

#include "store/data_key.h"
#include "store/entities.h"
#include "store/fingerprint.h"

namespace velmar::store {

using nlohmann::json;

namespace {

// The pair in rows is a task's id and its payload fingerprint. One index serves both vectors, so
// whatever is pushed, skipped or reversed in one must be in the other.
struct TaskRead {
  std::vector<std::pair<std::string, uint64_t>> rows;  // oldest first
  std::vector<SharedTaskSummary> summaries;            // same order; null where skipped by the shortcut
};

// When the window already has a task, the cached path need not hand it out.
struct DeltaShortcut {
  const TaskDeltaState* state = nullptr;
  uint64_t client_generation = 0;
  // True when the payload is unchanged since the last delta and that change is no newer than the
  // client. load_task_changes later leaves out tasks by the same generation comparison, which is
  // why their summary may be null.
  bool skip(const std::string& id, uint64_t fingerprint) const {
    auto it = state->tasks.find(id);
    return it != state->tasks.end() && it->second.first == fingerprint && it->second.second <= client_generation;
  }
};

// With the state at generation 7, a client of the same epoch at 5 or 7 can take a delta; one at 9,
// or of another epoch, cannot, since its number says nothing about this state.
bool delta_test(const std::optional<ClientTaskState>& client, const TaskDeltaState& state) {
  return client && client->epoch == state.epoch && state.generation >= client->generation;
}

Result<TaskRead> read_tasks(WorkspaceStore& store, const DeltaShortcut* shortcut) {
  // Inside an open transaction the cached list is neither used nor stored: rows read there may
  // still be rolled back.
  const bool autocommit = store.connection.autocommit();
  int64_t changes = 0, data_version = 0;
  if (autocommit) {
    // Both counters are needed: data_version moves when another connection commits but not for
    // this connection's own writes, which total_changes counts. They are taken before the rows are
    // read, so a commit landing in between makes the next call read again rather than trust a
    // stale list.
    changes = store.connection.total_changes();
    VELMAR_TRY(pragma, store.prepare("PRAGMA main.data_version"));
    auto row = pragma->step();
    if (!row || !*row) return store_failure();
    data_version = pragma->column_int64(0);
    // Cached path: nothing changed through this or any other connection.
    if (store.task_list && store.task_list->total_changes == changes && store.task_list->data_version == data_version) {
      TaskRead cached;
      bool complete = true;
      for (const auto& [id, fingerprint] : store.task_list->rows) {
        if (shortcut && shortcut->skip(id, fingerprint)) {
          cached.rows.emplace_back(id, fingerprint);
          cached.summaries.emplace_back(nullptr);
          continue;
        }
        auto entry = store.task_summaries.find(id);
        // A summary is absent when it did not fit under the size limit. One such gap, unless the
        // shortcut covers it, sends the whole call to the full read below.
        if (entry == store.task_summaries.end() || entry->second.fingerprint != fingerprint) {
          complete = false;
          break;
        }
        cached.rows.emplace_back(id, fingerprint);
        cached.summaries.push_back(entry->second.summary);
      }
      if (complete) return cached;
    }
  }
  // The old cache is emptied into a local and refilled from the rows met, so entries of deleted
  // tasks vanish with it.
  TaskSummaryCache old = std::move(store.task_summaries);
  store.task_summaries = TaskSummaryCache{};
  TaskRead read;
  size_t total = 0;
  // Newest rows come first so that they get the cache budget before older ones; the order is
  // turned round after the loop.
  VELMAR_TRY(statement, store.prepare("SELECT id,payload FROM tasks ORDER BY rowid DESC"));
  VELMAR_TRY_VOID(statement->for_each_row([&]() -> Result<void> {
    std::string id = statement->column_text(0);
    std::string_view payload = statement->column_blob_view(1);
    uint64_t fingerprint = payload_fingerprint(payload);
    SharedTaskSummary summary;
    size_t length = 0;
    auto previous = old.find(id);
    if (previous != old.end() && previous->second.fingerprint == fingerprint) {
      summary = std::move(previous->second.summary);
      length = previous->second.length;
      old.erase(previous);
    } else {
      if (previous != old.end()) old.erase(previous);
      VELMAR_TRY(task, open_json_value(payload));
      // A new summary rather than an edit of the old one: readers may still
      // hold that.
      auto made = std::make_shared<const json>(trim_run_snapshot(std::move(*task)));
      try {
        // The dump gives the length counted against the cache limit. It also throws on text that
        // is not valid UTF-8, which ends the read with an error.
        length = made->dump().size();
      } catch (...) {
        return fail("Invalid task summary");
      }
      summary = std::move(made);
    }
    // A summary too large for the remaining budget is still returned, just not cached, and a
    // smaller one after it may still fit.
    if (total + length <= kTaskSummaryCacheLimit) {
      store.task_summaries[id] = TaskSummaryEntry{summary, fingerprint, length};
      total += length;
    }
    read.rows.emplace_back(std::move(id), fingerprint);
    read.summaries.push_back(std::move(summary));
    return {};
  }));
  std::reverse(read.rows.begin(), read.rows.end());
  std::reverse(read.summaries.begin(), read.summaries.end());
  if (autocommit)
    store.task_list = TaskListCache{read.rows, changes, data_version};
  else
    store.task_list.reset();
  return read;
}

// Keeps the first 20 warnings but reports the full number: 25 warnings leave 20 and a warningCount
// of 25. Without a warnings array the member becomes null and no count is added.
json cut_warnings(json job) {
  if (!job.is_object()) return job;
  auto warnings = job.find("warnings");
  if (warnings == job.end() || !warnings->is_array()) {
    job["warnings"] = nullptr;
    return job;
  }
  size_t count = warnings->size();
  if (count > 20) warnings->erase(warnings->begin() + 20, warnings->end());
  job["warningCount"] = count;
  return job;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string string_member(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Promotion accounts and publish channels belong to the promotion
// subsystems; until they bring their own display copies, the stored secrets
// are replaced here so the window never receives them.
json redact_promotion_account(json record) {
  // Must be read before the erase below. The record has to be an object, which callers ensure by
  // first matching its kind or id.
  bool has_secret = record.contains("clientSecret") && record["clientSecret"].is_string() &&
                    !record["clientSecret"].get_ref<const std::string&>().empty();
  record.erase("tokens");
  record.erase("clientSecret");
  record["hasClientSecret"] = has_secret;
  return record;
}

json redact_channel_credentials(json record) {
  static const char* const kSecretKeys[] = {"password", "token",        "accessToken", "refreshToken", "apiKey",
                                            "secret",   "clientSecret", "webhookUrl",  "appPassword",  "smtpPassword",
                                            "imapPassword"};
  auto mark = [](json& object) {
    // An empty string stays empty, so an unset credential does not read as saved.
    for (auto& [key, value] : object.items())
      if (value.is_string() && !value.get_ref<const std::string&>().empty()) value = "saved";
  };
  if (record.contains("credentials") && record["credentials"].is_object()) {
    // The TikTok sign-in cache is an object of tokens, never shown.
    record["credentials"].erase("_tiktok");
    mark(record["credentials"]);
  }
  // Outside credentials just the named keys are masked, because the record's other strings are
  // ordinary fields the window shows.
  for (const char* key : kSecretKeys)
    if (record.contains(key) && record[key].is_string() && !record[key].get_ref<const std::string&>().empty())
      record[key] = "saved";
  return record;
}

}  // namespace

std::optional<ClientTaskState> client_task_state_from(const json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto epoch = payload.find("taskEpoch");
  auto generation = payload.find("taskGeneration");
  if (epoch == payload.end() || !epoch->is_string() || generation == payload.end()) return std::nullopt;
  if (generation->is_number_unsigned()) return ClientTaskState{epoch->get<std::string>(), generation->get<uint64_t>()};
  // A non-negative number built in code from a signed integer is not stored as unsigned, so it is
  // accepted here. Negative and fractional numbers give no state, which leads to a full task list.
  if (generation->is_number_integer() && generation->get<int64_t>() >= 0)
    return ClientTaskState{epoch->get<std::string>(), static_cast<uint64_t>(generation->get<int64_t>())};
  return std::nullopt;
}

Result<std::vector<SharedTaskSummary>> load_shared_task_summaries(WorkspaceStore& store) {
  // No shortcut is passed, so none of the summaries is null and the caller below may dereference
  // them all.
  VELMAR_TRY(read, read_tasks(store, nullptr));
  return std::move(read->summaries);
}

Result<std::vector<json>> load_task_summaries(WorkspaceStore& store) {
  VELMAR_TRY(shared, load_shared_task_summaries(store));
  std::vector<json> copies;
  copies.reserve(shared->size());
  for (const auto& summary : *shared) copies.push_back(*summary);
  return copies;
}

// state.tasks maps an id to its fingerprint and the generation in which it last changed. If the
// state is at 7 and one task is edited, that task gets 8 and the state moves to 8; a client at 7
// then receives that task alone, and a client at 8 none.
Result<json> load_task_changes(WorkspaceStore& store, const std::optional<ClientTaskState>& client) {
  TaskDeltaState& state = store.task_delta;
  std::optional<DeltaShortcut> shortcut;
  if (delta_test(client, state)) shortcut = DeltaShortcut{&state, client->generation};
  VELMAR_TRY(read, read_tasks(store, shortcut ? &*shortcut : nullptr));

  std::unordered_map<std::string, std::pair<uint64_t, uint64_t>> next;
  bool changed = false;
  for (const auto& [id, fingerprint] : read->rows) {
    auto old = state.tasks.find(id);
    if (old != state.tasks.end() && old->second.first == fingerprint) {
      next[id] = old->second;
    } else {
      next[id] = {fingerprint, state.generation + 1};
      changed = true;
    }
  }
  // When nothing was added or edited, a differing size can only mean a deletion. That also raises
  // the generation, and the client learns of it from the id list, which is sent whole.
  if (changed || next.size() != state.tasks.size()) state.generation += 1;
  state.tasks = std::move(next);

  // Tested again on the updated state. The epoch is the same and the generation can only have
  // grown, so a shortcut taken above implies a delta here, and the null summaries it left are
  // passed over before the dereference.
  const bool delta = delta_test(client, state);
  json tasks = json::array();
  json ids = json::array();
  for (size_t i = 0; i < read->rows.size(); ++i) {
    const auto& [id, fingerprint] = read->rows[i];
    ids.push_back(id);
    if (delta && state.tasks[id].second <= client->generation) continue;
    tasks.push_back(*read->summaries[i]);
  }
  return json{{"tasks", std::move(tasks)},
              {"taskIds", std::move(ids)},
              {"taskEpoch", state.epoch},
              {"taskGeneration", state.generation},
              {"tasksDelta", delta}};
}

std::vector<json> filter_snapshot_settings(std::vector<json> records) {
  std::vector<json> out;
  out.reserve(records.size());
  for (auto& record : records) {
    std::string id = string_member(record, "id");
    bool id_is_text = record.is_object() && record.contains("id") && record["id"].is_string();
    // These records are dropped entirely, ahead of any masking.
    if (id_is_text && (starts_with(id, "api-key:") || id == "local-preferences" || starts_with(id, "journal:") ||
                       id == "todos" || id == "files-folders"))
      continue;
    std::string kind = string_member(record, "kind");
    if (kind == "agent-plan") {
      // The count is taken before the versions are replaced by null.
      size_t count = record.contains("versions") && record["versions"].is_array() ? record["versions"].size() : 0;
      record["versions"] = nullptr;
      record["versionCount"] = count;
    } else if (kind == "promotion-account" || starts_with(id, "promotion-account:")) {
      record = redact_promotion_account(std::move(record));
    } else if (kind == "publish-channel" || starts_with(id, "publish-channel:")) {
      record = redact_channel_credentials(std::move(record));
    } else if (record.is_object() && (id == "kivomail-link" || id == "kivomail-ideas")) {
      // The token member is written even if the record had none, so it reads either "saved" or
      // empty.
      bool saved = record.contains("token") && record["token"].is_string() &&
                   !record["token"].get_ref<const std::string&>().empty();
      record["token"] = saved ? "saved" : "";
    }
    out.push_back(std::move(record));
  }
  return out;
}

Result<json> load_workspace_snapshot(WorkspaceStore& store, const std::optional<ClientTaskState>& client) {
  // The generation may advance here although a later list fails. A caller still passing its old
  // generation gets the same changes on the next call.
  auto tasks = load_task_changes(store, client);
  if (!tasks) return tasks;
  json snapshot = json::object();
  for (auto [kind, key] : {std::pair<const char*, const char*>{"accounts", "accounts"},
                           {"projects", "projects"},
                           {"agents", "agents"},
                           {"import_jobs", "imports"},
                           {"memory", "memory"},
                           {"settings", "settings"}}) {
    VELMAR_TRY(records, list_entities(store, kind));
    std::vector<json> list = std::move(*records);
    if (std::string_view(kind) == "import_jobs")
      for (auto& job : list) job = cut_warnings(std::move(job));
    if (std::string_view(kind) == "settings") list = filter_snapshot_settings(std::move(list));
    snapshot[key] = json(std::move(list));
  }
  for (auto& [key, value] : tasks->items()) snapshot[key] = std::move(value);
  return snapshot;
}

void diff_workspace_snapshot(json& snapshot, const std::optional<ClientTaskState>& client,
                             const std::optional<std::string>& client_rest_digest) {
  static const char* const kRest[] = {"accounts", "projects", "agents", "imports", "memory", "settings"};
  // The six lists are joined in fixed order as one JSON array, with null for a missing one.
  // Changing the order or the format changes the digest, and clients would then be sent everything
  // once more. Invalid UTF-8 is replaced rather than thrown on.
  std::string text = "[";
  for (size_t i = 0; i < 6; ++i) {
    if (i) text += ",";
    text += snapshot.contains(kRest[i]) ? snapshot[kRest[i]].dump(-1, ' ', false, json::error_handler_t::replace)
                                         : std::string("null");
  }
  text += "]";
  std::string digest = hex_digest(siphash13(text));
  // The digest was computed before this removal, so it describes the full lists and can be
  // compared again next time.
  if (client_rest_digest && *client_rest_digest == digest) {
    for (const char* key : kRest) snapshot.erase(key);
    snapshot["restSame"] = true;
  }
  snapshot["restDigest"] = digest;
  // A delta at the client's own generation means no task was added, edited or deleted, so the ids
  // it holds still stand. A full list keeps its ids even if the numbers agree.
  if (client && snapshot.value("tasksDelta", false) && snapshot.value("taskEpoch", std::string()) == client->epoch &&
      snapshot.contains("taskGeneration") && snapshot["taskGeneration"].is_number_unsigned() &&
      snapshot["taskGeneration"].get<uint64_t>() == client->generation) {
    snapshot.erase("taskIds");
    snapshot["taskIdsSame"] = true;
  }
}

}  // namespace velmar::store
