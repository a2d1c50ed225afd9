// The process guard as a program of its own: started by Velmar with the read
// end of its pipe as descriptor 3, it holds nothing of Velmar's libraries or
// memory, only the C library's few pages.
#define _GNU_SOURCE
#include <sys/prctl.h>

#include "platform/process_guard.h"

static pid_t groups[VELMAR_GUARD_CAPACITY];

int main(int argc, char** argv) {
  // Named as the program it guards, as the forked copy was.
  if (argc > 1) prctl(PR_SET_NAME, argv[1], 0, 0, 0);
  velmar_guard_serve(VELMAR_GUARD_FD, groups, VELMAR_GUARD_CAPACITY);
  return 0;
}
