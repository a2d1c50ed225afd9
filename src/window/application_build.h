#pragma once

// The toolkit's half of the window framework: what only the window module,
// which links GTK and WebKitGTK, can make.

#include <memory>

#include "platform/gtk/application.h"
#include "platform/gtk/plugins.h"

namespace velmar::gtk {

// Opens the display and initialises the plug-ins; the error is the
// framework's description of what failed.
Result<std::unique_ptr<Application>> build_application(ApplicationBuilder&& builder, ApplicationContext context);

std::unique_ptr<Plugin> dialog_plugin();
std::unique_ptr<Plugin> notification_plugin();
std::unique_ptr<Plugin> updater_plugin();

}  // namespace velmar::gtk
