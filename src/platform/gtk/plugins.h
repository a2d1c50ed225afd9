#pragma once
// The framework's three plug-ins. Each registers its service in the managed
// state when the application is built, so command bodies find it there.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/application.h"

namespace velmar::gtk {

struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;  // "*.json"
};

struct FileDialogOptions {
  enum class Mode { open_file, open_files, open_folder, save_file };
  Mode mode = Mode::open_file;
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::filesystem::path> start_folder;
  std::string suggested_name;  // save only
};

struct MessageDialogOptions {
  enum class Kind { info, warning, error, question };
  Kind kind = Kind::info;
  std::string title;
  std::string message;
  std::string ok_label = "OK";
  std::string cancel_label;  // empty: one button
};

// File and message dialogs, modal to the main window. Callable from any
// thread; the callback runs on the main thread.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen paths; empty when the user cancelled.
  virtual void pick(FileDialogOptions options, std::function<void(std::vector<std::filesystem::path>)> done) = 0;
  // True when the user confirmed.
  virtual void message(MessageDialogOptions options, std::function<void(bool)> done) = 0;
};

// Desktop notifications through the session's notification service.
class Notifications {
 public:
  virtual ~Notifications() = default;
  virtual Result<void> show(const std::string& title, const std::string& body) = 0;
};

// The updater's configuration as the application context gives it; update
// checks and installation come with the self-update work.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string public_key;
  Json raw = Json::object();
};

std::unique_ptr<Plugin> dialog_plugin();
std::unique_ptr<Plugin> notification_plugin();
std::unique_ptr<Plugin> updater_plugin();

}  // namespace velmar::gtk
