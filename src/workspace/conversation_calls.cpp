/*
 * Carries out the named conversation operations of a workspace. run_conversation_call compares the
 * operation name with each known one in turn, then either calls the store directly or goes through
 * a helper that first checks the JSON payload. Results come back as JSON, and a failed store call
 * ends the operation with its error. Moving chats to a project opens its own transaction, so it is
 * all or nothing, while deleting a chat changes the store first and removes folders afterwards.
 */
#include "workspace/conversation_calls.h"

#include <array>
#include <limits>
#include <system_error>

#include "files/attachments.h"
#include "import/json_members.h"
#include "accounts/cli_sessions.h"
#include "requests/routing.h"
#include "store/conversations.h"
#include "store/entities.h"
#include "store/export_document.h"
#include "store/import_staging.h"

namespace velmar::imports {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Position decides meaning: element i of an array-form request is stored under name i, so
// reordering this list changes how such requests are read.
constexpr std::array<std::string_view, 10> kSearchOrder = {"query", "account", "provider", "project", "agent",
                                                           "archived", "from", "to", "kind", "offset"};
// Keep in step with the comparisons in run_conversation_call. is_conversation_operation answers
// from this list alone, and a name found only here would end in "Unsupported workspace operation".
constexpr std::array<std::string_view, 11> kOperations = {
    "search", "conversation", "organize", "assignConversations", "newConversation",
    "deleteConversation", "exportPreview", "activityOverview", "mapImport", "preview", "firstMessageTitles"};

// One list page of untitled chats per call.
constexpr size_t kMaxTitleIds = 100;
constexpr size_t kMaxIdBytes = 255;

// An id that can only name one folder: not empty, no separator, no dot.
bool folder_safe_id(std::string_view id) {
  // A NUL byte would cut the path short at the system call, so another folder than the one checked
  // could be removed. The dot rule refuses "a.b" as well as "..".
  return !id.empty() && id.find_first_of("/\\.") == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

void remove_folder(const fs::path& folder) {
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing; the result is dropped because
  // the store has already deleted the chat by then. A missing folder is no error.
  fs::remove_all(folder, ec);
}

Result<json> organize(store::WorkspaceStore& store, const json& payload, std::string_view id) {
  // The presence of the key decides, so even a null patch takes this path and "value" is then
  // ignored.
  if (payload.is_object() && payload.contains("patch"))
    return store::update_conversation_organization(store, id, payload["patch"]);
  const json& value = member(payload, "value");
  const json& tags = member(value, "tags");
  const json& title = member(value, "title");
  // The title is measured in bytes, not characters: 500 pass and 501 are refused. Exactly 50 tags
  // still pass.
  if ((tags.is_array() && tags.size() > 50) || (title.is_string() && title.get_ref<const std::string&>().size() >= 501))
    return fail("Organization values are too long");
  VELMAR_TRY_VOID(store::write_conversation_organization(store, id, value));
  // Gets only the id, so it has to follow the write to pick up the new title.
  VELMAR_TRY_VOID(store::reindex_conversation_title(store, id));
  return json(true);
}

Result<json> new_conversation(store::WorkspaceStore& store, const json& payload) {
  auto chosen = text_member(payload, "accountId");
  // A missing, non-text or empty account id all leave the choice to routing.
  const std::string account = chosen && !chosen->empty() ? *chosen : "auto";
  VELMAR_TRY(route, requests::route_request_account(store, "planning", account, ""));
  // The chat is created under the account routing returned, which need not be the text the caller
  // sent.
  const json& account_id = member(route->account, "id");
  if (!account_id.is_string()) return fail("Invalid account");
  const std::string agent = text_member(payload, "agentId").value_or("");
  const std::string project = text_member(payload, "projectId").value_or("");
  VELMAR_TRY(created, store::create_native_chat(store, account_id.get<std::string>(), agent, project));
  return json{{"id", *created}};
}

Result<json> delete_conversation_call(store::WorkspaceStore& store, const fs::path& root, std::string_view id) {
  // Comes first because a failure returns here, before the session or any file is touched. It also
  // yields the task ids whose folders are removed below.
  VELMAR_TRY(tasks, store::delete_conversation(store, id));
  accounts::forget_cli_session(store, root, id);
  // An id that fails this test is still deleted from the store; only its folders are left alone.
  if (folder_safe_id(id)) {
    if (auto folder = files::conversation_attachments_dir(root, id)) remove_folder(*folder);
    // Files brought in by a chat-service import live apart from attached ones.
    remove_folder(root / "attachments" / "imported" / std::string(id));
  }
  for (const std::string& task : *tasks) {
    if (folder_safe_id(task)) remove_folder(root / "attachments" / task);
  }
  return json(true);
}

// {titles: {id: title}} for the listed chats that have a qualifying first
// user message; unknown ids and chats without one are left out.
Result<json> first_message_titles(store::WorkspaceStore& store, const json& payload) {
  const json& ids = member(payload, "ids");
  if (!ids.is_array() || ids.size() > kMaxTitleIds) return fail("Invalid selection");
  // The whole list is checked before the first lookup, so one bad entry refuses the call.
  for (const json& entry : ids)
    if (!entry.is_string()) return fail("Invalid selection");
  json titles = json::object();
  for (const json& entry : ids) {
    const std::string& id = entry.get_ref<const std::string&>();
    // Unusable ids are skipped, not refused. A repeated id is skipped only if it already got a
    // title; otherwise it is simply looked up again.
    if (id.empty() || id.size() > kMaxIdBytes || titles.contains(id)) continue;
    VELMAR_TRY(title, store::first_message_title(store, id));
    if (*title) titles[id] = std::move(**title);
  }
  return json{{"titles", std::move(titles)}};
}

// Clamps where read_search_request refuses: 5000000000 becomes 4294967295, while -1, 1.5, text or
// a missing offset becomes 0.
uint32_t staged_offset(const json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<uint64_t>();
    return n > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(n);
  }
  if (value.is_number_integer() && value.get<int64_t>() >= 0) {
    const auto n = value.get<int64_t>();
    return n > static_cast<int64_t>(std::numeric_limits<uint32_t>::max()) ? std::numeric_limits<uint32_t>::max()
                                                                           : static_cast<uint32_t>(n);
  }
  return 0;
}

}  // namespace

