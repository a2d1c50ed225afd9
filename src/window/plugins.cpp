// The framework's three plug-ins over the toolkit: GTK dialogs, libnotify
// notifications and the updater's start-up registration.
#include "window/application_build.h"

#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

namespace velmar::gtk {
namespace {

// Picks the active window among the visible top-level ones, or else the last visible one in GTK's
// list. With A visible, B hidden, C visible and none active, the answer is C. Null when nothing is
// visible, and the dialog then opens without a parent.
GtkWindow* parent_window() {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* it = all; it != nullptr; it = it->next) {
    GtkWindow* window = GTK_WINDOW(it->data);
    if (gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL) {
      found = window;
      if (gtk_window_is_active(window)) break;
    }
  }
  // Frees the list only; the windows in it still belong to GTK.
  g_list_free(all);
  return found;
}

// Both dialogs run inside a task given to run_on_main_thread, and the answer comes through done,
// not as a return value. The gtk run calls keep a nested main loop going, so other window events
// are still handled while a dialog is open.
class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(AppHandle& app) : app_(app) {}

  // An empty list passed to done means the user cancelled.
  void pick(FileDialogOptions options, std::function<void(std::vector<std::filesystem::path>)> done) override {
    // The window tests cannot reach a native dialog: they name the answer.
    if (const char* scripted = std::getenv(std::string(kTestFileDialogVariable).c_str())) {
      std::vector<std::filesystem::path> chosen;
      std::string rest = scripted;
      // Splits the text at line breaks and skips empty lines: "/a\n\n/b" gives /a and /b. The last
      // piece has no line break, so end is npos; adding 1 to that would wrap to 0, erase nothing
      // and loop for ever, hence the separate case.
      for (size_t end; !rest.empty(); rest.erase(0, end == std::string::npos ? rest.size() : end + 1)) {
        end = rest.find('\n');
        if (end != 0) chosen.emplace_back(rest.substr(0, end));
      }
      // Takes the same route as a real dialog, so done is called from a main-thread task in both
      // cases.
      app_.run_on_main_thread([chosen = std::move(chosen), done = std::move(done)]() mutable { done(std::move(chosen)); });
      return;
    }
    app_.run_on_main_thread([options = std::move(options), done = std::move(done)]() {
      GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
      if (options.mode == FileDialogOptions::Mode::open_folder) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
      if (options.mode == FileDialogOptions::Mode::save_file) action = GTK_FILE_CHOOSER_ACTION_SAVE;
      GtkFileChooserNative* chooser =
          gtk_file_chooser_native_new(options.title.c_str(), parent_window(), action, nullptr, nullptr);
      GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
      // Single and multiple opening share the OPEN action; this flag is what tells them apart.
      gtk_file_chooser_set_select_multiple(fc, options.mode == FileDialogOptions::Mode::open_files);
      if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        if (!options.suggested_name.empty()) gtk_file_chooser_set_current_name(fc, options.suggested_name.c_str());
      }
      if (options.start_folder) gtk_file_chooser_set_current_folder(fc, options.start_folder->c_str());
      for (const FileFilter& filter : options.filters) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, filter.name.c_str());
        for (const std::string& pattern : filter.patterns) gtk_file_filter_add_pattern(f, pattern.c_str());
        gtk_file_chooser_add_filter(fc, f);
      }
      std::vector<std::filesystem::path> chosen;
      if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        // The list and each name in it are ours to free. The path copies the name first, so g_free
        // can follow at once.
        GSList* files = gtk_file_chooser_get_filenames(fc);
        for (GSList* it = files; it != nullptr; it = it->next) {
          chosen.emplace_back(static_cast<char*>(it->data));
          g_free(it->data);
        }
        g_slist_free(files);
      }
      // Released before done is called, so the callback may open another dialog without this one
      // still around.
      g_object_unref(chooser);
      done(std::move(chosen));
    });
  }

  // Passes true to done only for the OK button. Cancel, Escape and closing the dialog give other
  // responses and so count as false, even when OK is the only button.
  void message(MessageDialogOptions options, std::function<void(bool)> done) override {
    app_.run_on_main_thread([options = std::move(options), done = std::move(done)]() {
      GtkMessageType type = GTK_MESSAGE_INFO;
      switch (options.kind) {
        case MessageDialogOptions::Kind::warning: type = GTK_MESSAGE_WARNING; break;
        case MessageDialogOptions::Kind::error: type = GTK_MESSAGE_ERROR; break;
        case MessageDialogOptions::Kind::question: type = GTK_MESSAGE_QUESTION; break;
        case MessageDialogOptions::Kind::info: break;
      }
      // The title goes through "%s" so that a percent sign in it, as in "50% done", is shown and
      // not read as a format.
      GtkWidget* dialog = gtk_message_dialog_new(parent_window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                                 options.title.c_str());
      if (!options.message.empty()) {
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", options.message.c_str());
      }
      if (!options.cancel_label.empty()) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
      }
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.c_str(), GTK_RESPONSE_OK);
      // Makes Enter answer OK.
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
      const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
      gtk_widget_destroy(dialog);
      done(response == GTK_RESPONSE_OK);
    });
  }

 private:
  AppHandle& app_;
};

