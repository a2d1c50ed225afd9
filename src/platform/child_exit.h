#pragma once
// Waiting for a child to end without reaping it: its id stays held, so its
// process group can still be killed safely afterwards.
#include <sys/types.h>

#include <chrono>
#include <functional>

#include "platform/process.h"

namespace velmar::platform {

// True once the child has ended (or is no child of ours); it is not reaped.
bool child_has_exited(pid_t pid);

// Reads and drops the child's standard output until the child has ended,
// `limit` has passed or `stop` says so, so that a program blocked on a full
// pipe can finish. True when the child ended.
bool drain_until_exited(ChildProcess& child, std::chrono::milliseconds limit, const std::function<bool()>& stop = {});

}  // namespace velmar::platform
