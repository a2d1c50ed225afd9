#pragma once
// The one way Velmar starts a thread. Creating a thread can fail (a process
// or memory limit): that is an error value, never an exception. Nothing
// thrown inside the task leaves it either: it is written to standard error
// with the task's name, and the thread ends normally.
#include <functional>
#include <string_view>
#include <thread>

#include "base/error.h"

namespace velmar {

// Runs the task; an exception that escapes it is reported on standard error
// as "Velmar: <what> failed: <reason>" and goes no further.
void run_guarded(std::string_view what, const std::function<void()>& task) noexcept;

// A joinable thread running the task guarded.
Result<std::thread> start_thread(std::string_view what, std::function<void()> task);

// A detached thread running the task guarded.
Result<void> start_detached_thread(std::string_view what, std::function<void()> task);

}  // namespace velmar
