/*
 * Carries out the actions on the ideas list, which is either local, in a settings record, or
 * shared, behind a remote service. Each call first reads the connection record: "disconnect" is
 * handled at once, an enabled connection sends the action to the shared side, and otherwise it
 * goes to the local list. Local changes read, alter and write the list under one workspace lock,
 * whereas shared ones run without that lock, require confirmation and succeed only when the
 * service's answer bears them out.
 */
#include "organiser/ideas.h"

#include <cstdlib>

#include "organiser/organiser_text.h"
#include "store/data_key.h"
#include "store/entities.h"

namespace velmar::organiser {
namespace {

using Json = nlohmann::json;

Error message(std::string text) { return Error(std::move(text)); }

// The lock ends with this function. ideas_action relies on that: local_action takes the lock again
// itself, and shared requests do not keep the workspace locked while they wait for the network.
Result<std::optional<Json>> read_setting(store::SharedWorkspaceStore& shared, std::string_view id) {
  VELMAR_TRY(guard, store::lock_workspace(shared));
  return store::read_entity(guard->store(), store::EntityKind::settings, id);
}

Result<void> write_setting(store::SharedWorkspaceStore& shared, const Json& record) {
  VELMAR_TRY(guard, store::lock_workspace(shared));
  return store::write_entity(guard->store(), store::EntityKind::settings, record);
}

Result<Json> read_local_ideas(store::SharedWorkspaceStore& shared) {
  VELMAR_TRY(record, read_setting(shared, "local-ideas"));
  if (!record->has_value()) return Json::array();
  const Json& tasks = member_of(**record, "tasks");
  return tasks.is_array() ? tasks : Json::array();
}

// Also the answer to "disconnect", so the window can go straight on with the local list.
Json local_list_answer(const Json& tasks) {
  return Json{{"status", "local"}, {"tasks", tasks}, {"checkedAt", store::unix_now_secs()}};
}

// Trimming comes before counting, so text of nothing but spaces has length 0 and is refused.
std::optional<std::string> local_idea_text(const Json& payload) {
  if (!has_string(payload, "text")) return std::nullopt;
  std::string text(trim_text(string_of(payload, "text")));
  size_t n = count_chars(text);
  if (n < 1 || n > kIdeaChars) return std::nullopt;
  return text;
}

// The pointer leads into `tasks`, so the caller can edit the idea in place; adding or removing
// entries may invalidate it. An entry without a text id does not match, even when `id` is empty.
Json* find_idea(Json& tasks, const std::string& id) {
  for (Json& t : tasks) {
    if (member_of(t, "id").is_string() && string_of(t, "id") == id) return &t;
  }
  return nullptr;
}

// Answers a change only after the record was written; a failed write returns the store's error
// instead.
Result<Json> local_action(store::SharedWorkspaceStore& shared, std::string_view action, const Json& payload) {
  constexpr std::string_view kWrite = "Write the idea in up to 2000 characters";
  constexpr std::string_view kGone = "This idea is no longer in the list";
  if (action != "list" && action != "add" && action != "edit" && action != "toggle" && action != "delete")
    return std::unexpected(message("Unknown ideas action"));
  // Checks that need no list come first, so a refused action reads nothing.
  if (action == "delete" && !is_true(payload, "confirmed")) return std::unexpected(message("Confirm deleting this idea"));
  if (action != "list" && action != "add" && !has_string(payload, "id")) return std::unexpected(message("Choose an idea"));
  std::optional<std::string> text;
  if (action == "add" || action == "edit") {
    text = local_idea_text(payload);
    if (!text) return std::unexpected(message(std::string(kWrite)));
  }
  // Checked before the lock, and it makes reading payload["done"] further down valid: on a const
  // object nlohmann's operator[] must not be used with a missing key.
  if (action == "toggle" && !member_of(payload, "done").is_boolean())
    return std::unexpected(message("Choose a completion state"));

  // The read and the write happen under one lock so no other writer slips in between.
  VELMAR_TRY(guard, store::lock_workspace(shared));
  VELMAR_TRY(record, store::read_entity(guard->store(), store::EntityKind::settings, "local-ideas"));
  Json tasks = record->has_value() && member_of(**record, "tasks").is_array() ? (**record)["tasks"] : Json::array();
  if (action == "list") return local_list_answer(tasks);
  Json answer;
  std::string id = string_of(payload, "id");
  if (action == "add") {
    answer = {{"id", store::new_uuid()}, {"title", *text}, {"done", false}};
    // New ideas go to the front, so the list runs from the newest to the oldest.
    tasks.insert(tasks.begin(), answer);
  } else if (action == "delete") {
    size_t before = tasks.size();
    Json kept = Json::array();
    for (const Json& t : tasks) {
      if (!(member_of(t, "id").is_string() && string_of(t, "id") == id)) kept.push_back(t);
    }
    // An unchanged size means that no entry had this id: with 3 ideas before and 3 kept, the
    // action is refused and nothing is written.
    if (kept.size() == before) return std::unexpected(message(std::string(kGone)));
    tasks = std::move(kept);
    answer = {{"id", id}, {"deleted", true}};
  } else {
    Json* idea = find_idea(tasks, id);
    if (idea == nullptr) return std::unexpected(message(std::string(kGone)));
    if (action == "edit") {
      (*idea)["title"] = *text;
      answer = *idea;
    } else {
      (*idea)["done"] = payload["done"];
      answer = {{"id", id}, {"done", payload["done"]}};
    }
  }
  if (auto written = store::write_entity(guard->store(), store::EntityKind::settings,
                                         Json{{"id", "local-ideas"}, {"tasks", tasks}});
      !written)
    return std::unexpected(written.error());
  return answer;
}

Result<Json> shared_list(const Json& settings, const SharedIdeasTransport& transport) {
  return list_shared_ideas(settings, transport);
}

// Knows list, add and toggle. Other actions, such as the local "edit" and "delete", end in the
// error at the bottom.
Result<Json> shared_action(const Json& settings, std::string_view action, const Json& payload,
                           const SharedIdeasTransport& transport) {
  if (action == "list") {
    VELMAR_TRY(ideas, shared_list(settings, transport));
    return Json{{"status", "connected"}, {"tasks", *ideas}, {"checkedAt", store::unix_now_secs()}};
  }
  if (action == "add") {
    if (!is_true(payload, "confirmed")) return std::unexpected(message("Confirm sending this idea to KivoMail"));
    std::string text = has_string(payload, "text") ? std::string(trim_text(string_of(payload, "text"))) : "";
    // Counts UTF-16 units, unlike the local list, which counts characters: an emoji outside the
    // basic plane is 1 there but 2 here, so a long idea may fit locally and be refused here.
    size_t units = count_utf16_units(text);
    if (!has_string(payload, "text") || units < 1 || units > kIdeaChars)
      return std::unexpected(message("An idea needs 1\u20132000 characters"));
    // The identity comes from the caller and is not made here, so a repeated attempt can carry the
    // same one.
    if (!is_request_identity(string_of(payload, "sourceId")))
      return std::unexpected(message("Missing stable Velmar request identity"));
    SharedIdeasRequest request{"POST", "", Json{{"text", text}, {"sourceId", string_of(payload, "sourceId")}}};
    VELMAR_TRY(answer, fetch_shared_ideas(settings, request, transport));
    // The single returned task is wrapped as a list to pass through the same parser as a full
    // listing. If the parser keeps nothing of it, the add counts as unconfirmed, although the
    // request was already sent.
    VELMAR_TRY(parsed, parse_shared_ideas_list(Json{{"tasks", Json::array({member_of(*answer, "task")})}}));
    if (parsed->empty()) return std::unexpected(message("KivoMail did not confirm the new idea"));
    return (*parsed)[0];
  }
  if (action == "toggle") {
    if (!is_true(payload, "confirmed")) return std::unexpected(message("Confirm updating the shared idea"));
    if (!has_string(payload, "id")) return std::unexpected(message("Choose an idea"));
    if (!member_of(payload, "done").is_boolean()) return std::unexpected(message("Choose a completion state"));
    std::string id = string_of(payload, "id");
    bool done = payload["done"].get<bool>();
    // The current list is fetched first, so an id that has meanwhile disappeared is refused
    // without sending an update.
    VELMAR_TRY(ideas, shared_list(settings, transport));
    if (find_idea(*ideas, id) == nullptr)
      return std::unexpected(message("This idea is no longer in the shared list. Refresh before updating it."));
    VELMAR_TRY(answer, fetch_shared_ideas(settings, SharedIdeasRequest{"PATCH", id, Json{{"done", done}}}, transport));
    const Json& task = member_of(*answer, "task");
    // The answer must name the same idea and the requested state. The type test stands before the
    // read because `task` is const and the key may be missing.
    if (string_of(task, "id") != id || !member_of(task, "done").is_boolean() || task["done"].get<bool>() != done)
      return std::unexpected(message("KivoMail did not confirm the idea update"));
    return Json{{"id", id}, {"done", done}};
  }
  return std::unexpected(message("Unknown shared ideas action"));
}

}  // namespace

// Accepts 7 to 100 bytes: the prefix, then ASCII letters, digits and hyphens.
bool is_request_identity(std::string_view text) {
  if (text.size() < 7 || text.size() > 100 || text.substr(0, 7) != "velmar-") return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

Result<Json> ideas_action(store::SharedWorkspaceStore& shared, std::string_view action, const Json& payload,
                          const SharedIdeasTransport& transport) {
  VELMAR_TRY(connection, read_setting(shared, "kivomail-ideas"));
  // Handled ahead of the enabled test, so disconnecting works in either state. It clears the
  // address and token but leaves the local ideas alone, and these are returned.
  if (action == "disconnect") {
    if (!is_true(payload, "confirmed")) return std::unexpected(message("Confirm disconnecting shared ideas"));
    if (auto written = write_setting(shared, Json{{"id", "kivomail-ideas"}, {"enabled", false}, {"url", ""}, {"token", ""}});
        !written)
      return std::unexpected(written.error());
    VELMAR_TRY(tasks, read_local_ideas(shared));
    return local_list_answer(*tasks);
  }
  if (connection->has_value() && is_true(**connection, "enabled")) {
    // A copy, so a token taken from the environment is used for this call only and does not reach
    // the stored record.
    Json settings = **connection;
    // A connection saved without its token uses the documented environment setting.
    if (string_of(settings, "token").empty()) {
      if (const char* token = std::getenv("KIVOFLOW_SHARED_TASKS_TOKEN"); token != nullptr) settings["token"] = token;
    }
    return shared_action(settings, action, payload, transport);
  }
  return local_action(shared, action, payload);
}

}  // namespace velmar::organiser
