/*
 * Carries the chat import commands, the export of a conversation and the file dialogs. Starting,
 * cancelling and finishing an import share one ImportJobs object in the app state and get a fresh
 * ImportEnvironment on each call. The dialog commands all go through run_file_dialog, which blocks
 * the calling thread until the user answers. Most bodies run inside guarded, so that an exception,
 * also one from a dialog, becomes a message fitting the command.
 */
#include "app/commands/import_commands.h"
#include "app/commands/guarded.h"

#include <future>

#include "base/text.h"
#include "import/chat_files.h"
#include "import/conversation_export.h"
#include "import/import_analysis.h"
#include "import/import_jobs.h"
#include "import/local_work.h"
#include "platform/gtk/plugins.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;
using imports::ImportEnvironment;
using imports::ImportJobs;

// Gathers what an import job needs from the app state. It fails before any job is touched if the
// workspace services are not registered, or if the request services or their task manager are
// absent.
Result<ImportEnvironment> import_environment(CommandContext& call) {
  auto services = call.app().state().try_get<health::WorkspaceServices>();
  if (!services) return fail(state_not_managed_error(call.command(), "services"));
  auto requests = call.app().state().try_get<requests::RequestServices>();
  if (!requests || !requests->tasks) return fail("Import manager unavailable");
  // A plain pointer, since emit may be called after this command has returned; the app handle must
  // therefore outlive the import's work.
  gtk::AppHandle* window = &call.app();
  ImportEnvironment env;
  env.services = services;
  env.tasks = requests->tasks;
  env.emit = [window](const std::string& event, const Json& payload) { window->emit(event, payload); };
  // Holds the request services by shared pointer, so they stay alive as long as any copy of this
  // callback does.
  env.spawn = [requests](std::function<void()> work) { requests->spawn_work(std::move(work)); };
  return env;
}

// Makes the job registry on first use. It returns what the state holds after manage, not the
// object just made, so the caller works with the registered one. The import commands must share
// it, because cancel and finish look up by id a job that begin started.
std::shared_ptr<ImportJobs> import_jobs(gtk::AppHandle& app) {
  if (auto jobs = app.state().try_get<ImportJobs>()) return jobs;
  app.state().manage(std::make_shared<ImportJobs>());
  return app.state().try_get<ImportJobs>();
}

const gtk::FileFilter kExportFilter{"Conversation exports", {"*.zip", "*.json", "*.jsonl"}};

// Turns the window's purpose into dialog options. "folder" changes the mode and sets no filter;
// the other purposes keep the default mode and differ only in their filters.
gtk::FileDialogOptions dialog_for_purpose(const std::string& purpose) {
  gtk::FileDialogOptions options;
  if (purpose == "folder") {
    options.mode = gtk::FileDialogOptions::Mode::open_folder;
  } else if (purpose == "image") {
    options.filters = {{"Images", {"*.png", "*.jpg", "*.jpeg", "*.webp", "*.gif"}}};
  } else if (purpose == "document") {
    options.filters = {
        {"Documents", {"*.pdf", "*.docx", "*.txt", "*.md", "*.markdown", "*.csv", "*.json", "*.html", "*.htm"}}};
  } else if (purpose == "recording") {
    // The patterns are listed in both cases so that names such as TALK.MP3 match too; a mixed form
    // such as Talk.Mp3 matches neither.
    options.filters = {{"Recordings", {"*.mp3", "*.m4a", "*.aac", "*.mp4", "*.wav", "*.ogg", "*.oga", "*.flac", "*.opus",
                                        "*.MP3", "*.M4A", "*.AAC", "*.MP4", "*.WAV", "*.OGG", "*.OGA", "*.FLAC", "*.OPUS"}}};
  } else if (purpose != "attachment" && purpose != "executable") {
    options.filters = {kExportFilter};
  }
  return options;
}

// Refuses an empty or relative path, so the window only receives absolute ones. Linux paths are
// raw bytes while JSON text is UTF-8, hence the conversion.
Result<Json> path_text(const fs::path& path) {
  if (path.empty() || !path.is_absolute()) return fail("Unsupported file selection");
  return Json(utf8_lossy(path.native()));
}

}  // namespace

Result<std::vector<fs::path>> run_file_dialog(gtk::AppHandle& app, gtk::FileDialogOptions options) {
  auto dialogs = app.state().try_get<gtk::Dialogs>();
  if (!dialogs) return fail("File dialog failed");
  // The promise is shared because it can only be moved, while a callback kept in a std::function
  // must be copyable.
  auto chosen = std::make_shared<std::promise<std::vector<fs::path>>>();
  auto future = chosen->get_future();
  dialogs->pick(std::move(options), [chosen](std::vector<fs::path> paths) { chosen->set_value(std::move(paths)); });
  // Blocks until the callback has run. If the callback is destroyed unused, the promise breaks and
  // get throws std::future_error; the commands here run this inside guarded, which turns that into
  // their own message.
  return future.get();
}

