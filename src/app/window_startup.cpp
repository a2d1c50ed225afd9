#include "app/window_startup.h"

#include <cstdio>

namespace velmar::app {

int run_window_application(int, char**) {
  std::fputs("The window application is not built yet in this version of Velmar\n", stderr);
  return 101;
}

}  // namespace velmar::app
