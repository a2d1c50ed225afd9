#pragma once
// The start-up times record: the last ten durations from process start to
// the window's first workspace request, in the settings record
// "startup-times".
#include <chrono>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::health {

inline constexpr std::string_view kStartupTimesId = "startup-times";
inline constexpr size_t kStartupTimesKept = 10;

// Keeps the process start instant for record_startup_time (the window start-up
// copies the entry's instant here).
void keep_process_start_instant(std::chrono::steady_clock::time_point start);

// Records one measurement per process: nothing when the start instant was
// not kept or a measurement was already taken; else the result of the write
// (or the error of the read). Called by the window's bootstrap workspace call.
std::optional<Result<void>> record_startup_time(store::WorkspaceStore& store, std::string_view version);

// Tests only: forgets the start instant and clears the once-per-process flag.
void reset_startup_times_for_tests();

}  // namespace velmar::health
