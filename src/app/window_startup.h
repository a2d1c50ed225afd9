#pragma once
// Window start-up: gathers the parts the window runs with, opens the window
// module (the toolkit and everything that calls it, whose bytes the
// executable carries) and hands it the main thread.
#include <chrono>
#include <functional>
#include <optional>
#include <span>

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

// Repairs PATH, opens the window module from `module` (its bytes, which the
// executable embeds) and starts the window with the application's parts.
// Never returns on success: the process ends with the event loop.
int run_window_application(int argc, char** argv, std::span<const unsigned char> module);
int run_window_application(int argc, char** argv, WindowParts parts, std::span<const unsigned char> module);

// What the window module starts with: the parts, the options and the builder
// of the application context (called on a thread with a large stack).
struct WindowStart {
  WindowParts parts;
  WindowOptions options;
  std::function<gtk::ApplicationContext()> build_context;
};

// The window module's one extern "C" function, its entry, which answers
// like the window's start: 101 after the fatal message, or never once the
// event loop ran.
inline constexpr const char* kWindowEntrySymbol = "velmar_run_window";
using WindowEntry = int (*)(WindowStart*);

// Writes the module's bytes to a sealed anonymous memory file, opens it from
// there (no file on disk is ever loaded) and finds its entry; the error says
// why it could not.
Result<WindowEntry> load_window_module(std::span<const unsigned char> module);

// Runs the builder on a new thread with an 8 MiB stack while the caller
// waits; 0 and the context, or 101 after the fatal message.
int build_context_on_large_stack(const std::function<gtk::ApplicationContext()>& build,
                                 std::optional<gtk::ApplicationContext>& out);

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
// How long after the setup the start's pages are given back: the first
// screen and the start-up work have run by then.
inline constexpr std::chrono::seconds kStartSettles{8};

}  // namespace velmar::app