class DialogPlugin final : public Plugin {
 public:
  std::string name() const override { return "dialog"; }
  Result<void> initialize(AppHandle& app, const Json&) override {
    app.state().manage<Dialogs>(std::make_shared<GtkDialogs>(app));
    return {};
  }
};

class LibnotifyNotifications final : public Notifications {
 public:
  // The lock lets one notice through at a time. A failed start of libnotify shows up here as an
  // error, because the plug-in's initialize does not report it.
  Result<void> show(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex_);
    if (!notify_is_initted()) return fail("Notifications are unavailable");
    NotifyNotification* note = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    GError* error = nullptr;
    const gboolean shown = notify_notification_show(note, &error);
    // The notice has no action to wait for, so it can be released right after showing, unlike the
    // clickable ones of libnotify_notifier.
    g_object_unref(note);
    if (!shown) {
      // The text is copied before g_clear_error frees the message it comes from.
      std::string text = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      return fail("Notification could not be shown: " + text);
    }
    return {};
  }

 private:
  std::mutex mutex_;
};

class NotificationPlugin final : public Plugin {
 public:
  std::string name() const override { return "notification"; }
  Result<void> initialize(AppHandle& app, const Json&) override {
    // Registration needs no running notification service; showing does.
    const char* name = g_get_application_name();
    // The result is not tested here; show asks notify_is_initted instead, so the program starts
    // even where notices cannot work.
    notify_init(name != nullptr ? name : "Velmar");
    app.state().manage<Notifications>(std::make_shared<LibnotifyNotifications>());
    return {};
  }
};

// Reads the command line this process was started with, program name first. Each argument ends in
// a null byte: "app", null, "--flag", null gives "app" at 0 to 3 and "--flag" at 4 to 10, and
// start 11 ends the loop. An empty argument is kept as an empty string; an unreadable file gives
// an empty list.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  // Read to the end of the stream because files under /proc report a size of 0.
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

class UpdaterPlugin final : public Plugin {
 public:
  std::string name() const override { return "updater"; }
  Result<void> initialize(AppHandle& app, const Json& config) override {
    auto settings = std::make_shared<UpdaterSettings>(updater_settings(config, [](const char* n) { return std::getenv(n); }));
    std::error_code ec;
    // With an error code given, a failure does not throw but leaves the path empty, which skips
    // the removal below.
    settings->installed_program = std::filesystem::read_symlink("/proc/self/exe", ec);
    settings->restart_arguments = own_arguments();
    // This program started: the copy of the one it replaced is no longer needed.
    if (!settings->installed_program.empty()) {
      // On most starts there may be no such copy; the error code keeps that from throwing, and the
      // result is not looked at.
      std::filesystem::remove(previous_program_path(settings->installed_program), ec);
    }
    // Handed over last, once all fields are filled, since the move leaves this function without
    // the pointer.
    app.state().manage<UpdaterSettings>(std::move(settings));
    return {};
  }
};

}  // namespace

// These calls only build the objects; each service is registered when the plug-in's initialize
// runs.
std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }
std::unique_ptr<Plugin> notification_plugin() { return std::make_unique<NotificationPlugin>(); }
std::unique_ptr<Plugin> updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace velmar::gtk