Result<store::SearchFilter> read_search_request(const json& value) {
  json object;
  if (value.is_object()) {
    object = value;
  } else if (value.is_array()) {
    if (value.size() != kSearchOrder.size()) return fail("Invalid search filters");
    object = json::object();
    for (size_t i = 0; i < kSearchOrder.size(); ++i) object[std::string(kSearchOrder[i])] = value[i];
  } else {
    return fail("Invalid search filters");
  }
  // The offset is a 32-bit count; a larger one is not a request the store can page.
  if (const json& offset = member(object, "offset"); !offset.is_null()) {
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    bool ok = false;
    // The unsigned test must come first: is_number_integer is also true for unsigned values, and a
    // very large one read as int64_t would turn negative.
    if (offset.is_number_unsigned()) ok = offset.get<uint64_t>() <= kMax;
    else if (offset.is_number_integer()) ok = offset.get<int64_t>() >= 0 && static_cast<uint64_t>(offset.get<int64_t>()) <= kMax;
    if (!ok) return fail("Invalid search filters");
  }
  return store::parse_search_filter(object);
}

Result<void> move_conversations_to_project(store::WorkspaceStore& store, const std::vector<std::string>& ids,
                                           std::string_view project_id) {
  if (ids.size() > 1000) return fail("Select at most 1000 conversations at once");
  // An empty project id takes the chats out of their project, so there is nothing to look up.
  if (!project_id.empty()) {
    VELMAR_TRY(project, store::read_entity(store, store::EntityKind::projects, project_id));
    if (!project->has_value()) return fail("Unknown destination project");
  }
  // Takes the write lock before the first read, so no other connection can change an organization
  // between its read and its write. The checks above run earlier and need no rollback.
  if (!store.exec("BEGIN IMMEDIATE")) return store::store_failure();
  for (const std::string& id : ids) {
    // Inside the lambda, VELMAR_TRY returns only from this step, which lets the loop roll back
    // before passing the error on.
    auto step = [&]() -> Result<void> {
      VELMAR_TRY(organization, store::read_conversation_organization(store, id));
      (*organization)["projectId"] = std::string(project_id);
      if (auto written = store::write_conversation_organization(store, id, *organization); !written) return written;
      return store::reindex_conversation_title(store, id);
    }();
    if (!step) {
      (void)store.exec("ROLLBACK");
      return step;
    }
  }
  // A failed commit can leave the transaction open, which would make the next BEGIN on this
  // connection fail.
  if (!store.exec("COMMIT")) {
    (void)store.exec("ROLLBACK");
    return store::store_failure();
  }
  return {};
}

// Records without a text id are skipped, so positions in the result may not match the input. Order
// and duplicates are kept.
std::vector<std::string> collect_record_ids(const std::vector<json>& records) {
  std::vector<std::string> ids;
  for (const json& record : records)
    if (auto id = text_member(record, "id")) ids.push_back(*id);
  return ids;
}

bool is_conversation_operation(std::string_view operation) {
  for (auto name : kOperations)
    if (name == operation) return true;
  return false;
}

Result<json> run_conversation_call(store::WorkspaceStore& store, const fs::path& root, std::string_view operation,
                                   const json& payload, std::string_view id) {
  if (operation == "search") {
    auto filter = read_search_request(payload);
    if (!filter) return fail("Invalid search filters");
    return store::search_conversations(store, *filter);
  }
  if (operation == "conversation") return store::load_conversation_messages(store, id);
  if (operation == "organize") return organize(store, payload, id);
  if (operation == "assignConversations") {
    const json& ids = member(payload, "ids");
    if (!ids.is_array()) return fail("Invalid selection");
    std::vector<std::string> list;
    for (const json& entry : ids) {
      if (!entry.is_string()) return fail("Invalid selection");
      list.push_back(entry.get<std::string>());
    }
    // The error is wrapped anew because a Result<void> cannot be returned as a Result<json>.
    if (auto moved = move_conversations_to_project(store, list, text_member(payload, "projectId").value_or(""));
        !moved)
      return std::unexpected(moved.error());
    return json(true);
  }
  if (operation == "newConversation") return new_conversation(store, payload);
  if (operation == "deleteConversation") return delete_conversation_call(store, root, id);
  if (operation == "exportPreview") return store::export_conversation_document(store, id);
  if (operation == "activityOverview") return store::list_conversation_summaries(store);
  if (operation == "mapImport") {
    auto conversation = text_member(payload, "conversationId");
    if (!conversation || conversation->empty()) return fail("Choose a conversation");
    const std::string project = text_member(payload, "projectId").value_or("");
    VELMAR_TRY_VOID(store::set_import_destination(store, id, *conversation, project));
    return json(true);
  }
  if (operation == "firstMessageTitles") return first_message_titles(store, payload);
  if (operation == "preview") return store::read_staged_page(store, id, staged_offset(member(payload, "offset")));
  return fail("Unsupported workspace operation");
}

}  // namespace velmar::imports
