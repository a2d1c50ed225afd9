#pragma once
// The window module's start: assembles the window application on the
// framework and hands the main thread to its event loop. The executable
// reaches it only through the module's entry (app/window_startup.h).
#include <functional>

#include "app/window_startup.h"
#include "platform/gtk/application.h"

namespace velmar::window {

// The builder with the six registrations in their order: the empty report
// preview, the dialog, notification and updater plug-ins, the setup step and
// the command handler.
gtk::ApplicationBuilder make_window_builder(app::WindowParts parts, app::WindowOptions options);

// The start-up proper, with the context builder replaceable for tests.
// Answers 101 after writing the fatal message when start-up fails; never
// returns once the event loop ran.
int start_window_application(app::WindowParts parts, app::WindowOptions options,
                             std::function<gtk::ApplicationContext()> build_context);

}  // namespace velmar::window
