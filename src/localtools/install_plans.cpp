/*
 * Turns a request to inspect, preview or install a local tool into apt queries, a stored plan and
 * one pkexec run. A preview resolves the version with apt-cache and writes a settings record with
 * status "preview"; the install reads that record back by its planId, checks it and marks it
 * "running" before starting anything, then writes the outcome into the same record. That status is
 * the state the steps share, and it is read and changed under the workspace lock, while the apt
 * queries and the installer run without it.
 */
#include "localtools/install_plans.h"

#include "base/digest.h"
#include "base/json_members.h"
#include "base/text.h"
#include "localtools/local_tools.h"
#include "platform/process.h"
#include "store/data_key.h"
#include "store/entities.h"

namespace velmar::localtools {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kPlanUnusable =
    "Installation preview expired, was already used, or belongs to a different program";

// Only a JSON boolean true counts as consent. A missing member, the string "true" or the number 1
// all read as no.
bool confirmed_in(const json& payload) {
  const json* value = json_member(payload, "confirmed");
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_lower_or_digit(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'z'); }
bool ascii_alnum(char c) { return ascii_lower_or_digit(c) || (c >= 'A' && c <= 'Z'); }

// Newlines are not trimmed, since candidate_version has already split its input at them. Text made
// only of blanks becomes empty, which the version check then refuses.
std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::string install_target(std::string_view package, std::string_view version) {
  return std::string(package) + "=" + std::string(version);
}

Result<json> inspect(const json& payload) {
  if (!confirmed_in(payload)) return fail("Confirm local program detection first");
  return local_tool_inventory();
}

Result<json> preview_install(const store::WorkspaceStoreHandle& handle, const json& payload) {
  if (!confirmed_in(payload)) return fail("Confirm contacting the system package manager for this preview");
  VELMAR_TRY(tool, local_tool_by_id(json_text(payload, "toolId")));
  // Presence is tested before apt is asked, so a tool that is already there costs no query and
  // never gets a plan.
  if (detect_local_tool(*tool))
    return fail("This program was already found. Use the existing installation; no upgrade was started.");
  const std::string package(tool->package);
  if (!is_safe_package_name(package)) return fail("Unsupported program");
  auto apt_cache = find_on_search_path("apt-cache");
  if (!apt_cache) return fail("The system package manager (apt) is unavailable; use the official download link");
  VELMAR_TRY(policy, query_package(*apt_cache, {"policy", package}));
  auto version = candidate_version(*policy);
  if (!version) return fail("Cannot identify a specific package version; no installation is allowed");
  // The second query names the exact version found by the first, for example git=1:2.43.0-1, so
  // the details shown to the user describe the package the plan will install rather than whatever
  // apt lists by default.
  VELMAR_TRY(details, query_package(*apt_cache, {"show", install_target(package, *version)}));

  const auto apt_get = find_on_search_path("apt-get");
  const auto pkexec = find_on_search_path("pkexec");
  const std::vector<std::string> arguments = apt_install_arguments(package, *version);
  // This array is for display. The install builds its own argument list again from the tool table
  // and the stored version, so a bare "apt-get" here, used when the program is not found, is never
  // what gets run.
  json command = json::array({"pkexec", apt_get ? apt_get->string() : std::string("apt-get")});
  for (const std::string& a : arguments) command.push_back(a);
  const uint64_t now = store::unix_now_secs();
  // The id prefix, toolId, status and expiresAt are the members check_install_preview tests later;
  // renaming one here without changing it there makes every plan unusable.
  json record = {{"id", "tool-install:" + new_uuid()},
                 {"kind", "tool-install"},
                 {"toolId", tool->id},
                 {"name", tool->name},
                 {"packageId", package},
                 {"version", *version},
                 {"source", "apt"},
                 {"packageManager", apt_cache->string()},
                 {"details", *details},
                 {"arguments", arguments},
                 {"command", command},
                 {"manualCommand", "sudo apt-get install -y " + install_target(package, *version)},
                 {"passwordPrompt", pkexec.has_value()},
                 {"status", "preview"},
                 {"expiresAt", now + kPlanLifetimeSeconds}};
  // The lock is taken only now because the two queries above may each last up to 45 seconds, and
  // other users of the workspace would wait that long.
  VELMAR_TRY(guard, store::lock_workspace(handle));
  VELMAR_TRY_VOID(store::write_entity(guard->store(), "settings", record));
  return record;
}

Result<json> install(const store::WorkspaceStoreHandle& handle, const json& payload) {
  VELMAR_TRY(tool, local_tool_by_id(json_text(payload, "toolId")));
  auto apt_cache = find_on_search_path("apt-cache");
  if (!apt_cache) return fail("The system package manager is no longer available");
  json record;
  {
    // One hold of the lock covers both the test for a running install and the write of "running".
    // If it were released in between, two requests could both pass the test and start apt-get. The
    // block ends before the installer starts, so the lock is not kept for its whole run.
    VELMAR_TRY(guard, store::lock_workspace(handle));
    store::WorkspaceStore& ws = guard->store();
    VELMAR_TRY(settings, store::list_entities(ws, "settings"));
    if (tool_install_running(*settings))
      return fail("Another program installation is already running. Wait for it to finish.");
    VELMAR_TRY(stored, store::read_entity(ws, "settings", json_text(payload, "planId")));
    if (!*stored) return fail("Review a specific installation preview first");
    record = std::move(**stored);
    VELMAR_TRY_VOID(check_install_preview(record, tool->id, confirmed_in(payload), store::unix_now_secs()));
    // The plan is tied to the apt-cache path that produced it. If the search path now leads to
    // another one, the version and details the user saw may no longer apply.
    const std::string* manager = json_string(record, "packageManager");
    if (manager == nullptr || *manager != apt_cache->string())
      return fail("The package manager changed since the preview; review again");
    // The preview made the same test, but the tool may have been installed by other means while
    // the plan was waiting.
    if (detect_local_tool(*tool)) return fail("The program is already present. No installation or upgrade was started.");
    // Without a password prompt the plan stays a preview: the window shows
    // the command for a terminal instead.
    if (!find_on_search_path("pkexec"))
      return fail("The system password prompt (pkexec) is unavailable; run the shown command in a terminal");
    if (!find_on_search_path("apt-get")) return fail("The system package manager is no longer available");
    // Leaving "preview" is what uses the plan up: check_install_preview accepts no other status,
    // so the same planId cannot start a second run.
    record["status"] = "running";
    VELMAR_TRY_VOID(store::write_entity(ws, "settings", record));
  }
  const std::string* version = json_string(record, "version");
  if (version == nullptr || !is_safe_package_version(*version)) return fail("Missing reviewed version");

  // The package comes from the table and the version from the plan, both
  // checked; they reach apt-get as one argument, never through a shell.
  std::string status = "unknown";
  // Both programs are looked up again for their full paths. If either has gone since the check
  // above, nothing is started and the status stays "unknown".
  auto pkexec = find_on_search_path("pkexec");
  auto apt_get = find_on_search_path("apt-get");
  if (pkexec && apt_get) {
    platform::ProcessSpec spec;
    spec.program = pkexec->string();
    spec.args = {apt_get->string()};
    for (std::string& a : apt_install_arguments(tool->package, *version)) spec.args.push_back(std::move(a));
    spec.timeout = kInstallerDeadline;
    spec.output_limit = 1u << 20;
    auto ran = platform::run_process(spec);
    // A run that could not be carried out or hit the deadline also stays "unknown", because its
    // effect on the system cannot be told; only a run that ended by itself is called complete or
    // failed.
    if (ran && !ran->timed_out) status = ran->succeeded() ? "installer-complete" : "installer-failed";
  }
  record["status"] = status;
  record["finishedAt"] = store::unix_now_secs();
  // Detection runs whatever the status is, so a timed-out or failed run can still report a path,
  // and a completed one can report null.
  auto found = detect_local_tool(*tool);
  record["detectedPath"] = found ? json(found->string()) : json(nullptr);
  {
    VELMAR_TRY(guard, store::lock_workspace(handle));
    VELMAR_TRY_VOID(store::write_entity(guard->store(), "settings", record));
  }
  return json{{"status", status},
              {"detectedPath", record["detectedPath"]},
              {"executionTested", false},
              {"inventory", local_tool_inventory()}};
}

}  // namespace