void register_import_commands(Dispatcher& d) {
  // Has no guarded wrapper, unlike cancel and finish, so an exception from begin leaves this body.
  // The returned id is the one the window passes to those two commands later.
  d.set_body("begin_import", [](CommandContext& call) -> Result<Json> {
    VELMAR_TRY(env, import_environment(call));
    VELMAR_TRY(path, call.arg<std::string>("path"));
    VELMAR_TRY(provider, call.arg<std::string>("provider"));
    VELMAR_TRY(account, call.arg<std::string>("accountId"));
    // Optional: without a list, nullopt is handed on, which begin can tell apart from an empty
    // list.
    VELMAR_TRY(entries, call.arg<std::optional<std::vector<std::string>>>("sessionEntries"));
    VELMAR_TRY(id, import_jobs(call.app())->begin(*env, *path, *provider, *account, *entries));
    return Json(*id);
  });
  d.set_body("cancel_import", [](CommandContext& call) -> Result<Json> {
    VELMAR_TRY(env, import_environment(call));
    VELMAR_TRY(id, call.arg<std::string>("id"));
    auto jobs = import_jobs(call.app());
    // Only the error matters here: VELMAR_TRY returns it to the window, while success carries no
    // value and is answered with null.
    VELMAR_TRY(done, guarded("Import cancellation failed", [&]() -> Result<void> { return jobs->cancel(*env, *id); }));
    return Json(nullptr);
  });
  d.set_body("finish_import", [](CommandContext& call) -> Result<Json> {
    VELMAR_TRY(env, import_environment(call));
    VELMAR_TRY(id, call.arg<std::string>("id"));
    VELMAR_TRY(project, call.arg<std::optional<std::string>>("projectId"));
    auto jobs = import_jobs(call.app());
    return guarded("Import finalization failed", [&]() -> Result<Json> { return jobs->finish(*env, *id, *project); });
  });
  d.set_body("inspect_import_files", [](CommandContext& call) -> Result<Json> {
    VELMAR_TRY(paths, call.arg<std::vector<std::string>>("paths"));
    return guarded("Export inspection failed", [&] { return imports::analyse_import_files(*paths); });
  });
  d.set_body("inspect_attachments", [](CommandContext& call) -> Result<Json> {
    VELMAR_TRY(paths, call.arg<std::vector<std::string>>("paths"));
    // The lambda names its return type because guarded returns exactly what the lambda returns,
    // and its failure message has to convert to that type.
    return guarded("Could not look at the files",
                   [&]() -> Result<Json> { return imports::inspect_attachments(*paths); });
  });
  d.set_body("import_chat_files", [](CommandContext& call) -> Result<Json> {
    VELMAR_TRY(services, call.services());
    VELMAR_TRY(path, call.arg<std::string>("path"));
    return guarded("Import failed", [&] { return imports::import_chatgpt_files(services->get(), *path); });
  });
  d.set_body("local_work", [](CommandContext& call) -> Result<Json> {
    VELMAR_TRY(services, call.services());
    return guarded("Search failed", [&] { return imports::list_local_work(services->get()); });
  });
  d.set_body("adopt_local_work", [](CommandContext& call) -> Result<Json> {
    VELMAR_TRY(services, call.services());
    VELMAR_TRY(folder, call.arg<std::string>("folder"));
    VELMAR_TRY(name, call.arg<std::string>("name"));
    return guarded("Import failed", [&] { return imports::adopt_local_work(services->get(), *folder, *name); });
  });
  d.set_body("export_conversation", [](CommandContext& call) -> Result<Json> {
    VELMAR_TRY(services, call.services());
    VELMAR_TRY(id, call.arg<std::string>("id"));
    return guarded("Export failed", [&] {
      // The save dialog is passed as a callback, so the export code decides when, or whether, to
      // ask for a path. It runs before this body returns, which is why capturing call by reference
      // works.
      return imports::export_conversation_file(
          services->get(), *id, [&]() -> Result<std::optional<fs::path>> {
            gtk::FileDialogOptions options;
            options.mode = gtk::FileDialogOptions::Mode::save_file;
            options.filters = {{"Velmar conversation", {"*.json"}}};
            options.suggested_name = std::string(imports::kExportFileName);
            VELMAR_TRY(chosen, run_file_dialog(call.app(), std::move(options)));
            // A cancelled dialog is an empty optional, not an error; a dialog that failed has
            // already returned its error above.
            if (chosen->empty()) return std::optional<fs::path>();
            return std::optional<fs::path>(chosen->front());
          });
    });
  });
  d.set_body("choose_file", [](CommandContext& call) -> Result<Json> {
    VELMAR_TRY(purpose, call.arg<std::string>("purpose"));
    return guarded("File dialog failed", [&]() -> Result<Json> {
      VELMAR_TRY(chosen, run_file_dialog(call.app(), dialog_for_purpose(*purpose)));
      // Cancelling gives null here, whereas choose_import_files answers with an empty array.
      if (chosen->empty()) return Json(nullptr);
      return path_text(chosen->front());
    });
  });
  d.set_body("choose_import_files", [](CommandContext& call) -> Result<Json> {
    return guarded("File dialog failed", [&]() -> Result<Json> {
      gtk::FileDialogOptions options;
      options.mode = gtk::FileDialogOptions::Mode::open_files;
      options.filters = {kExportFilter};
      VELMAR_TRY(chosen, run_file_dialog(call.app(), std::move(options)));
      Json paths = Json::array();
      for (const fs::path& p : *chosen) {
        auto text = path_text(p);
        // One unusable path fails the whole selection; the paths gathered so far are dropped
        // rather than returned as a partial list.
        if (!text) return text;
        paths.push_back(std::move(*text));
      }
      return paths;
    });
  });
}

}  // namespace velmar::app
