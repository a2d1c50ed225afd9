#pragma once
// The application object of the window framework: a builder that collects
// managed state, plug-ins, the setup step and the command handler, and the
// running application with its windows, web views, the velmar:// scheme and
// the command bridge.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/embedded_assets.h"
#include "platform/gtk/framework.h"
#include "platform/gtk/permissions.h"

namespace velmar::gtk {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
};

// "1.2.3", "1.2.3-beta.1", "1.2.3+abc"; nothing for anything else.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct WindowConfig {
  std::string label;
  std::string url;  // relative to velmar://localhost/
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  std::optional<int> max_width;
  std::optional<int> max_height;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
};

struct SecurityConfig {
  std::string release_policy;
  std::string development_policy;
  std::vector<std::string> capabilities;  // enabled capability identifiers
};

struct BuildConfig {
  std::string development_url;
  std::string frontend_folder;
  std::vector<std::string> bundle_icons;
};

struct ApplicationConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  Json plugins = Json::object();  // plug-in name -> its configuration
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // row by row, 4 bytes a pixel
};

struct ApplicationContext {
  ApplicationConfig config;
  EmbeddedAssets assets;
  WindowIcon default_window_icon;
  PackageInfo package_info;
  PermissionSets permission_sets;
  std::vector<Capability> capabilities;
  ResolvedPermissions permissions;
};

// A framework plug-in: initialised once, in registration order, while the
// application is built.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  virtual Result<void> initialize(AppHandle& app, const Json& config) = 0;
};

struct RuntimeOptions {
  // WebDriver automation (tests only): the context accepts automation
  // sessions and the main web view is created as automation-controlled.
  bool automation = false;
  // Load the interface from the development server under the development
  // policy instead of the embedded assets.
  bool development = false;
};

class Application {
 public:
  virtual ~Application() = default;
  // Runs the event loop on the calling (main) thread until the main window
  // is gone; answers the exit status.
  virtual int run() = 0;
  virtual AppHandle& handle() = 0;
};

class ApplicationBuilder {
 public:
  ApplicationBuilder();
  ~ApplicationBuilder();
  ApplicationBuilder(ApplicationBuilder&&) noexcept;
  ApplicationBuilder& operator=(ApplicationBuilder&&) noexcept;

  template <typename T>
  ApplicationBuilder& manage(std::shared_ptr<T> value) {
    state_->manage<T>(std::move(value));
    registrations_.push_back("state");
    return *this;
  }
  ApplicationBuilder& plugin(std::unique_ptr<Plugin> plugin);
  ApplicationBuilder& setup(SetupStep step);
  ApplicationBuilder& invoke_handler(CommandHandler handler);
  ApplicationBuilder& options(RuntimeOptions options);

  // What was registered, in order ("state", "plugin:<name>", "setup", "handler").
  const std::vector<std::string>& registrations() const { return registrations_; }

  // What was gathered, handed to the window module's build_application
  // (window/application_build.h), which alone knows the toolkit.
  struct Parts {
    std::shared_ptr<ManagedState> state;
    std::vector<std::unique_ptr<Plugin>> plugins;
    SetupStep setup;
    CommandHandler handler;
    RuntimeOptions options;
  };
  Parts take() &&;

 private:
  std::shared_ptr<ManagedState> state_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupStep setup_;
  CommandHandler handler_;
  RuntimeOptions options_;
  std::vector<std::string> registrations_;
};

}  // namespace velmar::gtk
