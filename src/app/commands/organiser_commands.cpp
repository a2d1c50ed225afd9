/*
 * Turns organiser requests from the window into calls on the workspace store and supplies what the
 * organiser code needs from other areas. To-dos and the journal run under the workspace lock taken
 * here, while ideas and contacts receive the store itself without a lock from this layer. To-dos
 * also get callbacks into agent plans and schedules, and contacts get file dialogs. The calendar
 * preview needs no workspace services at all.
 */
#include "app/commands/organiser_commands.h"

#include "app/commands/import_commands.h"
#include "app/dispatcher/dispatcher.h"
#include "organiser/contacts.h"
#include "organiser/agent_plans.h"
#include "organiser/ideas.h"
#include "organiser/journal.h"
#include "organiser/organiser_text.h"
#include "organiser/todos.h"
#include "schedules/calendar_fetch.h"
#include "schedules/records.h"
#include "schedules/reports.h"
#include "store/data_key.h"
#include "store/entities.h"

namespace velmar::app {
namespace {

// Bundles the lookups the to-do action makes outside its own data. The callbacks take the store as
// a parameter and capture nothing, so the bundle can be built afresh for a call and holds no
// reference to a workspace.
organiser::TodoNeighbours todo_neighbours() {
  organiser::TodoNeighbours n;
  n.list_agent_plans = [](store::WorkspaceStore& store) { return organiser::list_agent_plans(store); };
  n.is_schedule_record = [](const Json& r) { return schedules::is_schedule_record(r); };
  n.background_conversation_ids = [](store::WorkspaceStore& store) -> Result<Json> {
    VELMAR_TRY(ids, schedules::collect_background_conversation_ids(store));
    return Json(*ids);
  };
  return n;
}

Result<Json> todo_command(health::WorkspaceServices& services, const std::string& action, const Json& payload) {
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  return organiser::todo_action(guard->store(), action, payload, todo_neighbours());
}

Result<Json> journal_command(health::WorkspaceServices& services, const std::string& action, const Json& payload) {
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  return organiser::journal_action(guard->store(), action, payload);
}

Result<Json> ideas_command(health::WorkspaceServices& services, const std::string& action, const Json& payload) {
  return organiser::ideas_action(*services.store, action, payload, organiser::SharedIdeasTransport{});
}

// Tries a calendar address before the user saves it: the next 14 days.
Result<Json> calendar_preview_command(const std::string& url) {
  VELMAR_TRY(events, schedules::fetch_calendar(url, 14, schedules::calendar_fetch_policy(), store::unix_now_secs()));
  return Json(*events);
}

// The dialogs keep a reference to app, so they must not outlive it; contacts_command uses them
// within a single call.
organiser::ContactsDialogs contacts_dialogs(gtk::AppHandle& app) {
  using Chosen = Result<std::optional<std::filesystem::path>>;
  // Reduces a list of paths to one of three outcomes: the dialog's error, an empty optional when
  // nothing was chosen, or the first path.
  auto first = [](Result<std::vector<std::filesystem::path>> paths) -> Chosen {
    if (!paths) return std::unexpected(paths.error());
    if (paths->empty()) return std::optional<std::filesystem::path>();
    return std::optional(paths->front());
  };
  organiser::ContactsDialogs dialogs;
  dialogs.open_file = [&app, first]() -> Chosen {
    gtk::FileDialogOptions options;
    options.filters = {{"Contacts (CSV, vCard)", {"*.csv", "*.vcf", "*.vcard", "*.txt"}}};
    return first(run_file_dialog(app, std::move(options)));
  };
  dialogs.save_file = [&app, first](const std::string& name, const std::string& filter,
                                    const std::string& extension) -> Chosen {
    gtk::FileDialogOptions options;
    options.mode = gtk::FileDialogOptions::Mode::save_file;
    options.suggested_name = name;
    // The extension is given without its dot: "csv" becomes the pattern "*.csv".
    options.filters = {{filter, {"*." + extension}}};
    return first(run_file_dialog(app, std::move(options)));
  };
  return dialogs;
}

Result<Json> contacts_command(health::WorkspaceServices& services, gtk::AppHandle& app, const std::string& action,
                              const Json& payload) {
  // Errors returned as a Result pass through with their own text; just a thrown exception is
  // replaced by the fixed message.
  try {
    return organiser::run_contacts_file_task(*services.store, contacts_dialogs(app), action, payload);
  } catch (...) {
    return fail("Contacts operation failed");
  }
}

}  // namespace

// The decoders after the function pointer follow the order of its parameters, so changing a
// signature means changing its bind line too.
void register_organiser_commands(Dispatcher& d) {
  d.bind("todo_action", &todo_command, Services{}, Arg<std::string>{"action"}, Arg<Json>{"payload"});
  d.bind("journal_action", &journal_command, Services{}, Arg<std::string>{"action"}, Arg<Json>{"payload"});
  d.bind("ideas_action", &ideas_command, Services{}, Arg<std::string>{"action"}, Arg<Json>{"payload"});
  d.bind("calendar_preview", &calendar_preview_command, Arg<std::string>{"url"});
  d.bind("contacts_action", &contacts_command, Services{}, App{}, Arg<std::string>{"action"}, Arg<Json>{"payload"});
}

}  // namespace velmar::app
