#pragma once
// Window start-up: assembles the window application on the framework and
// hands the main thread to its event loop.
#include <functional>

#include "platform/gtk/application.h"
#include "platform/gtk/framework.h"

namespace velmar::app {

// What the application code above the framework supplies: the setup step
// (run once on the main thread when the loop is ready) and the handler of
// every permitted command call.
struct WindowParts {
  gtk::SetupStep setup;
  gtk::CommandHandler handler;
};

// A setup step that does nothing and a handler that answers every command
// with "The command <name> is not available yet".
WindowParts placeholder_window_parts();

struct WindowOptions {
  bool automation = false;   // --automation: WebDriver may drive the window (tests)
  bool development = false;  // built with VELMAR_UI_DEV_SERVER
};

WindowOptions parse_window_options(int argc, char** argv);

// Repairs PATH, then starts with the placeholder parts. Never returns on
// success: the process ends with the event loop.
int run_window_application(int argc, char** argv);
int run_window_application(int argc, char** argv, WindowParts parts);

// The builder with the six registrations in their order: the empty report
// preview, the dialog, notification and updater plug-ins, the setup step and
// the command handler.
gtk::ApplicationBuilder make_window_builder(WindowParts parts, WindowOptions options);

// The start-up proper, with the context builder replaceable for tests.
// Answers 101 after writing the fatal message when start-up fails.
int start_window_application(WindowParts parts, WindowOptions options,
                             std::function<gtk::ApplicationContext()> build_context);

// Runs the builder on a new thread with an 8 MiB stack while the caller
// waits; 0 and the context, or 101 after the fatal message.
int build_context_on_large_stack(const std::function<gtk::ApplicationContext()>& build,
                                 std::optional<gtk::ApplicationContext>& out);

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

}  // namespace velmar::app
