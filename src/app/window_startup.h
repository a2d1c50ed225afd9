#pragma once
// Window start-up: gathers the parts the window runs with, opens the window
// module (the toolkit and everything that calls it, velmar-window.so beside
// the executable) and hands it the main thread.
#include <functional>
#include <optional>
#include <string_view>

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

// What the window module starts with: the parts, the options and the builder
// of the application context (called on a thread with a large stack).
struct WindowStart {
  WindowParts parts;
  WindowOptions options;
  std::function<gtk::ApplicationContext()> build_context;
};

// The window module's file, looked for only beside the running executable,
// and its two extern "C" functions: the version it was built as (must equal
// window::kVersion) and its entry, which answers like the window's start:
// 101 after the fatal message, or never once the event loop ran.
inline constexpr std::string_view kWindowModuleFile = "velmar-window.so";
inline constexpr const char* kWindowVersionSymbol = "velmar_window_version";
inline constexpr const char* kWindowEntrySymbol = "velmar_run_window";
using WindowVersion = const char* (*)();
using WindowEntry = int (*)(WindowStart*);

// Opens the module and finds its entry; the error names the file and why.
Result<WindowEntry> load_window_module();

// Runs the builder on a new thread with an 8 MiB stack while the caller
// waits; 0 and the context, or 101 after the fatal message.
int build_context_on_large_stack(const std::function<gtk::ApplicationContext()>& build,
                                 std::optional<gtk::ApplicationContext>& out);

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

}  // namespace velmar::app
