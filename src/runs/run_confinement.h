#pragma once
// Agent runs start inside bubblewrap, in namespaces of their own (user, PID,
// IPC) with every capability dropped, their own /dev, /proc and /tmp: the
// system read-only, the home read-only but for the agent programs' own state
// and its secrets (keys, tokens, keyrings, browser profiles) out of sight, the
// work folder and the folders the run was given writable. Velmar's data (every
// workspace of it) is hidden under an empty read-only tmpfs apart from the few
// folders the run needs, a data key file kept elsewhere is blanked, the
// runtime folder of the session (bus, keyring, agents, audio, the user's
// systemd) is an empty one, and the variables that name the display, the bus
// and the agents are removed. The run has a network namespace of its own (no
// loopback service nor abstract socket of the host); what its program needs
// comes back through Velmar's relay (runs/run_network.h).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/process.h"
#include "runs/run_network.h"

namespace velmar::engine {

struct RunConfinement {
  std::filesystem::path data_dir;                 // hidden
  std::filesystem::path work_folder;              // read-write
  std::vector<std::filesystem::path> writable;    // inside or outside the data folder; missing ones are skipped
  std::vector<std::filesystem::path> read_only;   // inside the data folder, seen read-only
  // Services of this computer that Velmar hands the run besides its model
  // services (the agent browser's endpoint of the run).
  std::vector<NetworkService> services;
};

// The bubblewrap program when it runs on this machine (checked once, with
// a run's namespaces and mounts); none where agents run unconfined.
const std::optional<std::filesystem::path>& run_sandbox_program();
inline bool agents_confined() { return run_sandbox_program().has_value(); }

// The bubblewrap arguments for a program started with `environment` (used
// for $HOME, $XDG_RUNTIME_DIR and the bus address), up to and including "--".
// A data folder `<application data>/workspaces/<name>` hides the
// application data folder as a whole.
std::vector<std::string> run_sandbox_args(const RunConfinement& confinement, const platform::Environment& environment);

// The Velmar program that relays a confined run's network from inside it
// (Velmar's start-up names itself). Until one is named, confined runs have
// no network but their own loopback.
void set_network_relay_program(const std::filesystem::path& program);
std::optional<std::filesystem::path> network_relay_program();

// Rewrites the process description so that its program starts inside the sandbox, and takes
// the session's variables out of its environment; with a relay program, the
// program starts behind the run's network relay, which reaches the model
// services it is configured with and public addresses through the proxy.
// Leaves it alone where bubblewrap cannot run here (and answers false).
bool confine_run(platform::ProcessSpec& spec, const RunConfinement& confinement);

}  // namespace velmar::engine
