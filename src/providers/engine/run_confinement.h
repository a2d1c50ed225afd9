#pragma once
// Agent runs start inside bubblewrap: the system read-only as it is, the
// user's home, /tmp and the work folder writable as before, Velmar's data
// folder hidden under an empty read-only tmpfs apart from the few folders the
// run needs, a data key file kept elsewhere blanked, and the session D-Bus out
// of reach (so the Secret Service, which may hold the workspace key, cannot be
// asked). A bus at an abstract address has no path to hide; the address is
// removed from the environment all the same.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/process.h"

namespace velmar::engine {

struct RunConfinement {
  std::filesystem::path data_dir;                 // hidden
  std::filesystem::path work_folder;              // read-write
  std::vector<std::filesystem::path> writable;    // inside or outside the data folder; missing ones are skipped
  std::vector<std::filesystem::path> read_only;   // inside the data folder, seen read-only
};

// The bubblewrap program when it runs on this machine (checked once, with
// `bwrap --ro-bind / / true`); none where agents run unconfined.
const std::optional<std::filesystem::path>& run_sandbox_program();
inline bool agents_confined() { return run_sandbox_program().has_value(); }

// The bubblewrap arguments for a program started with `environment` (used
// for $HOME, $XDG_RUNTIME_DIR and the bus address), up to and including "--".
std::vector<std::string> run_sandbox_args(const RunConfinement& confinement, const platform::Environment& environment);

// Rewrites the process description so that its program starts inside the sandbox, and takes
// the bus address out of its environment. Leaves it alone where bubblewrap
// cannot run here (and answers false).
bool confine_run(platform::ProcessSpec& spec, const RunConfinement& confinement);

}  // namespace velmar::engine
