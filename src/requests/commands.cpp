/*
 * Checks the JSON arguments of the window commands and passes them on to request creation,
 * decision and cancellation. ArgReader collects the first bad argument while the fields are read,
 * and each command tests for it before doing any work. Cancellation goes through cancel_task,
 * which changes the records under the workspace lock and reports an ended task after releasing it.
 */
#include "requests/commands.h"

#include "prompts/cancellation.h"
#include "prompts/steering.h"
#include "requests/decisions.h"
#include "requests/json_fields.h"
#include "store/entities.h"
#include "store/workspace_lock.h"
#include "tools/tool_approval.h"

namespace velmar::requests {
namespace {

std::unexpected<Error> bad_argument(std::string_view name) {
  return fail("Missing or invalid argument: " + std::string(name));
}

// Reads one argument: required ones must be present and of the type;
// optional ones may also be missing or null.
struct ArgReader {
  // Held by reference, so the arguments must outlive the reader.
  const Json& args;
  std::optional<std::string> error;

  const Json* get(const char* name, bool required) {
    const Json* value = field(args, name);
    if (value == nullptr || value->is_null()) {
      // The first error wins, so the message names the first bad argument in reading order,
      // whatever fails later.
      if (required && !error) error = name;
      return nullptr;
    }
    return value;
  }
  std::optional<std::string> text(const char* name, bool required = false) {
    const Json* value = get(name, required);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) {
      if (!error) error = name;
      return std::nullopt;
    }
    return value->get<std::string>();
  }
  std::optional<bool> boolean(const char* name, bool required = false) {
    const Json* value = get(name, required);
    if (value == nullptr) return std::nullopt;
    // No conversion takes place: the text "true" or the number 1 is refused.
    if (!value->is_boolean()) {
      if (!error) error = name;
      return std::nullopt;
    }
    return value->get<bool>();
  }
  std::optional<std::vector<std::string>> texts(const char* name) {
    const Json* value = get(name, false);
    if (value == nullptr) return std::nullopt;
    bool ok = value->is_array();
    std::vector<std::string> out;
    if (ok) {
      for (const Json& item : *value) {
        // One item that is not a text refuses the whole list; an empty list is accepted.
        if (!item.is_string()) {
          ok = false;
          break;
        }
        out.push_back(item.get<std::string>());
      }
    }
    if (!ok) {
      if (!error) error = name;
      return std::nullopt;
    }
    return out;
  }
};

// The store records cancellation reads and writes, under the caller's lock.
class LockedCancelRecords : public prompts::CancelRecords {
 public:
  // Keeps a reference to the store, so it must not be used after the guard that holds the lock has
  // ended.
  explicit LockedCancelRecords(store::WorkspaceStore& store) : store_(store) {}
  Result<std::optional<Json>> read(std::string_view kind, std::string_view id) override {
    return store::read_entity(store_, kind, id);
  }
  Result<void> write(std::string_view kind, const Json& record) override {
    return store::write_entity(store_, kind, record);
  }

 private:
  store::WorkspaceStore& store_;
};

}  // namespace

Result<CreateRunArgs> decode_create_run_args(const Json& args) {
  // Fields cannot be read from a value that is not an object, so the error names the first
  // required argument.
  if (!args.is_object()) return fail("Missing or invalid argument: conversationId");
  ArgReader r{args, std::nullopt};
  CreateRunArgs out;
  // The empty fallback just lets the reading continue; a missing required argument is refused at
  // the end.
  out.conversation_id = r.text("conversationId", true).value_or("");
  out.account_id = r.text("accountId", true).value_or("");
  out.agent_id = r.text("agentId", true).value_or("");
  out.model = r.text("model", true).value_or("");
  out.prompt = r.text("prompt", true).value_or("");
  out.include_context = r.boolean("includeContext", true).value_or(false);
  out.branch = r.text("branch");
  // Stays unset when missing, so that it can be told from an empty list, whereas missing
  // attachments become an empty list.
  out.depends_on = r.texts("dependsOn");
  out.route_role = r.text("routeRole");
  out.include_history = r.boolean("includeHistory").value_or(false);
  out.attachments = r.texts("attachments").value_or(std::vector<std::string>{});
  out.effort = r.text("effort");
  out.quick = r.boolean("quick").value_or(false);
  out.plugins = r.texts("plugins");
  out.for_task = r.boolean("forTask").value_or(false);
  out.continued = r.boolean("continued").value_or(false);
  out.language = r.text("language");
  out.continue_from = r.text("continueFrom");
  // With a number as agentId and no prompt, the error names agentId, which is read first.
  if (r.error) return bad_argument(*r.error);
  return out;
}

Result<Json> create_run_command(const ServicesHandle& services, const Json& args) {
  VELMAR_TRY(decoded, decode_create_run_args(args));
  return create_run_request(services, *decoded);
}

Result<Json> decide_run_command(const ServicesHandle& services, const Json& args) {
  ArgReader r{args, std::nullopt};
  auto id = r.text("id", true);
  auto approve = r.boolean("approve", true);
  // !approve asks whether the argument is there, not what it says: approve = false is a valid
  // refusal and goes on to decide_request.
  if (r.error || !id || !approve) return bad_argument(r.error.value_or("id"));
  return decide_request(services, *id, *approve);
}

Result<void> cancel_task(const RequestServices& services, std::string_view task_id, std::string_view reason) {
  // An agent waiting for a tool approval is told through the approval path
  // that the run stopped, before its program is ended.
  const std::string id(task_id);
  // A failed lookup, or no run, skips just this step; the cancellation below still takes place.
  if (auto run = services.tasks->find_run(task_id); run && *run && tools::is_valid_run_id(id)) {
    (void)tools::stop_tool_approval_waits(services.root, id);
  }
  // Stays null unless the stored status is "cancelled" after the call, so a task that is still
  // ending is not reported here.
  Json ended;
  {
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    LockedCancelRecords records(guard->store());
    if (auto cancelled = prompts::cancel_task_record(records, *services.tasks, task_id, reason); !cancelled)
      return cancelled;
    // A running task ends through the run engine; one cancelled before it
    // ran ends here.
    if (auto stored = store::read_entity(guard->store(), "tasks", task_id);
        stored && *stored && (**stored).value("status", "") == "cancelled")
      ended = std::move(**stored);
  }
  // Called outside the block above, so the workspace lock is no longer held while task_ended runs.
  if (ended.is_object()) services.task_ended(ended);
  return {};
}

Result<Json> cancel_run_command(const ServicesHandle& services, const Json& args) {
  ArgReader r{args, std::nullopt};
  auto id = r.text("id", true);
  if (r.error || !id) return bad_argument("id");
  VELMAR_TRY_VOID(cancel_task(*services, *id, prompts::kStopByUser));
  return Json(nullptr);
}

}  // namespace velmar::requests