bool is_safe_package_name(std::string_view name) {
  // The empty test must come first because front() on an empty view is undefined. Refusing a
  // leading "-" keeps a name from being read as an option.
  if (name.empty() || name.size() > 100 || !ascii_lower_or_digit(name.front())) return false;
  for (char c : name)
    if (!ascii_lower_or_digit(c) && c != '+' && c != '.' && c != '-') return false;
  return true;
}

bool is_safe_package_version(std::string_view version) {
  if (version.empty() || version.size() > 79 || !ascii_digit(version.front())) return false;
  // The colon admits Debian epochs, as in 1:2.43.0-1. Spaces, slashes and "=" are refused, so the
  // package=version argument keeps a single separator.
  for (char c : version)
    if (!ascii_alnum(c) && c != '.' && c != '+' && c != '-' && c != '~' && c != ':') return false;
  return true;
}

// For "git:\n  Installed: (none)\n  Candidate: 1:2.43.0-1\n" the first line opens the block, the
// second is passed over and the third yields 1:2.43.0-1. Output without a block or a candidate
// line yields nothing.
std::optional<std::string> candidate_version(std::string_view output) {
  size_t pos = 0;
  bool in_first_block = false;
  while (pos <= output.size()) {
    size_t end = output.find('\n', pos);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(pos, end - pos);
    // Stepping past the newline also ends the loop: when the last line has none, end equals the
    // size and pos becomes one more than it.
    pos = end + 1;
    // A package block starts with an unindented "<name>:" line; only the
    // first block counts.
    if (!line.empty() && line.front() != ' ' && line.front() != '\t') {
      if (in_first_block) break;
      in_first_block = true;
      continue;
    }
    std::string_view trimmed = trim_ascii(line);
    constexpr std::string_view kCandidate = "Candidate:";
    if (in_first_block && trimmed.starts_with(kCandidate)) {
      std::string_view value = trim_ascii(trimmed.substr(kCandidate.size()));
      // An unusable value such as "(none)" ends the search at once instead of reading on for
      // another candidate.
      if (!is_safe_package_version(value)) return std::nullopt;
      return std::string(value);
    }
  }
  return std::nullopt;
}

