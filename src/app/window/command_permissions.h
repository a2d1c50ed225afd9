#pragma once
// The application's command permissions: its own permission set (four
// permissions that together list each dispatcher command once) and the
// capability "main" that grants them, with the framework's event commands
// and the window's close and destroy, to the window "main".
#include <string_view>
#include <vector>

#include "platform/gtk/permissions.h"

namespace velmar::app::window {

inline constexpr std::string_view kMainCapability = "main";

gtk::PermissionSet app_permission_set();
gtk::Capability main_capability();
// The framework's and plug-ins' sets with the application's own added.
gtk::PermissionSets application_permission_sets();
// Every command name of the application's own set, in permission order.
std::vector<std::string_view> app_command_names();

}  // namespace velmar::app::window
