#pragma once
// The checks step: after a successful run that changed files, the task's
// test command runs once in the run's folder (`/bin/sh -c`, its own process
// group, a deadline, the run's stop flag), and its outcome becomes the
// task's `checks`: {command, ok, code, output (the last 6,000 characters of
// standard output then standard error), seconds}. Without full access the
// command runs inside the run sandbox, or not at all where there is none.
#include <filesystem>
#include <string>

#include "runs/run_context.h"

namespace velmar::engine {

inline constexpr size_t kChecksStreamKeep = 65'536;
inline constexpr size_t kChecksOutputChars = 6'000;

struct ChecksInput {
  std::string command;       // trimmed, not blank
  std::filesystem::path folder;  // the work copy of a separate-copy run, else the work folder
  bool isolated = false;     // the run's access is "ask" or "folder" (or absent): run confined
};

// Never fails: every failure is the `output` of a result with `ok` false.
Json run_checks_step(const RunContext& context, const ChecksInput& input, const requests::StopFlag& stop);

}  // namespace velmar::engine