Result<std::string> query_package(const fs::path& apt_cache, const std::vector<std::string>& args) {
  platform::ProcessSpec spec;
  spec.program = apt_cache.string();
  spec.args = args;
  spec.timeout = kPackageQueryDeadline;
  // One byte more than is accepted, so that output of exactly 131,072 bytes passes and longer
  // output can be recognised below.
  spec.output_limit = kPackageOutputLimit + 1;
  // apt's messages in English, whatever the user's language, so that the
  // "Candidate:" line reads the same everywhere.
  platform::Environment env = platform::current_environment();
  env.insert_or_assign("LC_ALL", std::string("C"));
  env.insert_or_assign("LANG", std::string("C"));
  env.erase("LANGUAGE");
  spec.environment = std::move(env);
  auto out = platform::run_process(spec);
  if (!out) return fail("Cannot start the system package manager");
  // These are tested before the exit status, so a query stopped for time or size gets its own
  // message and partial output is never parsed.
  if (out->timed_out || out->truncated || out->standard_output.size() > kPackageOutputLimit)
    return fail("Package metadata timed out or exceeded its size limit");
  if (!out->succeeded())
    return fail("The system package manager did not return package details. No installation was started.");
  if (out->standard_output.empty()) return fail("Package metadata output unavailable");
  // The text goes into a JSON record, and nlohmann::json throws when it serialises invalid UTF-8,
  // so bad bytes are replaced here.
  return utf8_lossy(out->standard_output);
}

std::vector<std::string> apt_install_arguments(std::string_view package, std::string_view version) {
  return {"install", "-y", install_target(package, version)};
}

bool is_tool_install_record(const json& record) {
  if (!record.is_object()) return false;
  if (json_text(record, "kind") == "tool-install") return true;
  const std::string* id = json_string(record, "id");
  return id != nullptr && id->starts_with("tool-install:");
}

// The settings list also holds records of other kinds, so each one is identified before its status
// is looked at.
bool tool_install_running(const std::vector<json>& settings) {
  for (const json& record : settings)
    if (is_tool_install_record(record) && json_text(record, "status") == "running") return true;
  return false;
}

Result<void> check_install_preview(const json& record, std::string_view tool_id, bool confirmed, uint64_t now) {
  if (!confirmed) return fail("Confirm the displayed program, version and package source first");
  const std::string* id = json_string(record, "id");
  auto expires = json_whole(record, "expiresAt");
  // The planId comes from the caller and could name any settings record, hence the prefix test.
  // The expiry second itself still counts: a plan made at 1000 expires at 1900, is accepted at
  // 1900 and refused at 1901.
  const bool fresh = id != nullptr && id->starts_with("tool-install:") &&
                     json_text(record, "toolId") == tool_id && json_text(record, "status") == "preview" &&
                     expires.has_value() && *expires >= now;
  if (!fresh) return fail(std::string(kPlanUnusable));
  return {};
}

Result<json> run_local_tools_action(const store::WorkspaceStoreHandle& handle, std::string_view action,
                                    const json& payload) {
  if (action == "inspect") return inspect(payload);
  if (action == "preview-install") return preview_install(handle, payload);
  if (action == "install") return install(handle, payload);
  return fail("Unknown local tools action");
}

Result<json> install_media_components() {
  VELMAR_TRY(ffmpeg, local_tool_by_id("ffmpeg"));
  // Any FFmpeg that detection finds is accepted, including one outside the system packages.
  if (auto found = detect_local_tool(*ffmpeg)) return json{{"path", found->string()}};
  return fail(
      "The video engine is FFmpeg from the system packages. Install it in Settings, Local tools; nothing is "
      "downloaded here.");
}

}  // namespace velmar::localtools
