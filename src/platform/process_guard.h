#pragma once
// The process guard's side of the pipe, shared by the small program the
// guard runs (process_guard.c) and the forked copy that serves the same way
// when that program cannot be started. C, so that the program needs nothing
// but the C library; system calls only, so that a forked copy of a threaded
// process may run it.
#include <errno.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

// One message to the guard: a group to end when Velmar goes, or one that no
// longer needs it. Smaller than PIPE_BUF, so each write arrives whole.
struct velmar_guard_record {
  int32_t op;
  int32_t group;
};
enum { VELMAR_GUARD_ADD = 1, VELMAR_GUARD_REMOVE = 2 };
// The read end of the pipe in the guard; nothing else is open there but
// /dev/null on the standard streams.
enum { VELMAR_GUARD_FD = 3 };
enum { VELMAR_GUARD_CAPACITY = 8192 };

// Keeps the list of groups until the pipe closes (Velmar is gone, however it
// ended), then kills every group on it.
static inline void velmar_guard_serve(int fd, pid_t* groups, size_t capacity) {
  size_t count = 0;
  struct velmar_guard_record record = {0, 0};
  unsigned char* bytes = (unsigned char*)&record;
  size_t have = 0;
  for (;;) {
    long got = syscall(SYS_read, fd, bytes + have, sizeof record - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += (size_t)got;
    if (have < sizeof record) continue;
    have = 0;
    if (record.op == VELMAR_GUARD_ADD && count < capacity) {
      groups[count++] = record.group;
    } else if (record.op == VELMAR_GUARD_REMOVE) {
      for (size_t i = 0; i < count; ++i) {
        if (groups[i] == record.group) {
          groups[i] = groups[--count];
          break;
        }
      }
    }
  }
  for (size_t i = 0; i < count; ++i) syscall(SYS_kill, -groups[i], SIGKILL);
}
