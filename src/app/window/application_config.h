#pragma once
// The fixed description of the window application handed to the framework
// once at start: identity, the main window, the content-security policies,
// packaging settings, the updater's configuration, the package information,
// the default window icon, the embedded interface and the permissions.
#include <string>
#include <string_view>

#include "platform/gtk/application.h"
#include "platform/gtk/embedded_assets.h"

namespace velmar::app::window {

inline constexpr std::string_view kProductName = "Velmar";
inline constexpr std::string_view kVersion = "0.2.98";
inline constexpr std::string_view kIdentifier = "com.velmar.app";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "Velmar — Your AI agent workspace";
inline constexpr std::string_view kDevelopmentUrl = "http://127.0.0.1:1420/";

// The interface built into this executable (generated at build time).
const gtk::EmbeddedAssets& embedded_assets();

std::string release_policy();
std::string development_policy();
gtk::ApplicationConfig application_config();
gtk::PackageInfo package_info();
// 32 × 32 RGBA, 4,096 bytes.
gtk::WindowIcon default_window_icon();

// Assembles the whole context from constants; a wrongly edited constant
// (version, development address) ends the process.
gtk::ApplicationContext build_application_context(gtk::EmbeddedAssets assets);

}  // namespace velmar::app::window
