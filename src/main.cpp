// Velmar's entry: a tool server when argument 1 names one, else the window.
#include <string>
#include <vector>

#include "app/command_line_mode.h"
#include "app/window_startup.h"

int main(int argc, char** argv) {
  velmar::app::mark_process_start();
  std::vector<std::string> args(argv, argv + argc);
  velmar::app::run_command_line_mode(args);
  return velmar::app::run_window_application(argc, argv);
}
