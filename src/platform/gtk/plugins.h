#pragma once
// The framework's three plug-ins. Each registers its service in the managed
// state when the application is built, so command bodies find it there.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// Set (to newline-separated paths), file dialogs answer those paths at once
// without showing anything: the window tests cannot click a native dialog.
inline constexpr std::string_view kTestFileDialogVariable = "VELMAR_TEST_FILE_DIALOG";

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

// The updater's state as the plug-in registers it at start-up: the
// configured endpoint and public key (after the environment's overrides),
// and the running program that an update replaces and restarts.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string public_key;  // Base64 of the minisign public-key text
  Json raw = Json::object();
  // Why no updater can be built (an override that is not allowed); empty
  // when the settings are usable.
  std::string error;
  std::filesystem::path installed_program;      // the running executable
  std::vector<std::string> restart_arguments;   // its argv, argv[0] first
};

// HALYX_UPDATE_URL replaces the configured endpoint: https, or http on a
// loopback address. VELMAR_TEST_UPDATE_PUBKEY replaces the public key, and
// only together with a loopback update address, so that a test can sign
// its own packages without a way to point a real install at another key.
inline constexpr std::string_view kUpdateUrlVariable = "HALYX_UPDATE_URL";
inline constexpr std::string_view kTestUpdateKeyVariable = "VELMAR_TEST_UPDATE_PUBKEY";

// True for http://127.0.0.1[:port]/..., http://localhost[:port]/... and http://[::1][:port]/...
bool is_loopback_http_url(std::string_view url);

// The settings of the plug-in's configuration with the overrides that
// `environment` (name -> value or nullptr) holds.
UpdaterSettings updater_settings(const Json& config, const std::function<const char*(const char*)>& environment);

// The copy an installed update keeps of the program it replaced, until the
// new program starts.
std::filesystem::path previous_program_path(const std::filesystem::path& installed);

}  // namespace velmar::gtk
