#pragma once
// Approved programs run for agents in their work folder, each call confined
// by bubblewrap: the work folder and the policy's private folders writable,
// the system read-only, the rest of the machine (the user's home included)
// absent, no network, its own PID namespace, a deadline and capped output.
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "platform/program_policy.h"

namespace velmar::workfolders {

struct ApprovedProgram {
  std::string exe;                  // canonical absolute path
  std::vector<std::string> prefix;  // always placed before the caller's arguments
};

// The policy file of one `--work-programs-mcp` server.
struct ProgramPolicy {
  std::filesystem::path root;  // the work folder, canonical
  std::filesystem::path home;  // the policy folder, also the programs' HOME
  std::string codex;           // kept as the record has it; bubblewrap is the runner here
  std::map<std::string, ApprovedProgram> programs;  // byte order of the name
  std::optional<std::filesystem::path> source;      // the policy file, kept read-only inside
};

// The whole text must be one JSON object; a top-level key given twice, a
// missing or mistyped field: "Invalid sandbox policy".
Result<ProgramPolicy> parse_program_policy(std::string_view text);

inline constexpr size_t kProgramOutputLimit = 65'536;

struct CapturedOutput {
  std::string text;  // the kept bytes, invalid UTF-8 replaced
  bool truncated = false;
};
// Reads a program's output pipe to its end, keeping the first 65,536 bytes.
// Owns the descriptor and closes it.
Result<CapturedOutput> read_capped_program_output(int fd);

// Files that other tools run by themselves (git hooks and configuration,
// editor and agent settings): path -> contents, nullopt for a file too large
// to keep.
using ProtectedSnapshot = std::map<std::filesystem::path, std::optional<std::string>>;
ProtectedSnapshot snapshot_protected_paths(const std::filesystem::path& root);
void record_protected_tree(const std::filesystem::path& path, ProtectedSnapshot& snapshot);
// Puts back every protected file the program changed, added or removed; the
// changed paths relative to the root.
std::vector<std::string> undo_protected_path_changes(const std::filesystem::path& root,
                                                     const ProtectedSnapshot& before);

// The folder of each program's executable, in program-name order.
std::vector<std::filesystem::path> program_search_folders(const ProgramPolicy& policy);

// A policy made for one run: `<data>/work-programs/<uuid>` holding
// `policy.json` (owner-only; bound read-only inside the sandbox), held by
// the preparing process until the run ends. Pass `file` to
// `--work-programs-mcp`; letting go of `lifetime` retires the folder once
// the servers are gone too.
struct PreparedProgramPolicy {
  std::filesystem::path file;
  platform::PolicyLifetime lifetime;
};
Result<PreparedProgramPolicy> prepare_program_policy(const std::filesystem::path& data,
                                                     const std::filesystem::path& work_folder,
                                                     const std::map<std::string, ApprovedProgram>& programs);

// Runs one approved program; the ExecuteResult object or a message. A stop
// ends the program's whole process group.
Result<nlohmann::json> execute_approved_program(const ProgramPolicy& policy, const nlohmann::json& arguments,
                                                std::stop_token stop = {});

// Why confined execution cannot run here (no bubblewrap, or the kernel
// refuses its namespaces); nullopt when it can. Probed once per process.
std::optional<std::string> sandbox_unavailable_reason();

// Whether each call gets a pids cgroup that bounds how many processes it
// may have. A user other than root is bounded without one as well, by a
// process limit inside the sandbox's own user namespace; root is then
// bounded only by the deadline.
bool program_pids_limit_available();

// {"available": bool, "error": text}: whether approved programs can run here.
nlohmann::json work_program_status_report(const std::filesystem::path& data);

// A program the user approves: a name looked up on PATH, or a path, resolved
// to its canonical executable.
Result<std::filesystem::path> resolve_approved_program(std::string_view program);

}  // namespace velmar::workfolders
