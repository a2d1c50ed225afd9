#pragma once

namespace velmar::app {

// Assembles the window application and runs its event loop; returns the
// process exit status (101 for a fatal start-up failure).
int run_window_application(int argc, char** argv);

}  // namespace velmar::app
